// Window reads of a 256 MiB cube (1024 samples x 256 traces x 256 lines of
// native floats) through both engines, next to one plain sreed of the whole
// cube in the same run.  Each is shown as MB/s of window delivered and as a
// ratio to the plain read; the whole-cube window must come within 5 % of it.
// Rates come from CPU time (user + system, where the kernel copies the
// data), so a machine busy with other work shows less in them.
//
//   bench_window [directory for the 256 MiB data file] [benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ruxlib.h"
#include "ruxstream.h"

namespace {

constexpr int kAxes = 3;
const int kCube[kAxes] = {1024, 256, 256};
constexpr size_t kCubeBytes = size_t{1024} * 256 * 256 * sizeof(float);
const char *const kSequential = "sequential sreed";
const char *const kWholeCube = "whole cube";

struct window_case {
  const char *name;
  int n_wind[kAxes], f_wind[kAxes], j_wind[kAxes];
};

const window_case kWindows[] = {
    {kWholeCube, {1024, 256, 256}, {0, 0, 0}, {1, 1, 1}},
    {"every other trace", {1024, 128, 256}, {0, 0, 0}, {1, 2, 1}},
    {"one time slice", {1, 256, 256}, {512, 0, 0}, {1, 1, 1}},
    {"small sub-cube", {64, 64, 64}, {100, 50, 50}, {1, 1, 1}},
};

std::vector<float> &values() {
  static std::vector<float> v(kCubeBytes / sizeof(float));
  return v;
}

size_t window_bytes(const window_case &w) {
  return size_t{sizeof(float)} * static_cast<size_t>(w.n_wind[0]) *
         static_cast<size_t>(w.n_wind[1]) * static_cast<size_t>(w.n_wind[2]);
}

void sequential(benchmark::State &state) {
  for (auto _ : state) {
    sseek("cube", 0, 0);
    if (sreed("cube", values().data(), static_cast<int>(kCubeBytes)) !=
        static_cast<int>(kCubeBytes))
      state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCubeBytes));
}

void window(benchmark::State &state, const window_case &w, bool newer) {
  const int ndim = kAxes;
  for (auto _ : state) {
    const int rc = newer ? sreed_window_new("cube", ndim, kCube, w.n_wind, w.f_wind, w.j_wind,
                                            sizeof(float), values().data())
                         : sreed_window("cube", &ndim, kCube, w.n_wind, w.f_wind, w.j_wind,
                                        sizeof(float), values().data());
    if (rc != 0) state.SkipWithError("window read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * window_bytes(w)));
}

// Writes the cube once, then names it as the auxiliary input "cube".
void prepare(const std::string &dir) {
  const std::string data = dir + "/bench_window_cube.dat";
  const std::string history = dir + "/bench_window_cube.H";
  FILE *f = std::fopen(data.c_str(), "wb");
  for (size_t i = 0; i < values().size(); ++i) values()[i] = static_cast<float>(i % 100000);
  if (f == nullptr || std::fwrite(values().data(), 1, kCubeBytes, f) != kCubeBytes ||
      std::fclose(f) != 0) {
    std::perror(data.c_str());
    std::exit(2);
  }
  f = std::fopen(history.c_str(), "w");
  if (f == nullptr) {
    std::perror(history.c_str());
    std::exit(2);
  }
  std::fprintf(f, "in=\"%s\"\ndata_format=\"native_float\"\n", data.c_str());
  std::fclose(f);
  static std::string program = "bench_window", cube = "cube=" + history;
  static char *argv[] = {&program[0], &cube[0], nullptr};
  initpar(2, argv);
  auxin("cube");
}

// Keeps the median MB/s of each benchmark for the ratio table.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_mb_per_s;

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        const auto rate = r.counters.find("bytes_per_second");
        if (rate != r.counters.end()) median_mb_per_s[r.run_name.function_name] = rate->second / 1e6;
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  std::string dir = ".";
  if (argc > 1 && argv[1][0] != '-') {
    dir = argv[1];
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  prepare(dir);
  benchmark::RegisterBenchmark(kSequential, sequential)->Repetitions(5)->ReportAggregatesOnly(true);
  std::vector<std::string> names;
  for (const window_case &w : kWindows)
    for (bool newer : {false, true}) {
      names.push_back(std::string(w.name) + (newer ? " (newer engine)" : " (rux_window)"));
      benchmark::RegisterBenchmark(names.back().c_str(),
                                   [&w, newer](benchmark::State &s) { window(s, w, newer); })
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
    }
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double base = reporter.median_mb_per_s[kSequential];
  std::printf("\n%-36s %12s %10s\n", "median of 5", "MB/s", "ratio");
  std::printf("%-36s %12.0f %10.3f\n", kSequential, base, 1.0);
  for (const std::string &n : names)
    std::printf("%-36s %12.0f %10.3f\n", n.c_str(), reporter.median_mb_per_s[n],
                base > 0 ? reporter.median_mb_per_s[n] / base : 0.0);
  bool within = true;
  for (bool newer : {false, true}) {
    const std::string n = std::string(kWholeCube) + (newer ? " (newer engine)" : " (rux_window)");
    const double ratio = base > 0 ? reporter.median_mb_per_s[n] / base : 0.0;
    std::printf("%s: %.1f %% of the plain read (target: at least 95 %%)\n", n.c_str(),
                100.0 * ratio);
    within = within && ratio >= 0.95;
  }
  return within ? 0 : 1;
}
