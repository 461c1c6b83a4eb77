// Keeps C++ exceptions from crossing the C boundary: whatever escapes the
// body becomes the library's fatal path.
#ifndef RUX_SERVICES_BOUNDARY_H
#define RUX_SERVICES_BOUNDARY_H

#include <exception>
#include <new>

#include "ruxlib.h"
#include "services/fuzz_hooks.h"
#include "services/misuse_check.h"

namespace rux::detail {

#ifdef RUX_FUZZING
constexpr bool kFatalPathUnwinds = true;
#else
constexpr bool kFatalPathUnwinds = false;
#endif

// Ends the process with status: the one way out of the fatal paths.
[[noreturn]] void end_process(int status);

template <class Body>
auto guarded(const char *where, Body &&body) noexcept(!kFatalPathUnwinds)
    -> decltype(body()) {
  const rux::services::entry_scope entry(where);
  try {
    return body();
#ifdef RUX_FUZZING
  } catch (const rux::fuzz::fatal_unwind &) {
    throw;
#endif
  } catch (const std::bad_alloc &) {
    ruxerr("%s: out of memory\n", where);
  } catch (const std::exception &e) {
    ruxerr("%s: %s\n", where, e.what());
  } catch (...) {
    ruxerr("%s: unexpected failure\n", where);
  }
}

}  // namespace rux::detail

#endif
