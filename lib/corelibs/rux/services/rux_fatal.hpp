// For C++ callers that must outlive the library's fatal errors (an
// interpreter, a server): inside catch_fatal the fatal path throws
// fatal_error instead of ending the process.  Everywhere else it ends the
// process as always.
#ifndef RUX_FATAL_HPP
#define RUX_FATAL_HPP

#include <stdexcept>
#include <string>

// Exported from librux.so: the library is built with hidden visibility.
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace rux {

// A fatal error handed back: the message as the fatal path would have
// printed it, without the program prefix, and the status the process would
// have ended with (23 for ruxerr, 2 for the scanner, 1 or 2 for sockets),
// and errno as it stood when ruxerr was called (the system's reason, where
// a system call had just failed; otherwise whatever it held).
// ruxerr prints nothing then and reports no job status; a system error
// text printed before it (perror) still goes to standard error.
class fatal_error : public std::runtime_error {
 public:
  fatal_error(const std::string &message, int status, int system_error = 0)
      : std::runtime_error(message), status_(status), system_error_(system_error) {}
  int status() const noexcept { return status_; }
  int system_error() const noexcept { return system_error_; }

 private:
  int status_;
  int system_error_;
};

namespace detail {
// Scopes nest; the fatal path throws while at least one is open.
void enter_fatal_scope() noexcept;
void leave_fatal_scope() noexcept;
}  // namespace detail

// True while a catch_fatal scope is open.
bool fatal_throws() noexcept;

// Runs body; a fatal error of the library inside it throws fatal_error out
// of body to the caller.  A record whose opening failed is not kept, so the
// next use of its tag opens it afresh.
template <class Body>
auto catch_fatal(Body &&body) -> decltype(body()) {
  struct scope {
    scope() { detail::enter_fatal_scope(); }
    ~scope() { detail::leave_fatal_scope(); }
    scope(const scope &) = delete;
    scope &operator=(const scope &) = delete;
  } open;
  return body();
}

}  // namespace rux

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif
