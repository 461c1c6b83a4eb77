// Owned handles of the programs: the library's own, from its public headers.
#ifndef RUX_APPS_OWNED_H
#define RUX_APPS_OWNED_H

#include "rux_owned.hpp"

namespace rux::apps {

using rux::free_deleter;
using rux::malloc_ptr;
using rux::unique_fd;

}  // namespace rux::apps

#endif
