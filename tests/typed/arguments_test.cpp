/*
 * Runs the ARGV_PROBE program with chosen arguments and compares its printout of the captured
 * command line with the words expected. The probe prints the count, each entry in brackets and
 * whether a null follows the last one.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"

namespace {

using rux::test::program_options;
using rux::test::run_program;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif

TEST(CommandLineCapture, KeepsEachWordsFirst255CharactersWithoutTrailingBlanks) {
  // 300 characters, cut to "t=" and 253 x's; the all-blank word shrinks to an empty entry but
  // still counts toward argc=6.
  const std::string long_word = "t=" + std::string(298, 'x');
  const auto r = run_program({ARGV_PROBE, long_word, "   ", "  ab  ", "", "a b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "argc=6\n[" ARGV_PROBE "]\n[" + long_word.substr(0, 255) +
                       "]\n[]\n[  ab]\n[]\n[a b]\nlast=null\n");
}

TEST(CommandLineCapture, WithoutArgumentsHoldsOnlyTheProgram) {
  const auto r = run_program({ARGV_PROBE});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "argc=1\n[" ARGV_PROBE "]\nlast=null\n");
}

TEST(CommandLineCapture, AStartWithoutCommandLineHasOneNullEntry) {
  const auto r = run_program({ARGV_PROBE, "--no-command-line"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "argc=1\n[(null)]\nlast=null\n");
}

// A command line larger than the memory left: the capture ends with its
// own message and the library's status, not with an escaping exception.
TEST(CommandLineCapture, RunningOutOfMemoryEndsWithItsMessageAndStatus23) {
  if (kUnderAsan) GTEST_SKIP() << "the sanitizer's allocator cannot be starved by rlimit";
  std::vector<std::string> argv = {ARGV_PROBE};
  // Twelve words of 120002 characters, about 1.4 MB, against 262144 bytes of room; each stays
  // below Linux's 128 KiB limit for one argument, or the program could not start.
  for (int i = 0; i < 12; ++i) argv.push_back("w=" + std::string(120000, 'a' + i));
  program_options options;
  options.extra_env = {"PROBE_MEMORY_ROOM=262144"};
  const auto r = run_program(argv, options);
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "finitpar: calloc failed\n");
  EXPECT_EQ(r.out, "finitpar: calloc failed\n");
}

}  // namespace
