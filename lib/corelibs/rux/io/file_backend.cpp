// stdio back end: data that shares a stdio stream with something else (the
// standard input or output, or the history stream when the data follows
// the header), and data files opened through stdio.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "io/data_access.h"
#include "io/file_backend.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/error_report.h"
#include "services/interrupt.h"
#include "services/misuse_check.h"
#include "services/owned.h"
#include "services/write_destination.h"
#include "streams/peer_watch.h"

namespace {

// Bytes per stdio call; pipes get smaller pieces.
constexpr size_t kFilePiece = 65536;
constexpr size_t kPipePiece = 1024;
// Forward seeks on a stream that cannot seek read and drop this much at a time.
constexpr size_t kDiscardSize = 8192;
std::array<char, kDiscardSize> discard_buffer;

enum class last_transfer { none, read, write };

struct file_state {
  FILE *file = nullptr;
  rux_file_size_t curpos = 0;
  // Where the data begin in file: after the history when both share it.
  off_t seekoffset = 0;
  // stdio wants a positioning call between a read and a write on one stream.
  last_transfer last = last_transfer::none;
};

file_state *state_of(void *state) { return static_cast<file_state *>(state); }

using rux::services::c_string;

bool named(const streaminf *info, std::string_view name) {
  return info->dataname != nullptr && name == info->dataname;
}

// A read that a signal cut short is no error: the indicator is cleared and
// the caller reads on, as the descriptor back end does.
bool interrupted(FILE *stream) {
  if (!std::ferror(stream) || errno != EINTR) return false;
  std::clearerr(stream);
  rux::services::after_interrupt("moving data");
  return true;
}

[[noreturn]] void invalid_dataset(const streaminf *info) {
  ruxerr("Invalid dataset \"%s\" for tag \"%s\"\n",
         info->dataname != nullptr ? info->dataname : "(null)", info->tagname);
}

// Data that start where the history ended, when the stream can tell.
void position_rule(streaminf *info, file_state &st) {
  info->backseekable = 0;
  st.seekoffset = 0;
  if (st.file == nullptr || !fdordinary(::fileno(st.file))) return;
  const off_t at = ::ftello(st.file);
  if (at < 0) return;
  info->backseekable = 1;
  st.seekoffset = at;
}

FILE *open_first(const char *name, const char *mode, const char *fallback) {
  FILE *f = std::fopen(name, mode);
  if (f == nullptr && fallback != nullptr) f = std::fopen(name, fallback);
  return f;
}

[[noreturn]] void open_failed(const streaminf *info, const char *format) {
  std::perror("file_open");
  ruxerr(format, info->dataname, info->tagname);
}

// A data file of its own, opened by entry type.
void open_named(streaminf *info, file_state &st) {
  const char *data = info->dataname;
  switch (info->entrytype) {
    case STREAMIN: {
      const c_string name(expand_info(data, info));
      if (std::strcmp(name.get(), "-1") == 0) break;  // a dataset without data
      st.file = open_first(name.get(), "r+", "r");
      if (st.file == nullptr) {
        std::perror("file_open");
        ruxerr("unable to obtain input file \"%s\" for tag \"%s\"\n", data, info->tagname);
      }
      break;
    }
    case STREAMOUT:
    case STREAMSOCKOUT: {
      const c_string name(expand_info(data, nullptr));
      st.file = open_first(name.get(), "w+", "w");
      if (st.file == nullptr) open_failed(info, " unable to open output datafile %s for tag %s \n");
      break;
    }
    case STREAMINOUT: {
      const c_string name(expand_info(data, info));
      st.file = open_first(name.get(), info->headerbuf != nullptr ? "r+" : "w+", "w+");
      if (st.file == nullptr)
        open_failed(info, "unable to open input/output datafile %s for tag %s \n");
      break;
    }
    case STREAMSCR: {
      const c_string name(expand_info(data, info));
      st.file = open_first(name.get(), "w+", nullptr);
      if (st.file == nullptr) open_failed(info, "unable to open scratch datafile %s for tag %s \n");
      break;
    }
  }
  if (st.file != nullptr && fdordinary(::fileno(st.file))) info->backseekable = 1;
}

void open_data(streaminf *info, file_state &st) {
  const bool follows = named(info, RUX_FOLLOW_HDR);
  if (info->entrytype == STREAMIN && (follows || named(info, "stdout") || named(info, "stdin"))) {
    // The history reader is done with the stream; the data go on in it.
    st.file = info->headfile;
    info->headfile = nullptr;
    // Without a history read from it (noheader), standard input is the data.
    if (st.file == nullptr && named(info, "stdin")) st.file = stdin;
    if (st.file != nullptr) info->isapipe = isapipe(::fileno(st.file));
    position_rule(info, st);
  } else if ((info->entrytype == STREAMOUT || info->entrytype == STREAMSOCKOUT) && follows) {
    st.file = info->headfile;  // header and data go to one stream
    position_rule(info, st);
  } else if (info->entrytype == STREAMOUT && named(info, "stdout")) {
    st.file = stdout;
    info->isapipe = isapipe(STDOUT_FILENO);
    rux::services::note_data_on_stdout();
    position_rule(info, st);
  } else {
    open_named(info, st);
  }
  info->streamfile = st.file;
  info->streamfd = st.file != nullptr ? ::fileno(st.file) : -1;
  // Data through a TCP socket, ours or one the shell handed over, wait on
  // the peer only for as long as its host answers.
  if (info->isapipe != 0 && info->streamfd >= 0 && !rux::streams::watched_peer(info->streamfd))
    rux::streams::watch_peer(info->streamfd);
}

file_state &usable(streaminf *info, void *state) {
  file_state *st = state_of(state);
  if (st == nullptr || st->file == nullptr) invalid_dataset(info);
  return *st;
}

// Switching between reading and writing on one stream needs a positioning
// call in between; streams that cannot seek are used one way only.
void turn(streaminf *info, file_state &st, last_transfer next) {
  if (st.last != last_transfer::none && st.last != next && info->backseekable != 0)
    std::fseek(st.file, 0, SEEK_CUR);
  st.last = next;
}

// Reads and drops up to nbytes; the count dropped, or -1 on a read error.
rux_file_size_t discard(streaminf *info, FILE *stream, rux_file_size_t nbytes) {
  RUX_REQUIRE(info != nullptr);
  rux_file_size_t done = 0;
  while (done < nbytes) {
    const size_t want = static_cast<size_t>(std::min<rux_file_size_t>(nbytes - done, kDiscardSize));
    const size_t got = std::fread(discard_buffer.data(), 1, want, stream);
    done += static_cast<rux_file_size_t>(got);
    if (interrupted(stream)) continue;
    if (got == 0) {
      if (std::ferror(stream)) {
        std::perror("file_seek");
        std::clearerr(stream);
        return -1;
      }
      break;
    }
  }
  return done;
}

rux_file_size_t seek_forward_only(streaminf *info, file_state &st, rux_off_t offset, int whence) {
  rux_off_t ahead;
  switch (whence) {
    case SEEK_SET:
      if (offset < st.curpos) {
        std::fprintf(stderr, "backwards absolute seek on stream device \n");
        return -1;
      }
      ahead = offset - st.curpos;
      break;
    case SEEK_CUR:
      if (offset < 0) {
        std::fprintf(stderr, "backwards relative seek on stream device \n");
        return -1;
      }
      ahead = offset;
      break;
    case SEEK_END: std::fprintf(stderr, "seek relative to end on stream device \n"); return -1;
    default: std::fprintf(stderr, "unknown seek type requested\n"); return -1;
  }
  if (ahead == 0) return st.curpos;
  turn(info, st, last_transfer::read);
  const rux_file_size_t dropped = discard(info, st.file, ahead);
  if (dropped < 0) return -1;
  st.curpos += dropped;
  return st.curpos;
}

rux_file_size_t seek_anywhere(file_state &st, rux_off_t offset, int whence) {
  switch (whence) {
    case SEEK_SET:
      if (::fseeko(st.file, offset + st.seekoffset, SEEK_SET) != 0) break;
      st.curpos = offset;
      return st.curpos;
    case SEEK_CUR:
      if (::fseeko(st.file, offset, SEEK_CUR) != 0) break;
      st.curpos += offset;
      return st.curpos;
    case SEEK_END: {
      if (::fseeko(st.file, offset, SEEK_END) != 0) break;
      const off_t at = ::ftello(st.file);
      if (at < 0) break;
      st.curpos = at - st.seekoffset;
      return st.curpos;
    }
    default: std::fprintf(stderr, "unknown seek type requested\n"); return st.curpos;
  }
  std::perror("file_seek");
  return -1;
}

// A failed write ends the run: the system error, where the data were
// going (a line of its own), then the usual message.
[[noreturn]] void write_failed(const streaminf *info, std::FILE *file) {
  rux::streams::name_stalled_peer("file_write()", info->tagname, ::fileno(file));
  rux::services::report_system_error("file_write()");
  rux::services::name_write_destination("file_write()", "data", info->tagname, file,
                                        info->dataname);
  ruxerr("file_write() : I/O error, tag \"%s\"\n", info->tagname);
}

}  // namespace

