// Access to a tag's data for the operations built on sample I/O that
// position before they transfer (windows, slices).
#ifndef RUX_IO_DATA_ACCESS_H
#define RUX_IO_DATA_ACCESS_H

#include "ruxstream.h"

namespace rux::io {

// The output record of tag with its data open and its history finished, as
// the first srite leaves them, so that a seek before the first write lands
// where the data will really start.
streaminf *output_for_data(const char *tag);

}  // namespace rux::io

#endif
