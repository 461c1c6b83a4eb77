/*
 * Checks how the library reports errors: the text, the streams it goes to and the exit status.
 * Calls that end the process run in a child, whose status and two captured streams are then
 * compared. Most bodies first capture a command line, because the fatal messages take their prefix
 * from it. Where the message goes depends on whether data have begun on standard output and
 * whether both streams are one terminal, and the later tests set up those states.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ruxlib.h"
#include "services/error_report.h"
#include "support/child.h"

namespace {

using rux::test::run_in_child;

// A captured command line for the child: the program, then its words.
void capture(std::vector<std::string> words) {
  // The list must not be empty. The program name is copied out before the erase, which would
  // otherwise remove it.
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
    // No arguments are given, so there is no program name to put before the message.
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
    // This line appears only if the warning came back to its caller. It also shows the order on
    // standard output: the warning first.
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

// A terminal's text as written through it, or null when no terminal can
// be had.
struct terminal {
  int master = -1, slave = -1;
  terminal() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the process. The
    // other end can be opened only after grantpt and unlockpt; if a step fails, slave stays -1,
    // which the test checks.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    const char *name = ::ptsname(master);
    slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  }
  std::string shown() const {
    std::string text;
    char buffer[256];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // The master is non-blocking by now, so the read returns -1 once nothing is left and the loop
    // ends instead of waiting.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }
};

int times_in(const std::string &text, const std::string &part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Run bare in a shell, both streams are the one terminal: the message once.
// Two terminals each get it.
TEST(Ruxerr, WritesOnceWhenStandardErrorAndOutputAreTheSameTerminal) {
  for (const bool same : {true, false}) {
    const auto r = run_in_child([same] {
      const terminal err, other;
      if (err.slave < 0 || other.slave < 0) {
        std::printf("no terminal");
        return;
      }
      // A second process is needed because ruxerr ends the one it runs in, while the parent must
      // live on to read what the terminals received.
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::dup2(err.slave, 2);
        ::dup2(same ? err.slave : other.slave, 1);
        capture({"prog"});
        ruxerr("cannot go on\n");
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      // The text is searched without its line end, which a terminal may turn into a carriage
      // return and a line feed.
      std::printf("%d %d %d", WEXITSTATUS(status), times_in(err.shown(), "prog: cannot go on"),
                  times_in(other.shown(), "prog: cannot go on"));
    });
    if (r.out == "no terminal") GTEST_SKIP() << "no pseudo-terminal to be had";
    EXPECT_EQ(r.out, same ? "23 1 0" : "23 1 1");
  }
}

TEST(Fexit, EndsWithTheStatusGivenAndReportsNothing) {
  const auto r = run_in_child([] {
    capture({"prog"});
    fexit(7);
  });
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

}  // namespace
