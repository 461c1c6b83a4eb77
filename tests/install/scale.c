/* A C client built against the installed library with pkg-config: doubles
 * every sample of the dataset on standard input into standard output. */
#include "ruxlib.h"
#include "ruxstream.h"

int main(void) {
  int n1, n2, two = 2;
  float v;
  initpar_();
  if (fetch("n1", "d", &n1) != 1 || fetch("n2", "d", &n2) != 1) erexit("scale: no n1 or n2");
  putch("scaled_by", "d", &two);
  for (long k = 0; k < (long)n1 * n2; ++k) {
    if (sreed("in", &v, 4) != 4) erexit("scale: short data");
    v *= 2;
    srite("out", &v, 4);
  }
  return hclose();
}
