#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "io/io_child.h"
#include "support/child.h"
#include "support/history_text.h"

namespace {

using rux::test::masked;
using rux::test::read_file;
using rux::test::run_program;
using rux::test::temp_dir;
using rux::test::title_of;

// The same string starts the program and is expected as the prefix of its error messages, so a run
// under another spelling of the path would not match them.
const std::string program = TXT2DATASET_PATH;

const char *const text_files[] = {"Dat/wgstack-2DPEF.txt", "Dat/wgPEF1.txt", "Dat/wgPEF2.txt",
                                  "Dat/wgPEF11.txt", "Dat/wgPEF12.txt"};

// Five readable 3 x 2 matrices.
void write_text_files(const temp_dir &dir) {
  dir.write(text_files[0], "1 2\n3 4\n5 6\n");
  // Covers a d exponent, then null values and a slash. The matrix is not cleared between files, so
  // rows 2 and 3 must still hold 3 4 and 5 6 from the stack file.
  dir.write(text_files[1], "1.5d0, 2.5E0\n,,\n/\n");
  // The repeat count 2*7 fills row 1 with 7 7, in a line ending in CR LF. Row 2 finds only 8 on
  // its line and goes on to the next for 9, so four lines make three rows.
  dir.write(text_files[2], "2*7\r\n8\n9\n10 11\n");
  // Row 3 needs two values, so the -7 on its line is dropped, and the line after the last row has
  // no effect on the result.
  dir.write(text_files[3], "-1 -2\n-3 -4\n-5 -6 -7\nextra\n");
  // The count in 3*0 asks for one value more than the row has left; the surplus must not disturb
  // anything.
  dir.write(text_files[4], "inf nan\n0.1 1e-3\n3*0\n");
}

// Data files are named on a directory of the test's own, never on the
// data path defaults.
std::vector<std::string> command(std::vector<std::string> args, const temp_dir &data) {
  // The list is taken by value, so a shared one such as grid stays as it is. The program goes
  // first because it is the word that gets executed.
  args.insert(args.begin(), program);
  args.push_back("datapath=" + data.path() + "/");
  return args;
}

const std::vector<std::string> grid = {"n1=3", "o1=0", "d1=0.004", "n2=2", "o2=0", "d2=1"};
// The order in which the program asks for its parameters. It decides both the order of the echoes
// and which of several missing parameters is reported.
const char *const fetch_order[] = {"n1", "o1", "d1", "n2", "o2", "d2"};

// The echo entries of the parameters fetched before `stop` (all six when it
// is null).  The arguments' values are spelled as the history prints them.
std::string echoes(const std::vector<std::string> &args, const char *stop = nullptr) {
  std::string text;
  for (const char *name : fetch_order) {
    if (stop != nullptr && std::string(name) == stop) break;
    for (const std::string &a : args)
      if (a.rfind(std::string(name) + "=", 0) == 0) text += "\t\tFrom par: " + a + "\n";
  }
  return text;
}

// The history of out on a pipe, up to the last echo, as a failing run
// leaves it: the data would follow the history in the same stream.
std::string piped_history(const std::string &echo_entries) {
  // With no parameter fetched, not even the title is expected: a run that misses n1 leaves only
  // its error message on the pipe.
  if (echo_entries.empty()) return "";
  return title_of(program) + "\t\truxstr_ready_out() : sets next in=\"stdin\"\n" + echo_entries;
}

// Lists everything below root by relative path, subdirectories included, so comparing with an
// exact set also catches stray files and an empty result means that nothing was created.
std::set<std::string> files_under(const std::string &root) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
    names.insert(std::filesystem::relative(entry.path(), root).string());
  return names;
}

