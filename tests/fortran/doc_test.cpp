/*
 * Runs a Fortran program that carries its own documentation and checks when it is shown. With a
 * terminal as standard input and no argument the text appears on standard error and the status is
 * 1; an argument or other input lets the program go on to print doc 0.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/child.h"

namespace {

TEST(FortranClient, DocumentsItselfThroughTheBindingEntryPoints) {
  const rux::test::temp_dir bin;  // "more" as cat: the text arrives unchanged
  ::chmod(bin.write("more", "#!/bin/sh\nexec cat\n").c_str(), 0755);
  // The directory comes first in PATH, so that its more is found before the system's.
  const std::string path = "PATH=" + bin.path() + ":" + std::getenv("PATH");
  const struct {
    const char *mode;
    const char *argument;  // null: none
    bool terminal;
    int status;
    const char *out, *err;
  } cases[] = {
      {"lines", nullptr, true, 1, "", "first line\nsecond line\n"},
      {"text", nullptr, true, 1, "", "# the text"},
      {"lines", "n1=1", true, 0, "doc 0\n", ""},
      {"text", nullptr, false, 0, "doc 0\n", ""},
  };
  for (const auto &c : cases) {
    rux::test::program_options options;
    options.stdin_terminal = c.terminal;
    options.extra_env = {path, "PAGER=cat", std::string("PROBE_DOC=") + c.mode};
    std::vector<std::string> argv = {FORTRAN_DOC_PROBE};
    if (c.argument != nullptr) argv.push_back(c.argument);
    const auto r = rux::test::run_program(argv, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
