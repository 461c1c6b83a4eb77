#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/child.h"

namespace {

using rux::test::run_program;
using rux::test::temp_dir;

const std::string kProbe = FORTRAN_WINDOW_PROBE;

// Both names of the window writer and reader called from Fortran on a small
// cube of reals (coded as XDR floats on file); slice_ and snap_.
TEST(FortranWindows, WindowsWrittenAndReadThroughBothNames) {
  temp_dir dir;
  rux::test::program_options options;
  options.cwd = dir.path();
  const auto r = run_program({kProbe, "datapath=" + dir.path() + "/"}, options);
  const std::string refused = "Invalid window parameters (cube) iax=1 ng=4 nw=2 fw=2 jw=2 \n";
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, refused);
  EXPECT_EQ(r.out, "srite 48\n"
                   "srite_window 0\n"
                   "srite_window__ 0\n"
                   "sreed_window__ 0: 1 2 3 4 5 -1 7 -2 100 -3 11 -4\n"
                   "sreed_window 0: -1 -2 -3 -4\n" +
                       refused +
                       "sreed_window beyond -2\n"
                       "slice 0 [grow    ]\n"
                       "slice 0\n"
                       "snap 0\n");
  const std::string grown = rux::test::read_file(dir.path() + "/grow");
  EXPECT_EQ(grown.substr(grown.rfind("\t\t")), "\t\tputlast: n2=2\n");
  EXPECT_EQ(rux::test::read_file(dir.path() + "/grow@").size(), 24u);
  EXPECT_NE(::access((dir.path() + "/nothere").c_str(), F_OK), 0);
}

}  // namespace
