// A C++ client built with find_package(rux): reads the dataset on standard
// input whole and prints each trace's sum.
#include <cstdio>
#include <vector>

#include "rux.hpp"

int main() {
  rux::rux_init();
  rux::set_no_putch();  // the history of in is only read: nothing to echo into out
  int n1 = 0, n2 = 0;
  rux::from_history_int("n1", n1);
  rux::from_history_int("n2", n2);
  std::vector<float> a(static_cast<size_t>(n1) * n2);
  rux::rux_read_2d(rux::strided_nd<float, 2>(a.data(), {n1, n2}));
  for (int j = 0; j < n2; ++j) {
    double sum = 0;
    for (int i = 0; i < n1; ++i) sum += a[static_cast<size_t>(j) * n1 + i];
    std::printf("trace %d sum %g\n", j + 1, sum);
  }
  return 0;
}
