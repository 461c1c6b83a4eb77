/*
 * Checks the typed fetch calls, which look up a named value in a source, fall back to a default or
 * stop with status 23, and in some families echo what they obtained. Each case runs its body in a
 * child with a prepared command line, input history and datasets, and check() compares the status
 * and three outputs. Bodies report fetched values on standard error, because standard output holds
 * the echoes. The head of that output, and the copy of the input history before it, appear only
 * once something is echoed, so cases without an echo expect neither. Echo switches last within one
 * child, so their order inside a body matters.
 */
#include <cstdio>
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

// Values go to stderr: stdout carries the history of out.
void report(int v) { std::fprintf(stderr, "%d\n", v); }
// %g gives short text such as 0.5 or -0.0025, so expected values can be written as plain literals.
void report(float v) { std::fprintf(stderr, "%g\n", static_cast<double>(v)); }
void report(float a, float b) {
  std::fprintf(stderr, "%g %g\n", static_cast<double>(a), static_cast<double>(b));
}
// Written by length, since a text buffer may hold a NUL in the middle or have none at the end; %s
// would stop early or run past it.
void report(const char *buffer, size_t n) {
  std::fwrite(buffer, 1, n, stderr);
  std::fputc('\n', stderr);
}
template <class T>
void report_all(const T *values, size_t n) {
  // Integers also go through double, which lets one format serve both element types.
  for (size_t i = 0; i < n; ++i)
    std::fprintf(stderr, i == 0 ? "%g" : " %g", static_cast<double>(values[i]));
  std::fputc('\n', stderr);
}

// A case and all it should produce. As a plain function pointer, the body cannot capture, so each
// lambda sets up its own variables.
struct fetch_case {
  const char *name;
  scenario setup;
  void (*body)();
  int status;
  std::string out;  // titles masked
  std::string err;
  // Empty unless a case expects echoes in the history of tag log, so the other cases also assert
  // that nothing was written there.
  std::string log = "";
};

void check(const fetch_case &c) {
  SCOPED_TRACE(c.name);
  const auto r = run_scenario(c.setup, c.body);
  // On a wrong status the child's standard error is shown, as it usually holds the fatal message
  // that explains it.
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.log, c.log);
}