extern "C" {

void init_file_io(streaminf *info) {
  RUX_REQUIRE(info != nullptr);
  info->iotype = FILE_IO;
  info->open_func = file_open;
  info->close_func = file_close;
  info->read_func = file_read;
  info->write_func = file_write;
  info->seek_func = file_seek;
  info->size_func = file_size;
}

void file_open(streaminf *info, void **state) {
  RUX_REQUIRE(info != nullptr && state != nullptr && info->dataname != nullptr);
  rux::detail::guarded("file_open", [&] {
    auto st = std::make_unique<file_state>();
    *state = st.get();
    file_state &kept = *st.release();
    open_data(info, kept);
  });
}

void file_close(streaminf *info, void *state) {
  if (state == nullptr) return;
  std::unique_ptr<file_state> st(state_of(state));
  if (st->file == nullptr) return;
  if (info != nullptr) {
    // A stream shared with the history is gone for both.
    if (info->headfile == st->file) info->headfile = nullptr;
    if (info->streamfile == st->file) {
      info->streamfile = nullptr;
      info->streamfd = -1;
    }
  }
  if (std::fclose(st->file) != 0 && info != nullptr && info->entrytype != STREAMIN) {
    std::perror("file_close");
    ruxerr("file_close() : I/O error, tag \"%s\"\n", info->tagname);
  }
}

ssize_t file_read(streaminf *info, void *state, char *buffer, size_t nbytes) {
  RUX_REQUIRE(info != nullptr && (buffer != nullptr || nbytes == 0));
  file_state &st = usable(info, state);
  turn(info, st, last_transfer::read);
  const size_t piece = info->isapipe != 0 ? kPipePiece : kFilePiece;
  size_t done = 0;
  while (done < nbytes) {
    const size_t got = std::fread(buffer + done, 1, std::min(piece, nbytes - done), st.file);
    done += got;
    if (interrupted(st.file)) continue;
    if (std::ferror(st.file)) {
      rux::streams::name_stalled_peer("file_read()", info->tagname, ::fileno(st.file));
      std::perror("file_read()");
      ruxerr("file_read() : I/O error, tag \"%s\"\n", info->tagname);
    }
    if (got == 0) break;
  }
  st.curpos += static_cast<rux_file_size_t>(done);
  return static_cast<ssize_t>(done);
}

ssize_t file_write(streaminf *info, void *state, char *buffer, size_t nbytes) {
  RUX_REQUIRE(info != nullptr && (buffer != nullptr || nbytes == 0));
  file_state &st = usable(info, state);
  turn(info, st, last_transfer::write);
  if (rux::streams::watched_peer(::fileno(st.file))) {
    // Past stdio, which cannot wait on a peer and then carry on.
    if (std::fflush(st.file) != 0 || !rux::streams::send_to_peer(::fileno(st.file), buffer, nbytes))
      write_failed(info, st.file);
    st.curpos += static_cast<rux_file_size_t>(nbytes);
    return static_cast<ssize_t>(nbytes);
  }
  const size_t piece = info->isapipe != 0 ? kPipePiece : kFilePiece;
  size_t done = 0;
  while (done < nbytes) {
    const size_t put = std::fwrite(buffer + done, 1, std::min(piece, nbytes - done), st.file);
    if (std::ferror(st.file)) write_failed(info, st.file);
    if (std::feof(st.file)) std::fprintf(stderr, "unexpected eof for tag %s\n", info->tagname);
    if (put == 0) break;
    done += put;
  }
  if (std::fflush(st.file) != 0) write_failed(info, st.file);
  st.curpos += static_cast<rux_file_size_t>(done);
  return static_cast<ssize_t>(done);
}

rux_file_size_t file_seek(streaminf *info, void *state, rux_off_t offset, int whence) {
  RUX_REQUIRE(info != nullptr);
  file_state &st = usable(info, state);
  if (info->backseekable == 0) return seek_forward_only(info, st, offset, whence);
  st.last = last_transfer::none;  // a positioning call allows either way next
  return seek_anywhere(st, offset, whence);
}

rux_file_size_t file_size(streaminf *info, void *state) {
  RUX_REQUIRE(info != nullptr);
  if (info->isapipe != 0) return 0;
  const file_state &st = usable(info, state);
  const rux_file_size_t size = fsize(::fileno(st.file));
  return size < 0 ? size : size - st.seekoffset;
}

}  // extern "C"

namespace rux::io {

void data_begin_after_history(streaminf *info) {
  if (info->iotype != FILE_IO || info->ioinf == nullptr || info->entrytype == STREAMIN) return;
  file_state &st = *state_of(info->ioinf);
  if (st.file == nullptr || st.file != info->headfile || st.curpos != 0 ||
      st.last == last_transfer::write)
    return;
  position_rule(info, st);
}

// Data that follow a history in an ordinary file start where it ended.
bool file_data_spans(const streaminf *r, std::vector<data_span> &spans) {
  const file_state *st = state_of(r->ioinf);
  if (st == nullptr || st->file == nullptr || r->backseekable == 0 || r->isapipe != 0) return false;
  const int fd = ::fileno(st->file);
  if (fd < 0 || fdordinary(fd) == 0) return false;
  const rux_file_size_t size = fsize(fd);
  if (size < st->seekoffset) return false;
  spans.push_back({fd, st->seekoffset, size - st->seekoffset});
  return true;
}

}  // namespace rux::io
