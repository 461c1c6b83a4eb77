// Small file-system queries.
#include <sys/stat.h>

#include <cstdio>

#include "ruxlib.h"

extern "C" {

// A descriptor that fstat rejects gives -1, so failure stays distinct from the 0 of an empty file.
rux_file_size_t fsize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<rux_file_size_t>(st.st_size);
}

// stat follows symbolic links, so a link to a regular file answers 1.
int isordinary(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int fdordinary(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int isclosed(FILE *stream) {
  if (stream == nullptr) return 1;
  const int fd = ::fileno(stream);
  struct stat st;
  return fd < 0 || ::fstat(fd, &st) != 0 ? 1 : 0;
}

}  // extern "C"
