// Linked into a program, makes every file system one without user extended
// attributes for it.
#include "no_attributes.h"

namespace {

[[maybe_unused]] const bool installed = [] {
  rux::services::syscalls() = rux::test::without_attributes();
  return true;
}();

}  // namespace
