// Positioning a tag's data in bytes or in blocks, and asking where it
// stands.  Everything goes through the record's seek operation; what is
// added here is the block arithmetic and the splitting of long moves into
// steps that fit a signed 32-bit offset.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/misuse_check.h"
#include "streams/data_streams.h"

namespace {

constexpr int64_t kLargestStep = INT_MAX;

// The record of an existing tag; a missing or unknown tag is the caller's
// error.
streaminf *known_record(const char *tag, const char *where) {
  if (tag == nullptr) ruxerr("%s(): no tag given\n", where);
  streaminf *r = tag_info(tag, TAG_INQUIRE);
  if (r == nullptr) ruxerr("%s(): unknown tag %s\n", where, tag);
  return r;
}

void require_positive_block(const char *tag, int block_size, const char *where) {
  if (block_size <= 0)
    ruxerr("%s(): block size %d of tag %s is not positive\n", where, block_size, tag);
}

// The data opened on first use.
streaminf *opened(streaminf *r) {
  // A record without a back end has no data to position either.
  if (!rux::streams::open_data(r) || r->seek_func == nullptr)
    ruxerr("sseek(): invalid tag %s\n", r->tagname);
  return r;
}

rux_file_size_t seek(streaminf *r, rux_off_t offset, int whence) {
  return r->seek_func(r, r->ioinf, offset, whence);
}

double seek_blocks(const char *tag, int offset, int block_size, int whence, const char *where) {
  streaminf *r = known_record(tag, where);
  require_positive_block(tag, block_size, where);
  opened(r);

  const rux_file_size_t current = seek(r, 0, SEEK_CUR);
  if (current < 0) return ruxwarn(-1, "SEEK ERROR: trouble obtaining current position\n");

  int64_t request = static_cast<int64_t>(offset) * block_size;
  if (whence == SEEK_SET) {
    request -= current;
    whence = SEEK_CUR;
  }
  while (request > kLargestStep || request < -kLargestStep) {
    const int64_t step = request > 0 ? kLargestStep : -kLargestStep;
    if (seek(r, step, whence) < 0)
      return ruxwarn(-1,
                     "SEEK ERROR: tag=%s offset=%d whence=%d \n        current_pos=%g "
                     "blocksize=%d \n ",
                     tag, static_cast<int>(step), whence, static_cast<double>(current), block_size);
    request -= step;
    whence = SEEK_CUR;
  }
  const rux_file_size_t now = seek(r, request, whence);
  if (now < 0)
    return ruxwarn(-1,
                   "SEEK ERROR(2): tag=%s offset=%d whence=%d  \n                  block=%d "
                   "curent position=%g \n \n",
                   tag, static_cast<int>(request), whence, block_size,
                   static_cast<double>(current));
  return static_cast<double>(now) / block_size;
}

}  // namespace

extern "C" {

int sseekable(const char *tag) { return known_record(tag, "sseekable")->isapipe != 0 ? 1 : 0; }

int sseek(const char *tag, int offset, int whence) {
  streaminf *r = opened(known_record(tag, "sseek"));
  return static_cast<int>(seek(r, offset, whence));
}

int64_t sseek_l_l(const char *tag, int64_t offset, int whence) {
  streaminf *r = opened(known_record(tag, "sseek_l_l"));
  return seek(r, offset, whence);
}

double sseek_block_d(const char *tag, int offset, int block_size, int whence) {
  return seek_blocks(tag, offset, block_size, whence, "sseek_block_d");
}

int sseek_block(const char *tag, int offset, int block_size, int whence) {
  const double blocks = seek_blocks(tag, offset, block_size, whence, "sseek_block");
  // Converting a double that an int cannot hold is undefined.
  if (blocks >= kLargestStep + 1.0)
    return ruxwarn(-1, "sseek_block(): tag %s stands at %.0f blocks, more than an int holds\n", tag,
                   std::trunc(blocks));
  return static_cast<int>(blocks);
}

int file_position(const char *tag, int block_size, int *blocks, int *remainder) {
  RUX_REQUIRE(blocks != nullptr && remainder != nullptr);
  streaminf *r = known_record(tag, "file_position");
  require_positive_block(tag, block_size, "file_position");
  opened(r);

  const rux_file_size_t pos = seek(r, 0, SEEK_CUR);
  if (pos < 0) return static_cast<int>(pos);
  const int64_t q = pos / block_size;
  const int64_t rest = pos - q * block_size;
  if (rest > kLargestStep)
    return ruxwarn(-1, "(file_position), remainder is larger than MAX_INT_SIZE\n");
  if (q <= kLargestStep) {
    *blocks = static_cast<int>(q);
    *remainder = static_cast<int>(rest);
    return 0;
  }
  // Too many blocks for an int: the count drops by whole multiples of the
  // blocks in 2^31 - 1 bytes, and the result says so.
  const int64_t a = kLargestStep / block_size;
  const int64_t k = (q - kLargestStep + a - 1) / a;
  *blocks = static_cast<int>(q - k * a);
  *remainder = static_cast<int>(rest);
  return 1;
}

}  // extern "C"
