// Capture of the command line into ruxxargc/ruxxargv.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "params/job_status.h"
#include "ruxlib.h"
#include "services/boundary.h"
#include "services/syscalls.h"

namespace {

constexpr size_t kWordField = 256;  // a word is fetched into this many characters

// The words of this process's command line, read once from the kernel so
// that callers without access to main's argv (Fortran) can capture it too.
std::vector<std::string> process_words() {
  std::vector<std::string> words;
  const auto &sys = rux::services::syscalls();
  const int fd = sys.open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return words;
  std::string all;
  char chunk[4096];
  for (;;) {
    const ssize_t n = sys.read(fd, chunk, sizeof chunk);
    if (n > 0) {
      all.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    const size_t stop = end == std::string::npos ? all.size() : end;
    words.emplace_back(all, start, stop - start);
    start = stop + 1;
  }
  return words;
}

// Kept text of a word: its first 255 characters, trailing blanks removed.
char *kept_copy(const std::string &word) {
  size_t k = std::min(word.size(), kWordField - 1);
  while (k > 0 && word[k - 1] == ' ') --k;
  char *copy = static_cast<char *>(std::calloc(k + 1, 1));
  if (copy == nullptr) ruxerr("finitpar: calloc failed\n");
  std::memcpy(copy, word.data(), k);
  return copy;
}

}  // namespace

extern "C" {

void finitpar(void) {
  rux::detail::guarded("finitpar", [] {
    try {
      std::vector<std::string> words = process_words();
      if (words.empty()) words.emplace_back();
      const size_t n = words.size();
      char **vector = static_cast<char **>(std::calloc(n + 1, sizeof(char *)));
      if (vector == nullptr) ruxerr("finitpar: calloc failed\n");
      for (size_t i = 0; i < n; ++i) vector[i] = kept_copy(words[i]);
      initpar(static_cast<int>(n), vector);
    } catch (const std::bad_alloc &) {
      // The words are read before they are copied: running out of memory
      // there is the same failure as in the copies.
      ruxerr("finitpar: calloc failed\n");
    }
  });
}

void initpar(int argc, char **argv) {
  ruxxargc = argc;
  ruxxargv = argv;
  rux::params::enable_error_report();
}

void initpar_f(void) {
  char **vector = static_cast<char **>(std::calloc(2, sizeof(char *)));
  if (vector == nullptr) ruxerr("finitpar: calloc failed\n");
  initpar(1, vector);
}

}  // extern "C"
