// Binding entry points of the sample reader and writer.  Tags and formats
// follow the binding rule: four NULs are no string, a buffer holding a NUL
// is passed as it is.
#include "ruxlib.h"
#include "services/boundary.h"
#include "typed/binding.h"

using rux::binding::in_string;

extern "C" {

int sreed_(const char *tag, void *buf, const int *nbytes, size_t tag_len) {
  return rux::detail::guarded("sreed", [&] {
    const in_string t(tag, tag_len);
    return sreed(t.get(), buf, *nbytes);
  });
}

int srite_(const char *tag, const void *buf, const int *nbytes, size_t tag_len) {
  return rux::detail::guarded("srite", [&] {
    const in_string t(tag, tag_len);
    return srite(t.get(), buf, *nbytes);
  });
}

int sreed2_(const char *tag, void *buf, const int *nbytes, const char *format, size_t tag_len,
            size_t format_len) {
  return rux::detail::guarded("sreed2", [&] {
    const in_string t(tag, tag_len);
    const in_string f(format, format_len);
    return sreed2(t.get(), buf, *nbytes, f.get());
  });
}

int srite2_(const char *tag, const void *buf, const int *nbytes, const char *format, size_t tag_len,
            size_t format_len) {
  return rux::detail::guarded("srite2", [&] {
    const in_string t(tag, tag_len);
    const in_string f(format, format_len);
    return srite2(t.get(), buf, *nbytes, f.get());
  });
}

int rux_data_extents_(const char *tag, const int64_t *first, const int64_t *count, const int *esize,
                      const int *max, int *fd, int64_t *offset, int64_t *length, size_t tag_len) {
  return rux::detail::guarded("rux_data_extents", [&] {
    const in_string t(tag, tag_len);
    return rux_data_extents(t.get(), *first, *count, *esize, *max, fd, offset, length);
  });
}

void rux_lock_(void) { rux_lock(); }

void rux_unlock_(void) { rux_unlock(); }

}  // extern "C"
