/*
 * Runs each message or exit call in a child process and compares its status and both output
 * streams with exact text. A body first captures a command line, because the program word, path
 * included, becomes the prefix of fatal messages. Fatal calls end the child, so they come last in
 * a body, while ruxwarn returns and lets it go on to status 0. Noting data on standard output
 * affects the messages after it, so that call comes before them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruxlib.h"
#include "services/error_report.h"
#include "support/child.h"

namespace {

using rux::test::run_in_child;

// A captured command line for the child: the program, then its words.
void capture(std::vector<std::string> words) {
  // The program word is copied before it is erased, and the list must not be empty.
  const std::string program = words.front();
  words.erase(words.begin());
  rux::test::capture_command_line(words, program);
}

TEST(Ruxerr, PrefixesTheProgramAndWritesBothStreamsThenExits23) {
  const auto r = run_in_child([] {
    capture({"./txt2dataset", "n1=5"});
    ruxerr("too many nested par files\n");
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "./txt2dataset: too many nested par files\n");
  EXPECT_EQ(r.out, "./txt2dataset: too many nested par files\n");
}

TEST(Ruxerr, FormatsItsValuesOnBothStreamsAndAddsNoLineEnd) {
  const auto r = run_in_child([] {
    capture({"/usr/bin/prog"});
    ruxerr("tag %s has %d files", "in", 3);
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "/usr/bin/prog: tag in has 3 files");
  EXPECT_EQ(r.out, r.err);
}

TEST(Ruxerr, LeavesThePrefixOutBeforeTheCommandLineIsCaptured) {
  const auto r = run_in_child([] {
    // Zero arguments leave no program name to use as a prefix.
    initpar(0, nullptr);
    ruxerr("early\n");
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "early\n");
  EXPECT_EQ(r.out, "early\n");
}

TEST(Erexit, AddsTheLineEnd) {
  const auto r = run_in_child([] {
    capture({"prog"});
    erexit("wrong esize");
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: wrong esize\n");
  EXPECT_EQ(r.out, "prog: wrong esize\n");
}

TEST(Ruxwarn, ReturnsItsArgumentAfterWritingTwiceWithoutPrefix) {
  const auto r = run_in_child([] {
    capture({"prog"});
    const int got = ruxwarn(-1, "odd value %d\n", 7);
    // Printed after the warning, this line also shows that the two keep their order on standard
    // output.
    std::printf("returned %d\n", got);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "odd value 7\n");
  EXPECT_EQ(r.out, "odd value 7\nreturned -1\n");
}

// Once data go to standard output, the next program would read a message
// there as samples: warnings and the fatal message go to standard error only.
TEST(Ruxerr, KeepsOffStandardOutputOnceDataHaveBegunThere) {
  const auto r = run_in_child([] {
    capture({"prog"});
    rux::services::note_data_on_stdout();
    ruxwarn(0, "odd value\n");
    ruxerr("pipe synch failed\n");
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "odd value\nprog: pipe synch failed\n");
  EXPECT_EQ(r.out, "");
}

TEST(Fexit, EndsWithTheStatusGivenAndReportsNothing) {
  const auto r = run_in_child([] {
    capture({"prog"});
    // Any status can be given here; 7 differs from the 23 of the fatal calls.
    fexit(7);
  });
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

}  // namespace
