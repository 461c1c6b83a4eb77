// The fatal path inside catch_fatal: the error comes back to the caller as
// fatal_error, nothing is printed, the process goes on, and a record whose
// opening failed is gone so the tag opens afresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "rux_fatal.hpp"
#include "ruxlib.h"
#include "ruxstream.h"
#include "support/child.h"

namespace {

using rux::test::run_in_child;
using rux::test::temp_dir;

// What the child saw of one call inside catch_fatal: "status:message", or
// "returned" when nothing was thrown.
template <class Body>
std::string outcome(Body &&body) {
  try {
    rux::catch_fatal(body);
    return "returned";
  } catch (const rux::fatal_error &e) {
    return std::to_string(e.status()) + ":" + e.what();
  }
}

TEST(CatchFatal, HandsEveryFatalPathBackWithItsStatusAndPrintsNothing) {
  const auto r = run_in_child([] {
    rux::test::capture_command_line({}, "prog");
    std::printf("%s|", outcome([] { ruxerr("tag %s has %d files\n", "in", 3); }).c_str());
    std::printf("%s|", outcome([] { erexit("wrong esize"); }).c_str());
    // The scanner's own fatal path (status 2): a quoted value too long.
    const std::string word = "t=\"" + std::string(70000, 'x') + "\"";
    std::printf("%s|", outcome([&] { getch_add_string(word.c_str()); }).c_str());
    // The scanner starts afresh after it.
    getch_add_string("u=\"1 2\"");
    char u[8] = "";
    getch_cap("u", "s", u, sizeof u);
    std::printf("u=%s|", u);
    // An error inside a guarded entry point keeps its own message.
    std::printf("%s|", outcome([] { set_format("out", "no_such_format"); }).c_str());
    std::printf("%s|", outcome([] { return 0; }).c_str());
    std::printf("throws after: %d", rux::fatal_throws() ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "23:tag in has 3 files\n|23:wrong esize\n|2:token too large, exceeds YYLMAX\n|u=1 2|"
            "23:set_format( out , no_such_format ): unknown format |returned|throws after: 0");
}

TEST(CatchFatal, OutsideAScopeTheProcessEndsAsAlways) {
  const auto r = run_in_child([] {
    rux::test::capture_command_line({}, "prog");
    outcome([] {});
    ruxerr("late\n");
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: late\n");
  EXPECT_EQ(r.out, "prog: late\n");
}

TEST(CatchFatal, AFailedOpenLeavesNoRecordAndTheTagOpensAfresh) {
  temp_dir dir;
  const std::string history = dir.path() + "/h";
  const auto r = run_in_child([&] {
    rux::test::capture_command_line({"aux=" + history}, "prog");
    std::FILE *f = std::fopen(history.c_str(), "w");
    std::fputs("\t\tn1=2\n\t\tin=\"d@\"\n\t\tdata_format=\"bogus\"\n", f);
    std::fclose(f);
    std::printf("%s|", outcome([] { tag_info("aux", TAG_IN); }).c_str());
    std::printf("kept: %d|", tag_info("aux", TAG_INQUIRE) != nullptr ? 1 : 0);
    f = std::fopen(history.c_str(), "w");
    std::fputs("\t\tn1=2\n\t\tin=\"d@\"\n\t\tdata_format=\"native_float\"\n", f);
    std::fclose(f);
    std::printf("%s|", outcome([] { tag_info("aux", TAG_IN); }).c_str());
    std::printf("format: %d", tag_info("aux", TAG_INQUIRE)->format_num);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "23:unknown data format: bogus \n known types are xdr..., native.., cm..., and "
            "vplot \n|kept: 0|returned|format: 3");
}

}  // namespace
