#include "streams/given_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "rux_owned.hpp"

namespace rux::streams {

namespace {

std::map<std::string, given_history> &given() {
  static std::map<std::string, given_history> histories;
  return histories;
}

}  // namespace

given_history_scope::given_history_scope(const std::string &tag, given_history history)
    : tag_(tag) {
  given()[tag_] = std::move(history);
}

given_history_scope::~given_history_scope() { given().erase(tag_); }

const given_history *given_history_of(const char *tag) {
  const auto found = given().find(tag);
  return found == given().end() ? nullptr : &found->second;
}

FILE *open_given_history(const given_history &history, bool output) {
  if (history.descriptor < 0) {
    if (!output) {
      // Read by name like other history files, but a directory is refused
      // here instead of reading as an empty history.
      unique_fd fd(::open(history.file.c_str(), O_RDONLY | O_CLOEXEC));
      struct stat st;
      if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return nullptr;
      if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
      }
      FILE *f = ::fdopen(fd.get(), "r");
      if (f != nullptr) fd.release();
      return f;
    }
    // Read-write where allowed, as for other history files; a FIFO so
    // would be its own reader.
    struct stat st;
    const bool fifo = ::stat(history.file.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    FILE *f = fifo ? nullptr : std::fopen(history.file.c_str(), "w+e");
    return f != nullptr ? f : std::fopen(history.file.c_str(), "we");
  }
  // A duplicate shares the caller's position (and its append mode), so the
  // history goes where the caller stands and what the caller writes next
  // follows it; "w" does not truncate a descriptor.
  unique_fd copy(::fcntl(history.descriptor, F_DUPFD_CLOEXEC, 3));
  if (!copy.valid()) return nullptr;
  FILE *f = ::fdopen(copy.get(), output ? "w" : "r");
  if (f != nullptr) copy.release();
  return f;
}

}  // namespace rux::streams
