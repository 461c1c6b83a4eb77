/*
 * Runs a probe in a directory of its own and checks its printed answers, then the two text files
 * it leaves: the history out.H and the header file out.H@@ that the history names. Paths and
 * titles are masked before comparing, so the texts hold in any directory.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/history_text.h"

namespace {

using rux::test::masked;
using rux::test::read_file;
using rux::test::temp_dir;
using rux::test::title_of;

const std::string kProbe = FORTRAN_RUX3D_PROBE;

TEST(FortranRux3d, EntryPointsTakeBlankPaddedStringsAndPadTheirAnswers) {
  const temp_dir dir;
  rux::test::program_options options;
  options.cwd = dir.path();
  const auto r =
      rux::test::run_program({kProbe, "stdout=out.H", "datapath=" + dir.path() + "/"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "put_key 0\n"
                   "key_index 0 2\n"
                   "key_index__ 0 2\n"
                   "key_type <<<<scalar_float    >>>> 0\n"
                   "hff <<<<out.H@@         >>>> 0\n"
                   "key_name <<<<offsxxxxxxxxxxxx>>>> 0\n"
                   "key_fmt <<<<xdrxxxxxxxxxxxxx>>>> 0\n"
                   "hff <<<<out.Hxxxxxxxxxxx>>>> 0\n"
                   "header_bytes 12 0\n"
                   "number_keys 3 0\n"
                   "data_axis 0\n"
                   "is_pipe 1\n");
  const std::string history = masked(read_file(dir.path() + "/out.H"), kProbe);
  // Searched for as one piece, since other lines may stand around it; the whole history is printed
  // when it is not found.
  EXPECT_NE(history.find("\t\thff=\"out.H@@\"\n\t \tn2=20 o2=1.5 d2=0.25 label2=\"offset\" \n\n"),
            std::string::npos)
      << history;
  // Compared whole, unlike out.H, so an additional line in this file fails the test.
  EXPECT_EQ(masked(read_file(dir.path() + "/out.H@@"), kProbe),
            title_of(kProbe) +
                "\t\tn1=3\n"
                "\t\t\t hdrkey2=\"offset\"    hdrtype2=\"scalar_float\"   hdrfmt2=\"xdr_float\"\n");
}

}  // namespace
