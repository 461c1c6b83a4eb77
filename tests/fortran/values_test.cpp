// A gfortran client of header values and grid values reaches every entry
// point through the binding rule, and what it wrote lands where it should.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "rux3d/values_fixture.h"
#include "support/child.h"

namespace {

using rux::test::be32;
using rux::test::be_float;
using rux::test::read_file;
using rux::test::temp_dir;

const std::string kProbe = FORTRAN_VALUES_PROBE;

TEST(FortranValues, EntryPointsMoveHeaderAndGridValues) {
  const temp_dir dir;
  for (const auto &f : rux::test::input_3d_files()) dir.write(f.first, f.second);
  rux::test::program_options options;
  options.cwd = dir.path();
  const auto r =
      rux::test::run_program({kProbe, "stdout=out.H", "datapath=" + dir.path() + "/"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "by_name 0 12 22 32\n"
                   "by_index__ 0 23.0 33.0\n"
                   "unknown 3\n"
                   "extract 0 14 24 34\n"
                   "insert 0 101 102 103\n"
                   "grid 0 5 6 4 1 2 3\n"
                   "copy_grid 0\n"
                   "put_window__ 0\n"
                   "put 0\n");
  std::string files;
  for (const auto &e : std::filesystem::directory_iterator(dir.path()))
    files += e.path().filename().string() + " ";
  SCOPED_TRACE(files);
  // Record 1 copied whole, then offset and cdp of record 2 by key; the grid
  // copied, then its last cell written through the window.
  EXPECT_EQ(read_file(dir.path() + "/out.H@@@"),
            rux::test::header_records(1) + std::string(4, '\0') + be32(77) + be_float(2.5f));
  EXPECT_EQ(read_file(dir.path() + "/out.H@@@@@"),
            be32(5) + be32(6) + be32(4) + be32(1) + be32(2) + be32(9));
}

}  // namespace
