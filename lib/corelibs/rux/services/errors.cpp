// The library's one fatal path and its warning twin.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ruxlib.h"
#include "services/boundary.h"
#include "services/error_report.h"
#include "services/interrupt.h"
#include "services/write_destination.h"

namespace {

// Writes prefix and message to one stream; the va_list is consumed.
void report_to(FILE *stream, bool with_prefix, const char *format, va_list args) {
  if (with_prefix) std::fprintf(stream, "%s: ", ruxxargv[0]);
  std::vfprintf(stream, format, args);
  std::fflush(stream);
}

// Set once data follow on standard output.
bool data_on_stdout = false;

// Standard error and standard output are one terminal (a program run
// bare in a shell): the copy for the next program would show twice.
bool one_terminal() {
  struct stat err, out;
  return ::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1 &&
         ::fstat(STDERR_FILENO, &err) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
         err.st_rdev == out.st_rdev;
}

// Standard error first, then the same text to standard output: in a pipeline
// the message thereby also reaches the next program, until data go there.
void report_both(bool with_prefix, const char *format, va_list args) {
  va_list again;
  va_copy(again, args);
  report_to(stderr, with_prefix, format, args);
  if (!data_on_stdout && !one_terminal()) report_to(stdout, with_prefix, format, again);
  va_end(again);
}

// The message of a ruxerr whose error report is under way.  The report looks
// parameters up and may itself fail fatally (a par= file that cannot be read
// while the command-line table is built); that nested failure prints its own
// message and then this one, so neither is lost.
const char *pending_format = nullptr;
va_list *pending_args = nullptr;

bool has_prefix() { return ruxxargv != nullptr && ruxxargv[0] != nullptr; }

rux::services::error_report registered_report = nullptr;

int fatal_scopes = 0;

// The message as ruxerr would print it after the prefix.
std::string formatted(const char *format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace

namespace rux {

bool fatal_throws() noexcept { return fatal_scopes > 0; }

void detail::enter_fatal_scope() noexcept { ++fatal_scopes; }
void detail::leave_fatal_scope() noexcept { --fatal_scopes; }

}  // namespace rux

namespace rux::services {

void set_error_report(error_report report) noexcept { registered_report = report; }

void note_data_on_stdout() noexcept { data_on_stdout = true; }

}  // namespace rux::services

namespace rux::detail {

void end_process(int status) {
#ifdef RUX_FUZZING
  throw rux::fuzz::fatal_unwind{status};
#else
  std::exit(status);
#endif
}

void end_with_message(int status, const std::string &text) {
  if (rux::fatal_throws()) throw rux::fatal_error(text, status);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  end_process(status);
}

}  // namespace rux::detail

#ifdef RUX_FUZZING
void rux::fuzz::reset_errors() {
  data_on_stdout = false;
  pending_format = nullptr;
  pending_args = nullptr;
}
#endif

extern "C" {

void ruxerr(const char *format, ...) {
  const int system_error = errno;
  va_list args;
  va_start(args, format);
  // Handed back to the caller, who decides what to report: neither stream
  // nor the job status hears of it.
  if (rux::fatal_throws()) {
    std::string text = formatted(format, args);
    va_end(args);
    throw rux::fatal_error(text, 23, system_error);
  }
  if (pending_format != nullptr) {
    report_both(has_prefix(), format, args);
    va_list outer;
    va_copy(outer, *pending_args);
    report_both(has_prefix(), pending_format, outer);
    va_end(outer);
    rux::detail::end_process(23);
  }
  pending_format = format;
  pending_args = &args;
  // Where the end unwinds instead of exiting (the fuzz build), the message
  // must not outlive this frame, whose va_list it points into.
  struct forget_pending {
    ~forget_pending() {
      pending_format = nullptr;
      pending_args = nullptr;
    }
  } const forget;
  if (registered_report != nullptr) registered_report();
  report_both(has_prefix(), format, args);
  va_end(args);
  rux::detail::end_process(23);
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

void rux::services::name_write_destination(const char *label, const char *what, const char *tag,
                                           std::FILE *stream, const char *name) noexcept {
  const char *where =
      stream != nullptr && ::fileno(stream) == STDOUT_FILENO ? "standard output" : name;
  if (where == nullptr) return;
  // The failure's errno is kept for the fatal error that follows.
  const int system_error = errno;
  std::fprintf(stderr, "%s: writing the %s of tag \"%s\" to %s\n", label, what,
               tag != nullptr ? tag : "out", where);
  errno = system_error;
}

namespace {
rux::services::interrupt_check registered_check = nullptr;
}  // namespace

void rux::services::set_interrupt_check(interrupt_check check) noexcept {
  registered_check = check;
}

void rux::services::after_interrupt(const char *where) {
  if (registered_check != nullptr && registered_check()) ruxerr("%s: interrupted\n", where);
}

void rux::services::report_system_error(const char *label) noexcept {
  const int system_error = errno;
  std::perror(label);
  errno = system_error;
}
