// Throughput of the text matrix reader on files of mixed number forms and of
// numbers written to be read back exactly.  Every read is checked against
// the values the text holds (as strtof reads each word); exits 1 when one
// differs.  With RUX_BENCH_SMOKE set in the environment the files are 50
// times smaller and each case runs about once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "matrix_reader.h"

namespace {

int n1 = 5000;  // rows; 100 in a smoke run
constexpr int n2 = 500;  // values per row: about 27 MB in all

bool wrong_values = false;

// The number forms a file holds.
enum class forms {
  long_ones,  // 8 significant digits, E and D exponents, fixed, integers
  short_ones,  // up to 7 digits as printed by most writers, signs, blank runs
  round_trip,  // 9 significant digits in E form over the whole normal float range
};

// Formats value number k of a file.
void format_value(forms kind, int k, float v, std::mt19937 &rng, char *word, std::size_t size) {
  if (kind == forms::long_ones) {
    switch (k % 4) {
      case 0: std::snprintf(word, size, "%.7E", v); break;
      case 1:
        std::snprintf(word, size, "%.7e", v);
        *std::strchr(word, 'e') = 'D';
        break;
      case 2: std::snprintf(word, size, "%.4f", v); break;
      default: std::snprintf(word, size, "%d", static_cast<int>(v)); break;
    }
    return;
  }
  if (kind == forms::round_trip) {
    // Any sign, biased exponent 1 to 254 and mantissa bits.
    const std::uint32_t bits = (static_cast<std::uint32_t>(rng()) & 0x807FFFFFu) |
                               (1u + static_cast<std::uint32_t>(rng()) % 254u) << 23;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    std::snprintf(word, size, "%.8E", static_cast<double>(f));
    return;
  }
  // Drawn at random, as the forms in one file seldom come in a fixed order.
  std::uniform_int_distribution<int> form(0, 6), scale(-12, 12);
  const double x = static_cast<double>(v) / 1000.0 * std::pow(10.0, scale(rng));
  switch (form(rng)) {
    case 0: std::snprintf(word, size, "%.6E", x); break;
    case 1: std::snprintf(word, size, "%.4e", x); break;
    case 2:
      std::snprintf(word, size, "%.2e", x);
      *std::strchr(word, 'e') = 'd';
      break;
    case 3: std::snprintf(word, size, "%.3f", v * 10.0f); break;
    case 4: std::snprintf(word, size, "%.6f", v / 1000.0f); break;
    case 5: std::snprintf(word, size, "%d", static_cast<int>(v * 1000.0f)); break;
    default: std::snprintf(word, size, "%+.5f", std::fabs(v) / 10.0f); break;
  }
}

// Written once per process and kind, removed at exit.
class sample_file {
 public:
  explicit sample_file(forms kind) {
    const char *tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr ? tmp : "/tmp") + "/bench-matrix-XXXXXX";
    const int fd = ::mkstemp(&name[0]);
    if (fd < 0) std::abort();
    ::close(fd);
    path_ = name;
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    std::string text;
    char word[48];
    for (int i = 0; i < n1; ++i) {
      for (int j = 0; j < n2; ++j) {
        format_value(kind, i + j, value(rng), rng, word, sizeof word);
        if (kind == forms::short_ones && (i + j) % 10 == 0) text += (i + j) % 30 ? " " : "\t";
        text += word;
        text += j + 1 < n2 ? ' ' : '\n';
        for (char *c = word; *c != '\0'; ++c)
          if (*c == 'd' || *c == 'D') *c = 'e';
        values_.push_back(std::strtof(word, nullptr));
      }
    }
    std::ofstream(path_, std::ios::binary) << text;
    size_ = text.size();
  }
  ~sample_file() { ::unlink(path_.c_str()); }
  const std::string &path() const { return path_; }
  std::size_t size() const { return size_; }
  // Value j of row i.
  float value(int i, int j) const { return values_[static_cast<std::size_t>(i) * n2 + j]; }

 private:
  std::string path_;
  std::size_t size_ = 0;
  std::vector<float> values_;
};

