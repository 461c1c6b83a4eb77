/*
 * Checks, byte for byte, what the typed to_history calls write to standard output and to a tag's
 * file, and how start-up and closing behave. Most tests fill a table of cases and hand each to
 * check, which runs the body through run_scenario in a child process, so a switch set by one case
 * can't reach the next. Bodies are plain function pointers, so their lambdas capture nothing and
 * build their own inputs, while the parent builds the expected text. The last two tests bypass
 * check: one runs a separate probe program, the other compares only the fixed parts of a log.
 */
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rux.hpp"
#include "typed/scenario.h"

namespace {

using namespace std::string_literals;
using rux::test::fatal;
using rux::test::piped_head;
using rux::test::run_scenario;
using rux::test::scenario;
using rux::test::title_of;

// One run and everything expected of it. Cases that leave err out still require standard error to
// be empty.
struct write_case {
  const char *name;
  scenario setup;
  void (*body)();
  int status;
  std::string out;  // titles masked
  // An empty string also matches a log that was never created, since run_scenario returns the same
  // for both.
  std::string log;
  std::string err = "";
};

// The comparisons are EXPECTs, so one mismatch does not hide the others, and the trace names the
// case that failed.
void check(const write_case &c) {
  SCOPED_TRACE(c.name);
  const auto r = run_scenario(c.setup, c.body);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.log, c.log);
  EXPECT_EQ(r.err, c.err);
}

// A file history starts with the title alone; on a pipe, piped_head adds the in= line after it.
const std::string kLog = title_of("prog");

TEST(TypedHistory, ScalarEntriesGoToOutUnlessOffOrToTheirFile) {
  const std::string H = piped_head();
  const write_case cases[] = {
      {"each type into out",
       {{}},
       [] {
         rux::to_history_int("n1", 100);
         rux::to_history_real("d1", 0.004f);
         rux::to_history_bool("b", false);
         rux::to_history_bool("c", true);
         rux::to_history_char("t", "my file");
       },
       0,
       H + "\t\tn1=100\n\t\td1=0.004\n\t\tb=no\n\t\tc=yes\n\t\tt=\"my file\"\n",
       ""},
      {"echoes off: nothing into out, a file still gets its entry",
       {{}},
       [] {
         // The switch silences out completely, title included, but an entry with an explicit tag
         // is still written.
         rux::set_no_putch();
         rux::to_history_int("n1", 100);
         rux::to_history_real("o1", 1.5f, "log");
       },
       0,
       "",
       kLog + "\t\to1=1.5\n"},
      {"the alternate tag plays no part",
       {{}},
       [] {
         rux::set_alternate_putch("log");
         rux::to_history_int("n1", 100);
       },
       0,
       H + "\t\tn1=100\n",
       ""},
      {"names and tags lose trailing blanks; text ends at its NUL, trimmed",
       {{}},
       [] {
         // The explicit length 7 carries the NUL and the zz behind it into the call; a plain
         // literal would already end at the NUL. The text is cut there, then trimmed from "ab  "
         // to "ab".
         rux::to_history_char("t  ", std::string_view("ab  \0zz", 7), "log  ");
         // Text that already has its quotes gets no second pair.
         rux::to_history_char("q", "\"quoted\"  ", "log");
         rux::to_history_bool("b ", true, "log");
       },
       0,
       "",
       kLog + "\t\tt=\"ab\"\n\t\tq=\"quoted\"\n\t\tb=yes\n"},
  };
  for (const auto &c : cases) check(c);
}

