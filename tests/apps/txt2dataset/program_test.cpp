#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/child.h"
#include "typed/history_text.h"

namespace {

using rux::test::masked;
using rux::test::read_file;
using rux::test::run_program;
using rux::test::temp_dir;
using rux::test::title_of;

const std::string program = TXT2DATASET_PATH;

const char *const text_files[] = {"Dat/wgstack-2DPEF.txt", "Dat/wgPEF1.txt", "Dat/wgPEF2.txt",
                                  "Dat/wgPEF11.txt", "Dat/wgPEF12.txt"};

// Five readable 3 x 2 matrices.
void write_text_files(const temp_dir &dir) {
  dir.write(text_files[0], "1 2\n3 4\n5 6\n");
  dir.write(text_files[1], "1.5d0, 2.5E0\n,,\n/\n");
  dir.write(text_files[2], "2*7\r\n8\n9\n10 11\n");
  dir.write(text_files[3], "-1 -2\n-3 -4\n-5 -6 -7\nextra\n");
  dir.write(text_files[4], "inf nan\n0.1 1e-3\n3*0\n");
}

// Data files are named on a directory of the test's own, never on the
// data path defaults.
std::vector<std::string> command(std::vector<std::string> args, const temp_dir &data) {
  args.insert(args.begin(), program);
  args.push_back("datapath=" + data.path() + "/");
  return args;
}

const std::vector<std::string> grid = {"n1=3", "o1=0", "d1=0.004", "n2=2", "o2=0", "d2=1"};
const char *const fetch_order[] = {"n1", "o1", "d1", "n2", "o2", "d2"};

// The echo entries of the parameters fetched before `stop` (all six when it
// is null).  The arguments' values are spelled as the history prints them.
std::string echoes(const std::vector<std::string> &args, const char *stop = nullptr) {
  std::string text;
  for (const char *name : fetch_order) {
    if (stop != nullptr && std::string(name) == stop) break;
    for (const std::string &a : args)
      if (a.rfind(std::string(name) + "=", 0) == 0)
        text += "\t\tFrom par: " + a + "\n";
  }
  return text;
}

// The history of out on a pipe, up to the last echo, as a failing run
// leaves it: the data would follow the history in the same stream.
std::string piped_history(const std::string &echo_entries) {
  if (echo_entries.empty()) return "";
  return title_of(program) + "\t\truxstr_ready_out() : sets next in=\"stdin\"\n" + echo_entries;
}

std::set<std::string> files_under(const std::string &root) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
    names.insert(std::filesystem::relative(entry.path(), root).string());
  return names;
}

