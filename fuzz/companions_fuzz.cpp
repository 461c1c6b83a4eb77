// The companions of a 3-D input: in's history names them (hff=, gff=) or the
// command line does (hff_in=, gff_in=), and their histories and data come
// from the input.  init_3d opens them; then every description is asked for:
// keys (number, names, types, formats, first bytes, indices by name), data,
// header and grid axes, header records and values, and a window of the grid.
// Sizes the histories claim are capped before any buffer is made, so that
// only the library's own checks stand between a hostile value and memory.
//
// Input: a mode byte (bit 0: the companions named on the command line),
// then fields cut at NUL bytes: in's history, the header-format history, its data, the
// grid-format history, its data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "rux3d.h"
#include "ruxlib.h"

namespace {

constexpr std::size_t kFields = 5;
constexpr int kMaxKeys = 8;
constexpr int kMaxAxes = 6;
constexpr int kMaxRecordBytes = 4096;
constexpr int kMaxRecords = 4;
constexpr long kMaxGridCells = 4096;

void ask_keys() {
  int n_keys = 0;
  if (rux_get_number_keys("in", &n_keys) != 0) return;
  for (int i = 1; i <= std::min(n_keys + 1, kMaxKeys); ++i) {
    char name[64] = "", type[64] = "", fmt[64] = "";
    int first = 0, index = 0;
    rux_get_key_name_n("in", &i, name, sizeof name);
    rux_get_key_type_n("in", &i, type, sizeof type);
    rux_get_key_fmt_n("in", &i, fmt, sizeof fmt);
    if (i <= n_keys) rux_get_key_first_byte("in", &i, &first);
    rux_get_key_index("in", name, &index);
  }
}

void ask_axes(int (*count)(const char *, int *),
              int (*get)(const char *, const int *, int *, float *, float *, char *, size_t),
              int first) {
  int n_axes = 0;
  if (count("in", &n_axes) != 0) return;
  for (int i = first; i <= std::min(n_axes, kMaxAxes); ++i) {
    int n = 0;
    float o = 0, d = 0;
    char label[64] = "";
    get("in", &i, &n, &o, &d, label, sizeof label);
  }
}

void ask_values() {
  int bytes = 0, n_keys = 0;
  if (rux_get_header_bytes("in", &bytes) != 0 || bytes <= 0 || bytes > kMaxRecordBytes) return;
  if (rux_get_number_keys("in", &n_keys) != 0) return;
  std::vector<char> records(static_cast<std::size_t>(bytes) * kMaxRecords);
  int first = 1, count = kMaxRecords;
  rux_get_val_headers("in", &first, &count, records.data());
  for (int key = 1; key <= std::min(n_keys, kMaxKeys); ++key) {
    char values[kMaxRecords * 8];
    int n = 2;
    rux_get_val_by_index("in", &first, &key, &n, values);
    rux_extract_val_by_index("in", &key, &n, values, records.data());
  }
}

void ask_grid() {
  int n_axes = 0;
  if (rux_get_number_grid_axes("in", &n_axes) != 0 || n_axes < 2 || n_axes > kMaxAxes) return;
  std::vector<int> n, f, j;
  long cells = 1;
  for (int i = 2; i <= n_axes; ++i) {
    int length = 0;
    float o = 0, d = 0;
    char label[64];
    if (rux_get_grid_axis_par_n("in", &i, &length, &o, &d, label, sizeof label) != 0 ||
        length < 1 || (cells *= length) > kMaxGridCells)
      return;
    n.push_back(length);
    f.push_back(0);
    j.push_back(1);
  }
  std::vector<int> numbers(static_cast<std::size_t>(cells));
  rux_get_grid_window("in", &n_axes, n.data(), n.data(), f.data(), j.data(), numbers.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace rux::fuzz_support;
  if (size < 1) return 0;
  const std::vector<std::string> f = fields(data + 1, size - 1, kFields);
  auto field = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  const bool on_command_line = (data[0] & 1) != 0;
  write_file("in.H", field(0));
  write_file("h.H", field(1));
  write_file("h.H@", field(2));
  write_file("g.H", field(3));
  write_file("g.H@", field(4));
  std::vector<std::string> words = {"stdin=in.H"};
  if (on_command_line) {
    words.push_back("hff_in=h.H");
    words.push_back("gff_in=g.H");
  }
  set_command_line(words);
  run_input([] {
    init_3d();
    char name[256];
    fget_header_format_tag_n("in", name, sizeof name);
    fget_grid_format_tag_n("in", name, sizeof name);
    ask_keys();
    ask_axes(rux_get_number_data_axes, rux_get_data_axis_par_n, 1);
    ask_axes(rux_get_number_header_axes, rux_get_header_axis_par_n, 2);
    ask_axes(rux_get_number_grid_axes, rux_get_grid_axis_par_n, 2);
    ask_values();
    ask_grid();
  });
  return 0;
}
