// The input history reader: the bytes of a history, up to and past its end
// mark (form feeds, byte 4, handshake marks, long lines, NULs), then
// lookups in it, then a first data read.  The history is both the standard
// input's (stdin=h) and an auxiliary input's (aux=h), so data following the
// history are read as "stdin" and as "follow_hdr".
//
// Input: the history file h.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fastpar.h"
#include "harness.h"
#include "ruxlib.h"

namespace {

const char *const kNames[] = {"in", "data_format", "n1", "esize", "title", "n1 n2"};
const char *const kTypes[] = {"s", "d", "f", "g", "m", "1"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace rux::fuzz_support;
  write_file("h", std::string_view(reinterpret_cast<const char *>(data), size));
  set_command_line({"stdin=h", "aux=h"});
  run_input([] {
    for (const char *name : kNames) {
      for (const char *type : kTypes) {
        alignas(8) char value[128];
        hetch_cap(name, type, value, type[0] == 's' ? sizeof value : 16);
      }
    }
    char samples[5000];
    sreed("in", samples, 100);
    sreed("in", samples, sizeof samples);
  });
  run_input([] {
    int n1 = 0;
    auxpar_cap("n1", "d", &n1, "aux", 1);
    char samples[100];
    sreed("aux", samples, sizeof samples);
  });
  return 0;
}
