// Keeps C++ exceptions from crossing the C boundary: whatever escapes the
// body becomes the library's fatal path.
#ifndef RUX_SERVICES_BOUNDARY_H
#define RUX_SERVICES_BOUNDARY_H

#include <exception>
#include <new>
#include <string>

#include "rux_fatal.hpp"
#include "ruxlib.h"
#include "services/fuzz_hooks.h"
#include "services/misuse_check.h"

namespace rux::detail {

// Ends the process with status: the one way out of the fatal paths.
[[noreturn]] void end_process(int status);

// The fatal paths that bypass ruxerr (scanner, sockets): text to standard
// error, then end_process(status); inside catch_fatal, thrown instead.
[[noreturn]] void end_with_message(int status, const std::string &text);

// Not noexcept: inside catch_fatal the fatal path's fatal_error passes
// through on its way to the caller.
template <class Body>
auto guarded(const char *where, Body &&body) -> decltype(body()) {
  const rux::services::entry_scope entry(where);
  try {
    return body();
  } catch (const rux::fatal_error &) {
    throw;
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
