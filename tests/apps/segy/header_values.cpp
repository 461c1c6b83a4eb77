// What a reader of a converted dataset gets through the 3-D entry points:
// mode=keys prints each key's name and its value in every record (by
// name, rux_get_val_by_name), mode=grid the grid axes and the record
// number of every cell (rux_get_grid_window).
#include <cstdio>
#include <cstring>
#include <vector>

#include "rux3d.h"
#include "ruxlib.h"

namespace {

void keys() {
  int n = 0, axes = 1;
  if (rux_get_number_keys("in", &n) != 0) ruxerr("no keys\n");
  rux_get_number_header_axes("in", &axes);
  int records = 1;
  for (int i = 2; i <= axes; ++i) {
    int an = 1;
    float o, d;
    char label[RUX3D_TEXT_SIZE];
    rux_get_header_axis_par("in", &i, &an, &o, &d, label);
    records *= an;
  }
  std::vector<int> values(static_cast<size_t>(records));
  const int first = 1;
  for (int k = 1; k <= n; ++k) {
    char name[256];
    rux_get_key_name_n("in", &k, name, sizeof name);
    if (rux_get_val_by_name("in", &first, name, &records, values.data()) != 0)
      ruxerr("key %s unread\n", name);
    std::printf("%s", name);
    for (int v : values) std::printf(" %d", v);
    std::printf("\n");
  }
}

void grid() {
  int axes = 1;
  if (rux_get_number_grid_axes("in", &axes) != 0) ruxerr("no grid\n");
  std::vector<int> n(static_cast<size_t>(axes)), f(n.size()), j(n.size(), 1);
  size_t cells = 1;
  for (int i = 2; i <= axes; ++i) {
    float o, d;
    char label[RUX3D_TEXT_SIZE];
    rux_get_grid_axis_par("in", &i, &n[static_cast<size_t>(i - 2)], &o, &d, label);
    std::printf("grid%d %d %g %g %s\n", i, n[static_cast<size_t>(i - 2)], static_cast<double>(o),
                static_cast<double>(d), label);
    cells *= static_cast<size_t>(n[static_cast<size_t>(i - 2)]);
  }
  std::vector<int> numbers(cells);
  if (rux_get_grid_window("in", &axes, n.data(), n.data(), f.data(), j.data(), numbers.data()) != 0)
    ruxerr("grid unread\n");
  std::printf("cells");
  for (int v : numbers) std::printf(" %d", v);
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  initpar(argc, argv);
  init_3d();
  char mode[16] = "";
  getch_cap("mode", "s", mode, sizeof mode);
  if (std::strcmp(mode, "keys") == 0) keys();
  else if (std::strcmp(mode, "grid") == 0) grid();
  else ruxerr("mode=keys or mode=grid\n");
  return 0;
}
