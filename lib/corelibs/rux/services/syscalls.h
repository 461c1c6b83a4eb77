// The system calls through which every layer reads, writes, opens,
// positions and truncates files, and reads and sets their extended
// attributes.  They go through one table so that a test can put in its own
// (to make a write fail with ENOSPC, a read with EIO, a truncate fail, a
// file system lack attributes, or to count calls) and put the real ones
// back afterwards.
#ifndef RUX_SERVICES_SYSCALLS_H
#define RUX_SERVICES_SYSCALLS_H

#include <sys/types.h>

#include <cstddef>

namespace rux::services {

struct syscall_table {
  ssize_t (*read)(int fd, void *buffer, size_t count);
  ssize_t (*write)(int fd, const void *buffer, size_t count);
  int (*open)(const char *path, int flags, mode_t mode);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  // Reserves blocks for bytes [offset, offset + length) without changing
  // the file's size (fallocate with FALLOC_FL_KEEP_SIZE).
  int (*reserve)(int fd, off_t offset, off_t length);
  ssize_t (*fgetxattr)(int fd, const char *name, void *value, size_t size);
  ssize_t (*lgetxattr)(const char *path, const char *name, void *value, size_t size);
  int (*fsetxattr)(int fd, const char *name, const void *value, size_t size, int flags);
};

// The calls in use; starts with the real ones.
syscall_table &syscalls();

// open() through the table, close-on-exec, again when a signal interrupts
// it.  mode is that of a file it creates: by default 0666, since data are
// not programs and the umask decides the rest.
int open_retrying(const char *path, int flags, mode_t mode = 0666);

// The real calls.
const syscall_table &real_syscalls();

// Swaps the table for one scope and restores the previous one after it.
class scoped_syscalls {
 public:
  explicit scoped_syscalls(const syscall_table &replacement) : saved_(syscalls()) {
    syscalls() = replacement;
  }
  ~scoped_syscalls() { syscalls() = saved_; }
  scoped_syscalls(const scoped_syscalls &) = delete;
  scoped_syscalls &operator=(const scoped_syscalls &) = delete;

 private:
  syscall_table saved_;
};

}  // namespace rux::services

#endif
