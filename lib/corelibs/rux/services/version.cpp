// The library's version, as the build's project() gives it.
#include "ruxlib.h"

extern "C" const char *rux_version(void) { return RUX_VERSION_TEXT; }
