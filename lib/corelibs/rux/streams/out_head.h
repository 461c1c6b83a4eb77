// Closing output histories, shared by the header close and the removal of a
// tag: a history written into a command must be closed as a pipe.
#ifndef RUX_STREAMS_OUT_HEAD_H
#define RUX_STREAMS_OUT_HEAD_H

#include <cstdio>
#include <string>

#include "ruxstream.h"

namespace rux::streams {

// Closes the record's history stream and sets headfile to null.  A pipe
// waits for its command; any failure, or a command that failed, is fatal.
void close_output_header(streaminf *record);

// Stops tracking f as a history pipe, so that whoever closes it with fclose
// (glibc waits for the command then, as pclose does) closes it only once.
// False when f is no history pipe.
bool release_output_pipe(FILE *f);

// Why the history file of the record could not be created (its name and the
// system's error), or empty when it was, or was never tried.
std::string history_open_failure(const streaminf *record);

}  // namespace rux::streams

#endif
