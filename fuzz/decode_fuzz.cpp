// Value decoding: one stored value converted by a type letter into a
// destination of a given room (lists, repeat counts, booleans, 64-bit
// integers, overflowing numbers, values too many for the room).
//
// Input: the type letter's index, the room, then the value text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fastpar.h"
#include "harness.h"
#include "ruxlib.h"

namespace {

// Every letter the decoder knows, and one it does not.
constexpr char kLetters[] = "sdifrgm1lx";
constexpr std::size_t kTableSize = 31;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const char type[2] = {kLetters[data[0] % (sizeof kLetters - 1)], '\0'};
  const std::size_t room = data[1] % 64;
  std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
  rux::fuzz_support::set_command_line({});
  rux::fuzz_support::run_input([&] {
    hash_item **q = new_queue(static_cast<int>(kTableSize));
    char name[] = "v";
    getpar_hash_store(q, kTableSize, name, text.data(), 1, static_cast<int>(text.size()));
    // Exactly the room asked for, so that a write past it is caught.
    const std::size_t bytes = type[0] == 's' ? room : room * 8;
    std::vector<char> value(bytes);
    MIXED destination;
    destination.v = value.data();
    getpar_decode_cap(q, kTableSize, "w v", type, destination, room);
  });
  return 0;
}
