// Both ends of a 3-D dataset, for the end-to-end tests.  mode=write writes
// out: 3 traces of 4 samples, 3 keys, a header axis and two grid axes, the
// header records and the grid (with grid=no, out is marked as having no
// grid instead); mode=read takes it as in after init_3d and prints every
// description and value it recovers, one "key=value" a line.
#include <cstdio>
#include <cstring>
#include <string>

#include "rux3d.h"
#include "ruxlib.h"

namespace {

// Turns fixed tables into rux3d calls at one end of a connection and prints what the library
// answers at the other. main picks the end by mode. write_dataset walks the tables to describe
// out, fills the companions, closes the 3-D part and then sends the samples. read_dataset never
// looks at the tables, so its lines show only what travelled with the dataset, and a test can
// compare them with fixed text.
struct axis {
  int n;
  float o, d;
  const char *label;
};

struct key {
  const char *name, *type, *fmt;
};

constexpr axis kData[] = {{4, 0, 0.004f, "time"}, {3, 10, 25, "trace"}};
constexpr key kKeys[] = {{"sx", "scalar_float", "xdr_float"},
                         {"offset", "scalar_float", "xdr_float"},
                         {"cdp", "scalar_int", "xdr_int"}};
constexpr axis kHeaderAxis = {3, 0, 1, "trace_in_file"};
constexpr axis kGrid[] = {{3, 100, 10, "cdp"}, {2, 0, 1, "line"}};

void check(int code, const char *what) {
  if (code != 0) ruxerr("%s gave %d\n", what, code);
}

// Returns a std::string because name dies with the call; the temporary lasts until the srite that
// uses its c_str() has returned.
std::string companion(int (*get)(const char *, char *)) {
  char name[RUX3D_TEXT_SIZE];
  check(get("out", name), "companion");
  return name;
}

void write_dataset(bool with_grid) {
  int esize = 4;
  putch("esize", "d", &esize);
  for (int i = 1; i <= 2; ++i) {
    // Axis numbers start at 1 and the table at 0, so axis 1 takes kData[0].
    const axis &a = kData[i - 1];
    check(rux_put_data_axis_par("out", &i, &a.n, &a.o, &a.d, a.label), "data axis");
  }
  int n_keys = 3;
  // The count has to come first: rux_put_key ends the process when the number of keys is not yet
  // known.
  check(rux_put_number_keys("out", &n_keys), "number of keys");
  for (int i = 1; i <= n_keys; ++i)
    check(rux_put_key("out", kKeys[i - 1].name, kKeys[i - 1].type, kKeys[i - 1].fmt, &i), "key");
  // Header axis 1 is the keys themselves, counted above, so the records lie along axis 2.
  int two = 2;
  check(rux_put_header_axis_par("out", &two, &kHeaderAxis.n, &kHeaderAxis.o, &kHeaderAxis.d,
                                kHeaderAxis.label),
        "header axis");
  // Grid axes are numbered from 2 as well: axis 2 takes kGrid[0] and axis 3 kGrid[1]. Without a
  // grid the loop body never runs.
  for (int i = 2; with_grid && i <= 3; ++i) {
    const axis &a = kGrid[i - 2];
    check(rux_put_grid_axis_par("out", &i, &a.n, &a.o, &a.d, a.label), "grid axis");
  }
  if (!with_grid) check(rux_set_no_grid("out"), "no grid");
  // Header records (3 keys each) and the grid's record numbers.
  const float headers[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const int grid[6] = {3, 1, 2, 0, 0, 0};
  // 9 floats of 4 bytes make 36 and 6 ints make 24; anything else counts as a failed write.
  if (srite(companion(fget_header_format_tag).c_str(), headers, sizeof headers) != 36 ||
      (with_grid && srite(companion(fget_grid_format_tag).c_str(), grid, sizeof grid) != 24))
    ruxerr("companion values not written\n");
  // Must follow the companion writes and precede the data: with a piped out, this call hands the
  // companions to the reader, and the samples come after the history's end mark.
  rux_3d_close();
  float data[12];
  for (int i = 0; i < 12; ++i) data[i] = 0.5f * static_cast<float>(i);
  if (srite("out", data, sizeof data) != 48) ruxerr("data not written\n");
}

// The three axis getters share one signature, so one function prints every set; set serves as both
// the line's prefix and the name in an error.
void print_axis(const char *set, int i,
                int (*get)(const char *, const int *, int *, float *, float *, char *)) {
  int n = 0;
  float o = 0, d = 0;
  char label[RUX3D_TEXT_SIZE];
  check(get("in", &i, &n, &o, &d, label), set);
  std::printf("%s%d=%d %g %g %s\n", set, i, n, static_cast<double>(o), static_cast<double>(d),
              label);
}

void read_dataset() {
  init_3d();
  int n = 0, bytes = 0;
  check(rux_get_number_keys("in", &n), "number of keys");
  check(rux_get_header_bytes("in", &bytes), "header bytes");
  std::printf("keys=%d bytes=%d\n", n, bytes);
  for (int i = 1; i <= n; ++i) {
    char name[64], type[64], fmt[64];
    int first = 0, index = 0;
    check(rux_get_key_name_n("in", &i, name, sizeof name), "key name");
    check(rux_get_key_type_n("in", &i, type, sizeof type), "key type");
    check(rux_get_key_fmt_n("in", &i, fmt, sizeof fmt), "key fmt");
    check(rux_get_key_first_byte("in", &i, &first), "first byte");
    // Looks up the name just read, so the printed index should equal i.
    check(rux_get_key_index("in", name, &index), "key index");
    std::printf("key%d=%s %s %s at %d, index %d\n", i, name, type, fmt, first, index);
  }
  char hff[RUX3D_TEXT_SIZE], gff[RUX3D_TEXT_SIZE];
  // A dataset marked as having no grid answers 2 for it.
  const bool has_grid = fget_grid_format_tag("in", gff) == 0;
  // grid_axes stays 0 without a grid, which also keeps the grid loop below from running.
  int data_axes = 0, header_axes = 0, grid_axes = 0;
  check(rux_get_number_data_axes("in", &data_axes), "data axes");
  check(rux_get_number_header_axes("in", &header_axes), "header axes");
  if (has_grid) check(rux_get_number_grid_axes("in", &grid_axes), "grid axes");
  std::printf("axes=%d %d %d\n", data_axes, header_axes, grid_axes);
  for (int i = 1; i <= data_axes; ++i) print_axis("data", i, rux_get_data_axis_par);
  for (int i = 2; i <= header_axes; ++i) print_axis("header", i, rux_get_header_axis_par);
  for (int i = 2; i <= grid_axes; ++i) print_axis("grid", i, rux_get_grid_axis_par);

  check(fget_header_format_tag("in", hff), "hff");
  // Zeroed so that values not read print as 0: without a grid the line is "grid=0:" and six zeros.
  float headers[9] = {};
  int grid[6] = {};
  float data[12] = {};
  const int got_headers = sreed(hff, headers, sizeof headers);
  const int got_grid = has_grid ? sreed(gff, grid, sizeof grid) : 0;
  const int got_data = sreed("in", data, sizeof data);
  std::printf("headers=%d:", got_headers);
  for (float v : headers) std::printf(" %g", static_cast<double>(v));
  std::printf("\ngrid=%d:", got_grid);
  for (int v : grid) std::printf(" %d", v);
  std::printf("\ndata=%d:", got_data);
  for (float v : data) std::printf(" %g", static_cast<double>(v));
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  initpar(argc, argv);
  char mode[16] = "";
  getch_cap("mode", "s", mode, sizeof mode);
  // The default stands when grid is not given; only the exact word "no" drops the grid.
  char grid[8] = "yes";
  getch_cap("grid", "s", grid, sizeof grid);
  if (std::strcmp(mode, "write") == 0) write_dataset(std::strcmp(grid, "no") != 0);
  else if (std::strcmp(mode, "read") == 0) read_dataset();
  else ruxerr("mode=write or mode=read\n");
  return 0;
}
