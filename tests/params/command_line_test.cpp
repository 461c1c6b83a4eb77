// The command-line table is built once per process, so each case runs in a
// child with its own captured arguments and prints what it found.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fastpar.h"
#include "params/lookup.h"
#include "ruxlib.h"
#include "support/child.h"

namespace {

using rux::test::child_result;
using rux::test::run_in_child;
using rux::test::temp_dir;

// Runs body in a child whose captured command line is "prog" and words.
child_result with_arguments(const std::vector<std::string> &words,
                            const std::function<void()> &body) {
  // The capture has to come before body, since the first lookup builds the table from whatever
  // initpar has stored by then.
  return run_in_child([&] {
    std::vector<std::string> kept = {"prog"};
    kept.insert(kept.end(), words.begin(), words.end());
    std::vector<char *> argv;
    // These pointers reach into the strings of kept, so kept must be complete before the loop
    // starts: a later insertion could move the strings and leave argv dangling. Both live until
    // body returns.
    for (std::string &w : kept) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    initpar(static_cast<int>(kept.size()), argv.data());
    body();
  });
}

void print_int(const char *names) {
  // The -1 shows whether getch wrote to its destination; a lookup that finds nothing is expected
  // to print 0 and leave the -1 in place.
  int value = -1;
  const int found = getch(names, "i", &value);
  std::printf("%s:%d:%d\n", names, found, value);
}

TEST(CommandLine, LastDefinitionWins) {
  struct case_ {
    std::vector<std::string> words;
    const char *names;
    const char *printed;
  };
  // With several names, the place on the command line decides, not the order of the names: "n1 nt"
  // gives 7 when n1=7 comes last and 5 when nt=5 does. An empty n1= placed last hides the earlier
  // n1=7 instead of falling back to it.
  const case_ cases[] = {
      {{"n1=10", "n1=20"}, "n1", "n1:1:20\n"},
      {{"nt=5", "n1=7"}, "n1 nt", "n1 nt:1:7\n"},
      {{"n1=7", "nt=5"}, "n1 nt", "n1 nt:1:5\n"},
      {{"n1=7", "n1="}, "n1", "n1:0:-1\n"},
      {{"n2=7"}, "n1", "n1:0:-1\n"},
  };
  for (const case_ &c : cases) {
    const auto r = with_arguments(c.words, [&] { print_int(c.names); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.printed);
  }
}

TEST(CommandLine, ArgumentForms) {
  const auto r = with_arguments(
      {"title=my title", "t='a b'", "rux.jobid=5", "big=8589934592", "a=\"", "c='x'"}, [] {
        char text[32] = "";
        const int found = getch("title", "s", text);
        std::printf("%d[%s]\n", found, text);
        getch("t", "s", text);
        std::printf("[%s]\n", text);
        print_int("rux.jobid");
        // 8589934592 is 2 to the power 33, so the value survives only if it is parsed and stored
        // in 64 bits.
        long long big = 0;
        getch("big", "m", &big);
        std::printf("%lld\n", big);
        // A dangling quote ends its own argument; it takes nothing from the next.
        std::printf("a:%d c:%s\n", rux::params::getch_value("a").has_value() ? 1 : 0,
                    std::string(rux::params::getch_value("c").value_or("-")).c_str());
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1[my title]\n[a b]\nrux.jobid:1:5\n8589934592\na:0 c:x\n");
}

TEST(CommandLine, NameWithoutValueExistsForNoOne) {
  const auto r = with_arguments({"flag=", "n1=5"}, [] {
    int value = 9;
    // The expected 9 holds in whichever order the arguments are evaluated, because the failed
    // lookup must leave value alone.
    std::printf("%d %d %d %d %d\n", getch("flag", "1", &value), value,
                rux::params::getch_value("flag").has_value() ? 1 : 0, exist_file("flag"),
                exist_file("n1"));
  });
  EXPECT_EQ(r.out, "0 9 0 0 1\n");
}

TEST(CommandLine, AddedStringWinsAndIsCopied) {
  const auto r = with_arguments({"n1=3", "n2=4"}, [] {
    // Called before any lookup: the arguments must still be stored first.
    char word[] = "n1=5";
    std::printf("%d\n", getch_add_string(word));
    // Overwriting the caller's buffer after the call exposes a table that merely kept the pointer:
    // n1 would then read 9 instead of 5.
    std::strcpy(word, "n1=9");
    print_int("n1");
    print_int("n2");
  });
  EXPECT_EQ(r.out, "0\nn1:1:5\nn2:1:4\n");
}

TEST(CommandLine, ParFileStandsWhereNamed) {
  temp_dir dir;
  const std::string f = dir.write("f.par", "a=5\nb=7\n");
  // The file's a=5 comes after a=1 and wins, while its b=7 comes before b=2 and loses.
  const auto r = with_arguments({"a=1", "par=" + f, "b=2"}, [] {
    print_int("a");
    print_int("b");
  });
  EXPECT_EQ(r.out, "a:1:5\nb:1:2\n");
}

TEST(CommandLine, ArgumentsCapturedLaterAreNotRead) {
  // This calls run_in_child directly because with_arguments would capture the arguments before the
  // first lookup.
  const auto r = run_in_child([] {
    print_int("n1");  // nothing captured yet
    static char prog[] = "prog", n1[] = "n1=4";
    static char *argv[] = {prog, n1, nullptr};
    initpar(2, argv);
    print_int("n1");
  });
  EXPECT_EQ(r.out, "n1:0:-1\nn1:0:-1\n");
}

TEST(CommandLine, MissingParFileFailsOnceOnFirstLookup) {
  const std::string missing = "/nonexistent-rux-dir/missing.par";
  // The "before" line shows that initpar does not open the par file itself. The lookup of n1 fails
  // although n1=1 stands ahead of par=.
  const auto r = with_arguments({"n1=1", "par=" + missing, "n2=2"}, [] {
    std::printf("before\n");
    print_int("n1");
  });
  const std::string message = "prog: file() can't open file " + missing + "\n";
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.out, "before\n" + message);
  EXPECT_EQ(r.err, std::string("file(): ") + std::strerror(ENOENT) + "\n" + message);
}

TEST(CommandLine, CapacityOfStringDestination) {
  const auto r = with_arguments({"title=my title"}, [] {
    // "my title" has 8 characters and needs a ninth byte for the terminator, so a capacity of 9
    // just fits and 8 ends the child with status 23.
    char text[9];
    std::printf("%d[%s]\n", getch_cap("title", "s", text, sizeof text), text);
    std::fflush(stdout);
    getch_cap("title", "s", text, 8);
  });
  EXPECT_EQ(r.status, 23);
  const std::string message = "prog: parameter title: value of 8 characters does not fit in 8\n";
  EXPECT_EQ(r.out, "1[my title]\n" + message);
  EXPECT_EQ(r.err, message);
}

}  // namespace
