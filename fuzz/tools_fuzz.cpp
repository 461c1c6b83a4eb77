// The programs' own reading of a history (datasetinfo, dataset2txt,
// dataset2png): the history of in, its axes (lists, negative and huge
// counts, repeat notation), its element size and data format, the size the
// axes ask for against what the data hold, and a first read of the data as
// the programs begin it.
//
// Input: the history file h; data it names relatively (in="d") are the
// same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "harness.h"
#include "input_dataset.h"
#include "ruxlib.h"

namespace {

constexpr std::uint64_t kFirstRead = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace rux::fuzz_support;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  write_file("h", bytes);
  write_file("d", bytes);
  set_command_line({"stdin=h"});
  // As datasetinfo: the axes, element size and whole size, then the data.
  run_input([] {
    streaminf &in = rux::apps::input_record();
    const std::vector<rux::apps::axis> axes = rux::apps::read_axes();
    const int esize = rux::apps::element_size();
    if (esize <= 0) return;
    const std::uint64_t samples = rux::apps::sample_count(axes);
    std::uint64_t expected;
    if (__builtin_mul_overflow(samples, static_cast<std::uint64_t>(esize), &expected)) return;
    rux::apps::require_data_name(in);
    rux::apps::require_data_bytes(in, expected);
    std::vector<char> first(static_cast<size_t>(std::min(expected, kFirstRead)));
    sreed("in", first.data(), static_cast<int>(first.size()));
  });
  // As dataset2txt and dataset2png: a 2-D grid of 4-byte reals.
  run_input([] {
    const rux::apps::grid_2d g = rux::apps::require_2d_real();
    streaminf &in = rux::apps::input_record();
    rux::apps::require_data_name(in);
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(g.n1) * static_cast<std::uint64_t>(g.n2) * sizeof(float);
    rux::apps::require_data_bytes(in, bytes);
    std::vector<float> first(static_cast<size_t>(std::min<std::uint64_t>(bytes, kFirstRead) / 4));
    sreed_big("in", first.data(), first.size() * sizeof(float));
  });
  return 0;
}
