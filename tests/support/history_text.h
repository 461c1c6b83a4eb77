// Histories as tests compare them: the title line's user, host and time
// masked, control characters spelled out.
#ifndef RUX_TESTS_SUPPORT_HISTORY_TEXT_H
#define RUX_TESTS_SUPPORT_HISTORY_TEXT_H

#include <cctype>
#include <string>
#include <string_view>

namespace rux::test {

// The title of program as it stands after masking.
inline std::string title_of(const std::string &program) {
  return "\n\n" + program + ":   USER@HOST   TIME\n";
}

// ctime's 24 characters: A upper case, a lower case, d digit, _ blank or digit.
inline bool ctime_form(std::string_view text) {
  static const std::string_view form = "Aaa Aaa _d dd:dd:dd dddd";
  if (text.size() != form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool ok = form[i] == 'A'   ? std::isupper(c) != 0
                    : form[i] == 'a' ? std::islower(c) != 0
                    : form[i] == 'd' ? std::isdigit(c) != 0
                    : form[i] == '_' ? (c == ' ' || std::isdigit(c) != 0)
                                     : c == static_cast<unsigned char>(form[i]);
    if (!ok) return false;
  }
  return true;
}

// Every title line of program in history with its user, host and time
// masked; a line without the exact form stays as it is and fails the
// comparison.
inline std::string masked(const std::string &history, const std::string &program = "prog") {
  const std::string start = "\n\n" + program + ":   ";
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = history.find(start, pos)) != std::string::npos;) {
    const size_t from = at + start.size();
    const size_t end = history.find('\n', from);
    const std::string_view line =
        std::string_view(history).substr(from, end == std::string::npos ? 0 : end - from);
    const size_t sign = line.find('@');
    const size_t gap = line.find("   ");
    const bool title = end != std::string::npos && sign != std::string::npos && sign > 0 &&
                       gap != std::string::npos && gap > sign + 1 &&
                       line.substr(0, gap).find(' ') == std::string::npos &&
                       ctime_form(line.substr(gap + 3));
    out += history.substr(pos, at - pos);
    if (title) {
      out += title_of(program);
      pos = end + 1;
    } else {
      out += start;
      pos = from;
    }
  }
  return out + history.substr(pos);
}

}  // namespace rux::test

#endif
