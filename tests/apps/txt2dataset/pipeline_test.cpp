// txt2dataset as the head of a pipeline: the history of out and then its
// data go down the pipe into a reading program, with or without the receipt
// handshake; the auxiliary datasets still go to their files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "io/io_child.h"
#include "support/child.h"
#include "support/history_text.h"

namespace {

using rux::test::masked;
using rux::test::run_pipeline;
using rux::test::run_program;
using rux::test::temp_dir;
using rux::test::title_of;

const std::string converter = TXT2DATASET_PATH;
const std::string reader = READ_DATASET_PATH;

// Large enough that the data of out take several coded chunks and more than
// a pipe holds, so writer and reader must really run side by side.
constexpr int rows = 90, cols = 70;

float sample(int file, int i, int j) { return static_cast<float>(file * 1000 + i) + j * 0.25f; }

void write_text_files(const temp_dir &dir) {
  const char *const names[] = {"Dat/wgstack-2DPEF.txt", "Dat/wgPEF1.txt", "Dat/wgPEF2.txt",
                               "Dat/wgPEF11.txt", "Dat/wgPEF12.txt"};
  for (int f = 0; f < 5; ++f) {
    std::string text;
    char value[32];
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < cols; ++j) {
        std::snprintf(value, sizeof value, "%s%.9g", j ? " " : "",
                      static_cast<double>(sample(f, i, j)));
        text += value;
      }
      text += "\n";
    }
    dir.write(names[f], text);
  }
}

std::vector<std::string> converter_command(const temp_dir &data, std::vector<std::string> extra) {
  std::vector<std::string> args = {converter, "n1=" + std::to_string(rows),   "o1=0",
                                   "d1=1",    "n2=" + std::to_string(cols),   "o2=0",
                                   "d2=1",    "datapath=" + data.path() + "/"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// What read_dataset prints after the history for the samples of out,
// column by column.
std::string expected_samples() {
  std::string text = "n1=" + std::to_string(rows) + " n2=" + std::to_string(cols) + "\n";
  char value[32];
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) {
      std::snprintf(value, sizeof value, "%.9g\n", static_cast<double>(sample(0, i, j)));
      text += value;
    }
  return text + "end\n";
}

std::set<std::string> files_under(const std::string &root) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(root))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(Txt2datasetPipeline, ReaderTakesTheHistoryThenTheDataFromOneStream) {
  struct pipeline_case {
    const char *name;
    std::vector<std::string> extra;
    const char *history_end;  // how the history the reader keeps ends
    const char *handshake;
    bool late_reader;  // starts after the writer has given up waiting
  };
  const pipeline_case cases[] = {
      // The reader cuts the history at "PIPE" and confirms receipt; the
      // writer waits for it far longer than the pipeline needs.
      {"handshake", {"timeout=120"}, "\t\tdata_format=\"xdr_float\"\n", "yes", false},
      // The writer waited one second and went on; the reader still cuts the
      // mark, finds that the writer no longer listens and reads on, without
      // connecting to whoever holds the port now.
      {"late reader", {"timeout=1"}, "\t\tdata_format=\"xdr_float\"\n", "no", true},
      // The plain mark: the form feeds go, the newline before them stays.
      {"plain mark", {"isoutstream=1"}, "\t\tdata_format=\"xdr_float\"\n\n", "no", false},
  };
  for (const pipeline_case &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir, data;
    write_text_files(dir);
    const std::vector<std::string> reading =
        c.late_reader ? std::vector<std::string>{"/bin/sh", "-c", "sleep 3; exec " + reader}
                      : std::vector<std::string>{reader};
    const auto r = run_pipeline(converter_command(data, c.extra), reading, dir.path());
    ASSERT_EQ(r.writer.status, 0) << r.writer.err;
    ASSERT_EQ(r.reader.status, 0) << r.reader.err;
    EXPECT_EQ(r.writer.err, "");
    EXPECT_EQ(r.reader.err, "");

    const std::string &out = r.reader.out;
    const size_t newline = out.find('\n');
    ASSERT_EQ(out.compare(0, 8, "history "), 0) << out.substr(0, 80);
    const size_t length = std::stoul(out.substr(8, newline - 8));
    const std::string history = out.substr(newline + 1, length);
    const std::string history_end = c.history_end;
    // The history as written, with the stream's data name on its in= line.
    EXPECT_EQ(
        masked(history, converter).compare(0, title_of(converter).size(), title_of(converter)), 0);
    EXPECT_NE(history.find("\t\truxstr_ready_out() : sets next in=\"stdin\"\n"), std::string::npos);
    ASSERT_GE(history.size(), history_end.size());
    EXPECT_EQ(history.substr(history.size() - history_end.size()), history_end);
    EXPECT_EQ(history.find('\f'), std::string::npos);
    EXPECT_EQ(history.find("PIPE "), std::string::npos);
    // Thousands of lines: compared without printing them.
    EXPECT_TRUE(out.substr(newline + 1 + length) ==
                std::string("\nhandshake ") + c.handshake + "\n" + expected_samples())
        << out.substr(newline + 1 + length, 200);
    EXPECT_EQ(files_under(data.path()),
              (std::set<std::string>{"file1@", "file2@", "file11@", "file12@"}));
  }
}

