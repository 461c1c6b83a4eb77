// Misuse by a calling program (a null tag, a lookup on an output stream)
// stops the process like a failed assertion, but also in release builds.
#ifndef RUX_SERVICES_MISUSE_CHECK_H
#define RUX_SERVICES_MISUSE_CHECK_H

namespace rux::services {

// Prints "<program>: <where>: assertion failed: <condition>" to stderr and
// aborts.
[[noreturn]] void misuse(const char *where, const char *condition) noexcept;

}  // namespace rux::services

#define RUX_REQUIRE(condition) \
  ((condition) ? static_cast<void>(0) : ::rux::services::misuse(__func__, #condition))

#endif
