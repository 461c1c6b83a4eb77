/*
 * Runs a probe program as a child process and compares its exit status, both output streams and
 * the two history files it leaves behind with exact text. Each test owns a fresh directory:
 * run_probe prepares it, runs the child there and reads the histories back, while expected_report
 * builds the part of standard output that both tests share. The second test adds mode=fatal, which
 * changes the exit status and what follows that shared part.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/history_text.h"

namespace {

using rux::test::masked;
using rux::test::read_file;
using rux::test::run_program;
using rux::test::temp_dir;
using rux::test::title_of;

// Also the name the probe prints in its fatal message, so the expected texts follow the path the
// build supplies.
const std::string kProbe = FORTRAN_HISTORY_PROBE;
// Expected back verbatim at the start of Hout. The n1=5 here loses to n1=100 on the command line,
// which is why the report says "fetch 100" while n2 still comes out as 6.
const std::string kInput = "\t\tn1=5\n\t\tn2=6\n\t\tlabel=\"abcdefgh\"\n\t\tword=ab\n";

struct probe_run {
  rux::test::child_result result;
  std::string out_history;  // titles masked
  std::string log_history;
};

// The probe in a directory of its own: out's history goes to the file Hout
// there, the tag log to the file log, and the tag aux is read from there.
probe_run run_probe(const temp_dir &dir, const std::vector<std::string> &extra = {}) {
  // Must exist before the child starts; its two values return in the auxpar lines of the report.
  dir.write("aux", "\t\tt=ab\n\t\tk=3\n");
  std::vector<std::string> argv = {kProbe,
                                   "n1=100",
                                   "title=abc",
                                   "o1=2.5",
                                   "head=" + dir.path() + "/Hout",
                                   "datapath=" + dir.path() + "/"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  rux::test::program_options options;
  options.cwd = dir.path();
  options.stdin_text = kInput;
  probe_run r{run_program(argv, options), "", ""};
  r.out_history = masked(read_file(dir.path() + "/Hout"), kProbe);
  r.log_history = masked(read_file(dir.path() + "/log"), kProbe);
  return r;
}

// Takes the directory because the datapath line prints it and its length: a path of 7 characters
// gives 8, the trailing slash included.
std::string expected_report(const temp_dir &dir) {
  return "getch n1 100 1\n"
         "getch title <<<<abc     >>>> 1\n"
         "getch no name -1 0\n"
         "fetch 100 1 6 1\n"
         "hetch label <<<<abcdefgh>>>> 1\n"
         "hetch word <<<<ab      >>>> 1\n"
         "hetch no name -1 0\n"
         "tetch o1  2.50 1\n"
         "auxpar t <<<<ab0xxxxx>>>> 1\n"
         "auxpar k 3 1\n"
         "rux_prog <<<<history_>>>> 0\n"
         "rux_prog__ <<<<history_>>>> 0\n"
         "ruxarg 1 <<<<n1=100  >>>> 0\n"
         "ruxarg 99 <<<<xxxxxxxx>>>> 1\n"
         "datapath [" +
         dir.path() + "/] " + std::to_string(dir.path().size() + 1) + "\n" +
         "begin 0 0\n"
         "prog_stat 0 0\n";
}

TEST(FortranHistory, EntryPointsLookUpAndWriteThroughBlankPaddedBuffers) {
  const temp_dir dir;
  const probe_run r = run_probe(dir);
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.out, expected_report(dir) + "done\n");
  EXPECT_EQ(r.result.err, "step one finished=3 of 10\nstep two finished=4 of 10\n");
  EXPECT_EQ(r.out_history, kInput + title_of(kProbe) + "\t\tsets next: in=\"" + dir.path() +
                               "/out@\"\n"
                               "\t\tn1=100\n"
                               "\t\to1=0.5\n"
                               "\t\tname=\"my file\"\n"
                               "\ta free line\n");
  EXPECT_EQ(r.log_history, title_of(kProbe) + "\t\tt=\"two words\"\n"
                                              "\t\tk=7\n"
                                              "a line of its own\n\n");
}

TEST(FortranHistory, FatalEntryPointEndsTheProcessWithTheTrimmedMessage) {
  const temp_dir dir;
  const probe_run r = run_probe(dir, {"mode=fatal"});
  // Expected on both streams after the usual text, and in place of "done".
  const std::string message = kProbe + ": stopped from fortran\n";
  EXPECT_EQ(r.result.status, 23);
  EXPECT_EQ(r.result.out, expected_report(dir) + message);
  EXPECT_EQ(r.result.err, "step one finished=3 of 10\nstep two finished=4 of 10\n" + message);
}

}  // namespace
