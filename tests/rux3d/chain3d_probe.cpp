// The three programs of a 3-D processing chain, for the end-to-end tests.
//   mode=write  out: 6 traces of 4 samples; keys offset (native_float),
//               cdp (xdr_int) and scale (xdr_float), written key by key,
//               offset first, so native_float is the header data's format;
//               a 3 x 2 grid: its record numbers (grid=data) or regular
//               (grid=regular).
//   mode=copy   in -> out: the companions copied (rux_copy_hff and
//               rux_copy_gff: their data stay where the writer put them),
//               the traces copied.
//   mode=read   in: prints every key description, every header value by
//               key and through whole records, the grid and the samples,
//               one "key=value" a line.
// Record r holds offset 100 r + 0.5, cdp 10 + r and scale r / 4; sample i of
// trace t is 10 t + i.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rux3d.h"
#include "ruxlib.h"

namespace {

constexpr int kSamples = 4, kTraces = 6;
constexpr int kGrid[] = {3, 2};
constexpr int kGridValues[] = {4, 2, 6, 1, 5, 3};

void check(int code, const char *what) {
  if (code != 0) ruxerr("%s gave %d\n", what, code);
}

void write_chain_start() {
  int one = 1, two = 2, three = 3, n1 = kSamples, n2 = kTraces;
  const float zero = 0, unit = 1, dt = 0.004f;
  check(rux_put_data_axis_par("out", &one, &n1, &zero, &dt, "time"), "data axis 1");
  check(rux_put_data_axis_par("out", &two, &n2, &unit, &unit, "trace"), "data axis 2");
  int n_keys = 3;
  check(rux_put_number_keys("out", &n_keys), "keys");
  check(rux_put_key("out", "offset", "scalar_float", "native_float", &one), "offset");
  check(rux_put_key("out", "cdp", "scalar_int", "xdr_int", &two), "cdp");
  check(rux_put_key("out", "scale", "scalar_float", "xdr_float", &three), "scale");
  for (int r = 1; r <= kTraces; ++r) {
    const float offset = 100.0f * static_cast<float>(r) + 0.5f;
    const int cdp = 10 + r;
    const float scale = static_cast<float>(r) / 4;
    check(rux_put_val_by_name("out", &r, "offset", &one, &offset), "offset value");
    check(rux_put_val_by_name("out", &r, "cdp", &one, &cdp), "cdp value");
    check(rux_put_val_by_name("out", &r, "scale", &one, &scale), "scale value");
  }
  int axis_length[] = {kGrid[0], kGrid[1]};
  check(rux_put_grid_axis_par("out", &two, &axis_length[0], &zero, &unit, "x"), "grid axis 2");
  check(rux_put_grid_axis_par("out", &three, &axis_length[1], &zero, &unit, "y"), "grid axis 3");
  char grid[16] = "data";
  getch_cap("grid", "s", grid, sizeof grid);
  if (std::strcmp(grid, "regular") == 0) {
    check(rux_set_regular_grid("out"), "regular grid");
  } else {
    const int dims = 3, first[] = {0, 0}, step[] = {1, 1};
    check(rux_put_grid_window("out", &dims, kGrid, kGrid, first, step, kGridValues), "grid");
  }
  rux_3d_close();
  for (int t = 1; t <= kTraces; ++t) {
    float trace[kSamples];
    for (int i = 0; i < kSamples; ++i) trace[i] = static_cast<float>(10 * t + i);
    if (srite("out", trace, sizeof trace) != static_cast<int>(sizeof trace))
      ruxerr("trace %d not written\n", t);
  }
}

void copy_chain() {
  init_3d();
  // The companions are copied into out's record, which its first entry makes.
  putch("copied_by", "s", "chain3d_probe");
  check(rux_copy_hff("in", "out"), "copy hff");
  check(rux_copy_gff("in", "out"), "copy gff");
  rux_3d_close();
  std::vector<float> traces(kSamples * kTraces);
  const int bytes = static_cast<int>(traces.size() * sizeof(float));
  if (sreed("in", traces.data(), bytes) != bytes) ruxerr("traces not read\n");
  if (srite("out", traces.data(), bytes) != bytes) ruxerr("traces not written\n");
}

void print_text(const char *key, int index, int (*get)(const char *, const int *, char *, size_t)) {
  char text[64] = "";
  check(get("in", &index, text, sizeof text), key);
  std::printf("%s%d=%s\n", key, index, text);
}

void read_chain_end() {
  init_3d();
  int n_keys = 0, bytes = 0;
  check(rux_get_number_keys("in", &n_keys), "keys");
  check(rux_get_header_bytes("in", &bytes), "header bytes");
  std::printf("keys=%d bytes=%d\n", n_keys, bytes);
  for (int k = 1; k <= n_keys; ++k) {
    print_text("name", k, rux_get_key_name_n);
    print_text("type", k, rux_get_key_type_n);
    print_text("fmt", k, rux_get_key_fmt_n);
  }
  const int one = 1, two = 2, three = 3;
  for (int r = 1; r <= kTraces; ++r) {
    float offset = 0, scale = 0;
    int cdp = 0;
    check(rux_get_val_by_index("in", &r, &one, &one, &offset), "offset");
    check(rux_get_val_by_index("in", &r, &two, &one, &cdp), "cdp");
    check(rux_get_val_by_index("in", &r, &three, &one, &scale), "scale");
    std::printf("record%d=%g %d %g\n", r, static_cast<double>(offset), cdp,
                static_cast<double>(scale));
  }
  // Whole records come in the header data's own format, the offsets' one.
  std::vector<char> records(static_cast<size_t>(bytes) * kTraces);
  int n = kTraces;
  check(rux_get_val_headers("in", &one, &n, records.data()), "whole records");
  float offsets[kTraces] = {};
  check(rux_extract_val_by_index("in", &one, &n, offsets, records.data()), "extract");
  std::printf("offsets=");
  for (float o : offsets) std::printf("%g ", static_cast<double>(o));
  std::printf("\n");

  int grid_axes = 0;
  check(rux_get_number_grid_axes("in", &grid_axes), "grid axes");
  int lengths[2] = {}, cells[kGrid[0] * kGrid[1]] = {};
  for (int i = 2; i <= grid_axes && i <= 3; ++i) {
    float o = 0, d = 0;
    char label[64];
    check(rux_get_grid_axis_par_n("in", &i, &lengths[i - 2], &o, &d, label, sizeof label),
          "grid axis");
  }
  const int first[] = {0, 0}, step[] = {1, 1};
  const int got = rux_get_grid_window("in", &grid_axes, lengths, lengths, first, step, cells);
  std::printf("grid=%d axes=%d %dx%d:", got, grid_axes, lengths[0], lengths[1]);
  for (int c : cells) std::printf(" %d", c);
  std::printf("\n");

  float traces[kSamples * kTraces] = {};
  const int read = sreed("in", traces, sizeof traces);
  std::printf("samples=%d:", read);
  for (float s : traces) std::printf(" %g", static_cast<double>(s));
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  initpar(argc, argv);
  char mode[16] = "";
  getch_cap("mode", "s", mode, sizeof mode);
  if (std::strcmp(mode, "write") == 0) write_chain_start();
  else if (std::strcmp(mode, "copy") == 0) copy_chain();
  else if (std::strcmp(mode, "read") == 0) read_chain_end();
  else ruxerr("mode=write, mode=copy or mode=read\n");
  return 0;
}