// The grid entries every dataset gets, spelled as the echoes spell them.
std::string grid_entries(const std::string &echo_entries) {
  std::string text = echo_entries;
  const std::string echo = "From par: ";
  // Each pass removes one prefix and shortens the text, so the loop ends when none is left. The
  // tabs stay: "\t\tFrom par: n1=3" becomes "\t\tn1=3".
  for (size_t at; (at = text.find(echo)) != std::string::npos;) text.erase(at, echo.size());
  return text;
}

const char *const tags[] = {"out", "file1", "file2", "file11", "file12"};

// The data of each step's matrix of write_text_files, column by column.
std::vector<std::string> expected_data() {
  // The samples are compared as encoded bytes, which is what lets a NaN be checked at all, since
  // as a float it would not equal itself. It also means the program must produce the same bit
  // pattern as quiet_NaN().
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  return {rux::test::xdr_floats({1, 3, 5, 2, 4, 6}),
          // Nulls and the slash keep what the first file left.
          rux::test::xdr_floats({1.5f, 3, 5, 2.5f, 4, 6}),
          rux::test::xdr_floats({7, 8, 10, 7, 9, 11}),
          rux::test::xdr_floats({-1, -3, -5, -2, -4, -6}),
          rux::test::xdr_floats({inf, 0.1f, 0, nan, 0.001f, 0})};
}

// Here the in= line follows the grid entries, whereas in the history of out it comes right after
// the title. It belongs to the data write: a run that writes no samples leaves only the title and
// the entries.
std::string aux_history(const std::string &entries, const std::string &data_name) {
  return title_of(program) + entries + "\t\tsets next: in=\"" + data_name +
         "\"\n\t\tdata_format=\"xdr_float\"\n";
}

TEST(Txt2dataset, WritesFiveDatasetsWithTheirHistoriesAndData) {
  temp_dir dir, data;
  write_text_files(dir);
  rux::test::program_options options;
  options.cwd = dir.path();
  // With a regular file as standard output the samples of out go to out@ under the data path. On a
  // pipe they would follow the history in the same stream.
  options.stdout_path = dir.path() + "/Hout";
  const auto r = run_program(command(grid, data), options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string entries = grid_entries(echoes(grid));
  // out: title, in= line, echoes, grid, data_format, the final newline.
  EXPECT_EQ(masked(read_file(dir.path() + "/Hout"), program),
            title_of(program) + "\t\tsets next: in=\"" + data.path() + "/out@\"\n" + echoes(grid) +
                entries + "\t\tdata_format=\"xdr_float\"\n\n");
  // The auxiliary histories are never closed: no final newline.
  for (const char *tag : {"file1", "file2", "file11", "file12"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(masked(read_file(dir.path() + "/" + tag), program),
              aux_history(entries, data.path() + "/" + tag + "@"));
  }
  const auto bytes = expected_data();
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(tags[k]);
    // Comparing inside EXPECT_TRUE keeps binary samples out of the failure output; the trace names
    // the dataset instead.
    EXPECT_TRUE(read_file(data.path() + "/" + tags[k] + "@") == bytes[k]);
  }
  EXPECT_EQ(files_under(data.path()),
            (std::set<std::string>{"out@", "file1@", "file2@", "file11@", "file12@"}));
}

TEST(Txt2dataset, AuxiliaryHistoriesGoWhereTheirParametersSay) {
  temp_dir dir, data;
  write_text_files(dir);
  std::vector<std::string> args = grid;
  // One history is moved by an absolute path and the other by a name relative to the working
  // directory, so both forms are covered. The default names must then not appear.
  args.push_back("file1=" + dir.path() + "/one.H");
  args.push_back("file12=twelve.H");
  rux::test::program_options options;
  options.cwd = dir.path();
  options.stdout_path = dir.path() + "/Hout";
  const auto r = run_program(command(args, data), options);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string entries = grid_entries(echoes(grid));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/file1"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/file12"));
  const auto bytes = expected_data();
  // The number is the step whose samples belong to the history: file1 is step 1 and file12 is step
  // 4 in expected_data().
  for (const auto &[history, step] : {std::pair{"one.H", 1}, std::pair{"twelve.H", 4}}) {
    SCOPED_TRACE(history);
    const std::string text = read_file(dir.path() + "/" + history);
    // The data file's name is taken from the history itself and only required to lie under the
    // data path, so the test does not fix how it is derived from a redirected history.
    const std::string data_name = rux::test::data_name_in(text);
    EXPECT_EQ(data_name.rfind(data.path() + "/", 0), 0u) << data_name;
    EXPECT_EQ(masked(text, program), aux_history(entries, data_name));
    EXPECT_TRUE(read_file(data_name) == bytes[step]);
  }
}

