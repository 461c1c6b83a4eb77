// Speed of reading header values: one key of every record, whole records,
// and one key asked for record by record, in records per second and as a
// ratio to a plain sreed of the header data made in the same run.  The
// three ways to the key values must agree with each other; exits 1 when
// they do not.
//
//   bench_header_values [records=1000000] [rounds=3]
//
// Works in the current directory; its files are removed at the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fastpar.h"
#include "rux3d.h"
#include "ruxlib.h"
#include "ruxstream.h"

namespace {

constexpr int kKeys = 4;
constexpr int kRecordBytes = 4 * kKeys;
constexpr const char *kTag = "header_bench.H";

void write_dataset(int records) {
  std::ofstream(kTag) << "\t\thff=header_bench.h\n";
  std::ofstream keys("header_bench.h");
  keys << "\t\tn1=" << kKeys << "\n";
  for (int k = 1; k <= kKeys; ++k)
    keys << "\t hdrkey" << k << "=\"k" << k << "\"    hdrtype" << k << "=\"scalar_int\"   hdrfmt"
         << k << "=\"xdr_int\"\n";
  keys << "\t\tin=header_bench.dat\n\t\tdata_format=xdr_int\n";
  std::vector<char> data(static_cast<size_t>(records) * kRecordBytes);
  std::mt19937 random(7);
  for (char &b : data) b = static_cast<char>(random());
  std::ofstream("header_bench.dat", std::ios::binary).write(data.data(), data.size());
}

double seconds_of(const std::function<void()> &work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct row {
  const char *what;
  std::function<void()> work;
  std::vector<double> times;
};

}  // namespace

int main(int argc, char **argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (records < 1 || rounds < 1) {
    std::fprintf(stderr, "usage: bench_header_values [records] [rounds]\n");
    return 2;
  }
  char program[] = "bench_header_values";
  char *words[] = {program, nullptr};
  initpar(1, words);
  write_dataset(records);
  auxin(kTag);
  char hff[RUX3D_TEXT_SIZE];
  if (fget_header_format_tag(kTag, hff) != 0) ruxerr("no header format dataset\n");

  std::vector<char> whole(static_cast<size_t>(records) * kRecordBytes);
  std::vector<int> key(static_cast<size_t>(records));
  const int first = 1, two = 2, one = 1;
  row rows[] = {
      {"sreed of the header data",
       [&] {
         sseek(hff, 0, SEEK_SET);
         if (sreed(hff, whole.data(), static_cast<int>(whole.size())) !=
             static_cast<int>(whole.size()))
           ruxerr("short read\n");
       },
       {}},
      {"rux_get_val_headers, all records",
       [&] { rux_get_val_headers(kTag, &first, &records, whole.data()); },
       {}},
      {"rux_get_val_by_index, one key of all records",
       [&] { rux_get_val_by_index(kTag, &first, &two, &records, key.data()); },
       {}},
      {"rux_get_val_by_index, record by record",
       [&] {
         for (int r = 1; r <= records; ++r)
           rux_get_val_by_index(kTag, &r, &two, &one, &key[static_cast<size_t>(r - 1)]);
       },
       {}},
  };
  // Rounds interleave the rows, so that a busy machine slows all of them.
  for (int round = 0; round < rounds; ++round)
    for (row &r : rows) r.times.push_back(seconds_of(r.work));
  // Key 2 as every way left it: whole records (the last row before the
  // per-key ones to fill whole), all records at once, record by record.
  std::vector<int> by_record = key;
  rux_get_val_headers(kTag, &first, &records, whole.data());
  rux_get_val_by_index(kTag, &first, &two, &records, key.data());
  bool agree = true;
  for (int r = 0; r < records; ++r) {
    int from_whole;
    std::memcpy(&from_whole, &whole[static_cast<size_t>(r) * kRecordBytes + 4], sizeof from_whole);
    agree = agree && from_whole == key[static_cast<size_t>(r)] &&
            by_record[static_cast<size_t>(r)] == key[static_cast<size_t>(r)];
  }

  std::printf("%d header records of %d keys (%d MB), median of %d rounds\n", records, kKeys,
              records * kRecordBytes / 1000000, rounds);
  std::printf("%-46s %12s %10s\n", "", "records/s", "vs sreed");
  const auto median = [](std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  };
  const double floor = median(rows[0].times);
  for (row &r : rows) {
    const double t = median(r.times);
    std::printf("%-46s %12.0f %10.3f\n", r.what, records / t, floor / t);
  }
  auxclose(hff);
  auxclose(kTag);
  for (const char *f : {kTag, "header_bench.h", "header_bench.dat"}) ::unlink(f);
  std::printf("key values: %s\n", agree ? "the same every way" : "DIFFER between the ways");
  return agree ? 0 : 1;
}
