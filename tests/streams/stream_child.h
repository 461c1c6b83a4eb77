// Scenarios of the stream layer run in a child process each: the command
// line and the stream registry are process-wide and built once.
#ifndef RUX_TESTS_STREAMS_STREAM_CHILD_H
#define RUX_TESTS_STREAMS_STREAM_CHILD_H

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ruxlib.h"
#include "ruxstream.h"
#include "streams/registry.h"
#include "support/child.h"

namespace rux::test {

// Runs body in a child whose captured command line is "prog" and words,
// each "@" in a word replaced by dir.
inline child_result with_args(const std::vector<std::string> &words,
                              const std::function<void()> &body, const std::string &stdin_text = "",
                              const std::string &dir = "") {
  return run_with_command_line({words, dir, "", stdin_text}, body);
}

// Control characters spelled out, so expectations stay readable.
inline std::string visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\f') out += "\\f";
    else if (static_cast<unsigned char>(c) < 32) out += "\\" + std::to_string(static_cast<int>(c));
    else out += c;
  }
  return out;
}

inline std::string text_or_null(const char *text) { return text != nullptr ? text : "(null)"; }

// A record built by hand, outside the registry: zeroed with the fields a
// new record starts with.
inline streaminf blank_record(const char *tag, strtype type) {
  streaminf r;
  rux::streams::init_record(r, const_cast<char *>(tag), type);
  return r;
}

}  // namespace rux::test

#endif