// A matrix of over 2 MiB is placed otherwise than a small one; it must
// start zeroed all the same, and keep what one file leaves to the next.
TEST(Txt2dataset, LargeMatrixStartsZeroedAndKeepsValuesAcrossFiles) {
  const int n1 = 300000;  // 2.4 MB of samples in two traces
  std::string slashes;
  for (int i = 1; i < n1; ++i) slashes += "/\n";
  temp_dir dir, data;
  dir.write(text_files[0], "/\n" + slashes);
  dir.write(text_files[1], "5 -2\n" + slashes);
  for (int k = 2; k < 5; ++k) dir.write(text_files[k], "/\n" + slashes);
  rux::test::program_options options;
  options.cwd = dir.path();
  options.stdout_path = dir.path() + "/Hout";
  const std::vector<std::string> args = {
      "n1=" + std::to_string(n1), "o1=0", "d1=1", "n2=2", "o2=0", "d2=1"};
  const auto r = run_program(command(args, data), options);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string zeros(2 * 4 * static_cast<size_t>(n1), '\0');
  std::string kept = zeros;
  kept.replace(0, 4, rux::test::xdr_floats({5}));
  kept.replace(4 * static_cast<size_t>(n1), 4, rux::test::xdr_floats({-2}));
  EXPECT_TRUE(read_file(data.path() + "/out@") == zeros);
  for (const char *tag : {"file1", "file2", "file11", "file12"}) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(read_file(data.path() + "/" + tag + "@") == kept);
  }
}

