// Writing entries into the histories of output datasets: one line per
// entry, flushed at once so a reader at the other end of a pipe sees it.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fastpar.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"
#include "services/syscalls.h"
#include "services/write_destination.h"
#include "streams/history_scan.h"
#include "streams/out_head.h"

namespace {

// A last line is rewritten in place, read back through buffers of this size.
constexpr size_t kLastLineSize = 256;

bool is_writable_kind(const streaminf *info) {
  return info->entrytype == STREAMOUT || info->entrytype == STREAMINOUT ||
         info->entrytype == STREAMSOCKOUT || info->entrytype == STREAMSCR;
}

bool feeds_own_table(const streaminf *info) {
  return (info->entrytype == STREAMINOUT || info->entrytype == STREAMSCR) &&
         info->hetch_queue != nullptr;
}

// Lines written to in-out and scratch histories can be read back at once.
void feed_table(streaminf *info, const char *line) { rux::streams::scan_history_text(info, line); }

// Flushes the history and ends the process if it failed: the system's text,
// where the history was going (a line of its own), then the usual message,
// which names the tag when tagged.
void flush_or_fail(const streaminf *info, const char *label, const char *format, bool tagged) {
  FILE *stream = info->headfile;
  const bool failed = std::fflush(stream) != 0 || std::ferror(stream) != 0;
  if (!failed) return;
  rux::services::report_system_error(label);
  rux::services::name_write_destination(label, "history", info->tagname, stream, info->headername);
  if (tagged) ruxerr(format, info->tagname);
  else ruxerr("%s", format);
}

size_t format_entry(char *string, size_t capacity, const char *name, const char *type,
                    const void *ptr) {
  int n = 0;
  switch (type[0]) {
    case 'd':
    case 'i':
      n = std::snprintf(string, capacity, "\t\t%s=%d\n", name, *static_cast<const int *>(ptr));
      break;
    case 'f':
    case 'r':
      n = std::snprintf(string, capacity, "\t\t%s=%g\n", name,
                        static_cast<double>(*static_cast<const float *>(ptr)));
      break;
    case 'g':
      n = std::snprintf(string, capacity, "\t\t%s=%.15g\n", name,
                        *static_cast<const double *>(ptr));
      break;
    case 'm':
      n = std::snprintf(string, capacity, "\t\t%s=%lld\n", name,
                        *static_cast<const long long *>(ptr));
      break;
    case '1':
    case 'l':
      n = std::snprintf(string, capacity, "\t\t%s=%s\n", name,
                        *static_cast<const int *>(ptr) != 0 ? "yes" : "no");
      break;
    case 's': {
      const char *text = static_cast<const char *>(ptr);
      n = std::snprintf(string, capacity, text[0] == '"' ? "\t\t%s=%s\n" : "\t\t%s=\"%s\"\n", name,
                        text);
      break;
    }
    default: ruxerr("putch_format(): unknown conversion type %d\n%s\n%s\n", type[0], name, type);
  }
  if (n < 0) ruxerr("putch_format(): cannot format entry %s\n", name);
  return static_cast<size_t>(n);
}

// Looked up on every call rather than kept: auxclose may remove the record.
streaminf *out_record() { return tag_info("out", TAG_OUT); }

void title_if_missing(streaminf *info) {
  if (info->header_title == 0) write_title(info);
}

// The start of the last line of the window, when that line is name's
// running entry; npos otherwise.  The marker must be followed by '=' so
// that a name which is a prefix of another (n, n3) keeps to its own line.
size_t own_last_line(std::string_view window, std::string_view head) {
  if (window.size() < 2) return std::string_view::npos;
  const size_t nl = window.rfind('\n', window.size() - 2);
  if (nl == std::string_view::npos) return nl;
  if (window.substr(nl + 1).compare(0, head.size(), head) != 0) return std::string_view::npos;
  return nl + 1;
}

// How ruxstrputlast reports a failed read, seek, write or cut.
constexpr const char *kLastLineError = "ruxstrputlast() I/O error on output header for tag %s\n";

[[noreturn]] void last_line_failed(const streaminf *info) {
  std::perror("ruxstrputlast()");
  ruxerr(kLastLineError, info->tagname);
}

// Positions the history for a last line of length characters whose own
// line starts with head: over that line when it ends the history, else at
// the end.  True when the line is replaced.
bool seek_last_line(streaminf *info, size_t length, const std::string &head) {
  FILE *f = info->headfile;
  const size_t window = std::min(length + 10, kLastLineSize);
  bool replaced = false;
  if (std::fseek(f, -static_cast<long>(window), SEEK_END) != 0) {
    std::clearerr(f);  // shorter than the window: the line is appended
  } else {
    std::array<char, kLastLineSize> tail;
    if (std::fread(tail.data(), 1, window, f) != window) last_line_failed(info);
    const size_t start = own_last_line(std::string_view(tail.data(), window), head);
    const size_t old_length = window - start;
    // A longer old line is cut off behind the new one; where the file
    // cannot be shortened, the new line goes to the end instead.
    if (start != std::string_view::npos && (length >= old_length || fdordinary(fileno(f)) != 0)) {
      if (std::fseek(f, -static_cast<long>(old_length), SEEK_END) != 0) last_line_failed(info);
      replaced = true;
    }
  }
  if (!replaced && std::fseek(f, 0, SEEK_END) != 0) last_line_failed(info);
  return replaced;
}

// Ends a regular history file where the replacing line ends.
void cut_after(streaminf *info) {
  FILE *f = info->headfile;
  const long end = std::ftell(f);
  if (end < 0 ||
      (fdordinary(fileno(f)) != 0 && rux::services::syscalls().ftruncate(fileno(f), end) != 0))
    last_line_failed(info);
}

}  // namespace

