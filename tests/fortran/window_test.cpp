#include <string>

#include <gtest/gtest.h>

#include "support/child.h"

namespace {

using rux::test::run_program;
using rux::test::temp_dir;

const std::string kProbe = FORTRAN_WINDOW_PROBE;

// Both names of the window writer and reader called from Fortran on a small
// cube of reals (coded as XDR floats on file).
TEST(FortranWindows, WindowsWrittenAndReadThroughBothNames) {
  temp_dir dir;
  rux::test::program_options options;
  options.cwd = dir.path();
  const auto r = run_program({kProbe, "datapath=" + dir.path() + "/"}, options);
  const std::string refused = "Invalid window parameters (cube) iax=1 ng=4 nw=2 fw=2 jw=2 \n";
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, refused);
  EXPECT_EQ(r.out,
            "srite 48\n"
            "srite_window 0\n"
            "srite_window__ 0\n"
            "sreed_window__ 0: 1 2 3 4 5 -1 7 -2 100 -3 11 -4\n"
            "sreed_window 0: -1 -2 -3 -4\n" +
                refused + "sreed_window beyond -2\n");
}

}  // namespace
