// Descriptor back end: the data of a tag in one file reached through a
// POSIX descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "io/data_access.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/interrupt.h"
#include "services/misuse_check.h"
#include "services/owned.h"
#include "services/syscalls.h"
#include "services/write_destination.h"
#include "streams/data_owner.h"

namespace {

// Bytes per system call; pipes get smaller pieces.  A call on a regular
// file costs about as much as moving 64 KiB of its data, so regular files
// move up to 1 MiB a call (at least one call per transfer, nothing kept
// between calls); the bytes and positions are the same.
constexpr size_t kFileChunk = 4096;
constexpr size_t kRegularFileChunk = size_t{1} << 20;
constexpr size_t kPipeChunk = 1024;

struct fd_state {
  int fd = -1;
  bool regular = false;  // fd is a regular file
  rux_file_size_t curpos = 0;
  // The stdio stream put over fd for callers that want one; closing it
  // closes fd too.
  FILE *stream = nullptr;
};

fd_state *state_of(void *state) { return static_cast<fd_state *>(state); }

using rux::services::c_string;
using rux::services::open_retrying;

bool named(const streaminf *info, std::string_view name) {
  return info->dataname != nullptr && name == info->dataname;
}

[[noreturn]] void refuse(const streaminf *info) {
  ruxerr("%s is invalid for file descriptor I/O for tag \"%s\"\n", info->dataname, info->tagname);
}

[[noreturn]] void invalid_dataset(const streaminf *info) {
  ruxerr("Invalid dataset \"%s\" for tag \"%s\"\n",
         info->dataname != nullptr ? info->dataname : "(null)", info->tagname);
}

// Opening input data; the opening itself must not wait for a FIFO's writer.
// -1 with refused set when the file opened but cannot serve as data.
int open_input(const char *name, const char *&refused) {
  return rux::io::open_data_file(name, O_RDONLY, refused);
}

// In-out and scratch data are read too: a FIFO there would hold the first
// read for ever, as it would for an input.  refused says why not.
int open_read_write(const char *name, int flags, const char *&refused) {
  const int fd = rux::io::open_data_file(name, flags, refused);
  if (refused != nullptr)
    std::fprintf(stderr, "fd_open: %s is %s, not a file of data\n", name, refused);
  return fd;
}

// Opening failed: report, mark the tag unusable and leave the rest to the
// caller.
void open_failed(streaminf *info, const char *format, const char *name) {
  std::perror("fd_open");
  std::fprintf(stderr, format, name, info->tagname);
  info->valid = 0;
}

// In-out and scratch data: the existing file first where there may be one,
// else a new one.  False, the tag marked unusable, when neither opens.
bool open_in_out(streaminf *info, fd_state &st, bool existing) {
  const char *data = info->dataname;
  const c_string name(expand_info(data, info));
  const char *refused = nullptr;
  if (existing) st.fd = open_read_write(name.get(), O_RDWR, refused);
  if (st.fd < 0 && refused == nullptr)
    st.fd = open_read_write(name.get(), O_RDWR | O_CREAT | O_TRUNC, refused);
  if (st.fd < 0 && refused != nullptr) {
    std::fprintf(stderr, "unable to open input/output datafile %s for tag %s \n", data,
                 info->tagname);
    info->valid = 0;
    return false;
  }
  if (st.fd < 0) open_failed(info, "unable to open input/output datafile %s for tag %s \n", data);
  return st.fd >= 0;
}

void open_data(streaminf *info, fd_state &st) {
  const char *data = info->dataname;
  switch (info->entrytype) {
    case STREAMIN: {
      if (named(info, RUX_FOLLOW_HDR) || named(info, "stdin")) refuse(info);
      const c_string name(expand_info(data, info));
      if (std::strcmp(name.get(), "-1") == 0) return;  // a dataset without data
      const char *refused = nullptr;
      st.fd = open_input(name.get(), refused);
      if (st.fd >= 0) break;
      if (refused == nullptr)
        return open_failed(info, "unable to obtain input file \"%s\" for tag \"%s\"\n", name.get());
      std::fprintf(stderr, "fd_open: %s is %s, not a file of data\n", name.get(), refused);
      std::fprintf(stderr, "unable to obtain input file \"%s\" for tag \"%s\"\n", name.get(),
                   info->tagname);
      info->valid = 0;
      return;
    }
    case STREAMOUT: {
      if (named(info, RUX_FOLLOW_HDR) || named(info, "stdout")) refuse(info);
      std::string piece(data);
      st.fd = rux::streams::open_output_data(info, piece);
      if (st.fd < 0)
        return open_failed(info, " unable to open output datafile %s for tag %s \n", data);
      if (piece != data) {
        std::free(info->dataname);
        info->dataname = rux::services::alloc_copy(piece);
      }
      break;
    }
    case STREAMINOUT:
      // One whose history was read may have its data already.
      if (!open_in_out(info, st, info->headerbuf != nullptr)) return;
      break;
    case STREAMSOCKOUT:
      if (named(info, RUX_FOLLOW_HDR) || named(info, "stdin")) refuse(info);
      break;
    case STREAMSCR:
      if (!open_in_out(info, st, false)) return;
      break;
  }

  st.regular = st.fd >= 0 && fdordinary(st.fd) != 0;
  if (st.regular) info->backseekable = 1;
  info->streamfd = st.fd;
  // Scratch data are read back too: their callers need a stream as well.
  const char *mode = info->entrytype == STREAMIN                                      ? "r"
                     : info->entrytype == STREAMOUT                                   ? "w"
                     : info->entrytype == STREAMINOUT || info->entrytype == STREAMSCR ? "r+"
                                                                                      : nullptr;
  st.stream = mode != nullptr && st.fd >= 0 ? ::fdopen(st.fd, mode) : nullptr;
  info->streamfile = st.stream;
}

// Moves nbytes in pieces through call until done or a call moves nothing.
template <class Call>
ssize_t transfer(streaminf *info, fd_state *st, size_t nbytes, Call call, const char *label,
                 const char *message, size_t file_chunk) {
  if (st == nullptr || st->fd < 0) invalid_dataset(info);
  const size_t chunk = info->isapipe != 0 ? kPipeChunk : file_chunk;
  size_t done = 0;
  while (done < nbytes) {
    const ssize_t n = call(st->fd, done, std::min(chunk, nbytes - done));
    if (n < 0) {
      if (errno == EINTR) {
        rux::services::after_interrupt(label);
        continue;
      }
      rux::services::report_system_error(label);
      ruxerr(message, info->tagname);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  st->curpos += static_cast<rux_file_size_t>(done);
  return static_cast<ssize_t>(done);
}

}  // namespace

extern "C" {

void init_fd_io(streaminf *info) {
  RUX_REQUIRE(info != nullptr);
  info->iotype = FD_IO;
  info->open_func = fd_open;
  info->close_func = fd_close;
  info->read_func = fd_read;
  info->write_func = fd_write;
  info->seek_func = fd_seek;
  info->size_func = fd_size;
}

void fd_open(streaminf *info, void **state) {
  RUX_REQUIRE(info != nullptr && state != nullptr && info->dataname != nullptr);
  rux::detail::guarded("fd_open", [&] {
    auto st = std::make_unique<fd_state>();
    *state = st.get();
    fd_state &kept = *st.release();
    open_data(info, kept);
  });
}

void fd_close(streaminf *info, void *state) {
  if (state == nullptr) return;
  std::unique_ptr<fd_state> st(state_of(state));
  // The stdio stream may hold bytes a caller wrote through it.
  const int result = st->stream != nullptr ? std::fclose(st->stream)
                     : st->fd >= 0         ? ::close(st->fd)
                                           : 0;
  if (info != nullptr) {
    if (st->stream != nullptr && info->streamfile == st->stream) info->streamfile = nullptr;
    if (st->fd >= 0 && info->streamfd == st->fd) info->streamfd = -1;
  }
  if (result != 0 && info != nullptr && info->entrytype != STREAMIN) {
    std::perror("fd_close");
    ruxerr("fd_close() : I/O error, tag \"%s\"\n", info->tagname);
  }
}

ssize_t fd_read(streaminf *info, void *state, char *buffer, size_t nbytes) {
  RUX_REQUIRE(info != nullptr && (buffer != nullptr || nbytes == 0));
  fd_state *const st = state_of(state);
  return transfer(
      info, st, nbytes,
      [buffer](int fd, size_t at, size_t n) {
        return rux::services::syscalls().read(fd, buffer + at, n);
      },
      "fd_read()", "fd_read() : I/O error, tag \"%s\"\n",
      st != nullptr && st->regular ? kRegularFileChunk : kFileChunk);
}

ssize_t fd_write(streaminf *info, void *state, char *buffer, size_t nbytes) {
  RUX_REQUIRE(info != nullptr && (buffer != nullptr || nbytes == 0));
  fd_state *const st = state_of(state);
  if (st != nullptr && st->regular && info->isapipe == 0)
    rux::io::reserve_ahead(st->fd, st->curpos, nbytes);
  return transfer(
      info, st, nbytes,
      [buffer](int fd, size_t at, size_t n) {
        return rux::services::syscalls().write(fd, buffer + at, n);
      },
      "info_rite()", "info_rite() : I/O error, tag \"%s\"\n",
      st != nullptr && st->regular ? kRegularFileChunk : kFileChunk);
}

rux_file_size_t fd_seek(streaminf *info, void *state, rux_off_t offset, int whence) {
  RUX_REQUIRE(info != nullptr);
  fd_state *st = state_of(state);
  if (st == nullptr) invalid_dataset(info);
  const auto &sys = rux::services::syscalls();
  off_t at;
  switch (whence) {
    case SEEK_SET:
      at = sys.lseek(st->fd, offset, SEEK_SET);
      if (at < 0) break;
      st->curpos = offset;
      return st->curpos;
    case SEEK_CUR:
      at = sys.lseek(st->fd, offset, SEEK_CUR);
      if (at < 0) break;
      st->curpos += offset;
      return st->curpos;
    case SEEK_END:
      // Where the file ends plus the offset, as the system counts it.
      at = sys.lseek(st->fd, offset, SEEK_END);
      if (at < 0) break;
      st->curpos = at;
      return st->curpos;
    default: std::fprintf(stderr, "unknown seek type requested\n"); return st->curpos;
  }
  std::perror("fd_seek");
  return -1;
}

rux_file_size_t fd_size(streaminf *info, void *state) {
  RUX_REQUIRE(info != nullptr);
  const fd_state *st = state_of(state);
  if (st == nullptr || st->fd < 0) invalid_dataset(info);
  return fsize(st->fd);
}

}  // extern "C"

namespace rux::io {

// A FIFO or a terminal would hold the reader until someone writes (perhaps
// for ever), and a directory holds no data.  Devices serve (a disk,
// /dev/zero); a socket does not even open.
void reserve_ahead(int fd, rux_off_t at, size_t nbytes) {
  if (nbytes >= kRegularFileChunk)
    (void)rux::services::syscalls().reserve(fd, at, static_cast<rux_off_t>(nbytes));
}

void fd_reserve_output(const streaminf *r, size_t nbytes) {
  const fd_state *st = state_of(r->ioinf);
  if (st != nullptr && st->fd >= 0 && st->regular && r->isapipe == 0)
    reserve_ahead(st->fd, st->curpos, nbytes);
}

bool fd_data_spans(const streaminf *r, std::vector<data_span> &spans) {
  const fd_state *st = state_of(r->ioinf);
  if (st == nullptr || st->fd < 0 || !st->regular || r->isapipe != 0) return false;
  const rux_file_size_t size = fsize(st->fd);
  if (size < 0) return false;
  spans.push_back({st->fd, 0, size});
  return true;
}

int open_data_file(const char *path, int flags, const char *&refused) {
  refused = nullptr;
  const int fd = open_retrying(path, flags | O_NONBLOCK);
  if (fd < 0) return fd;
  refused = not_data(fd);
  if (refused != nullptr) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

const char *not_data(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return nullptr;  // the reads will tell
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISCHR(st.st_mode) && ::isatty(fd)) return "a terminal";
  return nullptr;
}

}  // namespace rux::io
