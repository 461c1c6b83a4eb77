/*
 * Checks the echo switches, the blank stripping and the lookup of command-line names. Tests that
 * change process-wide state run in a child and print what they see, and the parent compares that
 * text; the stripping works on local buffers and runs directly.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "rux.hpp"
#include "ruxlib.h"
#include "support/child.h"

namespace {

using rux::test::run_in_child;

TEST(EchoSwitches, StartOnToOutAndFollowEachSetter) {
  // The switches are process-wide: run the sequence in a child of its own.
  const auto r = run_in_child([] {
    std::printf("%d %s\n", rux::echoes_on(), rux::echo_tag().c_str());
    rux::set_no_putch();
    std::printf("%d\n", rux::echoes_on());
    rux::set_yes_putch();
    std::printf("%d\n", rux::echoes_on());
    rux::set_alternate_putch("log  ");
    std::printf("%d %s\n", rux::echoes_on(), rux::echo_tag().c_str());
    // A tag of 300 characters is cut to 256.
    rux::set_alternate_putch(std::string(300, 't'));
    std::printf("%zu\n", rux::echo_tag().size());
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 out\n0\n1\n1 log\n256\n");
}

TEST(StripBlanks, MovesNonBlanksToTheFrontAndKeepsTheLength) {
  const struct {
    std::string in, out;
  } cases[] = {
      {" a b  c ", "abc     "},
      {"abc", "abc"},
      {"   ", "   "},
      {"", ""},
  };
  for (const auto &c : cases) {
    std::string s = c.in;
    strip_blanks(s.data(), s.size());
    EXPECT_EQ(s, c.out) << '"' << c.in << '"';
  }
  // The array has no closing NUL, so its length must come from its type.
  char fixed[8] = {' ', 'a', ' ', 'b', ' ', ' ', 'c', ' '};
  rux::strip_blanks(fixed);
  EXPECT_EQ(std::string(fixed, 8), "abc     ");
}

TEST(ExistFile, TellsWhetherTheCommandLineDefinesAName) {
  const auto r = run_in_child([] {
    static char *argv[] = {const_cast<char *>("prog"), const_cast<char *>("a=1"),
                           const_cast<char *>("b="), const_cast<char *>("c=no"), nullptr};
    // The count 4 leaves out the closing null pointer.
    initpar(4, argv);
    // An empty value, b=, counts as undefined, like the absent d; c=no is defined whatever its
    // value says.
    std::printf("%d%d%d%d\n", exist_file("a"), exist_file("b"), exist_file("c"), exist_file("d"));
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1010\n");
}

}  // namespace
