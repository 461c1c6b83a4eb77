/* write_probe: a dataset written the way a plain C program writes one.  The
 * history of out goes to standard output; n1= samples, each equal to value=,
 * go to its data. */
#include <stdio.h>

#include "ruxlib.h"
#include "ruxstream.h"

int main(int argc, char **argv) {
  int n1 = 4;
  float value = 0;
  float samples[64];
  int i;
  initpar(argc, argv);
  getch("n1", "d", &n1);
  getch("value", "f", &value);
  if (n1 < 0 || n1 > 64) ruxerr("write_probe: n1=%d lies outside 0 to 64\n", n1);
  putch("n1", "d", &n1);
  for (i = 0; i < n1; ++i) samples[i] = value;
  srite("out", samples, n1 * (int)sizeof(float));
  hclose();
  return 0;
}
