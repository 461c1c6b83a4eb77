// Module rux: the typed access layer for C++ programs.  Text arguments are
// fixed-length blank-padded buffers (text_ref); optional arguments are
// std::optional, tested for presence, never for value.
#ifndef RUX_HPP
#define RUX_HPP

#include <cstddef>
#include <string>
#include <string_view>

#include "ruxlib.h"

namespace rux {

// A caller's fixed-length, blank-padded text buffer.
struct text_ref {
  char *data;
  size_t size;

  text_ref(char *d, size_t n) : data(d), size(n) {}
  template <size_t N>
  text_ref(char (&buffer)[N]) : data(buffer), size(N) {}  // NOLINT: implicit by design
  text_ref(std::string &s) : data(&s[0]), size(s.size()) {}  // NOLINT
};

// ---- Echo switches read by the typed fetches -------------------------------

// Echoes off until set_yes_putch.
void set_no_putch();
void set_yes_putch();
// Echoes go to the history of tag (cut to 256 characters) from now on.
void set_alternate_putch(std::string_view tag);
// True unless set_no_putch is in force.
bool echoes_on();
// The tag echoes go to: the alternate tag (trailing blanks removed) once
// set_alternate_putch was called, else "out".
std::string echo_tag();

// ---- Helpers ---------------------------------------------------------------

// Removes every blank, keeping the length: the freed tail becomes blanks.
void strip_blanks(text_ref string);
// True when the command line defines name (a parameter, not a file).
bool exist_file(std::string_view name);

}  // namespace rux

#endif
