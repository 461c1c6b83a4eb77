// Binding entry points of the sample reader and writer.
#include "ruxlib.h"
#include "services/boundary.h"
#include "typed/binding.h"

using rux::binding::trimmed_string;

extern "C" {

int sreed_(const char *tag, void *buf, const int *nbytes, size_t tag_len) {
  return rux::detail::guarded("sreed", [&] {
    const trimmed_string t(tag, tag_len);
    return sreed(t.get(), buf, *nbytes);
  });
}

int srite_(const char *tag, const void *buf, const int *nbytes, size_t tag_len) {
  return rux::detail::guarded("srite", [&] {
    const trimmed_string t(tag, tag_len);
    return srite(t.get(), buf, *nbytes);
  });
}

int sreed2_(const char *tag, void *buf, const int *nbytes, const char *format, size_t tag_len,
            size_t format_len) {
  return rux::detail::guarded("sreed2", [&] {
    const trimmed_string t(tag, tag_len);
    const trimmed_string f(format, format_len);
    return sreed2(t.get(), buf, *nbytes, f.get());
  });
}

int srite2_(const char *tag, const void *buf, const int *nbytes, const char *format,
            size_t tag_len, size_t format_len) {
  return rux::detail::guarded("srite2", [&] {
    const trimmed_string t(tag, tag_len);
    const trimmed_string f(format, format_len);
    return srite2(t.get(), buf, *nbytes, f.get());
  });
}

}  // extern "C"