TEST(Txt2dataset, ReadsAllFiveFilesAndWritesTheHistoryOfOut) {
  struct run_case {
    const char *name;
    std::vector<std::string> args;
    std::string replaced_contents;  // for every text file, when not empty
    std::string echo_entries;
  } runs[] = {
      {"rows of two values", grid, "",
       "\t\tFrom par: n1=3\n\t\tFrom par: o1=0\n\t\tFrom par: d1=0.004\n"
       "\t\tFrom par: n2=2\n\t\tFrom par: o2=0\n\t\tFrom par: d2=1\n"},
      {"n1 = 0 opens the files but reads no row",
       {"n1=0", "o1=-1.5e1", "d1=1e-3", "n2=2", "o2=2.50", "d2=1"},
       "junk\n",
       "\t\tFrom par: n1=0\n\t\tFrom par: o1=-15\n\t\tFrom par: d1=0.001\n"
       "\t\tFrom par: n2=2\n\t\tFrom par: o2=2.5\n\t\tFrom par: d2=1\n"},
      {"negative n1 reads no row",
       {"n1=-4", "o1=0", "d1=1", "n2=2", "o2=0", "d2=1"},
       "junk\n",
       "\t\tFrom par: n1=-4\n\t\tFrom par: o1=0\n\t\tFrom par: d1=1\n"
       "\t\tFrom par: n2=2\n\t\tFrom par: o2=0\n\t\tFrom par: d2=1\n"},
      {"n2 = 0 consumes a line per row",
       {"n1=3", "o1=0", "d1=1", "n2=0", "o2=0", "d2=1"},
       "a\nb\nc",
       "\t\tFrom par: n1=3\n\t\tFrom par: o1=0\n\t\tFrom par: d1=1\n"
       "\t\tFrom par: n2=0\n\t\tFrom par: o2=0\n\t\tFrom par: d2=1\n"},
  };
  for (const run_case &c : runs) {
    SCOPED_TRACE(c.name);
    temp_dir dir, data;
    write_text_files(dir);
    if (!c.replaced_contents.empty())
      for (const char *f : text_files) dir.write(f, c.replaced_contents);
    auto expected_files = files_under(dir.path());
    expected_files.insert("Hout");
    rux::test::program_options options;
    options.cwd = dir.path();
    options.stdout_path = dir.path() + "/Hout";
    const auto r = run_program(command(c.args, data), options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files_under(dir.path()), expected_files);
    EXPECT_TRUE(files_under(data.path()).empty());
    // The history file Hout names its data after itself.
    EXPECT_EQ(masked(read_file(dir.path() + "/Hout"), program),
              title_of(program) + "\t\tsets next: in=\"" + data.path() + "/out@\"\n" +
                  c.echo_entries + "\t\tdata_format=\"xdr_float\"\n\n");
  }
}

TEST(Txt2dataset, HistoryOfOutHoldsInputTitleInLineEchoesAndCloseInOrder) {
  temp_dir dir, data;
  write_text_files(dir);
  rux::test::program_options options;
  options.cwd = dir.path();
  options.stdout_path = dir.path() + "/Hout";
  options.stdin_text = "\n\nearlier:   someone@somewhere   then\n\t\tn1=99\n";
  const auto r = run_program(command(grid, data), options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked(read_file(dir.path() + "/Hout"), program),
            "\n\nearlier:   someone@somewhere   then\n\t\tn1=99\n" + title_of(program) +
                "\t\tsets next: in=\"" + data.path() + "/out@\"\n"
                "\t\tFrom par: n1=3\n"
                "\t\tFrom par: o1=0\n"
                "\t\tFrom par: d1=0.004\n"
                "\t\tFrom par: n2=2\n"
                "\t\tFrom par: o2=0\n"
                "\t\tFrom par: d2=1\n"
                "\t\tdata_format=\"xdr_float\"\n"
                "\n");
}

TEST(Txt2dataset, MissingParameterIsNamedInOrderOfFetch) {
  struct missing_case {
    std::vector<std::string> left_out;
    const char *named;
  } cases[] = {
      {{"n1"}, "n1"}, {{"o1"}, "o1"}, {{"d1"}, "d1"},       {{"n2"}, "n2"},
      {{"o2"}, "o2"}, {{"d2"}, "d2"}, {{"n2", "d1"}, "d1"}, {{"d2", "o2", "n1"}, "n1"},
  };
  temp_dir dir, data;
  write_text_files(dir);
  for (const missing_case &c : cases) {
    std::vector<std::string> args;
    for (const std::string &a : grid)
      if (std::none_of(c.left_out.begin(), c.left_out.end(),
                       [&](const std::string &n) { return a.rfind(n + "=", 0) == 0; }))
        args.push_back(a);
    SCOPED_TRACE(c.named);
    const auto r = run_program(command(args, data), dir.path());
    const std::string message = program + ": missing parameter value: " + c.named + "\n";
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.err, message);
    // The fetches before the missing one have echoed into the history of out.
    EXPECT_EQ(masked(r.out, program), piped_history(echoes(args, c.named)) + message);
  }
}

