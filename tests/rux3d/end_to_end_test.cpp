// A 3-D dataset written by one program and read by another: every key,
// axis and value the writer described comes back to the reader.
#include <string>

#include <gtest/gtest.h>

#include "support/child.h"

namespace {

using rux::test::program_options;
using rux::test::run_program;
using rux::test::temp_dir;

const std::string kProbe = DATASET3D_PROBE;

const std::string kRecovered =
    "keys=3 bytes=12\n"
    "key1=sx scalar_float xdr_float at 0, index 1\n"
    "key2=offset scalar_float xdr_float at 4, index 2\n"
    "key3=cdp scalar_int xdr_int at 8, index 3\n"
    "axes=2 2 3\n"
    "data1=4 0 0.004 time\n"
    "data2=3 10 25 trace\n"
    "header2=3 0 1 trace_in_file\n"
    "grid2=3 100 10 cdp\n"
    "grid3=2 0 1 line\n"
    "headers=36: 1 2 3 4 5 6 7 8 9\n"
    "grid=24: 3 1 2 0 0 0\n"
    "data=48: 0 0.5 1 1.5 2 2.5 3 3.5 4 4.5 5 5.5\n";

TEST(EndToEnd, AReaderRecoversEveryDescriptionFromFiles) {
  const temp_dir dir;
  const std::string datapath = "datapath=" + dir.path() + "/";
  program_options options;
  options.cwd = dir.path();
  const auto writer = run_program({kProbe, "mode=write", "stdout=out.H", datapath}, options);
  ASSERT_EQ(writer.status, 0) << writer.err;
  const auto reader = run_program({kProbe, "mode=read", "stdin=out.H", datapath}, options);
  EXPECT_EQ(reader.status, 0) << reader.err;
  EXPECT_EQ(reader.out, kRecovered) << reader.err;
}

}  // namespace
