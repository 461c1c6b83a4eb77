// Keeps C++ exceptions from crossing the C boundary: whatever escapes the
// body becomes the library's fatal path.
#ifndef RUX_SERVICES_BOUNDARY_H
#define RUX_SERVICES_BOUNDARY_H

#include <exception>
#include <new>

#include "ruxlib.h"

namespace rux::detail {

template <class Body>
auto guarded(const char *where, Body &&body) noexcept -> decltype(body()) {
  try {
    return body();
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
