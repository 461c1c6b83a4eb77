// The programs' standard output is often a pipe whose reader may end first
// (`... | head -1`).  As every filter does, a program whose reader went away
// ends quietly with the usual broken-pipe status (killed by SIGPIPE, 141 in
// the shell): SIGPIPE takes its default action from the start, even when
// the parent left it ignored.  Other write failures (a full disk) end
// through the fatal path naming what was being written.  The library itself
// leaves SIGPIPE as its user's program set it.
#ifndef RUX_APPS_STANDARD_OUTPUT_H
#define RUX_APPS_STANDARD_OUTPUT_H

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ruxlib.h"

namespace rux::apps {

inline void end_quietly_on_broken_pipe() { std::signal(SIGPIPE, SIG_DFL); }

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
