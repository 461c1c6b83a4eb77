// read_dataset: the reading end of a pipeline in tests.  Reads the dataset
// `in` (history from standard input unless in= names one) the way a
// processing program would, and prints what it got:
//
//   history <hdrlen>
//   <the history text as kept, exactly hdrlen bytes>
//   handshake yes|no
//   n1=<n1> n2=<n2>
//   <each sample, %.9g, one per line>
//   end
//
// The samples are read with sreed in pieces of `piece=` bytes (default
// 1000, so that reads straddle the writer's coded chunks); after n1*n2
// samples one more read must find the end of the data.
#include <cstdio>
#include <vector>

#include "ruxlib.h"
#include "ruxstream.h"

int main(int argc, char **argv) {
  initpar(argc, argv);
  streaminf *in = tag_info("in", TAG_IN);
  if (in == nullptr || !in->valid) ruxerr("read_dataset: no input dataset\n");
  std::printf("history %d\n", in->hdrlen);
  std::fwrite(in->headerbuf, 1, static_cast<size_t>(in->hdrlen), stdout);
  // A record starts with sockfd 0; only a handshake puts a socket there.
  std::printf("\nhandshake %s\n", in->sockfd > 0 ? "yes" : "no");

  int n1 = 0, n2 = 0, piece = 1000;
  if (hetch("n1", "d", &n1) != 1 || hetch("n2", "d", &n2) != 1)
    ruxerr("read_dataset: the history has no n1 or n2\n");
  getch("piece", "d", &piece);
  if (n1 < 0 || n2 < 0 || piece <= 0 || piece % 4 != 0)
    ruxerr("read_dataset: n1=%d n2=%d piece=%d\n", n1, n2, piece);
  std::printf("n1=%d n2=%d\n", n1, n2);

  const size_t bytes = static_cast<size_t>(n1) * static_cast<size_t>(n2) * sizeof(float);
  std::vector<float> samples(bytes / sizeof(float));
  char *at = reinterpret_cast<char *>(samples.data());
  for (size_t done = 0; done < bytes;) {
    const int want =
        static_cast<int>(bytes - done < static_cast<size_t>(piece) ? bytes - done : piece);
    const int got = sreed("in", at + done, want);
    if (got != want) ruxerr("read_dataset: read %d of %d bytes at byte %zu\n", got, want, done);
    done += static_cast<size_t>(got);
  }
  for (float v : samples) std::printf("%.9g\n", static_cast<double>(v));

  float extra;
  const int more = sreed("in", &extra, sizeof extra);
  if (more != 0) ruxerr("read_dataset: %d bytes after the last sample\n", more);
  std::printf("end\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
