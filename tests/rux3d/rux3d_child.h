// What the 3-D tests run in their children: notes on standard error as
// "key=value" lines, in order, so that standard output stays free for the
// history of out.
#ifndef RUX_TESTS_RUX3D_RUX3D_CHILD_H
#define RUX_TESTS_RUX3D_RUX3D_CHILD_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "rux3d.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "support/child.h"
#include "support/history_text.h"
#include "typed/scenario.h"

#include <gtest/gtest.h>

namespace rux::test {

inline void note(const std::string &key, const std::string &value) {
  std::fprintf(stderr, "%s=%s\n", key.c_str(), value.c_str());
  std::fflush(stderr);
}
inline void note(const std::string &key, int value) { note(key, std::to_string(value)); }

// The file's text with titles masked, or "(none)".
inline std::string shown_file(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return "(none)";
  std::fclose(f);
  return masked(read_file(path));
}

// The header format tag of tag as the caller gets it: its code, and its
// name when the code is 0.
inline std::string header_tag_of(const char *tag) {
  char *name = nullptr;
  const int code = rux_get_header_format_tag(tag, &name);
  const std::unique_ptr<char, decltype(&std::free)> owned(name, &std::free);
  return std::to_string(code) + (code == 0 ? " " + std::string(name) : "");
}
inline std::string grid_tag_of(const char *tag) {
  char *name = nullptr;
  const int code = rux_get_grid_format_tag(tag, &name);
  const std::unique_ptr<char, decltype(&std::free)> owned(name, &std::free);
  return std::to_string(code) + (code == 0 ? " " + std::string(name) : "");
}

// One scenario run in a child, its reports compared whole.
struct note_case {
  const char *name;
  scenario s;
  void (*body)();
  std::string reports;  // standard error, titles masked
};

inline void expect_notes(const note_case &c) {
  const auto r = run_scenario(c.s, c.body);
  EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
  EXPECT_EQ(masked(r.err), c.reports) << c.name;
}

// One scenario that must end the process with message.
struct fatal_case {
  const char *name;
  scenario s;
  void (*body)();
  std::string message;
};

inline void expect_fatal(const fatal_case &c) {
  const auto r = run_scenario(c.s, c.body);
  EXPECT_EQ(r.status, 23) << c.name;
  EXPECT_EQ(r.err, "prog: " + c.message) << c.name;
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.message.size())), c.message)
      << c.name;
}

}  // namespace rux::test

#endif
