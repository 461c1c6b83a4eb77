// Data streams are opened on first use, by whichever operation comes first.
#ifndef RUX_STREAMS_DATA_STREAMS_H
#define RUX_STREAMS_DATA_STREAMS_H

#include "ruxstream.h"

namespace rux::streams {

// Opens the record's data through its back end unless that was tried
// already or the record is marked invalid; true when the record has open,
// valid data.  Callers report a false with their own message.
bool open_data(streaminf *r);

}  // namespace rux::streams

#endif
