/* scale: a first program.  Reads the dataset on standard input, multiplies
 * every sample by factor= (default 2) and writes the result on standard
 * output, so it runs in a pipeline between two other programs:
 *
 *   txt2dataset n1=6 o1=0 d1=0.004 n2=4 o2=0 d2=1 | ./scale factor=3 | datasetinfo
 *
 * Build:  cc -o scale scale.c $(pkg-config --cflags --libs rux)
 * docs/first-program.md walks through it line by line. */
#include <stdlib.h>

#include "ruxlib.h"
#include "ruxstream.h"

int main(int argc, char **argv) {
  int n1, n2 = 1, esize = 4;
  float factor = 2;

  initpar(argc, argv);

  if (hetch("n1", "d", &n1) != 1) erexit("scale: the input dataset has no n1");
  hetch("n2", "d", &n2);
  hetch("esize", "d", &esize);
  if (esize != 4) erexit("scale: the samples must be 4-byte reals");
  getch("factor", "f", &factor);

  putch("factor", "f", &factor);

  float *trace = malloc((size_t)n1 * sizeof *trace);
  if (trace == NULL) erexit("scale: out of memory");
  for (int j = 0; j < n2; ++j) {
    if (sreed("in", trace, n1 * 4) != n1 * 4) erexit("scale: the data are short");
    for (int i = 0; i < n1; ++i) trace[i] *= factor;
    if (srite("out", trace, n1 * 4) != n1 * 4) erexit("scale: cannot write the data");
  }
  free(trace);

  hclose();
  return 0;
}
