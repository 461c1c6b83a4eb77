// The scanner and the hashed tables: command-line words and two par= files
// (which may name each other or themselves), then lookups of a few names by
// every type letter.
//
// Input: the file p, NUL, the file q, NUL, then the words, NUL-separated.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fastpar.h"
#include "harness.h"
#include "ruxlib.h"

namespace {

constexpr std::size_t kMaxWords = 16;
const char *const kNames[] = {"a", "b", "par", "n1", "title", "a b n1", "From par: x"};
const char *const kTypes[] = {"s", "d", "i", "f", "r", "g", "m", "1", "l"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace rux::fuzz_support;
  std::vector<std::string> f = fields(data, size, kMaxWords + 2);
  while (f.size() < 2) f.emplace_back();
  write_file("p", f[0]);
  write_file("q", f[1]);
  set_command_line(std::vector<std::string>(f.begin() + 2, f.end()));
  run_input([] {
    for (const char *name : kNames) {
      for (const char *type : kTypes) {
        // Room for 16 values of any type, or a string of 127 characters.
        alignas(8) char value[128];
        getch_cap(name, type, value, type[0] == 's' ? sizeof value : 16);
      }
    }
    getch_add_string("a=\"added later\" b=2*3,4");
    int b[8];
    getch_cap("b", "d", b, 8);
  });
  return 0;
}