TEST(Txt2dataset, EmptyMatricesGiveDatasetsWithoutSamples) {
  struct empty_case {
    const char *name;
    std::vector<std::string> args;
    std::string contents;  // of every text file
    std::string echo_entries;
  } cases[] = {
      {"n1 = 0: files opened, no row read, writes of zero bytes",
       {"n1=0", "o1=-1.5e1", "d1=1e-3", "n2=2", "o2=2.50", "d2=1"},
       "junk\n",
       "\t\tFrom par: n1=0\n\t\tFrom par: o1=-15\n\t\tFrom par: d1=0.001\n"
       "\t\tFrom par: n2=2\n\t\tFrom par: o2=2.5\n\t\tFrom par: d2=1\n"},
      {"n2 = 0: a line per row consumed, nothing written",
       {"n1=3", "o1=0", "d1=1", "n2=0", "o2=0", "d2=1"},
       "a\nb\nc",
       "\t\tFrom par: n1=3\n\t\tFrom par: o1=0\n\t\tFrom par: d1=1\n"
       "\t\tFrom par: n2=0\n\t\tFrom par: o2=0\n\t\tFrom par: d2=1\n"},
  };
  for (const empty_case &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir, data;
    for (const char *f : text_files) dir.write(f, c.contents);
    rux::test::program_options options;
    options.cwd = dir.path();
    options.stdout_path = dir.path() + "/Hout";
    const auto r = run_program(command(c.args, data), options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string entries = grid_entries(c.echo_entries);
    // out gets its data_format when it is closed, and its data file, empty.
    EXPECT_EQ(masked(read_file(dir.path() + "/Hout"), program),
              title_of(program) + "\t\tsets next: in=\"" + data.path() + "/out@\"\n" +
                  c.echo_entries + entries + "\t\tdata_format=\"xdr_float\"\n\n");
    // With no data write the auxiliary histories end after their entries.
    for (const char *tag : {"file1", "file2", "file11", "file12"})
      EXPECT_EQ(masked(read_file(dir.path() + "/" + tag), program), title_of(program) + entries)
          << tag;
    EXPECT_EQ(files_under(data.path()), std::set<std::string>{"out@"});
    EXPECT_EQ(read_file(data.path() + "/out@"), "");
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
                "\t\tsets next: in=\"" + data.path() +
                "/out@\"\n"
                "\t\tFrom par: n1=3\n"
                "\t\tFrom par: o1=0\n"
                "\t\tFrom par: d1=0.004\n"
                "\t\tFrom par: n2=2\n"
                "\t\tFrom par: o2=0\n"
                "\t\tFrom par: d2=1\n"
                "\t\tn1=3\n"
                "\t\to1=0\n"
                "\t\td1=0.004\n"
                "\t\tn2=2\n"
                "\t\to2=0\n"
                "\t\td2=1\n"
                "\t\tdata_format=\"xdr_float\"\n"
                "\n");
}

// With its history on a pipe the data of out follow it after the end mark.
TEST(Txt2dataset, DataOfOutFollowItsHistoryOnAPipe) {
  temp_dir dir, data;
  write_text_files(dir);
  std::vector<std::string> args = grid;
  // This selects the plain end mark of two form feeds and byte 4, so no handshake text with a
  // varying port or token enters the stream and it can be compared whole.
  args.push_back("isoutstream=y");
  const auto r = run_program(command(args, data), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(masked(r.out, program) == piped_history(echoes(grid)) + grid_entries(echoes(grid)) +
                                            "\t\tdata_format=\"xdr_float\"\n\n\f\f\x04" +
                                            expected_data()[0]);
  // There is no out@ because the samples of out went down the pipe; the auxiliary datasets use
  // files all the same.
  EXPECT_EQ(files_under(data.path()),
            (std::set<std::string>{"file1@", "file2@", "file11@", "file12@"}));
}

TEST(Txt2dataset, RunBareFromATerminalItShowsItsDocumentationAndOtherwiseRuns) {
  temp_dir dir, data;
  write_text_files(dir);
  // The cases share one directory and their order matters: file1 must not exist after the first
  // two, so the run that succeeds and creates it has to come last.
  const struct {
    std::vector<std::string> argv;
    bool terminal;
    int status;
  } cases[] = {
      {{program}, true, 1},
      {{program}, false, 23},  // standard input redirected: runs, misses n1
      {command(grid, data), true, 0},
  };
  for (const auto &c : cases) {
    rux::test::program_options options;
    options.cwd = dir.path();
    options.stdin_terminal = c.terminal;
    options.stdout_path = dir.path() + "/Hout";
    // With cat as the pager the documentation is passed straight through instead of waiting for a
    // key on the terminal.
    options.extra_env = {"PAGER=cat"};
    const auto r = run_program(c.argv, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    const bool shown = r.err.find("\nEXAMPLE\n") != std::string::npos;
    // Status 1 is expected for the documentation alone, so it must appear in that case and in
    // neither of the others.
    EXPECT_EQ(shown, c.status == 1) << r.err;
    EXPECT_EQ(std::filesystem::exists(dir.path() + "/file1"), c.status == 0);
    if (!shown) continue;
    EXPECT_EQ(r.err.rfind("NAME\n    txt2dataset - ", 0), 0u) << r.err;
    for (const char *part : {"\nPARAMETERS\n", "\nINPUT FILES\n", "\nDATASETS WRITTEN\n", "n1=int"})
      EXPECT_NE(r.err.find(part), std::string::npos) << part;
    for (const char *file : text_files) EXPECT_NE(r.err.find(file), std::string::npos) << file;
    // The documentation goes to standard error, and the program ends before any history is
    // written.
    EXPECT_EQ(read_file(dir.path() + "/Hout"), "");
  }
}

// The data would follow the history on standard output: a terminal is
// refused at once, before anything is written; with the history named
// elsewhere it runs.
TEST(Txt2dataset, RefusesToWriteDataToATerminal) {
  temp_dir dir, data;
  write_text_files(dir);
  const struct {
    std::vector<std::string> extra;
    int status;
  } cases[] = {{{}, 23}, {{"head=out.H"}, 0}, {{"stdout=out.H"}, 0}};
  for (const auto &c : cases) {
    std::vector<std::string> args = grid;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    rux::test::program_options options;
    options.cwd = dir.path();
    options.stdout_terminal = true;
    const auto r = run_program(command(args, data), options);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) continue;
    EXPECT_EQ(r.err, program + ": standard output is a terminal: redirect it (> out.H, or | "
                               "datasetinfo), or give stdout= or head=\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/file1"));
  }
}

TEST(Txt2dataset, MissingParameterIsNamedInOrderOfFetch) {
  // In the cases with several names left out the list is not in fetch order, so the reported name
  // must follow from the program's order: without n2 and d1 it is d1.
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

// The library reads "abc" as 0 and "4ms" as 4; the converter's own
// parameters are checked as text first, and a typo ends the run naming the
// parameter, its text and where it was given.
TEST(Txt2dataset, ATypoInAGridParameterEndsTheRunNamingItsTextAndSource) {
  temp_dir dir, data;
  write_text_files(dir);
  dir.write("grid.par", "n1=3 o1=0\nd2=4ms\n");
  const struct {
    std::vector<std::string> args;  // replacing the grid's of the same name
    const char *message;  // empty: the run succeeds
  } cases[] = {
      {{"d1=abc"}, "parameter d1=abc on the command line is not a number\n"},
      {{"d1=0.0o4"}, "parameter d1=0.0o4 on the command line is not a number\n"},
      {{"o2=4ms"}, "parameter o2=4ms on the command line is not a number\n"},
      {{"n1=0x6"},
       "parameter n1=0x6 on the command line is not a sample count from 0 to "
       "2147483647\n"},
      // The last definition wins, so it is the one named.
      {{"d2=1", "par=grid.par"},
       "parameter d2=4ms in the parameter file grid.par is not a "
       "number\n"},
      {{"par=grid.par", "d2=x"}, "parameter d2=x on the command line is not a number\n"},
      // Whatever decodes wholly runs as before.
      {{"d1=4e-3"}, ""},
      {{"d1=+.5"}, ""},
      {{"d1=1*0.5"}, ""},
      {{"o1='  2'"}, ""},
      {{"par=grid.par", "d2=2"}, ""},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args;
    for (const std::string &a : grid)
      if (std::none_of(c.args.begin(), c.args.end(), [&](const std::string &given) {
            return given.substr(0, given.find('=') + 1) == a.substr(0, a.find('=') + 1);
          }))
        args.push_back(a);
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front());
    const auto r = run_program(command(args, data), dir.path());
    if (c.message[0] == '\0') {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 23);
      EXPECT_EQ(r.err, program + ": " + c.message);
    }
  }
}

