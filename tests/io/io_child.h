// Data I/O scenarios in a child process each (the command line and the
// stream registry are process-wide), and a back end that records what the
// sample layer hands it instead of touching a file.
#ifndef RUX_TESTS_IO_IO_CHILD_H
#define RUX_TESTS_IO_IO_CHILD_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ruxlib.h"
#include "ruxstream.h"
#include "support/child.h"

namespace rux::test {

// Runs body in a child working in dir, whose command line is "prog",
// "datapath=<dir>/" and words.
inline child_result run_io(const temp_dir &dir, const std::vector<std::string> &words,
                           const std::function<void()> &body, const std::string &stdin_text = "") {
  std::vector<std::string> args = {"datapath=" + dir.path() + "/"};
  args.insert(args.end(), words.begin(), words.end());
  return run_with_command_line({args, "", dir.path(), stdin_text}, body);
}

// The data name a history's newest in= entry gives ("" when none).
inline std::string data_name_in(const std::string &history) {
  const std::string key = "in=\"";
  const size_t at = history.rfind(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return history.substr(from, history.find('"', from) - from);
}

// Big-endian bytes of 32-bit words.
inline std::string big_endian(const std::vector<std::uint32_t> &words) {
  std::string bytes;
  for (std::uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((w >> shift) & 0xff);
  return bytes;
}

inline std::uint32_t bits_of(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline std::string xdr_floats(const std::vector<float> &values) {
  std::vector<std::uint32_t> words;
  for (float v : values) words.push_back(bits_of(v));
  return big_endian(words);
}

// ---- Recording back end ------------------------------------------------------
// Each write is kept with the history of its tag as it stood at that moment;
// reads are served from `served` and their sizes kept.  Lives in the child.

struct recorded_write {
  std::string tag;
  std::string bytes;
  std::string history_then;  // empty when the history has no file
};

struct recording {
  std::vector<recorded_write> writes;
  std::vector<size_t> reads;  // sizes asked
  std::string served;
  size_t served_pos = 0;
};

inline recording &recorded() {
  static recording r;
  return r;
}

inline void recording_open(streaminf *, void **state) {
  static int token;
  *state = &token;
}

inline void recording_close(streaminf *, void *) {}

inline ssize_t recording_write(streaminf *info, void *, char *buffer, size_t nbytes) {
  std::string history;
  if (info->headername != nullptr && isordinary(info->headername) != 0)
    history = read_file(info->headername);
  recorded().writes.push_back({info->tagname, std::string(buffer, nbytes), history});
  return static_cast<ssize_t>(nbytes);
}

inline ssize_t recording_read(streaminf *, void *, char *buffer, size_t nbytes) {
  recording &r = recorded();
  r.reads.push_back(nbytes);
  const size_t n = std::min(nbytes, r.served.size() - r.served_pos);
  std::memcpy(buffer, r.served.data() + r.served_pos, n);
  r.served_pos += n;
  return static_cast<ssize_t>(n);
}

// Replaces the back end of a record whose data is not open yet.
inline void record_data_of(streaminf *info) {
  info->ioinf = nullptr;
  info->open_func = recording_open;
  info->close_func = recording_close;
  info->read_func = recording_read;
  info->write_func = recording_write;
}

// The recorded writes, one line each: tag, byte count, and the bytes as
// 32-bit native floats (a remainder of 1 to 3 bytes as "+n").
inline std::string writes_as_floats() {
  std::string text;
  for (const recorded_write &w : recorded().writes) {
    text += w.tag + " " + std::to_string(w.bytes.size()) + ":";
    for (size_t i = 0; i + 4 <= w.bytes.size(); i += 4) {
      float f;
      std::memcpy(&f, w.bytes.data() + i, sizeof f);
      char field[32];
      std::snprintf(field, sizeof field, " %g", static_cast<double>(f));
      text += field;
    }
    if (w.bytes.size() % 4 != 0) text += " +" + std::to_string(w.bytes.size() % 4);
    text += "\n";
  }
  return text;
}

// Recognisable data: the letters a to z over and over.
inline std::string bytes_pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// The next n data bytes of in (fewer at the end of the data).
inline std::string next_bytes(int n) {
  std::string b(static_cast<size_t>(n), '\0');
  const int got = sreed_raw("in", &b[0], n);
  b.resize(static_cast<size_t>(got > 0 ? got : 0));
  return b;
}

// In the child: standard input becomes a pipe already holding text (which
// must fit the pipe's buffer).
inline void stdin_from_pipe(const std::string &text) {
  int p[2];
  if (::pipe(p) != 0) std::_Exit(90);
  if (::write(p[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(91);
  ::close(p[1]);
  ::dup2(p[0], 0);
  ::close(p[0]);
}

}  // namespace rux::test

#endif
