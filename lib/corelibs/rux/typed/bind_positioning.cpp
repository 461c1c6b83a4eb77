// Binding entry points of positioning and of make_unpipe.
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "typed/binding.h"

using rux::binding::in_string;

namespace {

// Common body of the two spellings of sseek_block. The three numbers come by address and are read
// here, so none of the pointers may be null. Both spellings report under the name "sseek_block".
int seek_block_binding(const char *tag, const int *offset, const int *block_size, const int *whence,
                       size_t tag_len) {
  return rux::detail::guarded("sseek_block", [&] {
    const in_string t(tag, tag_len);
    return sseek_block(t.get(), *offset, *block_size, *whence);
  });
}

}  // namespace

extern "C" {

// The result of sseekable goes back unchanged as an int.
int sseekable_(const char *tag, size_t tag_len) {
  return rux::detail::guarded("sseekable", [&] {
    const in_string t(tag, tag_len);
    return sseekable(t.get());
  });
}

// offset and whence are read through their addresses; the offset is an int, which bounds how far
// one call can move. sseek_block_ takes a block count and block size instead.
int sseek_(const char *tag, const int *offset, const int *whence, size_t tag_len) {
  return rux::detail::guarded("sseek", [&] {
    const in_string t(tag, tag_len);
    return sseek(t.get(), *offset, *whence);
  });
}

// Name with one trailing underscore; the work is in seek_block_binding.
int sseek_block_(const char *tag, const int *offset, const int *block_size, const int *whence,
                 size_t tag_len) {
  return seek_block_binding(tag, offset, block_size, whence, tag_len);
}

// Name with two, calling the same helper directly and not through sseek_block_.
int sseek_block__(const char *tag, const int *offset, const int *block_size, const int *whence,
                  size_t tag_len) {
  return seek_block_binding(tag, offset, block_size, whence, tag_len);
}

// block_size is an input and is read here, while blocks and remainder are passed on as addresses
// so that file_position can store its results in the caller's variables.
int file_position_(const char *tag, const int *block_size, int *blocks, int *remainder,
                   size_t tag_len) {
  return rux::detail::guarded("file_position", [&] {
    const in_string t(tag, tag_len);
    return file_position(t.get(), *block_size, blocks, remainder);
  });
}

// Needs just the tag, converted as in the seek entries above.
int make_unpipe_(const char *tag, size_t tag_len) {
  return rux::detail::guarded("make_unpipe", [&] {
    const in_string t(tag, tag_len);
    return make_unpipe(t.get());
  });
}

}  // extern "C"