TEST(Txt2dataset, FailuresLeaveEarlierDatasetsCompleteAndWriteNothingForTheFailingStep) {
  struct failure_case {
    const char *name;
    std::vector<std::string> args;
    void (*prepare)(const temp_dir &);
    std::string message;  // after the program prefix
    int steps_done;  // datasets complete before the failure
    std::vector<std::string> env = {};
    bool sanitizer_may_warn = false;  // its warning may precede ours on stderr
  } cases[] = {
      {"missing middle file", grid,
       [](const temp_dir &d) { std::filesystem::remove(d.path() + "/Dat/wgPEF2.txt"); },
       "cannot open Dat/wgPEF2.txt for reading: No such file or directory\n", 2},
      {"files are read in order: the stack first", grid,
       [](const temp_dir &d) { std::filesystem::remove_all(d.path() + "/Dat"); },
       "cannot open Dat/wgstack-2DPEF.txt for reading: No such file or directory\n", 0},
      {"files are read in order: the first failure ends the run", grid,
       [](const temp_dir &d) {
         d.write("Dat/wgPEF1.txt", "1 2\n");
         d.write("Dat/wgPEF11.txt", "x\n");
         std::filesystem::remove(d.path() + "/Dat/wgPEF12.txt");
       },
       "Dat/wgPEF1.txt: file ends after line 1, before row 2 of 3 is complete\n", 1},
      {"short file", grid, [](const temp_dir &d) { d.write("Dat/wgPEF11.txt", "1 2\n3\n4\n"); },
       "Dat/wgPEF11.txt: file ends after line 3, before row 3 of 3 is complete\n", 3},
      {"malformed value", grid,
       [](const temp_dir &d) { d.write("Dat/wgPEF12.txt", "1 2\n3 4.0.1\n5 6\n"); },
       "Dat/wgPEF12.txt, line 2: not a number: \"4.0.1\"\n", 4},
      {"unreadable file", grid,
       [](const temp_dir &d) {
         std::filesystem::remove(d.path() + "/Dat/wgPEF1.txt");
         std::filesystem::create_directory(d.path() + "/Dat/wgPEF1.txt");
       },
       "cannot read Dat/wgPEF1.txt: Is a directory\n", 1},
      {"matrix size overflows, reported before any file",
       {"n1=2147483647", "o1=0", "d1=1", "n2=2147483647", "o2=0", "d2=1"},
       [](const temp_dir &d) { std::filesystem::remove_all(d.path() + "/Dat"); },
       "matrix of n1=2147483647 by n2=2147483647 samples is too large: its size in bytes "
       "overflows\n",
       0},
      // 2^47 bytes: more than a process can map.  The sanitizer's allocator
      // is told to return null as the C library's does.
      {"matrix cannot be allocated, reported before any file",
       {"n1=2147483647", "o1=0", "d1=1", "n2=16384", "o2=0", "d2=1"},
       [](const temp_dir &d) { std::filesystem::remove_all(d.path() + "/Dat"); },
       "cannot allocate the matrix of n1=2147483647 by n2=16384 samples (140737488289792 bytes)\n",
       0,
       {"ASAN_OPTIONS=allocator_may_return_null=1"},
       true},
  };
  const auto bytes = expected_data();
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir, data;
    write_text_files(dir);
    c.prepare(dir);
    rux::test::program_options options;
    options.cwd = dir.path();
    options.extra_env = c.env;
    options.stdout_path = dir.path() + "/Hout";
    const auto r = run_program(command(c.args, data), options);
    const std::string expected = program + ": " + c.message;
    EXPECT_EQ(r.status, 23);
    if (c.sanitizer_may_warn && r.err.size() > expected.size())
      EXPECT_EQ(r.err.substr(r.err.size() - expected.size()), expected) << r.err;
    else EXPECT_EQ(r.err, expected);
    // The message lands on standard output too, after what out's history got.
    const std::string entries = grid_entries(echoes(c.args));
    EXPECT_EQ(masked(read_file(dir.path() + "/Hout"), program),
              title_of(program) + "\t\tsets next: in=\"" + data.path() + "/out@\"\n" +
                  echoes(c.args) +
                  (c.steps_done > 0 ? entries + "\t\tdata_format=\"xdr_float\"\n" : "") + expected);
    std::set<std::string> data_files;
    for (int k = 0; k < c.steps_done; ++k) {
      SCOPED_TRACE(tags[k]);
      data_files.insert(std::string(tags[k]) + "@");
      EXPECT_TRUE(read_file(data.path() + "/" + tags[k] + "@") == bytes[static_cast<size_t>(k)]);
      if (k > 0) {
        EXPECT_EQ(masked(read_file(dir.path() + "/" + tags[k]), program),
                  aux_history(entries, data.path() + "/" + tags[k] + "@"));
      }
    }
    // Nothing at all for the failing step and those after it.
    for (int k = std::max(c.steps_done, 1); k < 5; ++k)
      EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + tags[k])) << tags[k];
    EXPECT_EQ(files_under(data.path()), data_files);
  }
}

}  // namespace