// Checks the matrix a (column-major) or, with rows_only, the last row read
// into a, against the values of the file.
void check(benchmark::State &state, const sample_file &file, const std::vector<float> &a,
           bool rows_only = false) {
  for (int i = rows_only ? n1 - 1 : 0; i < n1; ++i)
    for (int j = 0; j < n2; ++j) {
      const float got = rows_only
                            ? a[static_cast<std::size_t>(j)]
                            : a[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * n1];
      const float want = file.value(i, j);
      if (std::memcmp(&got, &want, sizeof got) != 0) {
        wrong_values = true;
        state.SkipWithError("the reader gave other values than the text holds");
        return;
      }
    }
}

const sample_file &sample(forms kind = forms::long_ones) {
  if (kind == forms::short_ones) {
    static const sample_file short_file(forms::short_ones);
    return short_file;
  }
  if (kind == forms::round_trip) {
    static const sample_file round_trip_file(forms::round_trip);
    return round_trip_file;
  }
  static const sample_file long_file(forms::long_ones);
  return long_file;
}

void BM_ReadMatrix(benchmark::State &state) {
  const sample_file &file = sample();
  std::vector<float> a(static_cast<std::size_t>(n1) * n2);
  for (auto _ : state) {
    std::string message;
    if (txt2dataset::read_matrix(file.path(), a.data(), n1, n2, message,
                                 static_cast<std::size_t>(state.range(0))) !=
        txt2dataset::read_status::ok) {
      state.SkipWithError(message.c_str());
      break;
    }
    benchmark::DoNotOptimize(a.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(file.size()));
  check(state, file, a);
}
BENCHMARK(BM_ReadMatrix)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

// The same text into one reused row: parsing alone, without the strided
// stores into a column-major matrix.
void BM_ReadRowsOnly(benchmark::State &state) {
  const sample_file &file = sample();
  std::vector<float> row(n2);
  for (auto _ : state) {
    txt2dataset::matrix_reader reader;
    if (reader.open(file.path()) != txt2dataset::read_status::ok) {
      state.SkipWithError(reader.message().c_str());
      break;
    }
    for (int i = 0; i < n1; ++i)
      if (reader.read_row(row.data(), 1, n2) != txt2dataset::read_status::ok) {
        state.SkipWithError(reader.message().c_str());
        break;
      }
    benchmark::DoNotOptimize(row.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(file.size()));
  check(state, file, row, true);
}
BENCHMARK(BM_ReadRowsOnly)->Unit(benchmark::kMillisecond);

// Short numbers in random forms, and the round-trip form, as in the
// converter's own benchmark.
void read_numbers(benchmark::State &state, forms kind) {
  const sample_file &file = sample(kind);
  std::vector<float> a(static_cast<std::size_t>(n1) * n2);
  for (auto _ : state) {
    std::string message;
    if (txt2dataset::read_matrix(file.path(), a.data(), n1, n2, message) !=
        txt2dataset::read_status::ok) {
      state.SkipWithError(message.c_str());
      break;
    }
    benchmark::DoNotOptimize(a.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(file.size()));
  state.counters["values"] = benchmark::Counter(static_cast<double>(state.iterations()) * n1 * n2,
                                                benchmark::Counter::kIsRate);
  check(state, file, a);
}
void BM_ReadShortNumbers(benchmark::State &state) { read_numbers(state, forms::short_ones); }
BENCHMARK(BM_ReadShortNumbers)->Unit(benchmark::kMillisecond);

void BM_ReadRoundTripNumbers(benchmark::State &state) { read_numbers(state, forms::round_trip); }
BENCHMARK(BM_ReadRoundTripNumbers)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  std::vector<char *> args(argv, argv + argc);
  static char quick[] = "--benchmark_min_time=0.001";
  if (std::getenv("RUX_BENCH_SMOKE") != nullptr) {
    n1 = 100;
    args.push_back(quick);
  }
  int nargs = static_cast<int>(args.size());
  benchmark::Initialize(&nargs, args.data());
  if (benchmark::ReportUnrecognizedArguments(nargs, args.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (wrong_values) std::printf("values: a read gave other values than the text holds\n");
  return wrong_values ? 1 : 0;
}
