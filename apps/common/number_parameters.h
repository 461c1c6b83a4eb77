// The programs' own numeric parameters, checked as text before they are
// decoded.  The library decodes as strtol and strtod do, so "abc" is 0,
// "4ms" is 4 and "0x6" (x being its repeat mark) is no value at all; that
// stays so for every caller of the library, but a typo on a program's
// command line should stop the program, not become a number.
#ifndef RUX_APPS_NUMBER_PARAMETERS_H
#define RUX_APPS_NUMBER_PARAMETERS_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fastpar.h"
#include "ruxlib.h"

namespace rux::apps {

enum class number_kind { integer, real };

// Whether the whole text is one number of the kind, as the library reads
// an element (leading blanks allowed; an integer must fit in 32 bits).
inline bool one_number(const std::string &text, number_kind kind) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  const char *begin = text.c_str() + start;
  char *end = nullptr;
  errno = 0;
  if (kind == number_kind::integer) {
    const long long v = std::strtoll(begin, &end, 10);
    return end != begin && *end == '\0' && errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
  }
  std::strtod(begin, &end);
  return end != begin && *end == '\0';
}

// Whether the text is wholly a number of the kind.  Lists (a comma) are
// left to the fetch, which refuses more values than it has room for; a
// repeat (3*0.5, 2x1) needs a whole positive count and a number, so "0x6",
// no value at all to the library, is refused here.
inline bool wholly_a_number(const std::string &text, number_kind kind) {
  if (text.find(',') != std::string::npos) return true;
  const size_t mark = text.find_first_of("*x");
  if (mark == std::string::npos) return one_number(text, kind);
  const std::string count = text.substr(0, mark);
  return one_number(count, number_kind::integer) && std::atoi(count.c_str()) > 0 &&
         one_number(text.substr(mark + 1), kind);
}

// Whether the text of a parameter file defines name, as a scanned text does
// (at a line's start or after a blank).
inline bool file_defines(const std::string &file, const std::string &name) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = text.find(name + "="); at != std::string::npos;
       at = text.find(name + "=", at + 1))
    if (at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ' || text[at - 1] == '\t') return true;
  return false;
}

// Where the command line's value of name came from: the last argument
// that defines it, or a par= file after it that does (the last definition
// wins).
inline std::string command_line_source(const std::string &name) {
  for (int k = ruxxargc - 1; k >= 1 && ruxxargv != nullptr; --k) {
    const std::string arg = ruxxargv[k] != nullptr ? ruxxargv[k] : "";
    if (arg.rfind(name + "=", 0) == 0) return "on the command line";
    if (arg.rfind("par=", 0) == 0 && file_defines(arg.substr(4), name))
      return "in the parameter file " + arg.substr(4);
  }
  return "on the command line";
}

[[noreturn]] inline void not_a_number(const char *name, const std::string &text,
                                      const std::string &source, number_kind kind) {
  ruxerr("parameter %s=%s %s is not %s\n", name, text.c_str(), source.c_str(),
         kind == number_kind::integer ? "a whole number" : "a number");
}

// Ends the program when the command line (or a par= file) gives name a
// text that is not wholly a number of the kind; an absent or empty value
// is left to the fetch that follows.
inline void require_number_parameter(const char *name, number_kind kind) {
  char text[8192] = "";
  if (getch_cap(name, "s", text, sizeof text) != 1 || text[0] == '\0') return;
  if (!wholly_a_number(text, kind)) not_a_number(name, text, command_line_source(name), kind);
}

// The same for an entry of the history of in, named in the message.
inline void require_number_entry(const char *name, number_kind kind, const char *history) {
  char text[8192] = "";
  if (hetch_cap(name, "s", text, sizeof text) != 1 || text[0] == '\0') return;
  if (!wholly_a_number(text, kind))
    not_a_number(name, text,
                 std::string("in the history ") + (history != nullptr ? history : "stdin"), kind);
}

}  // namespace rux::apps

#endif
