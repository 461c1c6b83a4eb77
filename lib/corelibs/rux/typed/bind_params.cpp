// Binding entry points of the command-line lookups.
#include <string>

#include "ruxlib.h"
#include "services/boundary.h"
#include "typed/binding.h"

using rux::binding::in_string;
using rux::binding::out_string;

extern "C" {

// A type beginning with 's' makes value a text buffer of value_len characters; otherwise value is
// the address of one number and value_len is ignored.
int getch_(const char *name, const char *type, void *value, size_t name_len, size_t type_len,
           size_t value_len) {
  return rux::detail::guarded("getch", [&] {
    const in_string n(name, name_len);
    const in_string t(type, type_len);
    // The type may come out as null, so that is tested before its first letter is read.
    if (t.get() != nullptr && t.get()[0] == 's') {
      out_string text(static_cast<char *>(value), value_len);
      const int found = getch_cap(n.get(), t.get(), text.data(), text.capacity());
      // Without a find there is no text to commit.
      if (found > 0) text.commit();
      return found;
    }
    // A number passed by reference: room for one value (getch_cap_ takes more).
    return getch_cap(n.get(), t.get(), value, 1);
  });
}

// Makes a C string of the text and its length before handing it to getch_add_string.
int getch_add_string_(const char *string, size_t string_len) {
  return rux::detail::guarded("getch_add_string", [&] {
    const in_string s(string, string_len);
    return getch_add_string(s.get());
  });
}

// Spelling with two underscores, as some Fortran compilers produce it.
int getch_add_string__(const char *string, size_t string_len) {
  return getch_add_string_(string, string_len);
}

}  // extern "C"
