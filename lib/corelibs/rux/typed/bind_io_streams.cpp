// Binding entry points of the data streams of out and in: the descriptor
// number, since a stdio stream means nothing to the caller.
#include <cstdio>

#include "ruxlib.h"
#include "ruxstream.h"
#include "typed/binding.h"

using rux::binding::descriptor_of;

extern "C" {

int output_(void) { return descriptor_of(output()); }

int input_(void) { return descriptor_of(input()); }

}  // extern "C"
