// Picking the winning entry of a name list and converting its value text
// into the caller's variable or array.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fastpar.h"
#include "params/lookup.h"
#include "ruxlib.h"
#include "services/boundary.h"

namespace {

// Of the names in the list, the one stored last; null when none is stored.
const hash_item *winner(hash_item **q, int qlen, std::string_view names) {
  if (q == nullptr || qlen <= 0) return nullptr;
  const hash_item *best = nullptr;
  size_t pos = 0;
  while (pos < names.size()) {
    if (names[pos] == ' ') {
      ++pos;
      continue;
    }
    const size_t end = std::min(names.find(' ', pos), names.size());
    const std::string_view word = names.substr(pos, end - pos);
    const hash_item *item = getpar_hash_lookup(q, qlen, word.data(), static_cast<int>(word.size()));
    if (item != nullptr && (best == nullptr || item->timestamp > best->timestamp)) best = item;
    pos = end;
  }
  return best;
}

bool known_letter(char letter) {
  return letter != '\0' && std::strchr("sdifrgm1l", letter) != nullptr;
}

// Element texts are not terminated at their comma; the C converters get a
// terminated copy so they never read past the element.
class element_text {
 public:
  const char *terminated(std::string_view text) {
    buffer_.assign(text.data(), text.size());
    return buffer_.c_str();
  }

 private:
  std::string buffer_;
};

struct element {
  long long count;  // slots it asks for: 1, or a repeat count (may be <= 0)
  std::string_view value;
};

// Calls visit for each comma-separated element; `N*v` and `Nxv` repeat v.
template <class Visit>
void for_each_element(std::string_view list, element_text &scratch, Visit &&visit) {
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t comma = std::min(list.find(',', pos), list.size());
    const std::string_view item = list.substr(pos, comma - pos);
    const size_t marker = item.find_first_of("*x");
    if (marker == std::string_view::npos) {
      visit(element{1, item});
    } else {
      const long count = std::strtol(scratch.terminated(item.substr(0, marker)), nullptr, 10);
      visit(element{count, item.substr(marker + 1)});
    }
    if (comma == list.size()) break;
    pos = comma + 1;
  }
}

long long saturated_sum(long long index, long long count) {
  return count > LLONG_MAX - index ? LLONG_MAX : index + count;
}

// Stores `count` copies of one converted element at slot index onward.
template <class T>
void fill(T *slots, long long index, long long count, T value) {
  for (long long k = 0; k < count; ++k) slots[index + k] = value;
}

void store_element(char letter, MIXED val, long long index, long long count, const char *text) {
  switch (letter) {
    case 'd':
    case 'i':
      // Out-of-range integers keep their low 32 bits.
      fill(val.i, index, count,
           static_cast<int>(static_cast<uint32_t>(std::strtol(text, nullptr, 10))));
      break;
    case 'f':
    case 'r': fill(val.f, index, count, static_cast<float>(std::strtod(text, nullptr))); break;
    case 'g': fill(val.g, index, count, std::strtod(text, nullptr)); break;
    case 'm': fill(val.m, index, count, std::strtoll(text, nullptr, 10)); break;
    default:  // '1', 'l'
      fill(val.i, index, count, (text[0] == 'y' || text[0] == 'Y' || text[0] == '1') ? 1 : 0);
      break;
  }
}

std::string formatted(const char *format, ...) RUX_PRINTF(1, 2);
std::string formatted(const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

using rux::params::decode_status;
using rux::params::decoded;

decoded counted(int count) {
  decoded d;
  d.status = count != 0 ? decode_status::found : decode_status::absent;
  d.count = count;
  return d;
}

decoded refused(std::string refusal) {
  decoded d;
  d.status = decode_status::too_many;
  d.refusal = std::move(refusal);
  return d;
}

decoded decode_list(const hash_item &entry, char letter, MIXED val, size_t capacity) {
  const std::string_view list(entry.val, static_cast<size_t>(entry.vlen));
  if (list.empty()) return counted(0);
  if (!known_letter(letter)) ruxerr("getpar() unknown conversion type %c\n", letter);
  element_text scratch;

  // First pass: how many slots the list fills, so nothing is written when
  // they do not fit (repeat counts are only counted, never expanded).
  long long index = 0;
  long long result = 0;
  for_each_element(list, scratch, [&](const element &e) {
    result = saturated_sum(index, e.count);
    if (result > index) index = result;
  });
  // An int result cannot count more values than INT_MAX.
  const size_t room = capacity < static_cast<size_t>(INT_MAX) ? capacity : INT_MAX;
  if (static_cast<unsigned long long>(index) > room)
    return refused(formatted("parameter %.*s has %lld values, room for %zu\n", entry.tlen,
                             entry.tag, index, room));

  index = 0;
  for_each_element(list, scratch, [&](const element &e) {
    if (e.count <= 0) return;
    store_element(letter, val, index, e.count, scratch.terminated(e.value));
    index += e.count;
  });
  return counted(result < INT_MIN ? INT_MIN : static_cast<int>(result));
}

}  // namespace

namespace rux::params {

decoded decode_quietly(hash_item **q, int qlen, const char *names, const char *type, MIXED val,
                       size_t capacity) {
  // Without a name list or a type there is nothing to look for; the
  // destination is left alone as for an absent name.
  if (names == nullptr || type == nullptr) return counted(0);
  const hash_item *entry = winner(q, qlen, names);
  if (entry == nullptr || entry->val == nullptr) return counted(0);
  const char letter = type[0];
  if (letter != 's') return decode_list(*entry, letter, val, capacity);
  const size_t length = static_cast<size_t>(entry->vlen);
  if (length >= capacity)
    return refused(formatted("parameter %.*s: value of %d characters does not fit in %zu\n",
                             entry->tlen, entry->tag, entry->vlen, capacity));
  std::memcpy(val.s, entry->val, length);
  val.s[length] = '\0';
  return counted(1);
}

std::optional<std::string_view> find_value(hash_item **q, int qlen, std::string_view names) {
  const hash_item *entry = winner(q, qlen, names);
  if (entry == nullptr || entry->val == nullptr) return std::nullopt;
  return std::string_view(entry->val, static_cast<size_t>(entry->vlen));
}

}  // namespace rux::params

extern "C" {

int getpar_decode(hash_item **q, int qlen, const char *tag, const char *type, MIXED val) {
  return getpar_decode_cap(q, qlen, tag, type, val, SIZE_MAX);
}

int getpar_decode_cap(hash_item **q, int qlen, const char *tag, const char *type, MIXED val,
                      size_t capacity) {
  return rux::detail::guarded("getpar_decode", [&] {
    const decoded d = rux::params::decode_quietly(q, qlen, tag, type, val, capacity);
    if (d.status == decode_status::too_many) ruxerr("%s", d.refusal.c_str());
    return d.count;
  });
}

}  // extern "C"
