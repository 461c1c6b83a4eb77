// A target that leaks on purpose, for the sanitizer build only: its replay
// must fail both inputs, the one returning ("R") and the one ending
// through the fatal path ("F"), as any target's would if it leaked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ruxlib.h"

namespace {
// Dropped on purpose so that nothing holds the block.
void *volatile leaked;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  leaked = std::malloc(64);
  leaked = nullptr;
  if (size > 0 && data[0] == 'F') ruxerr("leak probe: fatal end after a leak\n");
  return 0;
}
