// Window reads of a cube of native floats (default 1024 samples x 256 traces
// x 256 lines, 256 MiB) through both engines.  Each is shown as MB/s of
// window delivered and as a ratio to a read of the same bytes without the
// window functions made in the same run: one plain sreed of the whole cube
// for the whole-cube window, and, for the others, their bytes read in file
// order by sseek and sreed, one call per contiguous run, as a program would
// without window functions.  Gates: the whole-cube window within 5 % of the
// plain read; every other trace of every other slice, and a sub-cube along
// the slow axes, at least 0.60 of their bytes read by hand (0.35 for the
// newer engine on the sub-cube: see windows() below).  Every read is
// checked against the values written.  Rates come from CPU time (user +
// system, where the kernel copies the data), so a machine busy with other
// work shows less in them.
//
//   bench_window [dir] [--cube=N1xN2xN3] [benchmark flags]
//
// dir (default: the current directory) gets the data file.  With
// RUX_BENCH_SMOKE set in the environment each case runs once, and the
// gates are printed but do not set the exit status.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ruxlib.h"
#include "ruxstream.h"

namespace {

constexpr int kAxes = 3;
int kCube[kAxes] = {1024, 256, 256};
const char *const kSequential = "sequential sreed";

// gate: the lowest ratio of each engine (rux_window, newer) accepted to the
// read of the same bytes without the window functions; 0 for none.
struct window_case {
  std::string name;
  int n_wind[kAxes], f_wind[kAxes], j_wind[kAxes];
  double gate[2];
};

// The gates leave room for a busy machine (runs on one measured 0.50 to
// 1.0 of the reads by hand where a quiet one gives more) and still catch an
// engine that moves the window in many more or much larger transfers than
// it needs: the whole cube read for a quarter of it (about 0.25), or
// element by element (below 0.05).  The newer engine moves a sub-cube along
// the slow axes one trace per transfer, by design (only leading whole axes
// merge), where a program reads each run of neighbouring traces at once:
// 0.44 to 0.74 of that speed on a busy machine.
std::vector<window_case> windows() {
  const int c1 = kCube[0], c2 = kCube[1], c3 = kCube[2];
  return {
      {"whole cube", {c1, c2, c3}, {0, 0, 0}, {1, 1, 1}, {0.95, 0.95}},
      {"every other trace", {c1, c2 / 2, c3}, {0, 0, 0}, {1, 2, 1}, {0, 0}},
      {"every other trace of every other slice",
       {c1, c2 / 2, c3 / 2},
       {0, 0, 0},
       {1, 2, 2},
       {0.60, 0.60}},
      {"sub-cube along the slow axes",
       {c1, c2 / 2, c3 / 2},
       {0, c2 / 4, c3 / 4},
       {1, 1, 1},
       {0.60, 0.35}},
      {"one time slice", {1, c2, c3}, {c1 / 2, 0, 0}, {1, 1, 1}, {0, 0}},
      {"small sub-cube", {c1 / 16, c2 / 4, c3 / 4}, {c1 / 10, c2 / 5, c3 / 5}, {1, 1, 1}, {0, 0}},
  };
}

size_t cube_elements() { return size_t{1} * kCube[0] * kCube[1] * kCube[2]; }

std::vector<float> &values() {
  static std::vector<float> v(cube_elements());
  return v;
}

float value_at(size_t index) { return static_cast<float>(index % 100000); }

size_t window_bytes(const window_case &w) {
  return size_t{sizeof(float)} * static_cast<size_t>(w.n_wind[0]) *
         static_cast<size_t>(w.n_wind[1]) * static_cast<size_t>(w.n_wind[2]);
}

// Set by any read that delivered other values than the cube holds.
bool wrong_values = false;

// The window's values as the cube holds them, first axis fastest.
bool window_is_right(const window_case &w) {
  const float *v = values().data();
  for (int i3 = 0; i3 < w.n_wind[2]; ++i3)
    for (int i2 = 0; i2 < w.n_wind[1]; ++i2)
      for (int i1 = 0; i1 < w.n_wind[0]; ++i1) {
        const size_t at =
            static_cast<size_t>(w.f_wind[0] + i1 * w.j_wind[0]) +
            size_t{1} * kCube[0] *
                (static_cast<size_t>(w.f_wind[1] + i2 * w.j_wind[1]) +
                 size_t{1} * kCube[1] * static_cast<size_t>(w.f_wind[2] + i3 * w.j_wind[2]));
        if (*v++ != value_at(at)) return false;
      }
  return true;
}

void check(benchmark::State &state, const window_case &w) {
  if (!window_is_right(w)) {
    wrong_values = true;
    state.SkipWithError("the window read other values than the cube holds");
  }
}

void sequential(benchmark::State &state) {
  const int bytes = static_cast<int>(cube_elements() * sizeof(float));
  for (auto _ : state) {
    sseek("cube", 0, 0);
    if (sreed("cube", values().data(), bytes) != bytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  check(state, windows()[0]);
}

// The window's contiguous runs in file order, neighbouring runs joined:
// byte offset and length of each.
std::vector<std::pair<int, int>> runs_of(const window_case &w) {
  std::vector<std::pair<int, int>> runs;
  const int run = w.j_wind[0] == 1 ? w.n_wind[0] : 1;
  for (int i3 = 0; i3 < w.n_wind[2]; ++i3)
    for (int i2 = 0; i2 < w.n_wind[1]; ++i2)
      for (int i1 = 0; i1 < w.n_wind[0]; i1 += run) {
        const long long at = (w.f_wind[0] + static_cast<long long>(i1) * w.j_wind[0]) +
                             static_cast<long long>(kCube[0]) *
                                 ((w.f_wind[1] + static_cast<long long>(i2) * w.j_wind[1]) +
                                  static_cast<long long>(kCube[1]) *
                                      (w.f_wind[2] + static_cast<long long>(i3) * w.j_wind[2]));
        const int offset = static_cast<int>(at * 4), length = run * 4;
        if (!runs.empty() && runs.back().first + runs.back().second == offset)
          runs.back().second += length;
        else runs.emplace_back(offset, length);
      }
  return runs;
}

void by_hand(benchmark::State &state, const window_case &w) {
  const std::vector<std::pair<int, int>> runs = runs_of(w);
  for (auto _ : state) {
    char *to = reinterpret_cast<char *>(values().data());
    for (const auto &[offset, length] : runs) {
      sseek("cube", offset, 0);
      if (sreed("cube", to, length) != length) state.SkipWithError("short read");
      to += length;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * window_bytes(w)));
  check(state, w);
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
  check(state, w);
}

// Writes the cube once, then names it as the auxiliary input "cube".
void prepare(const std::string &dir) {
  const std::string data = dir + "/bench_window_cube.dat";
  const std::string history = dir + "/bench_window_cube.H";
  FILE *f = std::fopen(data.c_str(), "wb");
  for (size_t i = 0; i < values().size(); ++i) values()[i] = value_at(i);
  const size_t bytes = values().size() * sizeof(float);
  if (f == nullptr || std::fwrite(values().data(), 1, bytes, f) != bytes || std::fclose(f) != 0) {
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

// Keeps the median MB/s of each benchmark for the ratio table (the mean,
// the only figure, of a single run).
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> mb_per_s;

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (single || (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")) {
        const auto rate = r.counters.find("bytes_per_second");
        if (rate != r.counters.end()) mb_per_s[r.run_name.function_name] = rate->second / 1e6;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

bool parse_cube(const char *text) {
  int a, b, c;
  char end;
  if (std::sscanf(text, "%dx%dx%d%c", &a, &b, &c, &end) != 3 || a < 16 || b < 8 || c < 8 ||
      static_cast<long long>(a) * b * c * 4 > 0x7fffffff)
    return false;
  kCube[0] = a;
  kCube[1] = b;
  kCube[2] = c;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = ".";
  std::vector<char *> args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cube=", 7) == 0) {
      if (!parse_cube(argv[i] + 7)) {
        std::fprintf(stderr,
                     "bench_window: --cube=N1xN2xN3, N1 >= 16, N2 and N3 >= 8, below 2 GiB\n");
        return 2;
      }
    } else if (i == 1 && argv[i][0] != '-') {
      dir = argv[i];
    } else {
      args.push_back(argv[i]);
    }
  }
  int nargs = static_cast<int>(args.size());
  const bool smoke = std::getenv("RUX_BENCH_SMOKE") != nullptr;
  const int repetitions = smoke ? 1 : 5;
  prepare(dir);
  // A smoke run reads each window once.
  const auto settle = [&](benchmark::internal::Benchmark *b) {
    b->Repetitions(repetitions)->ReportAggregatesOnly(true);
    if (smoke) b->Iterations(1);
  };

  const std::vector<window_case> cases = windows();
  settle(benchmark::RegisterBenchmark(kSequential, sequential));
  std::vector<std::string> names;
  names.reserve(cases.size() * 3);
  for (const window_case &w : cases) {
    if (w.gate[0] > 0 && w.name != cases[0].name) {
      names.push_back(w.name + " (sseek and sreed)");
      settle(benchmark::RegisterBenchmark(names.back().c_str(),
                                          [&w](benchmark::State &s) { by_hand(s, w); }));
    }
    for (bool newer : {false, true}) {
      names.push_back(w.name + (newer ? " (newer engine)" : " (rux_window)"));
      settle(benchmark::RegisterBenchmark(
          names.back().c_str(), [&w, newer](benchmark::State &s) { window(s, w, newer); }));
    }
  }
  benchmark::Initialize(&nargs, args.data());
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::map<std::string, double> &rate = reporter.mb_per_s;
  std::printf("\ncube %d x %d x %d, %s\n", kCube[0], kCube[1], kCube[2],
              smoke ? "one run each" : "median of 5");
  std::printf("%-56s %10s %10s\n", "", "MB/s", "ratio");
  std::printf("%-56s %10.0f %10.3f\n", kSequential, rate[kSequential], 1.0);
  for (const std::string &n : names)
    std::printf("%-56s %10.0f %10.3f\n", n.c_str(), rate[n],
                rate[kSequential] > 0 ? rate[n] / rate[kSequential] : 0.0);
  bool within = true;
  for (const window_case &w : cases) {
    if (w.gate[0] <= 0) continue;
    const bool whole = w.name == cases[0].name;
    const std::string base = whole ? std::string(kSequential) : w.name + " (sseek and sreed)";
    for (bool newer : {false, true}) {
      const std::string n = w.name + (newer ? " (newer engine)" : " (rux_window)");
      const double ratio = rate[base] > 0 ? rate[n] / rate[base] : 0.0;
      const double gate = w.gate[newer ? 1 : 0];
      const bool met = ratio >= gate;
      std::printf("%s: %.1f %% of %s (target: at least %.0f %%): %s\n", n.c_str(), 100.0 * ratio,
                  whole ? "the plain read" : "the same bytes by sseek and sreed", 100.0 * gate,
                  met ? "met" : "NOT met");
      within = within && met;
    }
  }
  if (wrong_values) std::printf("values: a read delivered other values than the cube holds\n");
  if (smoke) std::printf("smoke run: targets not enforced\n");
  return wrong_values || (!within && !smoke) ? 1 : 0;
}