TEST(TypedHistory, RealArrayIsOneLineOfExponentFieldsWithoutBlanks) {
  const std::string H = piped_head();
  const write_case cases[] = {
      {"two values into out, whatever the switch",
       {{}},
       [] {
         // Unlike scalar entries, an array line still reaches out after this call.
         rux::set_no_putch();
         rux::to_history_real_array("x", std::vector<float>{1.0f, -2.5f});
       },
       0,
       H + "x=0.100000E+01,-0.250000E+01\n\n",
       ""},
      {"field forms: zero, signed zero, rounding, range, non-numbers",
       {{}},
       [] {
         const float inf = std::numeric_limits<float>::infinity();
         // Six digits follow the point, so 123456789 rounds to 0.123457E+09. The value just below
         // 1 rounds up to 1.000000, which must carry into the exponent and give 0.100000E+01, not
         // a fraction of 1.
         const float v[] = {0.0f,   -0.0f, 0.1f, 123456789.0f, 0.99999996f,
                            1e-30f, inf,   -inf, std::nanf("")};
         rux::to_history_real_array("v", v);
       },
       0,
       H + "v=0.000000E+00,-0.000000E+00,0.100000E+00,0.123457E+09,0.100000E+01,"
           "0.100000E-29,Infinity,-Infinity,NaN\n\n",
       ""},
      {"every blank goes, the name's too; strided values; to a tag",
       {{}},
       [] {
         const float a[5] = {1, 0, 2, 0, 3};
         // Three values at step 2 are a[0], a[2] and a[4], so the zeros between them must not
         // appear.
         rux::to_history_real_array(" my x ", rux::strided<const float>(a, 3, 2), "log");
       },
       0,
       "",
       kLog + "myx=0.100000E+01,0.200000E+01,0.300000E+01\n\n"},
      {"no values: the name alone",
       {{}},
       [] { rux::to_history_real_array("x", std::vector<float>{}); },
       0,
       H + "x=\n\n",
       ""},
  };
  for (const auto &c : cases) check(c);
}

// The limit counts 15 characters for each value, not the text finally written: the line that just
// fits prints only 888 characters, because each value takes 12 plus a comma. One more letter in
// the name gives 1025 and ends the run with status 23, with no title in out.
TEST(TypedHistory, RealArrayLineMustFitItsBuffer) {
  // name, "=", then 15 characters per value less one: 4 + 1 + 68 * 15 - 1 = 1024.
  std::string fits = "abcd=";
  for (int i = 0; i < 68; ++i) fits += i == 0 ? "0.100000E+01" : ",0.100000E+01";
  const write_case cases[] = {
      {"1024 characters fit",
       {{}},
       [] { rux::to_history_real_array("abcd", std::vector<float>(68, 1.0f)); },
       0,
       piped_head() + fits + "\n\n",
       ""},
      {"1025 do not",
       {{}},
       [] { rux::to_history_real_array("abcde", std::vector<float>(68, 1.0f)); },
       23,
       fatal("to_history_real_array: the line for abcde with 68 values needs 1025 characters, "
             "at most 1024 fit"),
       "",
       fatal("to_history_real_array: the line for abcde with 68 values needs 1025 characters, "
             "at most 1024 fit")},
  };
  for (const auto &c : cases) check(c);
}

// The switch of form lies between 20 and 21 values: k=10,20,... on one line becomes separate
// entries k1=10 to k21=210, numbered from one.
TEST(TypedHistory, IntArrayIsOneIndentedLineUpToTwentyValuesThenEntries) {
  const std::string H = piped_head();
  std::string entries;
  for (int i = 1; i <= 21; ++i)
    entries += "\t\tk" + std::to_string(i) + "=" + std::to_string(i * 10) + "\n";
  std::string twenty = "        k=";
  for (int i = 1; i <= 20; ++i) twenty += (i == 1 ? "" : ",") + std::to_string(i * 10);
  const write_case cases[] = {
      {"three values into out, whatever the switch",
       {{}},
       [] {
         rux::set_no_putch();
         rux::to_history_int_array("k", std::vector<int>{1, 22, -3});
       },
       0,
       H + "        k=1,22,-3\n\n",
       ""},
      {"the name keeps its blanks; values wider than nine characters stay whole",
       {{}},
       [] {
         // The smallest int is written as a difference because 2147483648 does not fit an int.
         rux::to_history_int_array("k k", std::vector<int>{1234567890, -2147483647 - 1});
       },
       0,
       H + "        k k=1234567890,-2147483648\n\n",
       ""},
      {"twenty values: one line",
       {{}},
       [] {
         std::vector<int> k(20);
         for (int i = 0; i < 20; ++i) k[i] = (i + 1) * 10;
         rux::to_history_int_array("k", k);
       },
       0,
       H + twenty + "\n\n",
       ""},
      {"twenty-one values: one entry each, also with echoes off",
       {{}},
       [] {
         std::vector<int> k(21);
         for (int i = 0; i < 21; ++i) k[i] = (i + 1) * 10;
         rux::set_no_putch();
         rux::to_history_int_array("k", k, "log");
       },
       0,
       "",
       kLog + entries},
      {"strided; no values",
       {{}},
       [] {
         const int a[4] = {4, 3, 2, 1};
         // The start pointer is the first value taken: from a[3] a step of -2 leads to a[1],
         // giving 1,3. The second call adds its line without repeating the title.
         rux::to_history_int_array("k", rux::strided<const int>(a + 3, 2, -2));
         rux::to_history_int_array("e", std::vector<int>{});
       },
       0,
       H + "        k=1,3\n\n        e=\n\n",
       ""},
  };
  for (const auto &c : cases) check(c);
}

