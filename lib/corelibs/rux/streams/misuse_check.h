// Misuse by a calling program (a null tag, a lookup on an output stream)
// stops the process like a failed assertion, but also in release builds.
#ifndef RUX_STREAMS_MISUSE_CHECK_H
#define RUX_STREAMS_MISUSE_CHECK_H

namespace rux::streams {

// Prints "<program>: <where>: assertion failed: <condition>" to stderr and
// aborts.
[[noreturn]] void misuse(const char *where, const char *condition) noexcept;

}  // namespace rux::streams

#define RUX_REQUIRE(condition) \
  ((condition) ? static_cast<void>(0) : ::rux::streams::misuse(__func__, #condition))

#endif