namespace {

// A small tmpfs at path, or why there is none (not root, no mount rights).
std::string mount_tmpfs(const std::string &path, const char *options) {
  // The mount point has to exist before the mount. An empty result means success, and otherwise
  // the text gives the reason for skipping the case.
  std::filesystem::create_directories(path);
  if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options) != 0)
    return std::string("no tmpfs: ") + std::strerror(errno);
  return "";
}

// Unmounts on every way out of a scope, including a continue or a failed ASSERT. The path is
// filled in only after a successful mount, and while it is empty the destructor does nothing.
struct mounted {
  std::string path;
  ~mounted() {
    if (!path.empty()) ::umount(path.c_str());
  }
};

}  // namespace

// Bad input from every side: each run ends with a non-zero status and a
// message naming the file, parameter or stream at fault, and the datasets
// finished before the fault stay exactly as written.
TEST(Txt2dataset, BadInputEndsWithAMessageAndLeavesFinishedDatasetsIntact) {
  const std::vector<std::string> n1_is = {"o1=0", "d1=1", "n2=2", "o2=0", "d2=1"};
  auto with_n1 = [&](const std::string &n1) {
    std::vector<std::string> args = n1_is;
    args.insert(args.begin(), "n1=" + n1);
    return args;
  };
  struct bad_case {
    const char *name;
    std::vector<std::string> args;
    void (*prepare)(const temp_dir &);
    // How the program runs: "$0" "$@" is the converter and its arguments;
    // empty runs it with standard output on a file.
    std::string shell;
    std::vector<std::string> message;  // parts of standard error
    int steps_done;  // datasets complete before the fault
    int status = 23;
    const char *data_subdir = "";  // of the data directory, as the data path
    const char *mount_options = nullptr;  // a tmpfs as the data path
    bool fill = false;  // that tmpfs filled up beforehand
  } cases[] = {
      {"empty text file",
       grid,
       [](const temp_dir &d) { d.write(text_files[2], ""); },
       "",
       {"Dat/wgPEF2.txt: file ends after line 0"},
       2},
      {"over-long value",
       grid,
       [](const temp_dir &d) { d.write(text_files[1], std::string(70000, '1') + "\n"); },
       "",
       {"Dat/wgPEF1.txt, line 1: value longer than 65536 characters"},
       1},
      {"value beyond the float range",
       grid,
       [](const temp_dir &d) { d.write(text_files[3], "1 2\n3 4e38\n5 6\n"); },
       "",
       {"Dat/wgPEF11.txt, line 2: value beyond the float range: \"4e38\""},
       3},
      {"negative n1",
       with_n1("-3"),
       [](const temp_dir &) {},
       "",
       {"parameter n1=-3 on the command line is not a sample count from 0 to 2147483647\n"},
       0},
      {"non-numeric n1",
       with_n1("1e3"),
       [](const temp_dir &) {},
       "",
       {"parameter n1=1e3 on the command line is not a sample count"},
       0},
      {"overflowing n1",
       with_n1("4294967299"),
       [](const temp_dir &) {},
       "",
       {"parameter n1=4294967299 on the command line is not a sample count"},
       0},
      {"non-numeric n2",
       {"n1=3", "o1=0", "d1=1", "n2=two", "o2=0", "d2=1"},
       [](const temp_dir &) {},
       "",
       {"parameter n2=two on the command line is not a sample count"},
       0},
      {"data path missing",
       grid,
       [](const temp_dir &) {},
       "",
       {"unable to open output datafile", "/missing/", "srite(): invalid output tag out"},
       0,
       23,
       "missing/"},
      {"history on a full device",
       [] {
         std::vector<std::string> args = grid;
         args.push_back("file2=/dev/full");
         return args;
       }(),
       [](const temp_dir &) {},
       "",
       {"write_title: No space left on device\n",
        "write_title: unable to write to output header /dev/full for tag file2\n"},
       2},
      {"standard output closed",
       grid,
       [](const temp_dir &) {},
       "exec \"$0\" \"$@\" >&-",
       {"write_title: unable to write to output header stdout for tag out\n"},
       0},
      // Standard output a pipe whose reader is gone: the converter ends as
      // filters do, by SIGPIPE and without a message, whether the reader
      // was gone before the first write (a FIFO whose only reader closed)
      // or went after taking the first bytes.
      {"standard output a pipe whose reader is gone",
       grid,
       [](const temp_dir &) {},
       std::string("trap '' PIPE; ") + rux::test::kPipeWithoutReader +
           "exec \"$0\" \"$@\" >&5 5>&-",
       {},
       0,
       128 + SIGPIPE},
      {"standard output a pipe whose reader exits early",
       [] {
         std::vector<std::string> args = grid;
         args.push_back("timeout=1");
         return args;
       }(),
       [](const temp_dir &) {},
       "set -o pipefail; \"$0\" \"$@\" | head -c1 >/dev/null",
       {},
       0,
       128 + SIGPIPE},
      {"history without an end: endless standard input",
       grid,
       [](const temp_dir &) {},
       "exec \"$0\" \"$@\" </dev/zero >Hout",
       {"input history \"stdin\" of tag \"in\" is longer than 67108864 bytes\n"},
       0},
      {"data path on a full file system",
       grid,
       [](const temp_dir &) {},
       "",
       {"No space left on device", "tag \"out\""},
       0,
       23,
       "",
       "size=16k",
       true},
      {"data path on a read-only file system",
       grid,
       [](const temp_dir &) {},
       "",
       {"Read-only file system", "unable to open output datafile"},
       0,
       23,
       "",
       "ro,size=16k"},
  };
  const auto bytes = expected_data();
  for (const bad_case &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir, data;
    write_text_files(dir);
    c.prepare(dir);
    std::string data_path = data.path() + "/" + c.data_subdir;
    mounted fs;
    if (c.mount_options != nullptr) {
      const std::string why = mount_tmpfs(data.path() + "/fs", c.mount_options);
      if (!why.empty()) {
        std::printf("skipped \"%s\": %s\n", c.name, why.c_str());
        continue;
      }
      fs.path = data.path() + "/fs";
      data_path = fs.path + "/";
      if (c.fill) {
        std::FILE *f = std::fopen((fs.path + "/filler").c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
               std::fflush(f) == 0) {
        }
        std::fclose(f);
      }
    }
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), program);
    args.push_back("datapath=" + data_path);
    if (!c.shell.empty()) args.insert(args.begin(), {"/bin/bash", "-c", c.shell});
    rux::test::program_options options;
    options.cwd = dir.path();
    if (c.shell.empty()) options.stdout_path = dir.path() + "/Hout";
    const auto r = run_program(args, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string &part : c.message)
      EXPECT_NE(r.err.find(part), std::string::npos) << "missing \"" << part << "\" in\n" << r.err;
    if (c.message.empty()) {
      EXPECT_EQ(r.err, "");
    }
    for (int k = 0; k < c.steps_done; ++k)
      EXPECT_TRUE(read_file(data_path + tags[k] + "@") == bytes[static_cast<size_t>(k)]) << tags[k];
    for (int k = std::max(c.steps_done, 1); k < 5; ++k)
      EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + tags[k])) << tags[k];
  }
}
