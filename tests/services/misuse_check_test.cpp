/*
 * Calls library entry points with a negative index or null pointers and checks that each ends by
 * SIGABRT with one exact line on standard error and nothing on standard output. An abort ends the
 * whole process, so every case runs in a child of its own and the parent compares what it left
 * behind.
 */
#include <csignal>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "rux3d.h"
#include "ruxlib.h"
#include "support/child.h"

namespace {

// The checks sit in internal functions (h2c_impl, check_request, a lambda),
// but the caller only knows the entry point it called: that is the name the
// message gives.
TEST(Misuse, MessageNamesTheEntryPointTheCallerCalled) {
  // Static storage lets the lambdas below use these arrays without capturing them.
  static const int n[2] = {3, 4};
  static int c[2];
  static char values[16];
  const struct {
    std::function<void()> call;
    std::string err;
  } cases[] = {
      {[] { h2c(-1, n, 2, c); }, "prog: h2c: assertion failed: hindex >= 0\n"},
      {[] { c2h(nullptr, n, 2, c); }, "prog: c2h: assertion failed: hindex != nullptr\n"},
      {[] {
         const int one = 1;
         srite_window(nullptr, &one, n, n, c, n, 4, values);
       },
       "prog: srite_window: assertion failed: a.tag != nullptr && values != nullptr\n"},
      {[] { slice(nullptr, 4, 1, 1, values); },
       "prog: slice: assertion failed: name != nullptr && data != nullptr\n"},
      {[] { compress_it(2, n, n, c, n, 4, nullptr, 0); },
       "prog: compress_it: assertion failed: comp != nullptr\n"},
      {[] { window_it(nullptr, nullptr, 0, values); },
       "prog: window_it: assertion failed: tag != nullptr && pars != nullptr && buffer != "
       "nullptr\n"},
      {[] { rux_reorder_data("in", nullptr, 0, 4, nullptr); },
       "prog: rux_reorder_data: assertion failed: tagin != nullptr && tagout != nullptr\n"},
  };
  for (const auto &k : cases) {
    const auto r = rux::test::run_in_child([&k] {
      rux::test::capture_command_line({});
      k.call();
    });
    // A death by signal is reported as 128 plus the signal number, as shells do; SIGABRT is 6 on
    // Linux, which gives 134.
    EXPECT_EQ(r.status, 128 + SIGABRT) << k.err;
    EXPECT_EQ(r.err, k.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
