// A small survey and the programs a user chains to sort it by a header key.
//   mode=write  out: 11 traces of 8 samples recorded in a shuffled order,
//               keys cdp, offset and shot; a 4 (cdp) x 3 (offset) grid of
//               their record numbers, one cell empty (0).
//   mode=sort   in -> out: the traces reached through the grid, sorted by
//               the key given as key= (stable, so grid order within equal
//               values); headers and traces reordered alike; out's grid is
//               regular.
//   mode=check  in: every trace reached through the grid, one line each:
//               its cell, record, keys, and whether its samples are the ones
//               written for its cdp and offset.
// Each trace's samples are cdp * 1000 + offset + sample / 10.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rux3d.h"
#include "ruxlib.h"

namespace {

constexpr int kSamples = 8;
constexpr int kCdps = 4, kOffsets = 3;

void check(int code, const char *what) {
  if (code != 0) ruxerr("%s gave %d\n", what, code);
}

float sample(int cdp, float offset, int i) {
  return static_cast<float>(cdp * 1000) + offset + static_cast<float>(i) / 10;
}

struct header {
  int cdp;
  float offset;
  int shot;
};

void write_survey() {
  // Record r (from 1) of the acquisition order; cdp 12, offset 200 missing.
  const header recorded[] = {{11, 300, 1}, {13, 100, 1}, {10, 200, 1}, {12, 100, 2},
                             {10, 100, 2}, {13, 300, 2}, {11, 100, 3}, {10, 300, 3},
                             {13, 200, 3}, {11, 200, 4}, {12, 300, 4}};
  const int n_traces = sizeof recorded / sizeof recorded[0];
  int one = 1, two = 2, three = 3, n1 = kSamples;
  const float zero = 0, dt = 0.004f, step = 1;
  check(rux_put_data_axis_par("out", &one, &n1, &zero, &dt, "time"), "data axis 1");
  const float first_cdp = 10, first_offset = 100, offset_step = 100;
  int n2 = n_traces;
  check(rux_put_data_axis_par("out", &two, &n2, &step, &step, "trace"), "data axis 2");
  int n_keys = 3;
  check(rux_put_number_keys("out", &n_keys), "keys");
  check(rux_put_key("out", "cdp", "scalar_int", "xdr_int", &one), "cdp");
  check(rux_put_key("out", "offset", "scalar_float", "xdr_float", &two), "offset");
  check(rux_put_key("out", "shot", "scalar_int", "xdr_int", &three), "shot");
  int cdps = kCdps, offsets = kOffsets;
  check(rux_put_grid_axis_par("out", &two, &cdps, &first_cdp, &step, "cdp"), "grid axis 2");
  check(rux_put_grid_axis_par("out", &three, &offsets, &first_offset, &offset_step, "offset"),
        "grid axis 3");
  // Each key in its own format, record by record, as a recording system
  // writes them.
  std::vector<int> grid(kCdps * kOffsets, 0);
  for (int r = 1; r <= n_traces; ++r) {
    const header &h = recorded[r - 1];
    check(rux_put_val_by_name("out", &r, "cdp", &one, &h.cdp), "cdp value");
    check(rux_put_val_by_name("out", &r, "offset", &one, &h.offset), "offset value");
    check(rux_put_val_by_name("out", &r, "shot", &one, &h.shot), "shot value");
    grid[(h.cdp - 10) + kCdps * (static_cast<int>(h.offset) / 100 - 1)] = r;
  }
  const int dims = 3, n[] = {kCdps, kOffsets}, f[] = {0, 0}, j[] = {1, 1};
  check(rux_put_grid_window("out", &dims, n, n, f, j, grid.data()), "grid");
  rux_3d_close();
  for (const header &h : recorded) {
    float trace[kSamples];
    for (int i = 0; i < kSamples; ++i) trace[i] = sample(h.cdp, h.offset, i);
    if (srite("out", trace, sizeof trace) != static_cast<int>(sizeof trace))
      ruxerr("trace not written\n");
  }
}

// The whole grid of in: its cells' record numbers, first grid axis fastest.
std::vector<int> grid_of_in(std::vector<int> &lengths) {
  int axes = 0;
  check(rux_get_number_grid_axes("in", &axes), "grid axes");
  lengths.clear();
  size_t cells = 1;
  for (int i = 2; i <= axes; ++i) {
    int n = 0;
    float o = 0, d = 0;
    char label[RUX3D_TEXT_SIZE];
    check(rux_get_grid_axis_par("in", &i, &n, &o, &d, label), "grid axis");
    lengths.push_back(n);
    cells *= static_cast<size_t>(n);
  }
  std::vector<int> first(lengths.size(), 0), step(lengths.size(), 1), grid(cells, 0);
  check(rux_get_grid_window("in", &axes, lengths.data(), lengths.data(), first.data(), step.data(),
                            grid.data()),
        "grid window");
  return grid;
}

void sort_survey() {
  init_3d();
  char key[64] = "offset";
  getch_cap("key", "s", key, sizeof key);
  std::vector<int> lengths;
  std::vector<int> records;
  for (int r : grid_of_in(lengths))
    if (r > 0) records.push_back(r);
  // The key of every trace in the grid, read through its record number.
  int index = 0;
  char type[64];
  check(rux_get_key_index("in", key, &index), "key index");
  check(rux_get_key_type_n("in", &index, type, sizeof type), "key type");
  const bool is_int = std::strcmp(type, "scalar_int") == 0;
  std::vector<double> value(records.size());
  const int one = 1;
  for (size_t i = 0; i < records.size(); ++i) {
    char bytes[4];
    check(rux_get_val_by_index("in", &records[i], &index, &one, bytes), "key value");
    int as_int;
    float as_float;
    std::memcpy(&as_int, bytes, 4);
    std::memcpy(&as_float, bytes, 4);
    value[i] = is_int ? as_int : as_float;
  }
  std::vector<size_t> by_key(records.size());
  for (size_t i = 0; i < by_key.size(); ++i) by_key[i] = i;
  std::stable_sort(by_key.begin(), by_key.end(),
                   [&](size_t a, size_t b) { return value[a] < value[b]; });
  std::vector<int> order;
  for (size_t i : by_key) order.push_back(records[i]);
  const int n = static_cast<int>(order.size());

  // Descriptions: the data axes with the new trace count, the keys, and a
  // regular grid of one axis.
  int axis = 1, n1 = 0, two = 2;
  float o = 0, d = 0;
  char label[RUX3D_TEXT_SIZE];
  check(rux_get_data_axis_par("in", &axis, &n1, &o, &d, label), "data axis");
  check(rux_put_data_axis_par("out", &axis, &n1, &o, &d, label), "data axis");
  const float unit = 1;
  check(rux_put_data_axis_par("out", &two, &n, &unit, &unit, "trace"), "data axis 2");
  check(rux_copy_header_keys("in", "out"), "keys");
  check(rux_put_grid_axis_par("out", &two, &n, &unit, &unit, "trace"), "grid axis");
  check(rux_set_regular_grid("out"), "regular grid");

  // Headers follow their traces: read whole, written in the new order.
  int bytes = 0;
  check(rux_get_header_bytes("in", &bytes), "header bytes");
  std::vector<char> record(static_cast<size_t>(bytes));
  for (int r : order) {
    check(rux_get_val_headers("in", &r, &one, record.data()), "headers in");
    check(rux_put_val_headers("out", &r, &one, record.data()), "headers out");
  }
  rux_3d_close();
  check(rux_reorder_data_fast("in", "out", n, n1 * 4, order.data(), 1), "reorder");
}

void check_survey() {
  init_3d();
  std::vector<int> lengths;
  const std::vector<int> grid = grid_of_in(lengths);
  const int one = 1;
  int bytes = 0, n_keys = 0;
  check(rux_get_header_bytes("in", &bytes), "header bytes");
  check(rux_get_number_keys("in", &n_keys), "keys");
  std::printf("keys=%d bytes=%d cells=%zu\n", n_keys, bytes, grid.size());
  for (size_t c = 0; c < grid.size(); ++c) {
    int r = grid[c];
    if (r == 0) {
      std::printf("cell %zu: empty\n", c + 1);
      continue;
    }
    int cdp = 0, shot = 0;
    float offset = 0;
    check(rux_get_val_by_name("in", &r, "cdp", &one, &cdp), "cdp");
    check(rux_get_val_by_name("in", &r, "offset", &one, &offset), "offset");
    check(rux_get_val_by_name("in", &r, "shot", &one, &shot), "shot");
    float trace[kSamples];
    if (sseek_block("in", r - 1, sizeof trace, SEEK_SET) != r - 1 ||
        sreed("in", trace, sizeof trace) != static_cast<int>(sizeof trace))
      ruxerr("trace %d not read\n", r);
    bool same = true;
    for (int i = 0; i < kSamples; ++i) same = same && trace[i] == sample(cdp, offset, i);
    std::printf("cell %zu: record %d cdp %d offset %g shot %d samples %s\n", c + 1, r, cdp,
                static_cast<double>(offset), shot, same ? "match" : "differ");
  }
}

}  // namespace

int main(int argc, char **argv) {
  initpar(argc, argv);
  char mode[16] = "";
  getch_cap("mode", "s", mode, sizeof mode);
  if (std::strcmp(mode, "write") == 0) write_survey();
  else if (std::strcmp(mode, "sort") == 0) sort_survey();
  else if (std::strcmp(mode, "check") == 0) check_survey();
  else ruxerr("mode=write, mode=sort or mode=check\n");
  return 0;
}
