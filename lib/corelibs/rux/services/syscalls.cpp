#include "services/syscalls.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace rux::services {
namespace {

int open_with_mode(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }

constexpr syscall_table kReal = {::read,      ::write,      open_with_mode, ::lseek,
                                 ::ftruncate, ::fgetxattr, ::lgetxattr,    ::fsetxattr};

}  // namespace

const syscall_table &real_syscalls() { return kReal; }

syscall_table &syscalls() {
  static syscall_table current = kReal;
  return current;
}

}  // namespace rux::services
