// Binding entry points of the lookups in dataset histories.
#include "ruxlib.h"
#include "services/boundary.h"
#include "services/misuse_check.h"
#include "typed/binding.h"

using rux::binding::in_string;
using rux::binding::out_string;
using rux::binding::trimmed_string;

namespace {

using capped_lookup = int (*)(const char *, const char *, void *, size_t);

// As getch_: a string value is an output string bounded by its length.  A
// caller passing a number by reference tells nothing of its room: the plain
// forms take one value, the _cap forms as many as the caller says; more is
// refused before anything is written.
int bound_lookup(const char *where, capped_lookup capped, const char *name, const char *type,
                 void *value, size_t capacity, size_t name_len, size_t type_len, size_t value_len) {
  return rux::detail::guarded(where, [&] {
    const in_string n(name, name_len);
    const in_string t(type, type_len);
    // in_string can yield a null pointer, so the type is tested for null before its first letter
    // is read. A null type takes the numeric path and is left to the lookup function.
    if (t.get() != nullptr && t.get()[0] == 's') {
      // For text the room is that of the caller's string, taken from value_len. The capacity
      // argument plays no part, so the 1 given by the plain forms does not limit a string to one
      // character.
      out_string text(static_cast<char *>(value), value_len);
      const int found = capped(n.get(), t.get(), text.data(), text.capacity());
      // Commit only after a find: on zero or a negative result the lookup has delivered no text to
      // hand back. The result itself is returned unchanged in both cases.
      if (found > 0) text.commit();
      return found;
    }
    // Here capacity counts values, not bytes, and value_len is not used.
    return capped(n.get(), t.get(), value, capacity);
  });
}

// Turns the caller's capacity, passed by address, into a size_t. The check must come before the
// cast, since a negative int such as -1 would become a huge size and lift the bound. Zero is
// accepted.
size_t count_of(const int *capacity) {
  RUX_REQUIRE(capacity != nullptr && *capacity >= 0);
  return static_cast<size_t>(*capacity);
}

// Shared by auxpar_ and auxpar_cap_, which differ just in the capacity they pass. As in auxputch_,
// the meaning of len3 depends on the type: with type "s", an 80-character buffer and a 2-character
// tag, len3 is 80 and len4 is 2; with a numeric type len3 is the tag's 2 and len4 is not used.
int aux_lookup(const char *name, const char *type, void *value, const char *tag, size_t capacity,
               size_t name_len, size_t type_len, size_t len3, size_t len4) {
  return rux::detail::guarded("auxpar", [&] {
    const trimmed_string n(name, name_len);
    const trimmed_string t(type, type_len);
    if (t.get()[0] == 's') {
      // The found text goes into the caller's buffer as it is: terminated,
      // not padded, and it must fit with its NUL.
      const trimmed_string g(tag, len4);
      // len3 is the size of the caller's text buffer, so it serves as the capacity in place of the
      // capacity argument.
      return auxpar_cap(n.get(), t.get(), value, g.get(), len3);
    }
    // A numeric value brings no length, so the tag's length has moved up to third place.
    const trimmed_string g(tag, len3);
    return auxpar_cap(n.get(), t.get(), value, g.get(), capacity);
  });
}

}  // namespace