// A reader that never answers (here the test itself, draining the pipe):
// the writer goes on after its time-out, the data right behind the mark.
TEST(Txt2datasetPipeline, WriterGoesOnWhenNoReaderAnswers) {
  temp_dir dir, data;
  write_text_files(dir);
  const auto r = run_program(converter_command(data, {"timeout=1"}), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t mark = r.out.find("PIPE ");
  ASSERT_NE(mark, std::string::npos);
  ASSERT_GE(mark, 1u);
  EXPECT_EQ(r.out.substr(mark - 26, 26), "\t\tdata_format=\"xdr_float\"\n");
  const size_t end = r.out.find('\x04', mark);
  ASSERT_NE(end, std::string::npos);
  // PIPE host port token pid: the host loopback, where the writer listens,
  // the token 32 hexadecimal digits, the pid 9 digits, then byte 4 and the
  // data.
  const std::string words = r.out.substr(mark, end - mark);
  const std::string prefix = "PIPE 127.0.0.1 ";
  ASSERT_EQ(words.compare(0, prefix.size(), prefix), 0) << words;
  const std::string rest = words.substr(prefix.size());  // "port token pid"
  const size_t blank = rest.find(' ');
  ASSERT_NE(blank, std::string::npos);
  EXPECT_GT(std::stoi(rest.substr(0, blank)), 0);
  const size_t second = rest.find(' ', blank + 1);
  ASSERT_NE(second, std::string::npos);
  const std::string token = rest.substr(blank + 1, second - blank - 1);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string pid = rest.substr(second + 1);
  EXPECT_EQ(pid.size(), 9u);
  EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos);

  std::vector<float> column_major;
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) column_major.push_back(sample(0, i, j));
  EXPECT_TRUE(r.out.substr(end + 1) == rux::test::xdr_floats(column_major));
}

// A reading program given bad input ends with a message and a failure
// status, and never prints the end of a complete read.
TEST(Txt2datasetPipeline, ReaderOfBadInputEndsWithAMessage) {
  const std::string history =
      "\t\tn1=2\n\t\tn2=1\n\t\tin=\"stdin\"\n\t\tdata_format=\"xdr_float\"\n";
  const std::string two_samples = rux::test::xdr_floats({1.5f, -2});
  const struct {
    const char *name;
    std::vector<std::string> args;
    std::string stdin_text;
    std::string message;
  } cases[] = {
      {"cut inside its end mark",
       {},
       history + "\n\x0c",
       "read_dataset: read 0 of 8 bytes at byte 0\n"},
      {"cut inside a handshake mark", {}, history + "PIPE localhost 4", "read 0 of 8 bytes"},
      {"cut inside its data",
       {},
       history + "\n\x0c\x0c\x04" + two_samples.substr(0, 6),
       "read_dataset: read 6 of 8 bytes at byte 0\n"},
      {"no history at all", {}, "", "read_dataset: no input dataset\n"},
      {"a history that never ends",
       {"stdin=/dev/zero"},
       "",
       "input history \"/dev/zero\" of tag \"in\" is longer than 67108864 bytes\n"},
      {"xdr_byte data of endless empty items",
       {},
       "\t\tn1=2\n\t\tn2=1\n\t\tin=\"/dev/zero\"\n\t\tdata_format=\"xdr_byte\"\n",
       "xdr_reed(): tag \"in\": an empty coded item, which xdr_byte data never hold\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {reader};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_program(args, ".", c.stdin_text);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("\nend\n"), std::string::npos) << r.out;
  }
}

}  // namespace