TEST(TypedFetch, CommandLineFamiliesFetchDefaultOrStopAndEcho) {
  const std::string H = piped_head();
  const fetch_case cases[] = {
      {"param int found",
       {{"n1=100"}},
       [] {
         // -1 differs from each expected value, so a call that left the variable alone would be
         // noticed.
         int v = -1;
         rux::from_param_int("n1", v);
         report(v);
       },
       0,
       H + "\t\tFrom par: n1=100\n",
       "100\n"},
      {"param int: a default of 0 is a default",
       {{}},
       [] {
         // Whether a default was given is separate from its value: 0 is used and echoed, not taken
         // as absent.
         int v = -1;
         rux::from_param_int("n1", v, 0);
         report(v);
       },
       0,
       H + "\t\tFrom par: n1=0\n",
       "0\n"},
      {"param int missing",
       {{"n2=1"}},
       [] {
         int v = -1;
         rux::from_param_int("n1", v);
       },
       23,
       fatal("missing parameter value: n1"),
       fatal("missing parameter value: n1")},
      {"param int: a list does not fit one value",
       {{"n1=1,2"}},
       [] {
         // The default of 5 does not rescue a value that is present but does not fit; it applies
         // only to a missing name.
         int v = -1;
         rux::from_param_int("n1", v, 5);
       },
       23,
       fatal("parameter n1 has 2 values, room for 1"),
       fatal("parameter n1 has 2 values, room for 1")},
      {"param real found and defaulted",
       {{"o1=-2.5e-3"}},
       [] {
         float o1 = 9, d1 = 9;
         rux::from_param_real("o1", o1);
         rux::from_param_real("d1", d1, 0.5f);
         report(o1, d1);
       },
       0,
       H + "\t\tFrom par: o1=-0.0025\n\t\tFrom par: d1=0.5\n",
       "-0.0025 0.5\n"},
      {"param real missing after an earlier echo",
       {{"n1=3"}},
       [] {
         // The first fetch succeeds and is echoed before the second stops, so that echo has to
         // survive the fatal exit.
         int n1 = 0;
         float o1 = 0;
         rux::from_param_int("n1", n1);
         rux::from_param_real("o1", o1);
       },
       23,
       H + "\t\tFrom par: n1=3\n" + fatal("missing parameter value: o1"),
       fatal("missing parameter value: o1")},
      {"param bool: y, Y and 1 are true, true is false; default",
       {{"a=yes", "b=true", "c=1"}},
       [] {
         // Each variable starts as the opposite of its expected result. The word true gives false
         // because it begins with neither y, Y nor 1, and the echo shows the result as no.
         bool a = false, b = true, c = false, d = false;
         rux::from_param_bool("a", a);
         rux::from_param_bool("b", b);
         rux::from_param_bool("c", c);
         rux::from_param_bool("d", d, true);
         std::fprintf(stderr, "%d%d%d%d\n", a, b, c, d);
       },
       0,
       H + "\t\tFrom par: a=yes\n\t\tFrom par: b=no\n\t\tFrom par: c=yes\n\t\tFrom par: d=yes\n",
       "1011\n"},
      {"param: trailing blanks of the name reach neither echo nor message",
       {{"n1=4"}},
       [] {
         // The blanks are dropped before the lookup too, since the padded name still finds n1=4.
         int v = 0;
         rux::from_param_int("n1   ", v);
         rux::from_param_int("n2   ", v);
       },
       23,
       H + "\t\tFrom par: n1=4\n" + fatal("missing parameter value: n2"),
       fatal("missing parameter value: n2")},
      {"par int, real and bool found or defaulted",
       {{"n1=2", "d1=0.004"}},
       [] {
         // The par family uses the same echo label and the same missing-value message as the param
         // family.
         int n1 = 0;
         float d1 = 0;
         bool b = true;
         rux::from_par_int("n1", n1);
         rux::from_par_real("d1", d1);
         rux::from_par_bool("b", b, false);
         std::fprintf(stderr, "%d %g %d\n", n1, static_cast<double>(d1), b);
       },
       0,
       H + "\t\tFrom par: n1=2\n\t\tFrom par: d1=0.004\n\t\tFrom par: b=no\n",
       "2 0.004 0\n"},
      {"par real missing",
       {{}},
       [] {
         float v = 0;
         rux::from_par_real("d1", v);
       },
       23,
       fatal("missing parameter value: d1"),
       fatal("missing parameter value: d1")},
  };
  for (const auto &c : cases) check(c);
}

TEST(TypedFetch, EitherHistoryAndOldFamiliesSearchTheirSources) {
  const std::string H = piped_head();
  const fetch_case cases[] = {
      {"either: the command line first",
       {{"n1=3"}, "n1=5\n"},
       [] {
         // Both sources hold n1; 3 from the command line wins over 5. The history's own line is
         // still copied to the output.
         int v = 0;
         rux::from_either_int("n1", v);
         report(v);
       },
       0,
       "n1=5\n" + H + "\t\tFrom either: n1=3\n",
       "3\n"},
      {"either: the input history second",
       {{}, "o1=2.5\n"},
       [] {
         float v = 0;
         rux::from_either_real("o1", v);
         report(v);
       },
       0,
       "o1=2.5\n" + H + "\t\tFrom either: o1=2.5\n",
       "2.5\n"},
      {"either: default",
       {{}},
       [] {
         bool v = false;
         rux::from_either_bool("b", v, true);
         // A bool promotes to int, so this picks the integer overload and prints 1.
         report(v);
       },
       0,
       H + "\t\tFrom either: b=yes\n",
       "1\n"},
      {"either missing",
       {{}, "n2=1\n"},
       [] {
         // The stop comes before any echo, so not even the input history n2=1 reaches the output.
         int v = 0;
         rux::from_either_int("n1", v);
       },
       23,
       fatal("missing either value: n1"),
       fatal("missing either value: n1")},
      {"history: found, never echoed",
       {{"n1=1"}, "n1=7\n"},
       [] {
         int v = 0;
         rux::from_history_int("n1", v);
         report(v);
       },
       0,
       "",
       "7\n"},
      {"history: default, never echoed",
       {{"o1=1"}},
       [] {
         // The o1=1 on the command line is passed over, so the default 1.5 applies although a
         // value of that name exists elsewhere.
         float v = 0;
         rux::from_history_real("o1", v, 1.5f);
         report(v);
       },
       0,
       "",
       "1.5\n"},
      {"history missing, the command line is not searched",
       {{"n1=1"}, "n2=1\n"},
       [] {
         int v = 0;
         rux::from_history_int("n1", v);
       },
       23,
       fatal("missing history value: n1"),
       fatal("missing history value: n1")},
      {"old: the command line, never echoed",
       {{"n1=4"}, "n1=7\n"},
       [] {
         // The old family takes 4 from the command line and disregards the 7 in the input history.
         int v = 0;
         rux::from_old_int("n1", v);
         report(v);
       },
       0,
       "",
       "4\n"},
      {"old: default",
       {{}},
       [] {
         float v = 0;
         rux::from_old_real("o1", v, 0.25f);
         report(v);
       },
       0,
       "",
       "0.25\n"},
      {"old missing, the input history is not searched",
       {{}, "n1=7\n"},
       [] {
         // With n1 only in the input history the lookup fails, and the message says old value,
         // which sets this family apart from the others.
         int v = 0;
         rux::from_old_int("n1", v);
       },
       23,
       fatal("missing old value: n1"),
       fatal("missing old value: n1")},
  };
  for (const auto &c : cases) check(c);
}

