// Building a stream's parameter table from history text.
#ifndef RUX_STREAMS_HISTORY_SCAN_H
#define RUX_STREAMS_HISTORY_SCAN_H

#include "ruxstream.h"

namespace rux::streams {

// Scans text into the table of info (hetch_queue, which must exist).  The
// parameter files it names are read only when they are regular files in the
// directory of info's history (none for a history from a pipe or socket),
// unless trust_history is given.
void scan_history_text(streaminf *info, const char *text);

}  // namespace rux::streams

#endif
