// The library's one fatal path and its warning twin.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "ruxlib.h"
#include "services/job_status.h"

namespace {

// Writes prefix and message to one stream; the va_list is consumed.
void report_to(FILE *stream, bool with_prefix, const char *format, va_list args) {
  if (with_prefix) std::fprintf(stream, "%s: ", ruxxargv[0]);
  std::vfprintf(stream, format, args);
  std::fflush(stream);
}

// Standard error first, then the same text to standard output: in a pipeline
// the message thereby also reaches the next program.
void report_both(bool with_prefix, const char *format, va_list args) {
  va_list again;
  va_copy(again, args);
  report_to(stderr, with_prefix, format, args);
  report_to(stdout, with_prefix, format, again);
  va_end(again);
}

}  // namespace

extern "C" {

void ruxerr(const char *format, ...) {
  rux_err_prog();
  const bool with_prefix = ruxxargv != nullptr && ruxxargv[0] != nullptr;
  va_list args;
  va_start(args, format);
  report_both(with_prefix, format, args);
  va_end(args);
  std::exit(23);
}

void erexit(const char *message) { ruxerr("%s\n", message); }

int ruxwarn(int warn, const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_both(false, format, args);
  va_end(args);
  return warn;
}

void fexit(int status) { std::exit(status); }

}  // extern "C"
