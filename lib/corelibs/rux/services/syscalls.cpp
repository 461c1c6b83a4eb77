/*
 * Keeps a constant table of the real calls and one changeable, process-wide copy of it, which
 * open_retrying looks up again on each attempt.
 */
#include "services/syscalls.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace rux::services {
namespace {

// open is variadic, so its address does not fit the table's three-argument pointer.
int open_with_mode(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int reserve_blocks(int fd, off_t offset, off_t length) {
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
}

constexpr syscall_table kReal = {::read,      ::write,     open_with_mode,
                                 ::lseek,     ::ftruncate, reserve_blocks,
                                 ::fgetxattr, ::lgetxattr, ::fsetxattr};

}  // namespace

const syscall_table &real_syscalls() { return kReal; }

syscall_table &syscalls() {
  // Built on first call, so other static initializers can already use it.
  static syscall_table current = kReal;
  return current;
}

}  // namespace rux::services

int rux::services::open_retrying(const char *path, int flags, mode_t mode) {
  int fd;
  do {
    fd = syscalls().open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}
