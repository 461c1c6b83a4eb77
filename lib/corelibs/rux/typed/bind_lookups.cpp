// Binding entry points of the lookups in dataset histories.
#include "ruxlib.h"
#include "services/boundary.h"
#include "typed/binding.h"

using rux::binding::in_string;
using rux::binding::out_string;
using rux::binding::trimmed_string;

namespace {

using capped_lookup = int (*)(const char *, const char *, void *, size_t);
using plain_lookup = int (*)(const char *, const char *, void *);

// As getch_: a string value is an output string bounded by its length.
int bound_lookup(const char *where, capped_lookup capped, plain_lookup plain, const char *name,
                 const char *type, void *value, size_t name_len, size_t type_len,
                 size_t value_len) {
  return rux::detail::guarded(where, [&] {
    const in_string n(name, name_len);
    const in_string t(type, type_len);
    if (t.get() != nullptr && t.get()[0] == 's') {
      out_string text(static_cast<char *>(value), value_len);
      const int found = capped(n.get(), t.get(), text.data(), text.capacity());
      if (found > 0) text.commit();
      return found;
    }
    return plain(n.get(), t.get(), value);
  });
}

}  // namespace

extern "C" {

int hetch_(const char *name, const char *type, void *value, size_t name_len, size_t type_len,
           size_t value_len) {
  return bound_lookup("hetch", hetch_cap, hetch, name, type, value, name_len, type_len,
                      value_len);
}

int fetch_(const char *name, const char *type, void *value, size_t name_len, size_t type_len,
           size_t value_len) {
  return bound_lookup("fetch", fetch_cap, fetch, name, type, value, name_len, type_len,
                      value_len);
}

int tetch_(const char *name, const char *type, void *value, size_t name_len, size_t type_len,
           size_t value_len) {
  return bound_lookup("tetch", tetch_cap, tetch, name, type, value, name_len, type_len,
                      value_len);
}

int auxpar_(const char *name, const char *type, void *value, const char *tag, size_t name_len,
            size_t type_len, size_t len3, size_t len4) {
  return rux::detail::guarded("auxpar", [&] {
    const trimmed_string n(name, name_len);
    const trimmed_string t(type, type_len);
    if (t.get()[0] == 's') {
      // The found text goes into the caller's buffer as it is: terminated,
      // not padded, and it must fit with its NUL.
      const trimmed_string g(tag, len4);
      return auxpar_cap(n.get(), t.get(), value, g.get(), len3);
    }
    const trimmed_string g(tag, len3);
    return auxpar(n.get(), t.get(), value, g.get());
  });
}

}  // extern "C"
