// Owned handles: descriptors, C streams and memory from malloc (directly or
// through alloc), each released exactly once however its scope is left.
#ifndef RUX_SERVICES_OWNED_H
#define RUX_SERVICES_OWNED_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "rux_owned.hpp"
#include "ruxlib.h"

namespace rux::services {

using rux::free_deleter;
using rux::malloc_ptr;
using rux::unique_fd;

// A C string the library hands out from malloc or alloc.
using c_string = malloc_ptr<char>;

struct file_closer {
  void operator()(FILE *f) const noexcept { std::fclose(f); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

// A command's stream from popen, closed (and waited for) with pclose.
struct pipe_closer {
  void operator()(FILE *f) const noexcept { ::pclose(f); }
};
using unique_pipe = std::unique_ptr<FILE, pipe_closer>;

// A NUL-terminated copy of text in memory from alloc, so that whoever ends
// up owning it releases it with free; exhaustion ends the process, with
// failure as the message where the caller has one of its own.
inline char *alloc_copy(std::string_view text, const char *failure = nullptr) {
  char *copy = nullptr;
  if (failure == nullptr) {
    copy = static_cast<char *>(alloc(static_cast<int>(text.size() + 1)));
  } else {
    copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) erexit(failure);
  }
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace rux::services

#endif