extern "C" {

size_t putch_format_n(char *string, size_t capacity, const char *name, const char *type,
                      const void *ptr) {
  RUX_REQUIRE(name != nullptr);
  RUX_REQUIRE(type != nullptr);
  RUX_REQUIRE(ptr != nullptr);
  RUX_REQUIRE(string != nullptr || capacity == 0);
  return format_entry(string, capacity, name, type, ptr);
}

void putch_format(char *string, const char *name, const char *type, const void *ptr) {
  const size_t need = putch_format_n(string, RUX_ENTRY_LINE_SIZE, name, type, ptr);
  if (need >= RUX_ENTRY_LINE_SIZE)
    ruxerr("putch_format(): entry %s needs %zu characters, a history line holds at most %d\n", name,
           need, RUX_ENTRY_LINE_SIZE - 1);
}

int ruxstrput(streaminf *info, const char *name, const char *type, const void *val) {
  RUX_REQUIRE(info != nullptr);
  RUX_REQUIRE(is_writable_kind(info));
  RUX_REQUIRE(val != nullptr);
  RUX_REQUIRE(type != nullptr);
  RUX_REQUIRE(name != nullptr);
  if (info->headfile == nullptr) {
    // The cause, when known, on a line of its own after the message.
    const std::string cause = rux::detail::guarded("ruxstrput", [&] {
      const std::string known = rux::streams::history_open_failure(info);
      return known.empty() ? known : "\n" + known + "\n";
    });
    ruxerr("ruxstrput(): Attempt to putch to invalid or closed header for tag %s%s", info->tagname,
           cause.c_str());
  }

  // Formatted before anything is written: an entry too long for the line
  // buffer is refused whole instead of reaching the history cut.
  static std::array<char, RUX_ENTRY_LINE_SIZE> line;
  const size_t need = putch_format_n(line.data(), line.size(), name, type, val);
  if (need >= line.size())
    ruxerr("ruxstrput(): entry %s for tag %s needs %zu characters, a history line holds at "
           "most %zu\n",
           name, info->tagname, need, line.size() - 1);
  title_if_missing(info);

  std::fputs(line.data(), info->headfile);
  flush_or_fail(info, "ruxstrput()", "ruxstrput() I/O error on output header for tag %s\n", true);
  if (feeds_own_table(info)) feed_table(info, line.data());
  return 0;
}

int ruxstrputlast(streaminf *info, const char *name, const char *type, const void *val) {
  RUX_REQUIRE(info != nullptr);
  RUX_REQUIRE(info->entrytype == STREAMOUT || info->entrytype == STREAMINOUT ||
              info->entrytype == STREAMSCR);
  RUX_REQUIRE(info->headfile != nullptr);
  RUX_REQUIRE(info->isapipe == 0);
  RUX_REQUIRE(val != nullptr);
  RUX_REQUIRE(type != nullptr);
  RUX_REQUIRE(name != nullptr);
  return rux::detail::guarded("ruxstrputlast", [&] {
    const std::string marker = std::string("putlast: ") + name;
    std::array<char, kLastLineSize> line;
    const size_t length = putch_format_n(line.data(), line.size(), marker.c_str(), type, val);
    if (length >= line.size())
      ruxerr("ruxstrputlast(): entry %s for tag %s needs %zu characters, a last line holds at "
             "most %zu\n",
             name, info->tagname, length, line.size() - 1);
    title_if_missing(info);

    const bool replaced = seek_last_line(info, length, "\t\t" + marker + "=");
    std::fputs(line.data(), info->headfile);
    flush_or_fail(info, "ruxstrputlast()", kLastLineError, true);
    if (replaced) cut_after(info);
    if (feeds_own_table(info)) feed_table(info, line.data());
    return 0;
  });
}

int putch(const char *name, const char *type, const void *val) {
  return ruxstrput(out_record(), name, type, val);
}

int auxputch(const char *name, const char *type, const void *val, const char *tag) {
  RUX_REQUIRE(tag != nullptr);
  return ruxstrput(tag_info(tag, TAG_OUT), name, type, val);
}

int putlin(const char *line) {
  RUX_REQUIRE(line != nullptr);
  streaminf *out = out_record();
  RUX_REQUIRE(out != nullptr);
  if (out->headfile == nullptr) ruxerr("putlin() called after header is closed");
  title_if_missing(out);
  std::fprintf(out->headfile, "\t%s\n", line);
  flush_or_fail(out, "putlin()", "putlin() I/O error on output header\n", false);
  return 0;
}

int auxputhead(const char *tag, const char *format, ...) {
  RUX_REQUIRE(tag != nullptr);
  RUX_REQUIRE(format != nullptr);
  streaminf *info = tag_info(tag, TAG_OUT);
  RUX_REQUIRE(info != nullptr);
  RUX_REQUIRE(is_writable_kind(info));
  if (info->headfile == nullptr)
    ruxerr("auxputhead(): Attempt to write to invalid or closed header for tag %s\n", tag);
  title_if_missing(info);
  va_list args;
  va_start(args, format);
  std::vfprintf(info->headfile, format, args);
  va_end(args);
  std::fputc('\n', info->headfile);
  flush_or_fail(info, "putch()", "putch() I/O error on output header\n", false);
  return 0;
}

}  // extern "C"
