/* The six data operations every stream record carries; each back end fills
 * them through its init function. */
#ifndef IO_FUNC_DEFS_H
#define IO_FUNC_DEFS_H

#include <stddef.h>
#include <sys/types.h>

#include "rux_file_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exported from librux.so: the library is built with hidden visibility. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

struct _streamh;

/* Opens the data stream and stores the back end's state through state. */
typedef void (*PF_OPEN)(struct _streamh *info, void **state);
/* Closes the data stream and frees the state; nothing for a null state. */
typedef void (*PF_CLOSE)(struct _streamh *info, void *state);
/* Bytes moved; 0 at end of data. */
typedef ssize_t (*PF_READ)(struct _streamh *info, void *state, char *buffer, size_t nbytes);
typedef ssize_t (*PF_WRITE)(struct _streamh *info, void *state, char *buffer, size_t nbytes);
/* New position from the start of the data, or -1. */
typedef rux_file_size_t (*PF_SEEK)(struct _streamh *info, void *state, rux_off_t offset,
                                   int whence);
/* Size of the data in bytes. */
typedef rux_file_size_t (*PF_SIZE)(struct _streamh *info, void *state);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* IO_FUNC_DEFS_H */
