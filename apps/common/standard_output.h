// The programs' standard output is often a pipe whose reader may end first
// (`... | head`).  Each program ignores SIGPIPE from its start, so that a
// write to such a pipe fails with EPIPE and the run ends through the fatal
// path with a message naming what was being written and the system error,
// instead of the process vanishing without a word.  The library itself
// leaves SIGPIPE as its user's program set it.
#ifndef RUX_APPS_STANDARD_OUTPUT_H
#define RUX_APPS_STANDARD_OUTPUT_H

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ruxlib.h"

namespace rux::apps {

inline void report_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

// Ends the run: what (e.g. "the text") could not be written to where, for
// the reason errno holds.
[[noreturn]] inline void write_failed(const char *what, const char *where) {
  const int error = errno;
  ruxerr("cannot write %s to %s: %s\n", what, where,
         error != 0 ? std::strerror(error) : "write error");
}

// Flushes a stream that was written with unchecked calls (printf) and ends
// the run if any of it was lost.
inline void finish_output(std::FILE *stream, const char *what, const char *where) {
  if (std::fflush(stream) != 0 || std::ferror(stream) != 0) write_failed(what, where);
}

}  // namespace rux::apps

#endif
