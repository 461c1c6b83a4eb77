// Binding entry points of the history writers.
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"
#include "typed/binding.h"

using rux::binding::in_string;
using rux::binding::trimmed_string;

extern "C" {

// Strings arrive as an address plus a length, with the lengths after the ordinary arguments in the
// order of the strings. value_len has a meaning only when value is itself a string.
int putch_(const char *name, const char *type, const void *value, size_t name_len, size_t type_len,
           size_t value_len) {
  return rux::detail::guarded("putch", [&] {
    const trimmed_string n(name, name_len);
    const trimmed_string t(type, type_len);
    // The first letter of the type decides how value is read: with 's' it is text of value_len
    // characters, otherwise the address goes on untouched and value_len is ignored.
    if (t.get()[0] == 's') {
      const trimmed_string text(static_cast<const char *>(value), value_len);
      return putch(n.get(), t.get(), text.get());
    }
    return putch(n.get(), t.get(), value);
  });
}

int auxputch_(const char *name, const char *type, const void *value, const char *tag,
              size_t name_len, size_t type_len, size_t len3, size_t len4) {
  // With type "s", an 80-character value and a 2-character tag, len3 is 80 and len4 is 2. With a
  // numeric type len3 is already the tag's 2.
  return rux::detail::guarded("auxputch", [&] {
    const trimmed_string n(name, name_len);
    const trimmed_string t(type, type_len);
    // A string value brings its own length, which pushes the tag's back.
    if (t.get()[0] == 's') {
      const trimmed_string text(static_cast<const char *>(value), len3);
      const trimmed_string g(tag, len4);
      return auxputch(n.get(), t.get(), text.get(), g.get());
    }
    // No string value here, so the third length belongs to the tag and len4 must not be read.
    const trimmed_string g(tag, len3);
    return auxputch(n.get(), t.get(), value, g.get());
  });
}

// Ends in putch just as putch_ does, but takes no length for value, so the address is handed over
// as it came whatever the type says.
int puthed_(const char *name, const char *type, const void *value, size_t name_len,
            size_t type_len) {
  return rux::detail::guarded("puthed", [&] {
    const trimmed_string n(name, name_len);
    const trimmed_string t(type, type_len);
    return putch(n.get(), t.get(), value);
  });
}

int putlin_(const char *line, size_t line_len) {
  return rux::detail::guarded("putlin", [&] {
    const in_string l(line, line_len);
    return putlin(l.get());
  });
}

int auxputlin_(const char *tag, const char *line, size_t tag_len, size_t line_len) {
  return rux::detail::guarded("auxputlin", [&] {
    const in_string t(tag, tag_len);
    const in_string l(line, line_len);
    // The line is checked first because the %s below needs a string to print.
    if (l.is_null()) rux::services::misuse("auxputlin_", "line != nullptr");
    // The line goes in as an argument, not as the format, so a percent sign in it stays plain
    // text. The newline is added here.
    return auxputhead(t.get(), "%s\n", l.get());
  });
}

int hclose_(void) { return hclose(); }

}  // extern "C"
