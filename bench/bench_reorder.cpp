// Speed of trace reordering: both functions on a random and on a
// mostly-sorted order of the same traces, in traces per second and as a
// ratio to a sequential copy of those traces made in the same run.  Every
// output is read back and checked trace by trace.
//
//   bench_reorder [traces=200000] [samples=1000] [megabyte=10] [datapath=dir/]
//
// Histories go to the working directory, data to the data path; every
// dataset is removed at the end.  Exits 1 when an output holds other traces
// than the order says, or when rux_reorder_data_fast stays below its
// targets: 0.50 of the copy's speed on the mostly-sorted order, 0.60 on the
// random one.  With RUX_BENCH_SMOKE set in the environment
// the targets are printed but do not set the exit status.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "fastpar.h"
#include "rux3d.h"
#include "ruxlib.h"
#include "ruxstream.h"

namespace {

constexpr const char *kInput = "reorder_bench_in";
constexpr const char *kOutput = "reorder_bench_out";
constexpr double kMostlySortedTarget = 0.5;
// On a random order the fast variant ran at 0.78 of the copy on a busy machine,
// rux_reorder_data at 0.57: below 0.60 it has lost what makes it faster.
constexpr double kRandomTarget = 0.6;

struct timing {
  double wall;
  double cpu;  // user + system: tells a slow program from a busy machine
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

timing time_of(const std::function<void()> &work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          cpu_seconds() - cpu_start};
}

void write_input(int traces, int samples) {
  auxout(kInput);
  const int per_call = 1000;
  std::vector<float> chunk(static_cast<size_t>(per_call) * samples);
  for (int first = 0; first < traces; first += per_call) {
    const int n = std::min(per_call, traces - first);
    for (int t = 0; t < n; ++t)
      for (int s = 0; s < samples; ++s)
        chunk[static_cast<size_t>(t) * samples + s] = static_cast<float>(first + t) + s * 1e-3f;
    const int bytes = n * samples * 4;
    if (srite(kInput, chunk.data(), bytes) != bytes) erexit("bench_reorder: input not written");
  }
  auxclose(kInput);
  auxin(kInput);
}

// Output trace j must be input trace order[j]: read back through the
// history the reordering left.
bool output_is_right(const std::vector<int> &order, int samples) {
  auxclose(kOutput);
  const int tsize = samples * 4;
  std::vector<float> trace(static_cast<size_t>(samples));
  for (const int t : order) {
    if (sreed(kOutput, trace.data(), tsize) != tsize) return false;
    for (int s = 0; s < samples; ++s)
      if (trace[static_cast<size_t>(s)] != static_cast<float>(t - 1) + s * 1e-3f) return false;
  }
  return true;
}

// The output dataset removed, so that its pages need not reach the disk.
void drop_output() {
  aux_unlink(kOutput);
  auxclose(kOutput);
}

void sequential_copy(int traces, int tsize, int batch) {
  std::vector<char> buffer(static_cast<size_t>(batch) * tsize);
  sseek(kInput, 0, SEEK_SET);
  for (int first = 0; first < traces; first += batch) {
    const int bytes = std::min(batch, traces - first) * tsize;
    if (sreed(kInput, buffer.data(), bytes) != bytes) erexit("bench_reorder: short copy read");
    if (srite(kOutput, buffer.data(), bytes) != bytes) erexit("bench_reorder: short copy write");
  }
}

std::vector<int> random_order(int traces, std::mt19937 &random) {
  std::vector<int> order(static_cast<size_t>(traces));
  std::iota(order.begin(), order.end(), 1);
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

// In order except that every 100th trace changes places with one up to 50
// places further on: runs of about 50 neighbouring traces.
std::vector<int> mostly_sorted_order(int traces, std::mt19937 &random) {
  std::vector<int> order(static_cast<size_t>(traces));
  std::iota(order.begin(), order.end(), 1);
  for (int i = 0; i + 50 < traces; i += 100)
    std::swap(order[i], order[i + 1 + static_cast<int>(random() % 50)]);
  return order;
}

}  // namespace

int main(int argc, char **argv) {
  initpar(argc, argv);
  int traces = 200000, samples = 1000, megabyte = 10;
  getch_cap("traces", "d", &traces, 1);
  getch_cap("samples", "d", &samples, 1);
  getch_cap("megabyte", "d", &megabyte, 1);
  // A trace must fit one sreed.
  if (traces < 1 || samples < 1 || samples > INT_MAX / 4 || megabyte < 1)
    erexit("bench_reorder: traces, samples and megabyte must be positive, samples below 2^29");
  const int tsize = samples * 4;
  const long long allowed = megabyte * 500000LL / tsize;
  const int batch = static_cast<int>(
      std::max<long long>(1, std::min<long long>({traces, allowed, INT_MAX / tsize})));

  std::printf("%d traces of %d samples (%.0f MB), megabyte=%d (batches of %d traces)\n", traces,
              samples, traces * static_cast<double>(tsize) / 1e6, megabyte, batch);
  write_input(traces, samples);

  // The better of two copies: the first also pays for pages the input left.
  timing copy{0, 0};
  for (int i = 0; i < 2; ++i) {
    const timing t = time_of([&] { sequential_copy(traces, tsize, batch); });
    drop_output();
    if (i == 0 || t.wall < copy.wall) copy = t;
  }
  std::printf("%-14s %-22s %10s %8s %8s %8s\n", "order", "function", "traces/s", "vs copy", "cpu s",
              "vs copy");
  const auto report = [&](const char *order, const char *function, timing t) {
    std::printf("%-14s %-22s %10.0f %8.2f %8.2f %8.2f\n", order, function, traces / t.wall,
                copy.wall / t.wall, t.cpu, copy.cpu / t.cpu);
    return copy.wall / t.wall;
  };
  report("sequential", "sreed/srite copy", copy);

  std::mt19937 random(12345);
  const struct {
    const char *name;
    std::vector<int> order;
    double target;
  } orders[] = {{"random", random_order(traces, random), kRandomTarget},
                {"mostly sorted", mostly_sorted_order(traces, random), kMostlySortedTarget}};
  bool right = true, met = true;
  std::vector<std::string> verdicts;
  for (const auto &o : orders) {
    const timing plain =
        time_of([&] { rux_reorder_data(kInput, kOutput, traces, tsize, o.order.data()); });
    right = output_is_right(o.order, samples) && right;
    drop_output();
    report(o.name, "rux_reorder_data", plain);
    const timing fast = time_of(
        [&] { rux_reorder_data_fast(kInput, kOutput, traces, tsize, o.order.data(), megabyte); });
    right = output_is_right(o.order, samples) && right;
    drop_output();
    const double ratio = report(o.name, "rux_reorder_data_fast", fast);
    char line[160];
    std::snprintf(
        line, sizeof line,
        "target: rux_reorder_data_fast on the %s order at least %.2f of the copy: %s (%.2f)",
        o.name, o.target, ratio >= o.target ? "met" : "NOT met", ratio);
    verdicts.push_back(line);
    met = met && ratio >= o.target;
  }
  aux_unlink(kInput);
  auxclose(kInput);

  for (const std::string &v : verdicts) std::printf("%s\n", v.c_str());
  std::printf("outputs: %s\n", right ? "every trace where the order puts it"
                                     : "WRONG: a trace is not where the order puts it");
  const bool smoke = std::getenv("RUX_BENCH_SMOKE") != nullptr;
  if (smoke) std::printf("smoke run: targets not enforced\n");
  return right && (met || smoke) ? 0 : 1;
}
