/* Byte offsets and sizes of data streams. */
#ifndef RUX_FILE_TYPES_H
#define RUX_FILE_TYPES_H

#include <stdint.h>

typedef int64_t rux_off_t; /* signed byte offset */
typedef int64_t rux_file_size_t; /* size in bytes; -1 when unknown */

#endif /* RUX_FILE_TYPES_H */
