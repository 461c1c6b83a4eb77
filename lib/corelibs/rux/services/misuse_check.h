// Misuse by a calling program (a null tag, a lookup on an output stream)
// stops the process like a failed assertion, but also in release builds.
#ifndef RUX_SERVICES_MISUSE_CHECK_H
#define RUX_SERVICES_MISUSE_CHECK_H

namespace rux::services {

// Prints "<program>: <where>: assertion failed: <condition>" to stderr and
// aborts; <where> is the entry point the caller called when one is running
// (entry_scope), else the function that made the check.
[[noreturn]] void misuse(const char *where, const char *condition) noexcept;

// Marks an entry point as running for its lifetime.  Entry points call one
// another inside; the outermost is the one the caller called, and the one a
// misuse message names, not the internal function where the check sits.
class entry_scope {
 public:
  explicit entry_scope(const char *name) noexcept;
  ~entry_scope();
  entry_scope(const entry_scope &) = delete;
  entry_scope &operator=(const entry_scope &) = delete;

 private:
  bool outermost_;
};

}  // namespace rux::services

#define RUX_REQUIRE(condition) \
  ((condition) ? static_cast<void>(0) : ::rux::services::misuse(__func__, #condition))

#endif
