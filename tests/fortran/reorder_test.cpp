/*
 * Starts a probe that makes three reordered copies of one small data file, then follows each
 * output's history to its data file and compares the bytes. The expected bytes are cut from the
 * same string that was written as input, so only the lists of trace numbers need care.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_child.h"
#include "support/child.h"

namespace {

using rux::test::data_name_in;
using rux::test::read_file;
using rux::test::run_program;
using rux::test::temp_dir;

const std::string kProbe = FORTRAN_REORDER_PROBE;

// The three reorder entry points called from Fortran, each writing the
// traces (8 bytes) of in to its own output in its own order.
TEST(FortranReorder, EntryPointsWriteTheTracesInTheOrderGiven) {
  temp_dir dir;
  const std::string data = "t1......t2......t3......t4......t5......";
  dir.write("d.dat", data);
  const auto r = run_program({kProbe, "datapath=" + dir.path() + "/"}, dir.path(),
                             "in=" + dir.path() + "/d.dat\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "rux_reorder_data_ 0\n"
                   "rux_reorder_data__ 0\n"
                   "rux_reorder_data_fast_ 0\n");
  const struct {
    const char *tag;
    std::vector<int> order;
  } outputs[] = {{"plain", {4, 3, 2, 1}}, {"second", {2, 2, 3}}, {"fast", {5, 1, 2, 4, 3}}};
  for (const auto &o : outputs) {
    SCOPED_TRACE(o.tag);
    std::string expected;
    // Trace numbers count from 1: trace 4 starts at byte (4 - 1) * 8 = 24. A number may repeat or
    // be left out, as in {2, 2, 3}.
    for (int t : o.order) expected += data.substr(static_cast<size_t>(t - 1) * 8, 8);
    EXPECT_EQ(read_file(data_name_in(read_file(dir.path() + "/" + o.tag))), expected);
  }
}

}  // namespace
