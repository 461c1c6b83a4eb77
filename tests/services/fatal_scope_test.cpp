// The fatal path inside catch_fatal: the error comes back to the caller as
// fatal_error, nothing is printed, the process goes on, and a record whose
// opening failed is gone so the tag opens afresh.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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
  // Whatever body returns is dropped. A fatal error leaves catch_fatal as an exception and becomes
  // text here, so the child lives on and one body can try several failures in a row. The message
  // keeps its own line end if it has one, which is why some expected parts have a newline before
  // the bar.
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
  EXPECT_EQ(
      r.out,
      "23:tag in has 3 files\n|23:wrong esize\n|2:prog: the command line holds a token of 8192 "
      "characters or more\ntoken too large, exceeds YYLMAX\n|u=1 2|"
      "23:set_format( out , no_such_format ): unknown format |returned|throws after: 0");
}

TEST(CatchFatal, OutsideAScopeTheProcessEndsAsAlways) {
  const auto r = run_in_child([] {
    rux::test::capture_command_line({}, "prog");
    // A scope is opened and closed first, to show that it leaves nothing behind: the ruxerr after
    // it ends the process with 23 and writes to both streams.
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
  EXPECT_EQ(r.out, "23:unknown data format: bogus \n known types are xdr..., native.., cm..., and "
                   "vplot \n|kept: 0|returned|format: 3");
}

// Each failure handed back leaves no record, no descriptor and (checked by
// the sanitizer build's leak checker at the child's exit) no memory behind.
TEST(CatchFatal, FailuresHandedBackLeaveNothingBehind) {
  temp_dir dir;
  const std::string d = dir.path();
  dir.write("format.H", "\t\tn1=2\n\t\tin=\"" + d + "/x@\"\n\t\tdata_format=\"bogus\"\n");
  dir.write("gone.H", "\t\tn1=2\n\t\tin=\"" + d + "/gone@\"\n");
  dir.write("pipe.H", "\t\tn1=2\n\t\tin=\"stdin\"\n");
  const auto r = run_in_child([&] {
    rux::test::capture_command_line(
        {"format=" + d + "/format.H", "gone=" + d + "/gone.H", "endless=/dev/zero",
         "full=/dev/full", "nodir=" + d + "/no/such/dir/h", "datapath=" + d + "/missing/",
         "many=" + d + "/many.H", "data=" + d + "/data.H"},
        "prog");
    const auto descriptors = [] {
      std::vector<std::string> names;
      DIR *fds = ::opendir("/proc/self/fd");
      while (const dirent *e = ::readdir(fds)) names.emplace_back(e->d_name);
      ::closedir(fds);
      return names.size();
    };
    const size_t before = descriptors();
    float samples[2];
    const std::vector<std::pair<const char *, void (*)(float *)>> failures = {
        {"format", [](float *) { tag_info("format", TAG_IN); }},
        {"gone", [](float *s) { sreed("gone", s, 8); }},
        {"endless", [](float *) { tag_info("endless", TAG_IN); }},
        {"full", [](float *s) { srite("full", s, 8); }},
        {"nodir", [](float *s) { srite("nodir", s, 8); }},
        {"data", [](float *s) { srite("data", s, 8); }},
        {"many",
         [](float *s) {
           getch_add_string("nfiles=1001");
           srite("many", s, 8);
         }},
    };
    for (const auto &failure : failures) {
      // A structured binding cannot be captured before C++20.
      const char *const tag = failure.first;
      void (*const fail)(float *) = failure.second;
      const std::string got = outcome([&] { fail(samples); });
      auxclose(tag);
      std::printf("%s: %s|", tag, got.substr(0, 2).c_str());
    }
    std::printf("records: %s|", ruxstr_head() == nullptr ? "none" : ruxstr_head()->tagname);
    std::printf("descriptors: %+d", static_cast<int>(descriptors() - before));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "format: 23|gone: 23|endless: 23|full: 23|nodir: 23|data: 23|many: 23|records: "
                   "none|descriptors: +0");
}

}  // namespace
