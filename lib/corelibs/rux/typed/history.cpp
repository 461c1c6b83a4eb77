// Typed history writes of module rux: scalar entries and whole-array lines.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fastpar.h"
#include "rux.hpp"
#include "ruxlib.h"

namespace rux {
namespace {

// Tags of array lines are held in fields of these widths, so longer ones are
// cut; a real-array line must fit its buffer before its blanks go.
constexpr size_t kRealTagField = 1024;
constexpr size_t kIntTagField = 128;
constexpr size_t kRealLineSize = 1024;
// Integer arrays longer than this become one entry per element.
constexpr size_t kIntListMax = 20;
// Characters of one real field and its comma.
constexpr size_t kRealFieldWidth = 15;

std::string trimmed(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string array_tag(const std::optional<std::string_view> &tag, size_t field) {
  if (!tag) return "out";
  return trimmed(tag->substr(0, std::min(field, tag->size())));
}

// One value as 0.dddddd E+xx with six significant digits, no padding.
std::string exponent_field(float value) {
  const double v = value;
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  std::string digits = "000000";
  int exponent = 0;
  if (v != 0) {
    // d.dddddE+xx holds the six digits already rounded; the decimal point
    // moves one place left.
    char scientific[32];
    std::snprintf(scientific, sizeof scientific, "%.5E", std::fabs(v));
    digits = std::string(1, scientific[0]) + std::string(scientific + 2, 5);
    exponent = std::atoi(scientific + 8) + 1;
  }
  char field[32];
  std::snprintf(field, sizeof field, "%s0.%sE%c%02d", std::signbit(v) ? "-" : "", digits.c_str(),
                exponent < 0 ? '-' : '+', std::abs(exponent));
  return field;
}

// As a line of its own: the line, then an empty line.
void put_line(const std::string &tag, const std::string &line) {
  auxputhead(tag.c_str(), "%s\n", trimmed(line).c_str());
}

// With a file: that history, always.  Without: out, unless echoes are off.
void put_entry(std::string_view name, const char *letter, const void *value,
               const std::optional<std::string_view> &file) {
  const std::string n = trimmed(name);
  if (file) auxputch(n.c_str(), letter, value, trimmed(*file).c_str());
  else if (echoes_on()) putch(n.c_str(), letter, value);
}

}  // namespace

void to_history_int(std::string_view name, int value, std::optional<std::string_view> file) {
  put_entry(name, "i", &value, file);
}

void to_history_real(std::string_view name, float value, std::optional<std::string_view> file) {
  put_entry(name, "r", &value, file);
}

void to_history_bool(std::string_view name, bool value, std::optional<std::string_view> file) {
  const int flag = value ? 1 : 0;
  put_entry(name, "l", &flag, file);
}

void to_history_char(std::string_view name, std::string_view value,
                     std::optional<std::string_view> file) {
  const std::string text = trimmed(value.substr(0, std::min(value.find('\0'), value.size())));
  put_entry(name, "s", text.c_str(), file);
}

void to_history_real_array(std::string_view name, strided<const float> value,
                           std::optional<std::string_view> tag) {
  const std::string where = array_tag(tag, kRealTagField);
  const size_t n = value.size;
  // Measured as formatted, before any blank is removed.
  const size_t need = name.size() + 1 + (n > 0 ? kRealFieldWidth * n - 1 : 0);
  if (need > kRealLineSize)
    ruxerr("to_history_real_array: the line for %s with %zu values needs %zu characters, at "
           "most %zu fit\n",
           trimmed(name).c_str(), n, need, kRealLineSize);
  std::string line(name);
  line += '=';
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) line += ',';
    line += exponent_field(value[i]);
  }
  line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
  put_line(where, line);
}

void to_history_int_array(std::string_view name, strided<const int> value,
                          std::optional<std::string_view> tag) {
  const std::string where = array_tag(tag, kIntTagField);
  const size_t n = value.size;
  if (n > kIntListMax) {
    const std::string stem = trimmed(name);
    for (size_t i = 0; i < n; ++i) {
      const int element = value[i];
      auxputch((stem + std::to_string(i + 1)).c_str(), "i", &element, where.c_str());
    }
    return;
  }
  // A value wider than its nine characters is written whole rather than
  // as a field that is no number.
  std::string list;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) list += ',';
    list += std::to_string(value[i]);
  }
  put_line(where, std::string(8, ' ') + std::string(name) + "=" + list);
}

}  // namespace rux
