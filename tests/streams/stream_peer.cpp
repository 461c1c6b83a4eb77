// stream_peer: one end of a data stream between hosts, in tests.
//
//   stream_peer write mib=M [stdout=...]   a dataset of M MiB (traces of
//       1024 floats whose samples count up) on out
//   stream_peer read [pause=S] [stdin=...]  reads in: the history, then
//       after S seconds the data, and prints "read <bytes> bytes <ok|bad>"
//
// Any other parameter (timeout=, peer_timeout=, listen_address=) goes to the
// library as usual.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ruxlib.h"
#include "ruxstream.h"

namespace {

constexpr int kSamples = 1024;

int write_side() {
  int mib = 1;
  getch("mib", "d", &mib);
  const int traces = mib * 256;
  putch("n1", "d", &kSamples);
  putch("n2", "d", &traces);
  std::vector<float> trace(kSamples);
  for (int t = 0; t < traces; ++t) {
    for (int i = 0; i < kSamples; ++i) trace[i] = static_cast<float>((t * kSamples + i) % 65536);
    srite("out", trace.data(), static_cast<int>(sizeof(float) * kSamples));
  }
  return 0;
}

int read_side() {
  int pause = 0, n1 = 0, n2 = 0;
  getch("pause", "d", &pause);
  if (hetch("n1", "d", &n1) != 1 || hetch("n2", "d", &n2) != 1 || n1 != kSamples)
    ruxerr("stream_peer: no n1=%d and n2 in the history\n", kSamples);
  if (pause > 0) ::sleep(static_cast<unsigned>(pause));
  std::vector<float> trace(kSamples);
  long long bytes = 0;
  bool ok = true;
  for (int t = 0; t < n2; ++t) {
    const int got = sreed("in", trace.data(), static_cast<int>(sizeof(float) * kSamples));
    if (got <= 0) break;
    bytes += got;
    for (int i = 0; i < kSamples; ++i)
      ok = ok && trace[i] == static_cast<float>((t * kSamples + i) % 65536);
  }
  std::printf("read %lld bytes %s\n", bytes, ok ? "ok" : "bad");
  return bytes == 4LL * kSamples * n2 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  initpar(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "write") == 0) return write_side();
  if (argc > 1 && std::strcmp(argv[1], "read") == 0) return read_side();
  ruxerr("usage: stream_peer write|read [mib=M] [pause=S]\n");
}