extern "C" {

// The 1 allows a single number to be stored. The caller has no way to state more room here;
// hetch_cap_ is the form for several values.
int hetch_(const char *name, const char *type, void *value, size_t name_len, size_t type_len,
           size_t value_len) {
  return bound_lookup("hetch", hetch_cap, name, type, value, 1, name_len, type_len, value_len);
}

// Same path as hetch_ with fetch_cap as the lookup; a number gets room for one value, a string the
// room given by value_len.
int fetch_(const char *name, const char *type, void *value, size_t name_len, size_t type_len,
           size_t value_len) {
  return bound_lookup("fetch", fetch_cap, name, type, value, 1, name_len, type_len, value_len);
}

// Same path again, with tetch_cap doing the lookup.
int tetch_(const char *name, const char *type, void *value, size_t name_len, size_t type_len,
           size_t value_len) {
  return bound_lookup("tetch", tetch_cap, name, type, value, 1, name_len, type_len, value_len);
}

// Room for one number. The two last lengths are passed on under neutral names because aux_lookup
// must see the type before it can tell whose they are.
int auxpar_(const char *name, const char *type, void *value, const char *tag, size_t name_len,
            size_t type_len, size_t len3, size_t len4) {
  return aux_lookup(name, type, value, tag, 1, name_len, type_len, len3, len4);
}

// The caller states how many numbers value can hold. count_of reads that count before the type is
// looked at, so capacity must point to a valid count even for a string, whose room then comes from
// value_len.
int getch_cap_(const char *name, const char *type, void *value, const int *capacity,
               size_t name_len, size_t type_len, size_t value_len) {
  return bound_lookup("getch_cap", getch_cap, name, type, value, count_of(capacity), name_len,
                      type_len, value_len);
}

// Differs from hetch_ in that the limit comes from the caller: with a capacity of 5, hetch_cap is
// told it may store up to five numbers.
int hetch_cap_(const char *name, const char *type, void *value, const int *capacity,
               size_t name_len, size_t type_len, size_t value_len) {
  return bound_lookup("hetch_cap", hetch_cap, name, type, value, count_of(capacity), name_len,
                      type_len, value_len);
}

// As hetch_cap_, with fetch_cap as the lookup.
int fetch_cap_(const char *name, const char *type, void *value, const int *capacity,
               size_t name_len, size_t type_len, size_t value_len) {
  return bound_lookup("fetch_cap", fetch_cap, name, type, value, count_of(capacity), name_len,
                      type_len, value_len);
}

// As hetch_cap_, with tetch_cap as the lookup.
int tetch_cap_(const char *name, const char *type, void *value, const int *capacity,
               size_t name_len, size_t type_len, size_t value_len) {
  return bound_lookup("tetch_cap", tetch_cap, name, type, value, count_of(capacity), name_len,
                      type_len, value_len);
}

// The capacity is a number passed by address, so it adds no string length: len3 and len4 keep the
// meaning they have in auxpar_.
int auxpar_cap_(const char *name, const char *type, void *value, const char *tag,
                const int *capacity, size_t name_len, size_t type_len, size_t len3, size_t len4) {
  return aux_lookup(name, type, value, tag, count_of(capacity), name_len, type_len, len3, len4);
}

// Second spelling of the same entry: some Fortran compilers add two underscores to a name that
// already contains one. It forwards everything, so a change belongs in getch_cap_.
int getch_cap__(const char *name, const char *type, void *value, const int *capacity,
                size_t name_len, size_t type_len, size_t value_len) {
  return getch_cap_(name, type, value, capacity, name_len, type_len, value_len);
}

// Two-underscore spelling of hetch_cap_; the arguments must stay in step with it.
int hetch_cap__(const char *name, const char *type, void *value, const int *capacity,
                size_t name_len, size_t type_len, size_t value_len) {
  return hetch_cap_(name, type, value, capacity, name_len, type_len, value_len);
}

// Two-underscore spelling of fetch_cap_.
int fetch_cap__(const char *name, const char *type, void *value, const int *capacity,
                size_t name_len, size_t type_len, size_t value_len) {
  return fetch_cap_(name, type, value, capacity, name_len, type_len, value_len);
}

// Two-underscore spelling of tetch_cap_.
int tetch_cap__(const char *name, const char *type, void *value, const int *capacity,
                size_t name_len, size_t type_len, size_t value_len) {
  return tetch_cap_(name, type, value, capacity, name_len, type_len, value_len);
}

// Two-underscore spelling of auxpar_cap_, which passes len3 and len4 on without interpreting them.
int auxpar_cap__(const char *name, const char *type, void *value, const char *tag,
                 const int *capacity, size_t name_len, size_t type_len, size_t len3, size_t len4) {
  return auxpar_cap_(name, type, value, tag, capacity, name_len, type_len, len3, len4);
}

}  // extern "C"