TEST(TypedFetch, AuxFamilySearchesTheNamedDatasetAndNamesItWhenMissing) {
  // One dataset for all the cases: k is a list, x has a first element but no second, and n2, d1
  // and title are absent.
  const std::vector<std::pair<std::string, std::string>> f1 = {
      {"f1", "\t\to1=2.5\n\t\tb=1\n\t\tt=\"a b\"\n\t\tk=1,2\n\t\tx1=4\n"}};
  const fetch_case cases[] = {
      {"real found, int defaulted, bool read with letter 1",
       {{}, "", f1},
       [] {
         // Three lookups in one dataset: o1 is found, n2 falls back to 9, and b=1 reads as true.
         // None of them is echoed.
         float o1 = 0;
         int n2 = 0;
         bool b = false;
         rux::from_aux_real("f1", "o1", o1);
         rux::from_aux_int("f1", "n2", n2, 9);
         rux::from_aux_bool("f1", "b", b);
         std::fprintf(stderr, "%g %d %d\n", static_cast<double>(o1), n2, b);
       },
       0,
       "",
       "2.5 9 1\n"},
      {"int missing names the file",
       {{}, "", f1},
       [] {
         int v = 0;
         rux::from_aux_int("f1", "n2", v);
       },
       23,
       fatal("missing history value: n2 from file: f1"),
       fatal("missing history value: n2 from file: f1")},
      {"a tag with trailing blanks is the same tag",
       {{}, "", f1},
       [] {
         // The blanks are stripped for the lookup and for the message, which names the file as f1.
         float v = 0;
         rux::from_aux_real("f1   ", "d1", v);
       },
       23,
       fatal("missing history value: d1 from file: f1"),
       fatal("missing history value: d1 from file: f1")},
      {"text found; missing text does not name the file",
       {{}, "", f1},
       [] {
         // "a b" and its NUL fill the four bytes exactly. The expected text needs the s suffix,
         // since a plain literal would end at that NUL.
         char t[4] = {'x', 'x', 'x', 'x'};
         rux::from_aux_char("f1", "t", t);
         report(t, sizeof t);
         rux::from_aux_char("f1", "title", t);
       },
       23,
       fatal("missing history value: title"),
       "a b\0\n"s + fatal("missing history value: title")},
      {"arrays: a list, then elements up to a missing one",
       {{}, "", f1},
       [] {
         // k is given as a list and fills both elements. x has no list, so x1 and x2 are looked up
         // one by one, and the message names the missing x2.
         int k[2] = {0, 0};
         float x[2] = {0, 0};
         rux::from_aux_int_array("f1", "k", k);
         report_all(k, 2);
         rux::from_aux_real_array("f1", "x", x);
       },
       23,
       fatal("missing history value: x2 from file: f1"),
       "1 2\n" + fatal("missing history value: x2 from file: f1")},
  };
  for (const auto &c : cases) check(c);
}

