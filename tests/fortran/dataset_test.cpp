#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/history_text.h"

namespace {

using rux::test::masked;
using rux::test::read_file;
using rux::test::run_program;
using rux::test::temp_dir;
using rux::test::title_of;

const std::string kProbe = FORTRAN_DATASET_PROBE;

// Every auxiliary-dataset and positioning entry point called from Fortran,
// on a dataset the probe writes and reads back.
TEST(FortranDatasets, AuxiliaryDatasetsAndPositioning) {
  temp_dir dir;
  rux::test::program_options options;
  options.cwd = dir.path();
  options.stdin_text = "\t\tn1=5\n";
  const auto r = run_program({kProbe, "datapath=" + dir.path() + "/"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "auxout stream T\n"
                   "srite 24\n"
                   "auxclose 0\n"
                   "tag_exists 1 0\n"
                   "auxin stream T\n"
                   "sseekable 0\n"
                   "sseek 8 8 3.0 4.0\n"
                   "sseek_block 1 1\n"
                   "file_position 0 1 4\n"
                   "make_unpipe 0\n"
                   "grab_history <<<<//xxxxxx>>>> 2\n"
                   // Never more than the caller's buffer holds.
                   "grab_history long <<<<>>>> 8\n"
                   "aux_unlink__ 0\n"
                   "history left F\n"
                   "copy_history__ 0\n"
                   "auxclose copy 0\n"
                   "auxscr stream T\n"
                   "scratch 4 8 2.0 3.0\n"
                   "auxtmp stream T\n"
                   "auxinout stream T 8\n"
                   // No connection yet, so no stream.
                   "auxsocketout -1\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/grid@"));
  // Scratch data: their usual name and six picked characters.
  std::string scratch;
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("work@", 0) == 0 && name.size() == 11) scratch = e.path().string();
  }
  ASSERT_FALSE(scratch.empty());
  EXPECT_EQ(std::filesystem::file_size(scratch), 24u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/gone@"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/gone"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() + "/upd@"), 8u);
  EXPECT_EQ(masked(read_file(dir.path() + "/copy"), kProbe),
            "\t\tn1=5\n" + title_of(kProbe) + "\t\tsets next: in=\"" + dir.path() + "/copy@\"\n");
}

}  // namespace
