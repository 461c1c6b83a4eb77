// Opening a plain file by mode.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ruxlib.h"
#include "services/syscalls.h"

using rux::services::open_retrying;

namespace {

// Each format passed here must hold exactly one %s, for name. perror comes first, while errno
// still holds the failed call's reason.
[[noreturn]] void fail(const char *format, const char *name) {
  std::perror("file()");
  ruxerr(format, name);
}

}  // namespace

extern "C" int file(const char *name, int mode) {
  if (mode == 0) {
    const int fd = open_retrying(name, O_RDONLY);
    if (fd < 0) fail("file() can't open file %s\n", name);
    return fd;
  }
  if (mode == 2) {
    // A file that opens here keeps its contents; otherwise control falls into the mode 1 branch
    // below.
    const int fd = open_retrying(name, O_RDWR);
    if (fd >= 0) return fd;
    mode = 1;
  }
  if (mode == 1) {
    // Empties an existing file; a new one gets 0664 less the umask, so 0644 under 022. This
    // descriptor is write-only, hence the reopening below for reading too.
    const int created = open_retrying(name, O_WRONLY | O_CREAT | O_TRUNC, 0664);
    if (created < 0) fail("file() can't create file %s\n", name);
    if (::close(created) != 0) fail("file() unable to close file %s\n", name);
    const int fd = open_retrying(name, O_RDWR);
    if (fd < 0) fail("file() unable to open file %s\n", name);
    return fd;
  }
  // No other mode names an opening; refuse rather than return a stray number.
  ruxerr("file() unknown mode %d for file %s\n", mode, name);
}
