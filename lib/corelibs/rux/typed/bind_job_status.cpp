// Binding entry points of the job status reports.
#include <cstddef>

#include "ruxlib.h"
#include "typed/binding.h"

using rux::binding::trimmed_string;
using rux::detail::guarded;

extern "C" {

// The begin and end calls carry no arguments, so they go directly to the library, without guarded
// or any conversion.
int rux_begin_prog_(void) { return rux_begin_prog(); }
int rux_begin_prog__(void) { return rux_begin_prog(); }

int rux_end_prog_(void) { return rux_end_prog(); }
int rux_end_prog__(void) { return rux_end_prog(); }

// The text is converted inside guarded, and t must live until rux_progress_prog returns, since the
// call uses its pointer.
int rux_progress_prog_(const char *text, size_t text_len) {
  return guarded("rux_progress_prog_", [&] {
    const trimmed_string t(text, text_len);
    return rux_progress_prog(t.get());
  });
}
int rux_progress_prog__(const char *text, size_t text_len) {
  return rux_progress_prog_(text, text_len);
}

int rux_prog_stat_(const char *msg, const int *i, const int *n, const int *isend, size_t msg_len) {
  return guarded("rux_prog_stat_", [&] {
    const trimmed_string m(msg, msg_len);
    // The caller passes the three integers by address while rux_prog_stat takes values, so all of
    // them are read here and none may be null.
    return rux_prog_stat(m.get(), *i, *n, *isend);
  });
}
int rux_prog_stat__(const char *msg, const int *i, const int *n, const int *isend, size_t msg_len) {
  return rux_prog_stat_(msg, i, n, isend, msg_len);
}

}  // extern "C"
