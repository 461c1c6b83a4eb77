// What the stdio back end offers the header code beyond its six operations.
#ifndef RUX_IO_FILE_BACKEND_H
#define RUX_IO_FILE_BACKEND_H

#include "ruxstream.h"

namespace rux::io {

// An output whose data go on in its history's stream is opened before the
// history is finished; once it is, the data begin where it ends.  Does
// nothing for other records or once data were written.
void data_begin_after_history(streaminf *record);

}  // namespace rux::io

#endif
