// Where a range of an input's samples lies in its files, so that callers
// can read it with pread outside the library, from several threads or
// processes at once.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "io/data_access.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"
#include "streams/data_streams.h"

namespace {

struct held_lock {
  held_lock() { rux_lock(); }
  ~held_lock() { rux_unlock(); }
  held_lock(const held_lock &) = delete;
  held_lock &operator=(const held_lock &) = delete;
};

bool spans_of(const streaminf *r, std::vector<rux::io::data_span> &spans) {
  if (r->open_func == fd_open) return rux::io::fd_data_spans(r, spans);
  if (r->open_func == file_open) return rux::io::file_data_spans(r, spans);
  if (r->open_func == multifd_open) return rux::io::multifd_data_spans(r, spans);
  return false;
}

int extents_impl(const char *tag, int64_t first, int64_t count, int esize, int max, int *fd,
                 int64_t *offset, int64_t *length) {
  int64_t begin = 0, stop = 0, end = 0;
  if (first < 0 || count < 0 || __builtin_add_overflow(first, count, &stop) ||
      __builtin_mul_overflow(first, esize, &begin) || __builtin_mul_overflow(stop, esize, &end))
    return -1;
  if (count == 0) return 0;
  streaminf *r = tag_info(tag, TAG_IN);
  if (r->entrytype != STREAMIN) return -1;
  // sreed tells what is wrong with data that cannot be opened.
  if (!rux::streams::open_data(r)) return -1;
  // Coded items have no fixed place per sample.
  if (r->format_num == RUX_XDR_BYTE) return -1;
  std::vector<rux::io::data_span> spans;
  if (!spans_of(r, spans)) return -1;
  int pieces = 0;
  int64_t at = 0;  // where the current span starts in the data
  for (const rux::io::data_span &s : spans) {
    const int64_t from = std::max(begin, at), to = std::min(end, at + s.length);
    if (from < to) {
      if (pieces < max) {
        fd[pieces] = s.fd;
        offset[pieces] = s.start + (from - at);
        length[pieces] = to - from;
      }
      ++pieces;
    }
    at += s.length;
    if (at >= end) break;
  }
  return pieces;
}

}  // namespace

extern "C" {

int rux_data_extents(const char *tag, int64_t first, int64_t count, int esize, int max, int *fd,
                     int64_t *offset, int64_t *length) {
  RUX_REQUIRE(tag != nullptr);
  RUX_REQUIRE(esize > 0);
  RUX_REQUIRE(max >= 0);
  RUX_REQUIRE(max == 0 || (fd != nullptr && offset != nullptr && length != nullptr));
  const held_lock lock;
  return rux::detail::guarded("rux_data_extents", [&] {
    return extents_impl(tag, first, count, esize, max, fd, offset, length);
  });
}

}  // extern "C"
