// Internal face of the tag registry.
#ifndef RUX_STREAMS_REGISTRY_H
#define RUX_STREAMS_REGISTRY_H

#include "ruxstream.h"

namespace rux::streams {

// Puts every field of r at its starting value: the given name and kind,
// valid, the stdio back end chosen but nothing opened, no descriptor, no
// data format known yet; everything else empty.  The record does not own
// tagname until the caller says so (records from ruxstr_new do).
void init_record(streaminf &r, char *tagname, strtype type);

}  // namespace rux::streams

#endif
