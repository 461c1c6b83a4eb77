// Helpers of the binding entry points: callers pass every argument by
// reference and strings as blank-padded buffers whose lengths follow all
// other arguments.
#ifndef RUX_TYPED_BINDING_H
#define RUX_TYPED_BINDING_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "services/boundary.h"

namespace rux::binding {

// Removes the run of c at the end of a NUL-terminated string.
void kill_trailing(char *string, char c);

// The caller's view of a blank-padded buffer with trailing blanks dropped
// (stops at a NUL inside the buffer).
std::string_view trimmed(const char *buffer, size_t length);

// An input string: null when the first four of at least four bytes are NUL
// (the caller's "no string"); the caller's buffer itself when it holds a NUL
// within its length; otherwise a terminated copy without trailing blanks.
class in_string {
 public:
  in_string(const char *buffer, size_t length);
  const char *get() const { return ptr_; }
  bool is_null() const { return ptr_ == nullptr; }

 private:
  std::string copy_;
  const char *ptr_;
};

// A string that always arrives (no null convention): a terminated copy
// without trailing blanks.
class trimmed_string {
 public:
  trimmed_string(const char *buffer, size_t length);
  const char *get() const { return copy_.c_str(); }

 private:
  std::string copy_;
};

// An output string: the library writes into a terminated, trimmed copy of
// length + 1 bytes; commit() copies the result back, at most length
// characters, blank-padded.
class out_string {
 public:
  out_string(char *buffer, size_t length);
  char *data() { return &copy_[0]; }
  size_t capacity() const { return copy_.size(); }  // length + 1
  void commit();

 private:
  char *buffer_;
  size_t length_;
  std::string copy_;
};

// Copies text into buffer, cut to length, padded with blanks.
void fill_padded(char *buffer, size_t length, std::string_view text);

// What entry points give for a stream: a stdio stream means nothing to the
// caller, its descriptor number does (-1 for none).
inline int descriptor_of(FILE *stream) { return stream != nullptr ? ::fileno(stream) : -1; }

// Runs call inside the fatal-path guard with one or two converted tags.
template <class Call>
int on_tag(const char *where, const char *tag, size_t tag_len, Call call) {
  return rux::detail::guarded(where, [&] {
    const in_string t(tag, tag_len);
    return call(t.get());
  });
}

template <class Call>
int on_two(const char *where, const char *a, size_t a_len, const char *b, size_t b_len, Call call) {
  return rux::detail::guarded(where, [&] {
    const in_string first(a, a_len);
    const in_string second(b, b_len);
    return call(first.get(), second.get());
  });
}

}  // namespace rux::binding

#endif
