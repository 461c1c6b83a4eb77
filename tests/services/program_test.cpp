/*
 * Checks how the program name and single arguments are copied out of the command line that ruxlib
 * holds globally. The fixture builds an argument vector from strings and installs it through
 * initpar before the library is asked.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ruxlib.h"
#include "support/child.h"

namespace {

class ProgramName : public ::testing::Test {
 protected:
  void capture(std::vector<std::string> words) {
    words_ = std::move(words);
    argv_.clear();
    // These pointers lead into words_, so the strings must already sit in the member and stay
    // unchanged while the library uses argv_.
    for (auto &w : words_) argv_.push_back(&w[0]);
    argv_.push_back(nullptr);
    saved_argc_ = ruxxargc;
    saved_argv_ = ruxxargv;
    initpar(static_cast<int>(words_.size()), argv_.data());
  }
  void TearDown() override { initpar(saved_argc_, saved_argv_); }

 private:
  std::vector<std::string> words_;
  std::vector<char *> argv_;
  int saved_argc_ = 0;
  char **saved_argv_ = nullptr;
};

TEST_F(ProgramName, IsTheInvokedPathAfterItsLastSlash) {
  // Nothing follows the last slash of "./a/b/", so its name is empty.
  const struct {
    const char *invoked;
    const char *name;
  } cases[] = {
      {"/usr/local/bin/txt2dataset", "txt2dataset"},
      {"txt2dataset", "txt2dataset"},
      {"./a/b/", ""},
  };
  for (const auto &c : cases) {
    capture({c.invoked});
    char buffer[64];
    EXPECT_EQ(rux_prog(buffer), 0);
    EXPECT_STREQ(buffer, c.name) << c.invoked;
  }
}

TEST_F(ProgramName, BoundedFormsCutAndTerminate) {
  capture({"/bin/txt2dataset", "n1=100"});
  // Six bytes hold five characters and the terminator: "n1=100" comes back as "n1=10".
  char buffer[6];
  EXPECT_EQ(rux_prog_n(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "txt2d");
  EXPECT_EQ(ruxarg_n(1, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "n1=10");
}

TEST_F(ProgramName, ArgumentsAreCopiedUntilTheCountRunsOut) {
  capture({"./prog", "a=1", "b=2"});
  char buffer[32] = "untouched";
  EXPECT_EQ(ruxarg(0, buffer), 0);
  EXPECT_STREQ(buffer, "./prog");
  EXPECT_EQ(ruxarg(2, buffer), 0);
  EXPECT_STREQ(buffer, "b=2");
  // Marks the buffer again, so that a refused index can be seen to leave it alone.
  std::strcpy(buffer, "untouched");
  EXPECT_EQ(ruxarg(3, buffer), 1);  // index equal to the count
  EXPECT_EQ(ruxarg(-1, buffer), 1);
  EXPECT_STREQ(buffer, "untouched");
}

}  // namespace
