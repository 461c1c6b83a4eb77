// Typed parameter fetch of module rux: look a name up in one source, fall
// back on the caller's default or stop, and echo what the command-line
// families obtained into a history.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fastpar.h"
#include "rux.hpp"
#include "ruxlib.h"

namespace rux {
namespace {

// A text value is looked up into at least this many bytes, so that one a
// little longer than the caller's buffer is reported with its real length.
constexpr size_t kTextProbe = 4096;

// The result points into the caller's characters and lives no longer than they do; text of blanks
// only gives an empty view.
std::string_view without_trailing_blanks(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// Each value selects one lookup function in source::lookup.
enum class where { command_line, either, history, old, aux };

// Where a family looks, how it reports a miss and how it echoes.
struct family {
  where source;
  const char *missing;  // message prefix
  const char *echo_prefix;  // null: no echo
  bool names_file;  // message ends with " from file: " and the tag
  // Caps only the element-by-element path of fetch_array. The families holding 0 here are not used
  // for array fetches.
  size_t largest_index;  // of element names
};

// kParam and kPar share source, message and echo prefix; only the largest element index differs,
// 999 against 9999.
constexpr family kParam{where::command_line, "missing parameter value: ", "From par: ", false, 999};
constexpr family kPar{where::command_line, "missing parameter value: ", "From par: ", false, 9999};
constexpr family kEither{where::either, "missing either value: ", "From either: ", false, 0};
constexpr family kHistory{where::history, "missing history value: ", nullptr, false, 9999};
// Real elements of the history family carry at most two digits.
constexpr family kHistoryReal{where::history, "missing history value: ", nullptr, false, 99};
constexpr family kOld{where::old, "missing old value: ", nullptr, false, 0};
constexpr family kAux{where::aux, "missing history value: ", nullptr, true, 9999};
// Searches the same source as kAux, but a miss is reported without the file name.
constexpr family kAuxText{where::aux, "missing history value: ", nullptr, false, 0};

// One fetch: the family and, for the aux family, the tag searched.
struct source {
  // A reference, so the family has to outlive the source; the constants above do.
  const family &f;
  std::string tag;  // trailing blanks removed

  // Callers treat a result above 0 as found. The unit of capacity follows the value: 1 for a
  // single number, the element count for a list, bytes for text.
  int lookup(const std::string &names, const char *letter, void *dest, size_t capacity) const {
    switch (f.source) {
      case where::command_line: return getch_cap(names.c_str(), letter, dest, capacity);
      case where::either: return fetch_cap(names.c_str(), letter, dest, capacity);
      case where::history: return hetch_cap(names.c_str(), letter, dest, capacity);
      case where::old: return tetch_cap(names.c_str(), letter, dest, capacity);
      // Leaves the switch for the auxpar_cap call below, the one lookup that needs the tag.
      case where::aux: break;
    }
    return auxpar_cap(names.c_str(), letter, dest, tag.c_str(), capacity);
  }

  // Callers read *def right after testing it and rely on this call not coming back when there is
  // no default.
  [[noreturn]] void missing(std::string_view name) const {
    std::string message = std::string(f.missing) + std::string(name);
    // The tag is added before the final trim, so blanks at the end of the name are dropped only
    // when no file is named.
    if (f.names_file) message += " from file: " + tag;
    message.erase(message.find_last_not_of(' ') + 1);
    erexit(message.c_str());
  }
};

source from(const family &f) { return {f, {}}; }
source from_file(const family &f, std::string_view file) {
  return {f, std::string(without_trailing_blanks(file))};
}

// Into out, or into the alternate tag once one was set; nothing while
// echoes are off.
void echo(std::string_view echo_name, const char *letter, const void *value) {
  if (!echoes_on()) return;
  // The prefix is already part of echo_name, so trimming here removes only the padding after the
  // parameter's own name.
  const std::string name(without_trailing_blanks(echo_name));
  const std::string tag = echo_tag();
  if (tag == "out") putch(name.c_str(), letter, value);
  else auxputch(name.c_str(), letter, value, tag.c_str());
}

void echo_of(const source &s, std::string_view name, const char *letter, const void *value) {
  // Name "n1" in the kPar family is echoed as "From par: n1". History, old and aux families have
  // no prefix and write nothing.
  if (s.f.echo_prefix != nullptr) echo(s.f.echo_prefix + std::string(name), letter, value);
}

// A result of 0 or below (a trailing repeat count of 0 or less) stored
// nothing, so it counts as not found.
template <class T>
void fetch_number(const source &s, std::string_view name, const char *lookup_letter,
                  const char *echo_letter, T &value, const std::optional<T> &def) {
  // The name is copied into a std::string because the lookup functions take a terminated string,
  // which a string_view does not promise.
  if (s.lookup(std::string(name), lookup_letter, &value, 1) <= 0) {
    if (!def) s.missing(name);
    value = *def;
  }
  // Reached after a found value and after a default alike, so the echo records what the program
  // will really use.
  echo_of(s, name, echo_letter, &value);
}

void fetch_bool(const source &s, std::string_view name, const char *lookup_letter, bool &value,
                const std::optional<bool> &def) {
  // The lookup writes into an int, not straight into the bool, whose storage may be smaller.
  int flag = 0;
  if (s.lookup(std::string(name), lookup_letter, &flag, 1) > 0) {
    value = flag != 0;
  } else {
    if (!def) s.missing(name);
    value = *def;
  }
  // Rebuilt from value, so the echo is exactly 0 or 1 and also covers the default: a stored 5
  // becomes true and is echoed as 1.
  flag = value ? 1 : 0;
  echo_of(s, name, "l", &flag);
}

void fetch_text(const source &s, std::string_view name, text_ref value,
                const std::optional<std::string_view> &def) {
  // A buffer of 80 characters is probed with 4096 bytes, one of 5000 with 5001, so a full-length
  // text still has room for its terminator.
  std::vector<char> found(std::max(value.size + 1, kTextProbe), '\0');
  if (s.lookup(std::string(name), "s", found.data(), found.size()) > 0) {
    const size_t length = ::strnlen(found.data(), found.size());
    // Equal length is allowed: 8 characters fit a buffer of 8, and only longer text is refused
    // instead of being cut.
    if (length > value.size)
      ruxerr("text value of %s has %zu characters, its buffer holds %zu\n",
             std::string(name).c_str(), length, value.size);
    // A text that fills the buffer exactly has no NUL: the buffer's end
    // ends it, as for any blank-padded text.
    std::memcpy(value.data, found.data(), length);
    // The terminator is written only when a byte is left for it; with length equal to value.size
    // it would land past the buffer.
    if (length < value.size) value.data[length] = '\0';
  } else {
    if (!def) s.missing(name);
    // Defaults are treated differently from found text: they are cut silently to the buffer and
    // padded with blanks, not ended by a NUL.
    const size_t n = std::min(value.size, def->size());
    std::memcpy(value.data, def->data(), n);
    std::fill(value.data + n, value.data + value.size, ' ');
  }
  // Copes with both endings, a NUL or the end of the buffer. The default "abc" in a buffer of 8 is
  // stored with five blanks and echoed as "abc".
  const size_t end = ::strnlen(value.data, value.size);
  const std::string text(without_trailing_blanks(std::string_view(value.data, end)));
  echo_of(s, name, "s", text.c_str());
}

// Matches to_history_int_array and to_history_real_array. Families without an echo prefix pass
// null here, which is never called because the prefix is tested first.
template <class T>
using list_echo = void (*)(std::string_view, strided<const T>, std::optional<std::string_view>);

// A list value fills the array from its first element (whole-array echo,
// switches ignored); otherwise each element is fetched under its own name.
template <class T>
void fetch_array(const source &s, std::string_view name, const char *lookup_letter,
                 const char *element_letter, list_echo<T> echo_list, strided<T> value,
                 const std::optional<strided<const T>> &def) {
  const size_t n = value.size;
  std::vector<T> block;
  T spare{};
  T *dest = &spare;  // a lookup into no room still needs an address
  // Contiguous arrays are filled in place; other strides go through block, because the lookup
  // writes its values one after another.
  if (value.stride == 1 && n > 0) {
    dest = value.data;
  } else if (n > 0) {
    block.resize(n);
    // Preloaded with the current values, since all n elements are copied back later. If a list of
    // 3 is found for a strided array of 5, elements 4 and 5 keep what they held.
    for (size_t i = 0; i < n; ++i) block[i] = value[i];
    dest = block.data();
  }
  // This lookup comes first even for an empty array, so a list given under the plain name takes
  // precedence over element names.
  if (s.lookup(std::string(name), lookup_letter, dest, n) > 0) {
    if (!block.empty())
      for (size_t i = 0; i < n; ++i) value[i] = block[i];
    // Echoes all n elements, including those a short list did not reach. Without a tag the line
    // goes to out, not to the alternate echo tag.
    if (s.f.echo_prefix != nullptr)
      echo_list(s.f.echo_prefix + std::string(name), strided<const T>(value), std::nullopt);
    return;
  }
  // Tested only after the list lookup failed, so the limit does not restrict lists: 120 reals from
  // the history can arrive as one list, but not as 120 entries, as that family ends at 99.
  if (n > s.f.largest_index)
    ruxerr("%s: element names end at %zu, an array of %zu elements cannot be fetched by "
           "element\n",
           std::string(name).c_str(), s.f.largest_index, n);
  // Trimmed so that the index follows the name directly: "o  " gives "o1", "o2" and so on, counted
  // from 1.
  const std::string stem(without_trailing_blanks(name));
  for (size_t i = 0; i < n; ++i) {
    const std::string element = stem + std::to_string(i + 1);
    T &slot = value[i];
    if (s.lookup(element, lookup_letter, &slot, 1) <= 0) {
      // Reports the element's name, such as "o3", so the user sees which one is lacking.
      if (!def) s.missing(element);
      // The default array may be shorter than value as long as the elements beyond it are found.
      // With 2 defaults for 3 elements, only a missing third one ends up here.
      if (i >= def->size)
        ruxerr("%s: no default for element %s, the default array holds %zu\n",
               std::string(name).c_str(), element.c_str(), def->size);
      slot = (*def)[i];
    }
    // Each element gets its own entry and obeys the echo switch and the alternate tag, unlike the
    // whole-list echo.
    echo_of(s, element, element_letter, &slot);
  }
}

// Fetches one name from two sources into two variables, with flag deciding which variable gets
// which. The history value is mandatory; only the other one can fall back on a default.
template <class T>
void fetch_conj(bool flag, std::string_view name, const char *letter, T &value1,
                const std::optional<T> &def1, T &value2, const std::optional<T> &def2) {
  // With flag true, value1 comes from the history and value2 from the old lookup; with flag false
  // they are swapped.
  T &from_history = flag ? value1 : value2;
  T &from_old = flag ? value2 : value1;
  // The default follows the variable filled by the old lookup; the one given for the history
  // variable is not consulted.
  const std::optional<T> &def = flag ? def2 : def1;
  const std::string names(name);
  // A miss borrows the message of the history family, and the one below that of the old family, so
  // the text tells which source lacked the name.
  if (hetch_cap(names.c_str(), letter, &from_history, 1) <= 0) from(kHistory).missing(name);
  if (tetch_cap(names.c_str(), letter, &from_old, 1) <= 0) {
    if (!def) from(kOld).missing(name);
    from_old = *def;
  }
  // Plain name, always out: the alternate tag plays no part here.
  if (echoes_on()) putch(std::string(without_trailing_blanks(name)).c_str(), letter, &from_old);
}

}  // namespace

// ---- Command line -------------------------------------------------------------

void from_param_int(std::string_view name, int &value, std::optional<int> def) {
  fetch_number(from(kParam), name, "i", "i", value, def);
}
void from_param_real(std::string_view name, float &value, std::optional<float> def) {
  fetch_number(from(kParam), name, "r", "r", value, def);
}
void from_param_bool(std::string_view name, bool &value, std::optional<bool> def) {
  fetch_bool(from(kParam), name, "l", value, def);
}
void from_param_char(std::string_view name, text_ref value, std::optional<std::string_view> def) {
  fetch_text(from(kParam), name, value, def);
}
void from_param_int_array(std::string_view name, strided<int> value,
                          std::optional<strided<const int>> def) {
  // The element type is spelled out because the echo function and the optional default do not
  // match the template's parameter types closely enough for deduction.
  fetch_array<int>(from(kParam), name, "i", "i", to_history_int_array, value, def);
}
void from_param_real_array(std::string_view name, strided<float> value,
                           std::optional<strided<const float>> def) {
  fetch_array<float>(from(kParam), name, "r", "r", to_history_real_array, value, def);
}

void from_par_int(std::string_view name, int &value, std::optional<int> def) {
  fetch_number(from(kPar), name, "i", "i", value, def);
}
void from_par_real(std::string_view name, float &value, std::optional<float> def) {
  // Looked up with letter "r" but echoed with "f"; the param family uses "r" for both.
  fetch_number(from(kPar), name, "r", "f", value, def);
}
void from_par_bool(std::string_view name, bool &value, std::optional<bool> def) {
  fetch_bool(from(kPar), name, "l", value, def);
}
void from_par_char(std::string_view name, text_ref value, std::optional<std::string_view> def) {
  fetch_text(from(kPar), name, value, def);
}
void from_par_int_array(std::string_view name, strided<int> value,
                        std::optional<strided<const int>> def) {
  fetch_array<int>(from(kPar), name, "i", "i", to_history_int_array, value, def);
}
void from_par_real_array(std::string_view name, strided<float> value,
                         std::optional<strided<const float>> def) {
  // The letter "f" applies to entries echoed element by element; a whole list is formatted by
  // to_history_real_array.
  fetch_array<float>(from(kPar), name, "r", "f", to_history_real_array, value, def);
}

// ---- Command line, then the history of in ----------------------------------------

void from_either_int(std::string_view name, int &value, std::optional<int> def) {
  fetch_number(from(kEither), name, "i", "i", value, def);
}
void from_either_real(std::string_view name, float &value, std::optional<float> def) {
  fetch_number(from(kEither), name, "r", "r", value, def);
}
void from_either_bool(std::string_view name, bool &value, std::optional<bool> def) {
  fetch_bool(from(kEither), name, "l", value, def);
}
void from_either_char(std::string_view name, text_ref value, std::optional<std::string_view> def) {
  fetch_text(from(kEither), name, value, def);
}

// ---- History of in ---------------------------------------------------------------

void from_history_int(std::string_view name, int &value, std::optional<int> def) {
  fetch_number(from(kHistory), name, "i", "i", value, def);
}
void from_history_real(std::string_view name, float &value, std::optional<float> def) {
  fetch_number(from(kHistory), name, "r", "r", value, def);
}
void from_history_char(std::string_view name, text_ref value, std::optional<std::string_view> def) {
  fetch_text(from(kHistory), name, value, def);
}
void from_history_int_array(std::string_view name, strided<int> value,
                            std::optional<strided<const int>> def) {
  // A null echo function is valid only together with a family whose echo_prefix is null; giving
  // kHistory a prefix would make fetch_array call it.
  fetch_array<int>(from(kHistory), name, "i", "i", nullptr, value, def);
}
void from_history_real_array(std::string_view name, strided<float> value,
                             std::optional<strided<const float>> def) {
  // Uses the real-element family, so fetching by element stops at 99 elements, where the integer
  // form allows 9999.
  fetch_array<float>(from(kHistoryReal), name, "r", "r", nullptr, value, def);
}

// ---- Command line, then the second table of in -------------------------------------

void from_old_int(std::string_view name, int &value, std::optional<int> def) {
  fetch_number(from(kOld), name, "i", "i", value, def);
}
void from_old_real(std::string_view name, float &value, std::optional<float> def) {
  fetch_number(from(kOld), name, "r", "r", value, def);
}

// ---- History of another dataset ----------------------------------------------------

void from_aux_int(std::string_view file, std::string_view name, int &value,
                  std::optional<int> def) {
  // from_file copies the tag without its trailing blanks, and the temporary source holding it
  // lasts until the fetch returns.
  fetch_number(from_file(kAux, file), name, "i", "i", value, def);
}
void from_aux_real(std::string_view file, std::string_view name, float &value,
                   std::optional<float> def) {
  fetch_number(from_file(kAux, file), name, "r", "r", value, def);
}
void from_aux_bool(std::string_view file, std::string_view name, bool &value,
                   std::optional<bool> def) {
  fetch_bool(from_file(kAux, file), name, "1", value, def);
}
void from_aux_char(std::string_view file, std::string_view name, text_ref value,
                   std::optional<std::string_view> def) {
  // The missing-value message therefore gives only the parameter's name, while the numeric aux
  // members add the file.
  fetch_text(from_file(kAuxText, file), name, value, def);
}
void from_aux_int_array(std::string_view file, std::string_view name, strided<int> value,
                        std::optional<strided<const int>> def) {
  fetch_array<int>(from_file(kAux, file), name, "i", "i", nullptr, value, def);
}
void from_aux_real_array(std::string_view file, std::string_view name, strided<float> value,
                         std::optional<strided<const float>> def) {
  fetch_array<float>(from_file(kAux, file), name, "r", "r", nullptr, value, def);
}

// ---- History of in paired with the command line ------------------------------------

void from_conj_int(bool flag, std::string_view name, int &value1, std::optional<int> def1,
                   int &value2, std::optional<int> def2) {
  // The one letter serves both lookups and the echo, so value1 and value2 are read as the same
  // type.
  fetch_conj(flag, name, "i", value1, def1, value2, def2);
}
void from_conj_real(bool flag, std::string_view name, float &value1, std::optional<float> def1,
                    float &value2, std::optional<float> def2) {
  fetch_conj(flag, name, "r", value1, def1, value2, def2);
}

}  // namespace rux
