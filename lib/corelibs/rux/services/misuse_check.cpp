/*
 * Keeps the name of the outermost running entry point, so that a failed check aborts under the
 * name the caller used.
 */
#include "services/misuse_check.h"

#include <cstdio>
#include <cstdlib>

#include "ruxlib.h"

namespace {

const char *running_entry = nullptr;

}  // namespace

namespace rux::services {

entry_scope::entry_scope(const char *name) noexcept : outermost_(running_entry == nullptr) {
  // When doc calls find_doc, the inner scope finds a name already set and leaves it, on exit too.
  if (outermost_) running_entry = name;
}

entry_scope::~entry_scope() {
  if (outermost_) running_entry = nullptr;
}

void misuse(const char *where, const char *condition) noexcept {
  const char *program = ruxxargv != nullptr && ruxxargv[0] != nullptr ? ruxxargv[0] : "rux";
  if (running_entry != nullptr) where = running_entry;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: assertion failed: %s\n", program, where, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace rux::services
