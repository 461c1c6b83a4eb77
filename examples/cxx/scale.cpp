// scale: the first program in C++.  Reads the dataset on standard input
// whole, multiplies every sample by factor= (default 2) and writes it on
// standard output:
//
//   txt2dataset n1=6 o1=0 d1=0.004 n2=4 o2=0 d2=1 | build/scale factor=3 | datasetinfo
//
// Build:  cmake -S . -B build && cmake --build build   (CMakeLists.txt here)
#include <vector>

#include "rux.hpp"

int main() {
  rux::rux_init();
  float factor = 2;
  rux::from_param_real("factor", factor, 2.0f);  // echoed into the history of out
  int n1 = 0, n2 = 1;
  rux::from_history_int("n1", n1);
  rux::from_history_int("n2", n2, 1);
  std::vector<float> samples(static_cast<size_t>(n1) * n2);
  rux::rux_read_2d(rux::strided_nd<float, 2>(samples.data(), {n1, n2}));
  for (float &v : samples) v *= factor;
  rux::rux_write_2d(rux::strided_nd<const float, 2>(samples.data(), {n1, n2}));
  rux::rux_close();
  return 0;
}
