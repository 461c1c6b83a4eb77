/*
 * Checks entry points that take text as a pointer and a length with blank padding, and the two
 * helpers that turn such text into C strings and back. The helper tests run in the test process.
 * Calls that set up or end the program run in a child, whose status, standard output and standard
 * error are compared afterwards. Output buffers are framed with '#' bytes, so a write outside the
 * given length shows up in the comparison.
 */
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ruxlib.h"
#include "support/child.h"
#include "typed/binding.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif

using rux::binding::in_string;
using rux::binding::out_string;

TEST(InString, FollowsTheNullAndPassThroughConventions) {
  const char four_nuls[10] = {0, 0, 0, 0, 'x', 'y', 'z', ' ', ' ', ' '};
  // Four leading NULs mean a null string, whatever the remaining bytes hold.
  EXPECT_TRUE(in_string(four_nuls, 10).is_null());

  const char padded[10] = {'o', 'u', 't', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  const in_string out(padded, 10);
  EXPECT_STREQ(out.get(), "out");

  const char three_nuls[3] = {0, 0, 0};  // too short for "no string": an empty one
  const in_string empty(three_nuls, 3);
  EXPECT_EQ(empty.get(), three_nuls);

  const char with_nul[6] = {'a', 'b', 0, 'c', ' ', ' '};
  // A NUL inside the length makes this a C string already, so the caller's own pointer comes back,
  // with no trimming.
  EXPECT_EQ(in_string(with_nul, 6).get(), with_nul);

  const char blanks[4] = {' ', ' ', ' ', ' '};
  EXPECT_STREQ(in_string(blanks, 4).get(), "");
}

TEST(OutString, CopiesBackBlankPaddedAndNeverPastTheLength) {
  char area[12];
  std::memset(area, '#', sizeof area);
  std::memcpy(area + 1, "old ", 4);  // caller's buffer: area[1..8], guards around it
  std::memset(area + 5, ' ', 4);
  out_string s(area + 1, 8);
  EXPECT_STREQ(s.data(), "old");
  // One byte more than the caller's length, 8 + 1, leaves room for a NUL that commit() must not
  // copy back.
  EXPECT_EQ(s.capacity(), 9u);
  std::strcpy(s.data(), "12345678");  // exactly the caller's length
  s.commit();
  EXPECT_EQ(std::string(area, 12), "#12345678###");

  out_string shorter(area + 1, 8);
  std::strcpy(shorter.data(), "ab");
  // Two characters leave six of the eight bytes to blank, which also wipes what remained of
  // 12345678.
  shorter.commit();
  EXPECT_EQ(std::string(area, 12), "#ab      ###");
}

TEST(BindingEntryPoints, FillTheCallersBufferBlankPadded) {
  const auto r = rux::test::run_in_child([] {
    static char *argv[] = {const_cast<char *>("/opt/bin/conv"), const_cast<char *>("n1=100"),
                           nullptr};
    initpar(2, argv);
    char name[12];
    std::memset(name, '#', sizeof name);
    rux_prog_(name + 1, 10);
    int index = 1;
    char arg[6];
    std::memset(arg, '#', sizeof arg);
    // Four bytes take only n1=1 of n1=100: a long argument is cut and the result is still 0 for
    // found.
    const int found = ruxarg_(&index, arg + 1, 4);
    index = 2;
    // A missing argument returns 1 and leaves the buffer alone; the print below still shows what
    // the first call stored.
    const int missing = ruxarg_(&index, arg + 1, 4);
    std::printf("[%.12s] [%.6s] %d %d\n", name, arg, found, missing);
    const int warn = 5;
    // The percent sign must come through literally. The message gets no newline, so the returned 5
    // follows it directly on standard output.
    std::printf("%d\n", ruxwarn_(&warn, "careful 100%   ", 15));
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[#conv      #] [#n1=1#] 0 1\ncareful 100%5\n");
  EXPECT_EQ(r.err, "careful 100%");
}

TEST(BindingEntryPoints, FatalMessagesAreTrimmedAndEndTheProcess) {
  for (auto entry : {&ruxerr_, &erexit_}) {
    const auto r = rux::test::run_in_child([entry] {
      static char *argv[] = {const_cast<char *>("prog"), nullptr};
      initpar(1, argv);
      entry("no such tag     ", 16);
    });
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.err, "prog: no such tag\n");
    EXPECT_EQ(r.out, "prog: no such tag\n");
  }
  const auto r = rux::test::run_in_child([] {
    const int status = 4;
    exit_(&status);
  });
  EXPECT_EQ(r.status, 4);
}

// A message too large to copy once memory is short: the entry point ends
// through the fatal path naming itself, as every entry point does, instead
// of letting the allocation failure escape to a caller that cannot catch it.
TEST(BindingEntryPoints, RunningOutOfMemoryEndsThroughTheFatalPath) {
  if (kUnderAsan) GTEST_SKIP() << "the sanitizer's allocator cannot be starved by rlimit";
  const struct {
    const char *entry;
    void (*call)(const std::string &text);
  } cases[] = {
      {"ruxerr_", [](const std::string &text) { ruxerr_(text.data(), text.size()); }},
      {"erexit_", [](const std::string &text) { erexit_(text.data(), text.size()); }},
      {"ruxwarn_",
       [](const std::string &text) {
         const int warn = 1;
         ruxwarn_(&warn, text.data(), text.size());
       }},
  };
  for (const auto &c : cases) {
    const auto r = rux::test::run_in_child([&c] {
      static char *argv[] = {const_cast<char *>("prog"), nullptr};
      initpar(1, argv);
      // The text is allocated before the size is read, so its 64 MiB is part of the page count.
      // The 16 MiB of headroom added below then cannot hold a second copy.
      const std::string text(64 << 20, 'x');
      long pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      const rlim_t room = static_cast<rlim_t>(pages) * 4096 + (16 << 20);
      const rlimit limit{room, room};
      setrlimit(RLIMIT_AS, &limit);
      c.call(text);
    });
    const std::string message = std::string("prog: ") + c.entry + ": out of memory\n";
    EXPECT_EQ(r.status, 23) << c.entry;
    EXPECT_EQ(r.err, message) << c.entry;
    EXPECT_EQ(r.out, message) << c.entry;
  }
}

TEST(Version, IsTheProjectsAndItsBindingFormIsBlankPadded) {
  EXPECT_STREQ(rux_version(), RUX_PROJECT_VERSION);
  char padded[12];
  std::memset(padded, '#', sizeof padded);
  EXPECT_EQ(rux_version_(padded, 10), 0);
  EXPECT_EQ(std::string(padded, 12),
            (std::string(RUX_PROJECT_VERSION) + "          ").substr(0, 10) + "##");
}

}  // namespace
