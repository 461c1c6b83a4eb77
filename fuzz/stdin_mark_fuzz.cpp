// A reader's standard input carrying a handshake mark: the history arrives
// through a pipe, as from the previous program of a pipeline, and its end
// mark (PIPE host port token pid, byte 4) or a companion address it names
// (hff=, gff=) asks the reader to connect back.  No connection is made: the
// fuzz build's opensock2 reaches nothing but a fuzz target's own peer, which
// this target does not have, so what runs is the reader's judgement of the
// mark, of the token and of its own pipeline (through /proc, with this
// process holding the pipe's write end or not), then lookups, the 3-D
// companions and a first data read from the same pipe.
//
// Input: a mode byte, then the stream.  Mode bit 0: this process keeps the
// pipe's write end while the history is read (it stands for the writer
// upstream; a byte 4 is added so the reading ends); bit 1: trust_history=y
// (not with bit 2); bit 2: init_3d; bit 3: timeout=1 instead of the default.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fastpar.h"
#include "harness.h"
#include "rux3d.h"
#include "ruxlib.h"

namespace {

constexpr std::size_t kMaxStream = 1 << 20;
const char *const kNames[] = {"in", "data_format", "n1", "hff", "gff", "esize"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace rux::fuzz_support;
  if (size < 1 || size > kMaxStream) return 0;
  const unsigned mode = data[0];
  std::string stream(reinterpret_cast<const char *>(data + 1), size - 1);
  const bool writer_stays = (mode & 1) != 0;
  if (writer_stays && stream.find('\x04') == std::string::npos) stream += '\x04';
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return 0;
  // Room for the whole stream: it is written before anything reads.
  ::fcntl(p[1], F_SETPIPE_SZ, static_cast<int>(kMaxStream));
  for (std::size_t done = 0; done < stream.size();) {
    const ssize_t n = ::write(p[1], stream.data() + done, stream.size() - done);
    if (n <= 0) {
      ::close(p[0]);
      ::close(p[1]);
      return 0;
    }
    done += static_cast<std::size_t>(n);
  }
  std::vector<std::string> words = {"stdin=/dev/fd/" + std::to_string(p[0])};
  // Trusted companions would be connected to, thirty tries a second apart.
  if ((mode & 2) != 0 && (mode & 4) == 0) words.push_back("trust_history=y");
  if ((mode & 8) != 0) words.push_back("timeout=1");
  set_command_line(words);
  int write_end = p[1];
  if (!writer_stays) {
    ::close(write_end);
    write_end = -1;
  }
  run_input([&] {
    for (const char *name : kNames) {
      char value[256];
      hetch_cap(name, "s", value, sizeof value);
    }
    int n1 = 0;
    hetch_cap("n1", "d", &n1, 1);
    // The writer is done: what follows the mark comes to its end, for the
    // data and for a companion that names the same pipe.
    if (write_end >= 0) {
      ::close(write_end);
      write_end = -1;
    }
    if ((mode & 4) != 0) init_3d();
    char samples[4096];
    sreed("in", samples, sizeof samples);
  });
  if (write_end >= 0) ::close(write_end);
  ::close(p[0]);
  return 0;
}