TEST(Txt2dataset, FailuresEndWithAMessageOnBothStreams) {
  struct failure_case {
    const char *name;
    std::vector<std::string> args;
    void (*prepare)(const temp_dir &);
    std::string message;  // after the program prefix
    std::vector<std::string> env = {};
    bool sanitizer_may_warn = false;  // its warning may precede ours on stderr
  } cases[] = {
      {"missing middle file", grid,
       [](const temp_dir &d) { std::filesystem::remove(d.path() + "/Dat/wgPEF2.txt"); },
       "cannot open Dat/wgPEF2.txt for reading: No such file or directory\n"},
      {"files are read in order: the stack first", grid,
       [](const temp_dir &d) { std::filesystem::remove_all(d.path() + "/Dat"); },
       "cannot open Dat/wgstack-2DPEF.txt for reading: No such file or directory\n"},
      {"files are read in order: the first failure ends the run", grid,
       [](const temp_dir &d) {
         d.write("Dat/wgPEF1.txt", "1 2\n");
         d.write("Dat/wgPEF11.txt", "x\n");
         std::filesystem::remove(d.path() + "/Dat/wgPEF12.txt");
       },
       "Dat/wgPEF1.txt: file ends after line 1, before row 2 of 3 is complete\n"},
      {"files are opened even when no row is read",
       {"n1=0", "o1=0", "d1=1", "n2=2", "o2=0", "d2=1"},
       [](const temp_dir &d) { std::filesystem::remove(d.path() + "/Dat/wgPEF12.txt"); },
       "cannot open Dat/wgPEF12.txt for reading: No such file or directory\n"},
      {"short file", grid, [](const temp_dir &d) { d.write("Dat/wgPEF11.txt", "1 2\n3\n4\n"); },
       "Dat/wgPEF11.txt: file ends after line 3, before row 3 of 3 is complete\n"},
      {"malformed value", grid,
       [](const temp_dir &d) { d.write("Dat/wgPEF12.txt", "1 2\n3 4.0.1\n5 6\n"); },
       "Dat/wgPEF12.txt, line 2: not a number: \"4.0.1\"\n"},
      {"unreadable file", grid,
       [](const temp_dir &d) {
         std::filesystem::remove(d.path() + "/Dat/wgPEF1.txt");
         std::filesystem::create_directory(d.path() + "/Dat/wgPEF1.txt");
       },
       "cannot read Dat/wgPEF1.txt: Is a directory\n"},
      {"matrix size overflows, reported before any file",
       {"n1=2147483647", "o1=0", "d1=1", "n2=2147483647", "o2=0", "d2=1"},
       [](const temp_dir &d) { std::filesystem::remove_all(d.path() + "/Dat"); },
       "matrix of n1=2147483647 by n2=2147483647 samples is too large: its size in bytes "
       "overflows\n"},
      // 2^47 bytes: more than a process can map.  The sanitizer's allocator
      // is told to return null as the C library's does.
      {"matrix cannot be allocated, reported before any file",
       {"n1=2147483647", "o1=0", "d1=1", "n2=16384", "o2=0", "d2=1"},
       [](const temp_dir &d) { std::filesystem::remove_all(d.path() + "/Dat"); },
       "cannot allocate the matrix of n1=2147483647 by n2=16384 samples (140737488289792 bytes)\n",
       {"ASAN_OPTIONS=allocator_may_return_null=1"},
       true},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir, data;
    write_text_files(dir);
    c.prepare(dir);
    rux::test::program_options options;
    options.cwd = dir.path();
    options.extra_env = c.env;
    const auto r = run_program(command(c.args, data), options);
    const std::string expected = program + ": " + c.message;
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(masked(r.out, program), piped_history(echoes(c.args)) + expected);
    if (c.sanitizer_may_warn && r.err.size() > expected.size())
      EXPECT_EQ(r.err.substr(r.err.size() - expected.size()), expected) << r.err;
    else
      EXPECT_EQ(r.err, expected);
  }
}

}  // namespace
