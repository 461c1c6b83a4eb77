#include "services/misuse_check.h"

#include <cstdio>
#include <cstdlib>

#include "ruxlib.h"

namespace rux::services {

void misuse(const char *where, const char *condition) noexcept {
  const char *program = ruxxargv != nullptr && ruxxargv[0] != nullptr ? ruxxargv[0] : "rux";
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: assertion failed: %s\n", program, where, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace rux::services
