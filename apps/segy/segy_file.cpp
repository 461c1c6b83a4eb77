/*
 * Puts SEG-Y and libsegyio codes into words, turns header bytes into hex text and back, names the
 * history entries, and moves whole traces at computed file positions. A trace_blocks object owns
 * its descriptor from the constructor until close or the destructor. Its reads and writes share
 * transfer, which loops until the whole block has moved or ends the program.
 */
#include "segy_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ruxlib.h"

namespace rux::apps::segy {

const char *error_text(int code) {
  switch (code) {
    case SEGY_OK: return "no error";
    case SEGY_FOPEN_ERROR: return "cannot open";
    case SEGY_FSEEK_ERROR: return "cannot seek";
    case SEGY_FREAD_ERROR: return "cannot read (the file ends early)";
    case SEGY_FWRITE_ERROR: return "cannot write";
    case SEGY_INVALID_FIELD: return "no such header field";
    case SEGY_INVALID_SORTING: return "the traces are not sorted by lines";
    case SEGY_MISSING_LINE_INDEX: return "a line is missing";
    case SEGY_INVALID_OFFSETS: return "the offsets are not regular";
    case SEGY_TRACE_SIZE_MISMATCH: return "the traces do not fill the file";
    case SEGY_INVALID_ARGS: return "invalid arguments";
    case SEGY_MMAP_ERROR: return "cannot map";
    case SEGY_MMAP_INVALID: return "mapping not valid";
    case SEGY_READONLY: return "the file is read-only";
    case SEGY_NOTFOUND: return "not found";
    default: return "unknown libsegyio error";
  }
}

const char *format_name(int format) {
  switch (format) {
    case 1: return "4-byte IBM float";
    case 2: return "4-byte integer";
    case 3: return "2-byte integer";
    case 4: return "4-byte fixed point with gain (obsolete)";
    case 5: return "4-byte IEEE float";
    case 6: return "8-byte IEEE float";
    case 7: return "3-byte integer";
    case 8: return "1-byte integer";
    case 9: return "8-byte integer";
    case 10: return "4-byte unsigned integer";
    case 11: return "2-byte unsigned integer";
    case 12: return "8-byte unsigned integer";
    case 15: return "3-byte unsigned integer";
    case 16: return "1-byte unsigned integer";
    default: return nullptr;
  }
}

std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Taken as unsigned, since a negative char would index digits out of range.
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

bool from_hex(std::string_view hex, std::string &bytes) {
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // An odd length cannot be whole bytes, and bytes is left untouched. A bad digit found later
  // returns false with the bytes decoded before it still in place.
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t k = 0; k < hex.size(); k += 2) {
    const int hi = value(hex[k]), lo = value(hex[k + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

std::string text_entry(int ext, int line, bool readable) {
  char name[48];
  if (ext == 0) std::snprintf(name, sizeof name, "segy_%s%02d", readable ? "c" : "text", line);
  else std::snprintf(name, sizeof name, "segy_ext%d_%s%02d", ext, readable ? "c" : "text", line);
  return name;
}

trace_blocks::trace_blocks(const std::string &path, int mode, long trace0, int trace_bytes)
    : path_(path),
      fd_(::open(path.c_str(), mode | O_CLOEXEC)),
      trace0_(trace0),
      stride_(SEGY_TRACE_HEADER_SIZE + static_cast<size_t>(trace_bytes)) {
  if (fd_ < 0) ruxerr("cannot open %s: %s\n", path.c_str(), std::strerror(errno));
}

trace_blocks::~trace_blocks() {
  if (fd_ >= 0) ::close(fd_);
}

void trace_blocks::transfer(int first, int count, char *into, const char *from) const {
  const bool write = into == nullptr;
  const size_t bytes = stride_ * static_cast<size_t>(count);
  // Widened to off_t before multiplying, since the product soon exceeds an int. Explicit positions
  // also mean that calls need not follow file order.
  const off_t at = trace0_ + static_cast<off_t>(stride_) * first;
  size_t done = 0;
  while (done < bytes) {
    const off_t where = at + static_cast<off_t>(done);
    const ssize_t moved = write ? ::pwrite(fd_, from + done, bytes - done, where)
                                : ::pread(fd_, into + done, bytes - done, where);
    if (moved < 0 && errno == EINTR) continue;
    // Zero bytes moved is an error too: at the end of a file a retry would loop forever. The
    // message counts traces from 1: with first 10 and two and a half strides done, it names trace
    // 13.
    if (moved <= 0)
      ruxerr("%s: cannot %s trace %zu: %s\n", path_.c_str(), write ? "write" : "read",
             static_cast<size_t>(first) + done / stride_ + 1,
             moved < 0 ? std::strerror(errno)
             : write   ? "nothing written"
                       : "the file ends early");
    done += static_cast<size_t>(moved);
  }
}

void trace_blocks::close() {
  const int fd = fd_;
  // Cleared before closing, so the destructor does not close the same descriptor again. The result
  // is checked because a delayed write error can surface here.
  fd_ = -1;
  if (::close(fd) != 0) ruxerr("cannot finish %s: %s\n", path_.c_str(), std::strerror(errno));
}

}  // namespace rux::apps::segy