TEST(TypedHistory, ArrayTagsAreCutToTheirFields) {
  // The cut tag is named on the command line, so its history is the file log.
  const std::string t128(128, 't');
  const std::string t1024(1024, 'u');
  // Each tag is passed three characters too long. Its history reaches the file log only if the cut
  // leaves exactly the name given on the command line.
  const write_case cases[] = {
      {"integer arrays: 128 characters",
       {{t128 + "=@/log"}},
       [] { rux::to_history_int_array("k", std::vector<int>{7}, std::string(128, 't') + "xyz"); },
       0,
       "",
       kLog + "        k=7\n\n"},
      {"real arrays: 1024 characters",
       {{t1024 + "=@/log"}},
       [] {
         rux::to_history_real_array("x", std::vector<float>{7}, std::string(1024, 'u') + "xyz");
       },
       0,
       "",
       kLog + "x=0.700000E+01\n\n"},
  };
  for (const auto &c : cases) check(c);
}

TEST(TypedStartUp, InitCapturesTheCommandLineAndDocumentsFromTheSourceGiven) {
  // From a terminal, without arguments, a source text is shown (trailing
  // blanks removed) and the process ends; otherwise the program runs on.
  const rux::test::temp_dir bin;  // "more" as cat: the text arrives unchanged
  ::chmod(bin.write("more", "#!/bin/sh\nexec cat\n").c_str(), 0755);
  // The directory comes first so that its "more" is found before the system's.
  const std::string path = "PATH=" + bin.path() + ":" + std::getenv("PATH");
  const std::string probe = ARGV_PROBE;
  const std::string ran = "argc=1\n[" + probe + "]\nlast=null\n";
  // Only a source together with a terminal stops the program: the text goes to standard error and
  // the status is 1. Either one missing lets the probe run on.
  const struct {
    const char *source;  // null: rux_init without one
    bool terminal;
    int status;
    std::string out, err;
  } cases[] = {
      {nullptr, true, 0, ran, ""},
      {"# program text\n  ", false, 0, ran, ""},
      {"# program text\n  ", true, 1, "", "# program text\n"},
  };
  for (const auto &c : cases) {
    rux::test::program_options options;
    options.stdin_terminal = c.terminal;
    options.extra_env = {path};
    // Without a source the variable is left out entirely; a null pointer must not reach
    // std::string.
    if (c.source != nullptr)
      options.extra_env.push_back(std::string("PROBE_DOC_SOURCE=") + c.source);
    const auto r = rux::test::run_program({probe}, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(TypedStartUp, CloseEndsTheHistoryOfOut) {
  // With out's history in a file the data lies elsewhere: close completes
  // the history with the data_format entry and the final newline.
  const auto r = run_scenario({{"stdout=@/log"}}, [] {
    rux::to_history_int("n1", 1);
    rux::rux_close();
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The in= value contains the temporary directory, which changes from run to run, so only the
  // text before and after it is compared.
  const std::string in_line = "\t\tsets next: in=\"";
  ASSERT_EQ(r.log.substr(0, kLog.size() + in_line.size()), kLog + in_line) << r.log;
  const size_t end_of_in = r.log.find("@\"\n");
  // This must stop the test: npos + 3 would wrap round to 2 and compare the wrong part of the log.
  ASSERT_NE(end_of_in, std::string::npos) << r.log;
  // The 3 skips the at sign, the closing quote and the newline.
  EXPECT_EQ(r.log.substr(end_of_in + 3), "\t\tn1=1\n\t\tdata_format=\"xdr_float\"\n\n");
}

}  // namespace
