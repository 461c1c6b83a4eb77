#include <string>

#include <gtest/gtest.h>

#include "support/child.h"

namespace {

using rux::test::run_program;

const std::string kCommon = "n1 100 found 1\n"
                            "o1   2.50 found 1\n"
                            "list  1.0  3.0  3.0  0.0 found 3\n"
                            "title [my title] found 1\n"
                            "absent [keep] found 0\n"
                            "prog [binding_probe] 0\n"
                            "arg1 [n1=100] 0\n"
                            "arg99 1\n"
                            "added n1 7\n"
                            "a warning from fortranwarn returned 3\n";

TEST(FortranClient, ReceivesValuesThroughTheBindingEntryPoints) {
  const auto r =
      run_program({FORTRAN_PROBE, "n1=100", "origin=2.5", "list=1,2*3", "title=my title"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kCommon + "done\n");
  EXPECT_EQ(r.err, "a warning from fortran");
}

TEST(FortranClient, FatalAndExitEntryPointsEndTheProcess) {
  const std::vector<std::string> args = {FORTRAN_PROBE, "n1=100", "origin=2.5", "list=1,2*3",
                                         "title=my title"};
  auto fatal = args;
  fatal.push_back("mode=fatal");
  const auto r = run_program(fatal);
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.out, kCommon + std::string(FORTRAN_PROBE) + ": stopped from fortran\n");
  EXPECT_EQ(r.err,
            "a warning from fortran" + std::string(FORTRAN_PROBE) + ": stopped from fortran\n");

  auto exiting = args;
  exiting.push_back("mode=exit");
  EXPECT_EQ(run_program(exiting).status, 9);
}

TEST(FortranClient, TextLongerThanTheCallersBufferIsRefused) {
  const auto r = run_program({FORTRAN_PROBE, "n1=1", "title=a title too long"});
  EXPECT_EQ(r.status, 23);
  EXPECT_NE(r.err.find("title"), std::string::npos) << r.err;
}

}  // namespace
