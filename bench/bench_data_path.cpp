// Data-path benchmark: a data set written with srite and read back with
// sreed, once as one file and once spread over 8 files in two directories,
// in the same run and in alternating rounds.  Prints the throughput of each and the ratio
// spread/single; the spread data set must keep within 10 % of one file
// (with RUX_BENCH_SMOKE set in the environment that is printed, not
// enforced).  Data read back that differ from those written always fail.
//
//   bench_data_path [directory] [mebibytes=4096] [rounds=3]
//
// The directory (default: the current one) gets the data files, the spread
// ones in its subdirectories d0 and d1; they are removed after each round.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ruxlib.h"
#include "ruxstream.h"

namespace {

constexpr int kFiles = 8;
constexpr int kPiece = 1 << 20;  // bytes per srite/sreed call

struct timing {
  double write_s = 0;
  double read_s = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes and reads back `bytes` through tag t whose data are `names`; runs
// in a child of its own, since tags and parameters are process-wide.
timing run_case(const std::string &dir, const std::string &names, long long mib, long long bytes) {
  int channel[2];
  if (::pipe(channel) != 0) std::exit(2);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::vector<std::string> words = {"bench_data_path", "t.out=" + names, "t=" + dir + "/t.H",
                                      "filesize=" + std::to_string(mib / kFiles)};
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    initpar(static_cast<int>(words.size()), argv.data());

    std::vector<float> samples(kPiece / sizeof(float));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 1000) * 0.5f;
    timing t;
    auto start = std::chrono::steady_clock::now();
    for (long long done = 0; done < bytes; done += kPiece)
      if (srite("t", samples.data(), kPiece) != kPiece) ruxerr("bench: short write\n");
    auxhclose("t");
    t.write_s = seconds_since(start);

    // Read back through the history, as the next program would.
    auxclose("t");
    start = std::chrono::steady_clock::now();
    std::vector<float> back(samples.size());
    for (long long done = 0; done < bytes; done += kPiece)
      if (sreed("t", back.data(), kPiece) != kPiece) ruxerr("bench: short read\n");
    t.read_s = seconds_since(start);
    if (back != samples) ruxerr("bench: data read back differ\n");
    if (::write(channel[1], &t, sizeof t) != static_cast<ssize_t>(sizeof t)) std::_Exit(3);
    std::_Exit(0);
  }
  ::close(channel[1]);
  timing t;
  const bool got = ::read(channel[0], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!got || status != 0) {
    std::fprintf(stderr, "bench_data_path: a run failed (status %d)\n", status);
    std::exit(1);
  }
  return t;
}

void remove_data(const std::string &names) {
  size_t pos = 0;
  while (pos <= names.size()) {
    const size_t end = std::min(names.find(';', pos), names.size());
    if (end > pos) ::unlink(names.substr(pos, end - pos).c_str());
    pos = end + 1;
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  const long long mib = argc > 2 ? std::atoll(argv[2]) : 4096;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (mib < kFiles || mib % kFiles != 0 || rounds < 1) {
    std::fprintf(stderr,
                 "usage: bench_data_path [directory] [mebibytes, a multiple of %d] [rounds]\n",
                 kFiles);
    return 2;
  }
  const long long bytes = mib << 20;
  const std::string single = dir + "/single.data";
  std::string spread;
  for (int i = 0; i < kFiles; ++i) {
    const std::string sub = dir + "/d" + std::to_string(i % 2);
    ::mkdir(sub.c_str(), 0777);
    spread += (i > 0 ? ";" : "") + sub + "/spread.data" + std::to_string(i);
  }

  std::vector<double> single_w, single_r, spread_w, spread_r;
  for (int round = 0; round < rounds; ++round) {
    // Alternating, so that a busy moment of the machine hits both alike.
    const timing a = run_case(dir, single, mib, bytes);
    remove_data(single);
    const timing b = run_case(dir, spread, mib, bytes);
    remove_data(spread);
    single_w.push_back(a.write_s);
    single_r.push_back(a.read_s);
    spread_w.push_back(b.write_s);
    spread_r.push_back(b.read_s);
  }
  ::unlink((dir + "/t.H").c_str());
  ::rmdir((dir + "/d0").c_str());
  ::rmdir((dir + "/d1").c_str());

  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("data set of %lld MiB through srite/sreed (xdr_float), median of %d rounds\n", mib,
              rounds);
  std::printf("%-28s %10s %10s %10s %10s\n", "", "write s", "write MB/s", "read s", "read MB/s");
  const auto row = [&](const char *what, double w, double r) {
    std::printf("%-28s %10.3f %10.1f %10.3f %10.1f\n", what, w, mb / w, r, mb / r);
  };
  const double sw = median(single_w), sr = median(single_r);
  const double pw = median(spread_w), pr = median(spread_r);
  row("one file", sw, sr);
  const std::string label =
      std::to_string(kFiles) + " files of " + std::to_string(mib / kFiles) + " MiB, 2 dirs";
  row(label.c_str(), pw, pr);
  // Throughput ratio spread/single: 1.00 is equal, above 1 the spread one is faster.
  const double write_ratio = sw / pw, read_ratio = sr / pr;
  std::printf("throughput ratio spread/single: write %.3f, read %.3f\n", write_ratio, read_ratio);
  const bool met = write_ratio >= 0.9 && read_ratio >= 0.9;
  std::printf("target: spread/single >= 0.90 for write and read: %s\n", met ? "met" : "NOT met");
  if (std::getenv("RUX_BENCH_SMOKE") != nullptr) {
    std::printf("smoke run: target not enforced\n");
    return 0;
  }
  return met ? 0 : 1;
}
