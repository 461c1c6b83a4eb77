// Throughput of the text matrix reader on a file of mixed number forms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "matrix_reader.h"

namespace {

constexpr int n1 = 5000;  // rows
constexpr int n2 = 500;   // values per row: about 27 MB in all

// Written once per process, removed at exit.
class sample_file {
 public:
  sample_file() {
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
        const float v = value(rng);
        switch ((i + j) % 4) {
          case 0:
            std::snprintf(word, sizeof word, "%.7E", v);
            break;
          case 1:
            std::snprintf(word, sizeof word, "%.7e", v);
            *std::strchr(word, 'e') = 'D';
            break;
          case 2:
            std::snprintf(word, sizeof word, "%.4f", v);
            break;
          default:
            std::snprintf(word, sizeof word, "%d", static_cast<int>(v));
            break;
        }
        text += word;
        text += j + 1 < n2 ? ' ' : '\n';
      }
    }
    std::ofstream(path_, std::ios::binary) << text;
    size_ = text.size();
  }
  ~sample_file() { ::unlink(path_.c_str()); }
  const std::string &path() const { return path_; }
  std::size_t size() const { return size_; }

 private:
  std::string path_;
  std::size_t size_ = 0;
};

const sample_file &sample() {
  static const sample_file file;
  return file;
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
}
BENCHMARK(BM_ReadRowsOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
