// Binding entry points of windows and slices.  Tags follow the binding
// rule: four NULs are no string, a buffer holding a NUL is passed as it is;
// slice_ copies its tag back as an output string.
#include "ruxlib.h"
#include "services/boundary.h"
#include "typed/binding.h"

using rux::binding::in_string;
using rux::binding::out_string;

namespace {

// One body serves both directions: mode 1 writes and -1 reads. Only esize is dereferenced here;
// the dimension and window arrays are handed on as the caller's pointers.
int window_binding(int mode, const char *tag, const int *n_dim_cube, const int *n_cube,
                   const int *n_wind, const int *f_wind, const int *j_wind, const int *esize,
                   void *values, size_t tag_len) {
  return rux::detail::guarded(mode == 1 ? "srite_window" : "sreed_window", [&] {
    // The converted tag may own a copy of the text, so it has to stay in scope until rux_window
    // has returned.
    const in_string t(tag, tag_len);
    return rux_window(mode, t.get(), n_dim_cube, n_cube, n_wind, f_wind, j_wind, *esize, values);
  });
}

}  // namespace

extern "C" {

// Writing only reads from values.
int srite_window_(const char *tag, const int *n_dim_cube, const int *n_cube, const int *n_wind,
                  const int *f_wind, const int *j_wind, const int *esize, const void *values,
                  size_t tag_len) {
  return window_binding(1, tag, n_dim_cube, n_cube, n_wind, f_wind, j_wind, esize,
                        const_cast<void *>(values), tag_len);
}

// The twin with two trailing underscores serves Fortran compilers that add a second one to names
// already containing an underscore; both symbols must keep the same argument list.
int srite_window__(const char *tag, const int *n_dim_cube, const int *n_cube, const int *n_wind,
                   const int *f_wind, const int *j_wind, const int *esize, const void *values,
                   size_t tag_len) {
  return window_binding(1, tag, n_dim_cube, n_cube, n_wind, f_wind, j_wind, esize,
                        const_cast<void *>(values), tag_len);
}

int sreed_window_(const char *tag, const int *n_dim_cube, const int *n_cube, const int *n_wind,
                  const int *f_wind, const int *j_wind, const int *esize, void *values,
                  size_t tag_len) {
  // Mode -1 also makes the guard name sreed_window as the place of a failure.
  return window_binding(-1, tag, n_dim_cube, n_cube, n_wind, f_wind, j_wind, esize, values,
                        tag_len);
}

int sreed_window__(const char *tag, const int *n_dim_cube, const int *n_cube, const int *n_wind,
                   const int *f_wind, const int *j_wind, const int *esize, void *values,
                   size_t tag_len) {
  return window_binding(-1, tag, n_dim_cube, n_cube, n_wind, f_wind, j_wind, esize, values,
                        tag_len);
}

int slice_(char *name, const int *esize, const int *n1, const int *n2, const void *data,
           size_t name_len) {
  return rux::detail::guarded("slice", [&] {
    // slice gets a private buffer of name_len + 1 bytes, so a caller's field of 8 characters gives
    // it 9, the last for the terminator.
    out_string n(name, name_len);
    const int result = slice(n.data(), *esize, *n1, *n2, data);
    // The caller's name changes only here, so the commit has to follow slice and the result is
    // held until it is done.
    n.commit();
    return result;
  });
}

int snap_(const char *name, const int *n1, const int *n2, const void *data, size_t name_len) {
  return rux::detail::guarded("snap", [&] {
    const in_string n(name, name_len);
    return snap(n.get(), *n1, *n2, data);
  });
}

}  // extern "C"
