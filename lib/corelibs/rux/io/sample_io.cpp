// Byte-level access to a dataset's data: sreed and srite and their variants,
// converting between memory and the stream's data format on the way.
//
// Coded formats go through two process-wide 4096-byte buffers, one per
// direction, and writes of values to a file through a third of 64 KiB;
// reads of values from a file are decoded in the caller's memory.
// xdr_float and xdr_int: a count that is not a multiple of 4
// moves its whole values coded and its last 1 to 3 bytes unchanged, both
// ways, so no byte is made up and every byte counted was moved.  xdr_byte:
// every chunk of at most 4092 bytes is one complete XDR opaque item on file
// (length, bytes, zero padding); the reader takes items whole, so a read
// must end on an item boundary.
#include <rpc/xdr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "io/data_access.h"
#include "io/xdr_codec.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/misuse_check.h"
#include "streams/data_streams.h"

namespace {

constexpr u_int kCodingBufferSize = 4096;
// With its 4-byte length a full xdr_byte item fills the buffer.
constexpr int kWriteChunk = 4092;
constexpr int kReadChunk = 4096;
constexpr int kValueSize = 4;
constexpr int kItemLengthSize = 4;
constexpr size_t kBigReadPiece = 2'000'000;
constexpr size_t kBigWritePiece = 2'000'000'000;

bool is_coded(int format) {
  return format == RUX_XDR_FLOAT || format == RUX_XDR_INT || format == RUX_XDR_BYTE;
}

template <u_int Size>
struct coding_buffer {
  alignas(32) char bytes[Size];
  XDR handle;
  bool created = false;
};

coding_buffer<kCodingBufferSize> inxdrbuf;
coding_buffer<kCodingBufferSize> outxdrbuf;
// Several write chunks coded at once for a back end that cuts them into
// system calls itself.
constexpr u_int kBatchSize = 16 * kCodingBufferSize;
coding_buffer<kBatchSize> outbatchbuf;

// The handle at position 0 of its buffer, created on first use.
template <u_int Size>
XDR *rewound(coding_buffer<Size> &b, xdr_op op) {
  if (!b.created) {
    xdrmem_create(&b.handle, b.bytes, Size, op);
    b.created = true;
  }
  xdr_setpos(&b.handle, 0);
  return &b.handle;
}

rux::io::sample_kind kind_of(int format) {
  return format == RUX_XDR_FLOAT ? rux::io::sample_kind::xdr_float : rux::io::sample_kind::xdr_int;
}

bool is_output_kind(const streaminf *r) { return r->entrytype != STREAMIN; }

// Opens the data stream on first use; false when the record cannot serve data.
bool data_open(streaminf *r) {
  return rux::streams::open_data(r) && r->read_func != nullptr && r->write_func != nullptr;
}

streaminf *output_ready(const char *tag) {
  streaminf *r = tag_info(tag, TAG_OUT);
  RUX_REQUIRE(is_output_kind(r));
  return r;
}

// The data stream opened and the header finished, in this order.
void prepare_output(streaminf *r) {
  if (!data_open(r)) ruxerr("srite(): invalid output tag %s\n", r->tagname);
  if (r->ready_out == 0) ruxstr_ready_out(r);
}

streaminf *input_open(const char *tag) {
  streaminf *r = tag_info(tag, TAG_IN);
  if (!data_open(r)) ruxerr("sreed(): invalid input tag %s\n", r->tagname);
  return r;
}

int raw_write(streaminf *r, const void *buf, int nbytes) {
  return static_cast<int>(r->write_func(r, r->ioinf, static_cast<char *>(const_cast<void *>(buf)),
                                        static_cast<size_t>(nbytes)));
}

int raw_read(streaminf *r, void *buf, int nbytes) {
  return static_cast<int>(
      r->read_func(r, r->ioinf, static_cast<char *>(buf), static_cast<size_t>(nbytes)));
}

// Codes one piece of a write into b; the bytes to hand to the back end.
template <u_int Size>
size_t encode_piece(streaminf *r, coding_buffer<Size> &b, const char *source, int piece,
                    int format) {
  // The coders take writable pointers but only read while encoding.
  char *from = const_cast<char *>(source);
  XDR *x = rewound(b, XDR_ENCODE);
  bool ok;
  size_t coded;
  if (format == RUX_XDR_BYTE) {
    u_int length = static_cast<u_int>(piece);
    ok = xdr_bytes(x, &from, &length, kWriteChunk) != 0;
    coded = xdr_getpos(x);
  } else {
    const u_int values = static_cast<u_int>(piece / kValueSize);
    ok = rux::io::code_samples(x, from, values, kind_of(format));
    const size_t whole = static_cast<size_t>(values) * kValueSize;
    std::memcpy(b.bytes + whole, from + whole, static_cast<size_t>(piece) - whole);
    coded = static_cast<size_t>(piece);
  }
  if (!ok) ruxerr("xdr_rite(): xdr error, tag \"%s\" \n", r->tagname);
  return coded;
}

// The descriptor and multi-file back ends cut what they are handed into
// 4096-byte system calls on a file, so handing them several chunks at once
// gives the same bytes in full calls instead of a short call (and a page
// split) per 4092-byte chunk.
// Only values are batched: every xdr_byte chunk is an item of its own.
bool batches_values(const streaminf *r, int format) {
  return format != RUX_XDR_BYTE && (r->write_func == fd_write || r->write_func == multifd_write) &&
         r->isapipe == 0;
}

int xdr_rite(streaminf *r, const char *source, int nbytes, int format) {
  if (!is_coded(format)) ruxerr("xdr_rite(): tag \"%s\" I don't grok this format\n", r->tagname);
  const bool batched = batches_values(r, format);
  // The batches are smaller than what reserves blocks ahead by itself.
  if (batched && r->write_func == fd_write)
    rux::io::fd_reserve_output(r, static_cast<size_t>(nbytes));
  else if (batched) rux::io::multifd_reserve_output(r, static_cast<size_t>(nbytes));
  int done = 0;
  while (done < nbytes) {
    const int piece = std::min(batched ? static_cast<int>(kBatchSize) : kWriteChunk, nbytes - done);
    char *coded = batched ? outbatchbuf.bytes : outxdrbuf.bytes;
    const size_t count = batched ? encode_piece(r, outbatchbuf, source + done, piece, format)
                                 : encode_piece(r, outxdrbuf, source + done, piece, format);
    errno = 0;
    const ssize_t written = r->write_func(r, r->ioinf, coded, count);
    if (written != static_cast<ssize_t>(count)) {
      const std::string full = rux::io::full_data_set(r);
      if (!full.empty()) ruxerr("srite(): tag \"%s\": %s\n", r->tagname, full.c_str());
      // Every file full (each prefix of the data path) is the common cause
      // of a short write: say so.
      if (errno == ENOSPC || errno == EDQUOT) std::perror("xdr_rite()");
      ruxerr("xdr_rite(): I/O error on output for tag \"%s\" -- ierr=%d \n", r->tagname,
             static_cast<int>(written));
    }
    done += piece;
  }
  return done;
}

// Reads until want bytes are in or the data end; a short count means the end.
int read_fully(streaminf *r, char *into, int want) {
  int got = 0;
  while (got < want) {
    const ssize_t n = r->read_func(r, r->ioinf, into + got, static_cast<size_t>(want - got));
    if (n < 0)
      ruxerr("xdr_reed(): I/O error on input for tag \"%s\" -- ierr=%d \n", r->tagname,
             static_cast<int>(n));
    if (n == 0) break;
    got += static_cast<int>(n);
  }
  return got;
}

// Reads from a file need no coding buffer: the bytes land in the caller's
// memory, in pieces that the decoding then finds in the cache, and are
// decoded where they lie.  Pipes and streams keep the buffer's chunks.
constexpr int kInPlacePiece = 1 << 20;

bool reads_in_place(const streaminf *r) {
  return (r->read_func == fd_read || r->read_func == multifd_read) && r->isapipe == 0;
}

int read_values_in_place(streaminf *r, char *dest, int nbytes, int format) {
  int total = 0;
  while (total < nbytes) {
    const int want = std::min(kInPlacePiece, nbytes - total);
    // These back ends carry on until the piece is in or the data end.
    const ssize_t n = r->read_func(r, r->ioinf, dest + total, static_cast<size_t>(want));
    if (n < 0)
      ruxerr("xdr_reed(): I/O error on input for tag \"%s\" -- ierr=%d \n", r->tagname,
             static_cast<int>(n));
    const int got = static_cast<int>(n);
    XDR x;
    xdrmem_create(&x, dest + total, static_cast<u_int>(got), XDR_DECODE);
    if (!rux::io::code_samples(&x, dest + total, static_cast<u_int>(got / kValueSize),
                               kind_of(format)))
      ruxerr("xdr_reed(): xdr error, tag \"%s\" \n", r->tagname);
    total += got;
    if (got < want) break;
  }
  return total;
}

int read_values(streaminf *r, char *dest, int nbytes, int format) {
  if (reads_in_place(r)) return read_values_in_place(r, dest, nbytes, format);
  int total = 0;
  while (total < nbytes) {
    const int want = std::min(kReadChunk, nbytes - total);
    const int got = read_fully(r, inxdrbuf.bytes, want);
    if (got == 0) break;
    XDR *x = rewound(inxdrbuf, XDR_DECODE);
    const u_int values = static_cast<u_int>(got / kValueSize);
    if (!rux::io::code_samples(x, dest + total, values, kind_of(format)))
      ruxerr("xdr_reed(): xdr error, tag \"%s\" \n", r->tagname);
    const size_t whole = static_cast<size_t>(values) * kValueSize;
    std::memcpy(dest + total + whole, inxdrbuf.bytes + whole, static_cast<size_t>(got) - whole);
    total += got;
    if (got < want) break;
  }
  return total;
}

int read_items(streaminf *r, char *dest, int nbytes) {
  int total = 0;
  while (total < nbytes) {
    const int head = read_fully(r, inxdrbuf.bytes, kItemLengthSize);
    if (head == 0) break;
    if (head < kItemLengthSize) ruxerr("xdr_reed(): xdr error, tag \"%s\" \n", r->tagname);
    const auto *b = reinterpret_cast<const unsigned char *>(inxdrbuf.bytes);
    const std::uint32_t length = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                 (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    if (length > static_cast<std::uint32_t>(kWriteChunk))
      ruxerr("xdr_reed(): xdr error, tag \"%s\" \n", r->tagname);
    // The writer never makes one; taking them would let endless zeros
    // (/dev/zero, say) hold the read forever.
    if (length == 0)
      ruxerr("xdr_reed(): tag \"%s\": an empty coded item, which xdr_byte data never hold\n",
             r->tagname);
    const int left = nbytes - total;
    if (length > static_cast<std::uint32_t>(left))
      ruxerr("xdr_reed(): tag \"%s\": a read of %d bytes ends inside a coded item of %u bytes\n",
             r->tagname, left, static_cast<unsigned>(length));
    const int padded = static_cast<int>((length + 3) & ~std::uint32_t{3});
    if (read_fully(r, inxdrbuf.bytes + kItemLengthSize, padded) < padded)
      ruxerr("xdr_reed(): xdr error, tag \"%s\" \n", r->tagname);
    XDR *x = rewound(inxdrbuf, XDR_DECODE);
    char *into = dest + total;
    u_int decoded = 0;
    if (xdr_bytes(x, &into, &decoded, static_cast<u_int>(left)) == 0)
      ruxerr("xdr_reed(): xdr error, tag \"%s\" \n", r->tagname);
    total += static_cast<int>(decoded);
  }
  return total;
}

int xdr_reed(streaminf *r, char *dest, int nbytes, int format) {
  if (!is_coded(format)) ruxerr("xdr_reed(): tag \"%s\" I don't grok this format\n", r->tagname);
  return format == RUX_XDR_BYTE ? read_items(r, dest, nbytes)
                                : read_values(r, dest, nbytes, format);
}

int write_as(streaminf *r, const void *buf, int nbytes, int format) {
  prepare_output(r);
  if (is_coded(format)) return xdr_rite(r, static_cast<const char *>(buf), nbytes, format);
  const int moved = raw_write(r, buf, nbytes);
  // A limit the caller set, not a failure it could see coming.
  if (moved < nbytes) {
    const std::string full = rux::io::full_data_set(r);
    if (!full.empty()) ruxerr("srite(): tag \"%s\": %s\n", r->tagname, full.c_str());
  }
  return moved;
}

int read_as(streaminf *r, void *buf, int nbytes, int format) {
  if (is_coded(format)) return xdr_reed(r, static_cast<char *>(buf), nbytes, format);
  return raw_read(r, buf, nbytes);
}

// xdr_byte items are whole only when the pieces are whole chunks.
size_t whole_chunks(size_t piece, int format) {
  return format == RUX_XDR_BYTE ? piece - piece % kWriteChunk : piece;
}

}  // namespace

namespace rux::io {

bool file_bytes_follow_calls(int format) { return format == RUX_XDR_BYTE; }

streaminf *output_for_data(const char *tag) {
  streaminf *r = output_ready(tag);
  prepare_output(r);
  return r;
}

}  // namespace rux::io

extern "C" {

int srite(const char *tag, const void *buf, int nbytes) {
  RUX_REQUIRE(tag != nullptr);
  RUX_REQUIRE(buf != nullptr);
  RUX_REQUIRE(nbytes >= 0);
  if (nbytes == 0) return 0;
  streaminf *r = output_ready(tag);
  return write_as(r, buf, nbytes, r->format_num);
}

int srite2(const char *tag, const void *buf, int nbytes, const char *format) {
  RUX_REQUIRE(tag != nullptr);
  RUX_REQUIRE(buf != nullptr);
  RUX_REQUIRE(format != nullptr);
  RUX_REQUIRE(nbytes >= 0);
  // A wrong name is the caller's error whatever the count.
  const int num = get_format_num(format);
  if (num < 0) ruxerr("srite2(): Unknown format name \"%s\" for tag \"%s\" \n", format, tag);
  if (nbytes == 0) return 0;
  streaminf *r = output_ready(tag);
  r->format_num = num;
  return write_as(r, buf, nbytes, num);
}

int srite_raw(const char *tag, const void *buf, int nbytes) {
  RUX_REQUIRE(tag != nullptr);
  RUX_REQUIRE(buf != nullptr);
  RUX_REQUIRE(nbytes >= 0);
  if (nbytes == 0) return 0;
  streaminf *r = output_ready(tag);
  prepare_output(r);
  return raw_write(r, buf, nbytes);
}

int64_t srite_big(const char *tag, const void *buf, size_t nbytes) {
  if (nbytes == 0) return 0;
  RUX_REQUIRE(tag != nullptr);
  const size_t piece = whole_chunks(kBigWritePiece, output_ready(tag)->format_num);
  const char *from = static_cast<const char *>(buf);
  int64_t total = 0;
  while (static_cast<size_t>(total) < nbytes) {
    const int ask = static_cast<int>(std::min(piece, nbytes - static_cast<size_t>(total)));
    const int moved = srite(tag, from + total, ask);
    total += moved;
    if (moved < ask) break;
  }
  return total;
}

int sreed(const char *tag, void *buf, int nbytes) {
  if (nbytes == 0) return 0;
  RUX_REQUIRE(tag != nullptr);
  RUX_REQUIRE(buf != nullptr);
  RUX_REQUIRE(nbytes > 0);
  streaminf *r = input_open(tag);
  // An in-out history may name a format this library does not know.
  if (r->format_num < 0) ruxerr("sreed(): unknown data format for tag %s\n", r->tagname);
  return read_as(r, buf, nbytes, r->format_num);
}

int sreed2(const char *tag, void *buf, int nbytes, const char *format) {
  RUX_REQUIRE(format != nullptr);
  const int num = get_format_num(format);
  if (num < 0)
    ruxerr("sreed2(): Unknown format name \"%s\" for tag \"%s\" \n", format,
           tag != nullptr ? tag : "(null)");
  if (nbytes == 0) return 0;
  RUX_REQUIRE(tag != nullptr);
  RUX_REQUIRE(buf != nullptr);
  RUX_REQUIRE(nbytes > 0);
  return read_as(input_open(tag), buf, nbytes, num);
}

int sreed_raw(const char *tag, void *buf, int nbytes) {
  RUX_REQUIRE(tag != nullptr);
  RUX_REQUIRE(buf != nullptr);
  RUX_REQUIRE(nbytes >= 0);
  return raw_read(input_open(tag), buf, nbytes);
}

int64_t sreed_big(const char *tag, void *buf, size_t nbytes) {
  if (nbytes == 0) return 0;
  RUX_REQUIRE(tag != nullptr);
  const size_t piece = whole_chunks(kBigReadPiece, tag_info(tag, TAG_IN)->format_num);
  char *into = static_cast<char *>(buf);
  int64_t total = 0;
  while (static_cast<size_t>(total) < nbytes) {
    const int ask = static_cast<int>(std::min(piece, nbytes - static_cast<size_t>(total)));
    const int moved = sreed(tag, into + total, ask);
    total += moved;
    if (moved < ask) break;
  }
  return total;
}

}  // extern "C"