TEST(TypedFetch, ConjPairsTheInputHistoryWithTheCommandLine) {
  const std::string H = piped_head();
  const fetch_case cases[] = {
      {"true: value1 from the history, value2 defaulted and echoed",
       {{}, "d1=0.5\n"},
       [] {
         // The arguments after the name come in pairs, each value followed by its default. With
         // true, value1 is the 0.5 of the history and value2 finds nothing on the command line, so
         // it takes -1.
         float v1 = 0, v2 = 0;
         rux::from_conj_real(true, "d1", v1, std::nullopt, v2, -1.0f);
         report(v1, v2);
       },
       0,
       "d1=0.5\n" + H + "\t\td1=-1\n",
       "0.5 -1\n"},
      {"false: the roles swap",
       {{"d1=0.25"}, "d1=0.5\n"},
       [] {
         // With false, value1 is the 0.25 of the command line and value2 the 0.5 of the history.
         // The echo shows the command line half in either case.
         float v1 = 0, v2 = 0;
         rux::from_conj_real(false, "d1", v1, std::nullopt, v2);
         report(v1, v2);
       },
       0,
       "d1=0.5\n" + H + "\t\td1=0.25\n",
       "0.25 0.5\n"},
      {"false: def1 serves value1",
       {{}, "n=3\n"},
       [] {
         // A default stays with its argument and not with a source: 8 now serves the command line
         // half because value1 has taken that role.
         int v1 = 0, v2 = 0;
         rux::from_conj_int(false, "n", v1, 8, v2);
         std::fprintf(stderr, "%d %d\n", v1, v2);
       },
       0,
       "n=3\n" + H + "\t\tn=8\n",
       "8 3\n"},
      {"the history half is required, whatever the defaults",
       {{"d1=1"}},
       [] {
         // Neither the default 1 nor the d1=1 on the command line can stand in for the missing
         // history value.
         float v1 = 0, v2 = 0;
         rux::from_conj_real(true, "d1", v1, 1.0f, v2, 2.0f);
       },
       23,
       fatal("missing history value: d1"),
       fatal("missing history value: d1")},
      {"the other half without a default",
       {{}, "n=3\n"},
       [] {
         // The 5 belongs to value1, which the history supplies, so it does not help value2. The
         // message uses the wording of the old family.
         int v1 = 0, v2 = 0;
         rux::from_conj_int(true, "n", v1, 5, v2);
       },
       23,
       fatal("missing old value: n"),
       fatal("missing old value: n")},
      {"the echo obeys the switch, not the alternate tag",
       {{"d1=2", "d2=3"}, "d1=1\nd2=1\n"},
       [] {
         // d1 is echoed into out although log was set as the alternate tag, and log stays empty.
         // After the switch goes off, d2 is fetched without an echo.
         float v1 = 0, v2 = 0;
         rux::set_alternate_putch("log");
         rux::from_conj_real(true, "d1", v1, std::nullopt, v2);
         rux::set_no_putch();
         rux::from_conj_real(true, "d2", v1, std::nullopt, v2);
       },
       0,
       "d1=1\nd2=1\n" + H + "\t\td1=2\n",
       ""},
  };
  for (const auto &c : cases) check(c);
}

TEST(TypedFetch, EchoSwitchesSilenceOrRedirectTheFollowingEchoes) {
  const std::string H = piped_head();
  const fetch_case cases[] = {
      {"off: fetched, nothing written",
       {{"n1=100"}},
       [] {
         // With the switch off the head is not written either, so the output is empty and not just
         // short of one line.
         int v = 0;
         rux::set_no_putch();
         rux::from_param_int("n1", v);
         report(v);
       },
       0,
       "",
       "100\n"},
      {"off silences only what follows; on resumes",
       {{"a=1", "b=2", "c=3"}},
       [] {
         // b is fetched while echoes are off and is not written later. The head appears once,
         // before the first echo.
         int v = 0;
         rux::from_param_int("a", v);
         rux::set_no_putch();
         rux::from_param_int("b", v);
         rux::set_yes_putch();
         rux::from_param_int("c", v);
       },
       0,
       H + "\t\tFrom par: a=1\n\t\tFrom par: c=3\n",
       ""},
      {"alternate: echoes go to that tag's history",
       {{"n1=100"}, "o1=2\n"},
       [] {
         // The tag is trimmed to log. Echoes from three different families end up there in call
         // order, and out does not even get its head.
         int n1 = 0;
         float o1 = 0;
         char t[3] = {'x', 'x', 'x'};
         rux::set_alternate_putch("log  ");
         rux::from_param_int("n1", n1);
         rux::from_either_real("o1", o1);
         rux::from_par_char("t", t, "ab");
       },
       0,
       "",
       "",
       title_of("prog") + "\t\tFrom par: n1=100\n\t\tFrom either: o1=2\n\t\tFrom par: t=\"ab\"\n"},
      {"alternate while off: nothing anywhere",
       {{"n1=100"}},
       [] {
         // The off switch wins over the alternate tag, even though the tag was named first.
         int v = 0;
         rux::set_alternate_putch("log");
         rux::set_no_putch();
         rux::from_param_int("n1", v);
       },
       0,
       "",
       ""},
  };
  for (const auto &c : cases) check(c);
}

