// txt2dataset with a data path of three prefixes and files of 1 MB: each
// dataset's data spread over one file per prefix, read back by another
// program through the in= of its history.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"

namespace {

using rux::test::run_program;
using rux::test::temp_dir;

constexpr int kN1 = 512;
constexpr int kN2 = 1100;  // 2,252,800 bytes of samples: 1 MiB, 1 MiB and the rest

// Matrix of step k: small integers, exact as floats, different per step.
int value(int k, int row, int column) { return k * 1000 + row % 97 + column % 89; }

std::string matrix_text(int k) {
  std::string text;
  char field[16];
  for (int row = 0; row < kN1; ++row) {
    for (int column = 0; column < kN2; ++column) {
      std::snprintf(field, sizeof field, column == 0 ? "%d" : " %d", value(k, row, column));
      text += field;
    }
    text += '\n';
  }
  return text;
}

// What read_dataset prints after n1 and n2: trace by trace, then "end".
std::string samples_text(int k) {
  std::string text;
  for (int column = 0; column < kN2; ++column)
    for (int row = 0; row < kN1; ++row) text += std::to_string(value(k, row, column)) + "\n";
  return text + "end\n";
}

TEST(Txt2datasetSpread, DataOverThreePrefixesAreReadBackThroughTheirHistories) {
  temp_dir dir;
  const char *const files[] = {"Dat/wgstack-2DPEF.txt", "Dat/wgPEF1.txt", "Dat/wgPEF2.txt",
                               "Dat/wgPEF11.txt", "Dat/wgPEF12.txt"};
  for (int k = 0; k < 5; ++k) dir.write(files[k], matrix_text(k));
  const std::string p = dir.path() + "/p";
  for (const char *prefix : {"1", "2", "3"}) std::filesystem::create_directory(p + prefix);

  rux::test::program_options options;
  options.cwd = dir.path();
  options.stdout_path = dir.path() + "/out.H";
  const auto writer = run_program(
      {TXT2DATASET_PATH, "n1=" + std::to_string(kN1), "o1=0", "d1=1", "n2=" + std::to_string(kN2),
       "o2=0", "d2=1", "datapath=" + p + "1/;" + p + "2/;" + p + "3/", "dirsize=1", "filesize=1"},
      options);
  ASSERT_EQ(writer.status, 0) << writer.err;

  const struct {
    const char *history;
    int step;
  } datasets[] = {{"out.H", 0}, {"file1", 1}, {"file12", 4}};
  for (const auto &d : datasets) {
    SCOPED_TRACE(d.history);
    const std::string base = std::string(d.history);
    EXPECT_EQ(std::filesystem::file_size(p + "1/" + base + "@"), 1048576u);
    EXPECT_EQ(std::filesystem::file_size(p + "2/" + base + "@1"), 1048576u);
    EXPECT_EQ(std::filesystem::file_size(p + "3/" + base + "@2"), 2252800u - 2 * 1048576u);

    const auto reader = run_program(
        {READ_DATASET_PATH, "stdin=" + dir.path() + "/" + base, "piece=40000"}, dir.path());
    ASSERT_EQ(reader.status, 0) << reader.err;
    const std::string grid = "n1=" + std::to_string(kN1) + " n2=" + std::to_string(kN2) + "\n";
    const size_t at = reader.out.find(grid);
    ASSERT_NE(at, std::string::npos) << reader.out.substr(0, 2000);
    EXPECT_TRUE(reader.out.compare(at + grid.size(), std::string::npos, samples_text(d.step)) == 0);
  }
}

}  // namespace
