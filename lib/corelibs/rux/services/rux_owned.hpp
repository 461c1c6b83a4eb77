// Owned handles a program of the library's may use too: a descriptor and
// memory from malloc, each released exactly once however its scope is left.
#ifndef RUX_OWNED_HPP
#define RUX_OWNED_HPP

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace rux {

// Owns a descriptor until release() hands it on.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
  unique_fd &operator=(unique_fd &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Releases memory from malloc, calloc or alloc.
struct free_deleter {
  void operator()(void *p) const noexcept { std::free(p); }
};
template <class T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

}  // namespace rux

#endif