TEST(TypedFetch, TextMembersFillBlankPaddedBuffers) {
  const std::string H = piped_head();
  const fetch_case cases[] = {
      {"found: the text and a NUL, the rest kept",
       {{"t=abc"}},
       [] {
         // The x filler shows which bytes were touched: three characters and a NUL are written,
         // and the last four bytes stay as they were.
         char t[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
         rux::from_param_char("t", t);
         report(t, sizeof t);
       },
       0,
       H + "\t\tFrom par: t=\"abc\"\n",
       "abc\0xxxx\n"s},
      {"found, filling the buffer exactly: no NUL",
       {{"t=my title"}},
       [] {
         // my title has eight characters, so no room is left for a NUL. Callers must read such a
         // buffer by its size and not as a C string.
         char t[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
         rux::from_param_char("t", t);
         report(t, sizeof t);
       },
       0,
       H + "\t\tFrom par: t=\"my title\"\n",
       "my title\n"},
      {"found, longer than the buffer",
       {{"t=abcdefghi"}},
       [] {
         // A found value that is too long stops the program; nine characters are not cut down to
         // eight.
         char t[8] = {};
         rux::from_param_char("t", t);
       },
       23,
       fatal("text value of t has 9 characters, its buffer holds 8"),
       fatal("text value of t has 9 characters, its buffer holds 8")},
      {"defaults are blank-padded or cut; the echo drops trailing blanks",
       {{}},
       [] {
         // A default behaves differently from a found value: it is padded with blanks without a
         // NUL, and one that is too long is cut, as abcdef is to abcd.
         char t[8] = {};
         char u[4] = {};
         rux::from_par_char("t", t, "ab  ");
         rux::from_par_char("u", u, "abcdef");
         report(t, sizeof t);
         report(u, sizeof u);
       },
       0,
       H + "\t\tFrom par: t=\"ab\"\n\t\tFrom par: u=\"abcd\"\n",
       "ab      \nabcd\n"},
      {"a std::string is a buffer of its size",
       {{"t=12"}},
       [] {
         // The string keeps its size of 4. 12 and a NUL take three bytes and the last x stays, so
         // callers must not expect the string to be resized.
         std::string t = "xxxx";
         rux::from_either_char("t", t);
         report(t.data(), t.size());
       },
       0,
       H + "\t\tFrom either: t=\"12\"\n",
       "12\0x\n"s},
      {"either from the input history; history never echoes",
       {{}, "\t\tt=\"a b\"\n"},
       [] {
         // Both buffers get the same text, but there is only one echo, from the either call. The
         // first four bytes take in the NUL after "a b".
         char t[6] = {};
         char u[6] = {};
         rux::from_either_char("t", t);
         rux::from_history_char("t", u);
         report(t, 4);
         report(u, 4);
       },
       0,
       "\t\tt=\"a b\"\n" + H + "\t\tFrom either: t=\"a b\"\n",
       "a b\0\na b\0\n"s},
      {"missing",
       {{}},
       [] {
         char t[8] = {};
         rux::from_param_char("t", t);
       },
       23,
       fatal("missing parameter value: t"),
       fatal("missing parameter value: t")},
  };
  for (const auto &c : cases) check(c);
}

TEST(TypedFetch, ArrayMembersTakeAListOrOneValuePerElement) {
  const std::string H = piped_head();
  // The echoes expected for 21 values, one more than the 20 that still go out as a single list.
  std::string twenty_one;
  for (int i = 1; i <= 21; ++i) twenty_one += "\t\tFrom par: k" + std::to_string(i) + "=3\n";
  const fetch_case cases[] = {
      {"list: fills from the first element, echoed whole although echoes are off",
       {{"x=1,2"}},
       [] {
         // Two values for three elements: the third keeps its 9, and the default 6 is not used,
         // because defaults apply only when fetching by element. The echo covers all three,
         // including the 9.
         float x[3] = {0, 0, 9};
         rux::set_no_putch();
         rux::from_par_real_array("x", x, std::vector<float>{4, 5, 6});
         report_all(x, 3);
       },
       0,
       H + "Frompar:x=0.100000E+01,0.200000E+01,0.900000E+01\n\n",
       "1 2 9\n"},
      {"list: echoed into out although an alternate tag is set",
       {{"k=1,22,-3"}},
       [] {
         // The list echo does not follow the alternate tag, unlike the echoes of single values, so
         // log stays empty.
         std::vector<int> k(3);
         rux::set_alternate_putch("log");
         rux::from_param_int_array("k", k);
         report_all(k.data(), 3);
       },
       0,
       H + "        From par: k=1,22,-3\n\n",
       "1 22 -3\n"},
      {"list of more than 20 values: one echo entry per element",
       {{"k=21*3"}},
       [] {
         // 21*3 stands for 21 values of 3. At this length the echo changes to the same form as
         // single values.
         int k[21] = {};
         rux::from_param_int_array("k", k);
       },
       0,
       H + twenty_one,
       ""},
      {"elements: given ones, then defaults, each echoed",
       {{"x1=7"}},
       [] {
         // Defaults go by position: x1 is given, so the 4 is skipped and x2 and x3 take 5 and 6.
         float x[3] = {};
         const float def[3] = {4, 5, 6};
         rux::from_par_real_array("x", x, def);
         report_all(x, 3);
       },
       0,
       H + "\t\tFrom par: x1=7\n\t\tFrom par: x2=5\n\t\tFrom par: x3=6\n",
       "7 5 6\n"},
      {"elements obey the echo switches",
       {{"k1=1", "k2=2", "k3=3"}},
       [] {
         // The first view covers two elements, whose echoes go to log. Names count from 1 in each
         // call, so the second view, starting at k + 2, looks up k1 again, now without an echo.
         int k[3] = {};
         rux::set_alternate_putch("log");
         rux::from_par_int_array("k", rux::strided<int>(k, 2));
         rux::set_no_putch();
         rux::from_par_int_array("k", rux::strided<int>(k + 2, 1));
       },
       0,
       "",
       "",
       title_of("prog") + "\t\tFrom par: k1=1\n\t\tFrom par: k2=2\n"},
      {"element missing without a default",
       {{"x1=1"}},
       [] {
         // Elements are handled in order, so x1 is already stored and echoed when the missing x2
         // stops the program.
         float x[3] = {};
         rux::from_param_real_array("x", x);
       },
       23,
       H + "\t\tFrom par: x1=1\n" + fatal("missing parameter value: x2"),
       fatal("missing parameter value: x2")},
      {"element missing beyond a shorter default array",
       {{}},
       [] {
         // A default array may be shorter than the target as long as its missing elements are not
         // needed. Here k1 takes 1 and k2 has nothing to fall back on.
         int k[3] = {};
         rux::from_par_int_array("k", k, std::vector<int>{1});
       },
       23,
       H + "\t\tFrom par: k1=1\n" +
           fatal("k: no default for element k2, the default array holds 1"),
       fatal("k: no default for element k2, the default array holds 1")},
      {"a list longer than the array",
       {{"x=1,2,3,4"}},
       [] {
         // Four values for three elements stop the program; the surplus is not dropped.
         float x[3] = {};
         rux::from_param_real_array("x", x);
       },
       23,
       fatal("parameter x has 4 values, room for 3"),
       fatal("parameter x has 4 values, room for 3")},
      {"strided: a list lands on every other element",
       {{"x=1,2,3"}},
       [] {
         // A step of 2 writes a[0], a[2] and a[4]; the -1 entries in between show that the gaps
         // are left alone.
         float a[6] = {0, -1, 0, -1, 0, -1};
         rux::from_par_real_array("x", rux::strided<float>(a, 3, 2));
         report_all(a, 6);
       },
       0,
       H + "Frompar:x=0.100000E+01,0.200000E+01,0.300000E+01\n\n",
       "1 -1 2 -1 3 -1\n"},
      {"strided backwards: elements and defaults",
       {{"k1=5"}},
       [] {
         // Starting at a + 4 with step -2, elements 1 to 3 are a[4], a[2] and a[0]. The defaults
         // run the same way, so k2 takes def[2] = 8 and k3 takes def[0] = 0.
         int a[5] = {};
         const int def[5] = {0, 0, 8, 0, 9};
         rux::from_par_int_array("k", rux::strided<int>(a + 4, 3, -2),
                                 rux::strided<const int>(def + 4, 3, -2));
         report_all(a, 5);
       },
       0,
       H + "\t\tFrom par: k1=5\n\t\tFrom par: k2=8\n\t\tFrom par: k3=0\n",
       "0 0 8 0 5\n"},
      {"no elements: nothing fetched, nothing written",
       {{}},
       [] {
         // An empty array with nothing given is a valid call that does nothing.
         std::vector<float> none;
         rux::from_param_real_array("x", none);
       },
       0,
       "",
       ""},
      {"no elements, but the command line gives values",
       {{"x=1"}},
       [] {
         // The name is still looked up for an empty array, so a value with no place to go stops
         // the program.
         std::vector<float> none;
         rux::from_param_real_array("x", none);
       },
       23,
       fatal("parameter x has 1 values, room for 0"),
       fatal("parameter x has 1 values, room for 0")},
      {"history: element names past 9 keep their digits, no echo",
       {{}, "k1=1\nk12=5\n"},
       [] {
         // k12 must not be shortened to k1: the last element gets 5 and the first gets 1, with
         // default zeros between them.
         std::vector<int> k(12, -1);
         rux::from_history_int_array("k", k, std::vector<int>(12, 0));
         report_all(k.data(), 12);
       },
       0,
       "",
       "1 0 0 0 0 0 0 0 0 0 0 5\n"},
      {"history: a list, no echo",
       {{}, "x=1.5,2.5\n"},
       [] {
         // A list from the history is not echoed, whereas one from the command line is echoed even
         // with the switch off.
         float x[2] = {};
         rux::from_history_real_array("x", x);
         report_all(x, 2);
       },
       0,
       "",
       "1.5 2.5\n"},
  };
  for (const auto &c : cases) check(c);
}

// The last usable index depends on the family: 99 for history reals, 999 for param ints and 9999
// for aux reals. The limit matters only when values are looked up element by element.
TEST(TypedFetch, ElementNamesStopAtTheLargestIndexOfTheMember) {
  struct limit_case {
    const char *name;
    void (*body)();
    int status;
    std::string err;
  } cases[] = {
      {"history reals: x99 is the last name",
       [] {
         // x99=5 is set in the history, so a 5 in the last element proves that the name was formed
         // and found; a 1 would be the default.
         std::vector<float> x(99, 0);
         rux::from_history_real_array("x", x, std::vector<float>(99, 1));
         report(x[98]);
       },
       0, "5\n"},
      {"history reals: 100 elements",
       [] {
         // One element past the limit is refused even though a full set of defaults is supplied.
         std::vector<float> x(100);
         rux::from_history_real_array("x", x, std::vector<float>(100, 1));
       },
       23,
       fatal("x: element names end at 99, "
             "an array of 100 elements cannot be fetched by element")},
      {"param ints: 1000 elements",
       [] {
         std::vector<int> k(1000);
         rux::from_param_int_array("k", k, std::vector<int>(1000, 1));
       },
       23,
       fatal("k: element names end at 999, "
             "an array of 1000 elements cannot be fetched by element")},
      {"param ints: 1000 elements given as a list need no names",
       [] {
         // A list is found under the plain name big, so no element names are formed and 1000
         // elements are accepted.
         std::vector<int> k(1000);
         rux::from_param_int_array("big", k);
         report(k[999]);
       },
       0, "2\n"},
      {"aux reals: 10000 elements",
       [] {
         // f1 has no x list, so the call would need element names up to x10000, one beyond the
         // limit.
         std::vector<float> x(10000);
         rux::from_aux_real_array("f1", "x", x, std::vector<float>(10000, 1));
       },
       23,
       fatal("x: element names end at 9999, "
             "an array of 10000 elements cannot be fetched by element")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one setup: a list of 1000 twos, a history holding only x99, and a dataset f1
    // without x.
    const auto r = run_scenario({{"big=1000*2"}, "x99=5\n", {{"f1", "y=1\n"}}}, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
