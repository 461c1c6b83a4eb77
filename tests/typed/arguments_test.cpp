#include <string>

#include <gtest/gtest.h>

#include "support/child.h"

namespace {

using rux::test::run_program;

TEST(CommandLineCapture, KeepsEachWordsFirst255CharactersWithoutTrailingBlanks) {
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

}  // namespace
