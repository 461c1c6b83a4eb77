// The system calls of a file system without user extended attributes (as
// NFSv3, or tmpfs before Linux 6.6): each attribute call fails with ENOTSUP.
#ifndef RUX_TESTS_STREAMS_NO_ATTRIBUTES_H
#define RUX_TESTS_STREAMS_NO_ATTRIBUTES_H

#include <cerrno>

#include "services/syscalls.h"

namespace rux::test {

inline rux::services::syscall_table without_attributes() {
  rux::services::syscall_table t = rux::services::real_syscalls();
  t.fgetxattr = [](int, const char *, void *, size_t) -> ssize_t {
    errno = ENOTSUP;
    return -1;
  };
  t.lgetxattr = [](const char *, const char *, void *, size_t) -> ssize_t {
    errno = ENOTSUP;
    return -1;
  };
  t.fsetxattr = [](int, const char *, const void *, size_t, int) {
    errno = ENOTSUP;
    return -1;
  };
  return t;
}

}  // namespace rux::test

#endif
