// Binding entry points of the auxiliary dataset operations.  The openers
// answer with the stream's descriptor number, since a stdio stream means
// nothing to the caller.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "typed/binding.h"

using rux::binding::descriptor_of;
using rux::binding::in_string;
using rux::binding::out_string;

namespace {

// Opening and turning the stream into a number happen under the same guard. The opener is a
// parameter, so each entry point below supplies only its own name and function.
template <class Opener>
int open_by_tag(const char *where, Opener open, const char *tag, size_t tag_len) {
  return rux::detail::guarded(where, [&] {
    const in_string t(tag, tag_len);
    return descriptor_of(open(t.get()));
  });
}

// Takes the call before the tag, the reverse of the on_tag from the binding header that the 3-D
// entry points use. Mind the order when moving code between the two files.
template <class Call>
int on_tag(const char *where, Call call, const char *tag, size_t tag_len) {
  return rux::detail::guarded(where, [&] {
    const in_string t(tag, tag_len);
    return call(t.get());
  });
}

}  // namespace

extern "C" {

int auxin_(const char *tag, size_t tag_len) { return open_by_tag("auxin_", auxin, tag, tag_len); }

int auxout_(const char *tag, size_t tag_len) {
  return open_by_tag("auxout_", auxout, tag, tag_len);
}

int auxinout_(const char *tag, size_t tag_len) {
  return open_by_tag("auxinout_", auxinout, tag, tag_len);
}

int auxscr_(const char *tag, size_t tag_len) {
  return open_by_tag("auxscr_", auxscr, tag, tag_len);
}

int auxtmp_(const char *tag, size_t tag_len) {
  return open_by_tag("auxtmp_", auxtmp, tag, tag_len);
}

// The exported name and the library function differ here: auxsocketout_ calls auxsockout.
int auxsocketout_(const char *tag, size_t tag_len) {
  return open_by_tag("auxsocketout_", auxsockout, tag, tag_len);
}

int auxclose_(const char *tag, size_t tag_len) {
  return on_tag("auxclose_", auxclose, tag, tag_len);
}

int tag_exists_(const char *tag, size_t tag_len) {
  return on_tag("tag_exists_", tag_exists, tag, tag_len);
}

int aux_unlink_(const char *tag, size_t tag_len) {
  return on_tag("aux_unlink_", aux_unlink, tag, tag_len);
}

int aux_unlink__(const char *tag, size_t tag_len) { return aux_unlink_(tag, tag_len); }

// Returns nothing; the size comes back through nsize, which grab_history receives as the caller's
// own address. nmax is dereferenced and must not be null.
void grab_history_(const char *tag, char *buffer, const int *nmax, int *nsize, size_t tag_len,
                   size_t buffer_len) {
  rux::detail::guarded("grab_history_", [&] {
    const in_string t(tag, tag_len);
    out_string text(buffer, buffer_len);
    // The copy can never reach past the caller's buffer, whatever nmax says.
    const int limit = static_cast<int>(std::min<size_t>(buffer_len, INT_MAX));
    // With a buffer of 80, an nmax of 500 becomes 80 and one of -5 becomes 0. The limit is held to
    // INT_MAX before the cast, so it cannot turn negative, which std::clamp needs for its bounds
    // to be in order.
    grab_history(t.get(), text.data(), std::clamp(*nmax, 0, limit), nsize);
    text.commit();
  });
}

void grab_history__(const char *tag, char *buffer, const int *nmax, int *nsize, size_t tag_len,
                    size_t buffer_len) {
  grab_history_(tag, buffer, nmax, nsize, tag_len, buffer_len);
}

// Two inputs are converted separately, source first, and both must outlive the copy_history call.
int copy_history_(const char *from, const char *to, size_t from_len, size_t to_len) {
  return rux::detail::guarded("copy_history_", [&] {
    const in_string f(from, from_len);
    const in_string t(to, to_len);
    return copy_history(f.get(), t.get());
  });
}

int copy_history__(const char *from, const char *to, size_t from_len, size_t to_len) {
  return copy_history_(from, to, from_len, to_len);
}

}  // extern "C"
