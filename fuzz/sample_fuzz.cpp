// The sample reader for every data format, the xdr_byte framing included:
// a history naming the data file d and its format, then reads of sizes
// from the input until one comes back short, then one read in another
// format.
//
// Input: the format's index, three read sizes, the format of the last read
// (an index past the formats: none), then the data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "harness.h"
#include "ruxlib.h"
#include "ruxstream.h"

namespace {

const char *const kFormats[] = {"xdr_float",   "xdr_int", "xdr_byte",  "native_float",
                                "native_byte", "vplot",   "tmc_float", "tmc_byte"};
constexpr std::size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];
constexpr std::size_t kHeader = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace rux::fuzz_support;
  if (size < kHeader) return 0;
  const char *format = kFormats[data[0] % kFormatCount];
  // Sizes up to 16 kB, from single bytes to several coding buffers.
  const int sizes[3] = {1 + data[1] * 64, 1 + data[2] % 16, 1 + data[3] * 17};
  const std::size_t other = data[4] % (kFormatCount + 1);
  write_file("d", std::string_view(reinterpret_cast<const char *>(data + kHeader), size - kHeader));
  write_file("h", std::string("in=d\ndata_format=") + format + "\n");
  set_command_line({"stdin=h"});
  run_input([&] {
    static char samples[16384 + 64];
    for (const int n : sizes)
      if (sreed("in", samples, n) < n) return;
    if (other < kFormatCount) sreed2("in", samples, sizes[2], kFormats[other]);
  });
  return 0;
}
