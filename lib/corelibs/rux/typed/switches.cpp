// The echo switches of module rux and its small helpers.
#include <algorithm>
#include <array>
#include <cstring>

#include "params/lookup.h"
#include "rux.hpp"

namespace rux {
namespace {

constexpr size_t kSwitchField = 10;
constexpr size_t kAltfileField = 256;

// All three start as NUL bytes, which match neither "no putch" nor "YeS".
std::array<char, kSwitchField> putch_no{};
std::array<char, kSwitchField> alt_putch{};
std::array<char, kAltfileField> altfile{};

// Leaves no NUL in a filled field: "YeS" gets seven blanks after it in a field of 10, and text
// longer than N is cut.
template <size_t N>
void assign_padded(std::array<char, N> &field, std::string_view text) {
  const size_t n = std::min(N, text.size());
  std::memcpy(field.data(), text.data(), n);
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), ' ');
}

}  // namespace

void set_no_putch() { assign_padded(putch_no, "no putch"); }
void set_yes_putch() { assign_padded(putch_no, "yes it"); }

void set_alternate_putch(std::string_view tag) {
  assign_padded(alt_putch, "YeS");
  assign_padded(altfile, tag);
}

bool echoes_on() {
  std::array<char, kSwitchField> off{};
  assign_padded(off, "no putch");
  // The whole field is compared, padding included; the NUL bytes held before any setter runs
  // differ from it, so echoes start on.
  return putch_no != off;
}

std::string echo_tag() {
  if (!(alt_putch[0] == 'Y' && alt_putch[1] == 'e' && alt_putch[2] == 'S')) return "out";
  std::string tag(altfile.data(), altfile.size());
  // An all-blank field gives npos, and npos + 1 wraps to 0, so the erase leaves an empty tag.
  tag.erase(tag.find_last_not_of(' ') + 1);
  return tag;
}

void strip_blanks(text_ref string) {
  // Blanks go from everywhere, not just the end, while the length stays: "a b c" becomes "abc" and
  // two blanks.
  char *end = std::remove(string.data, string.data + string.size, ' ');
  std::fill(end, string.data + string.size, ' ');
}

bool exist_file(std::string_view name) { return params::getch_value(name).has_value(); }

}  // namespace rux

extern "C" {

void strip_blanks(char *string, size_t length) { rux::strip_blanks({string, length}); }

int exist_file(const char *name) { return rux::exist_file(name) ? 1 : 0; }

}  // extern "C"
