// Multi-file back end: one data set spread over several files, presented as
// the concatenation of each file's share.  Writes fill the files in order and
// go on in the next file when a disk or quota is full.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/data_access.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"
#include "services/owned.h"
#include "services/syscalls.h"
#include "streams/data_files.h"
#include "streams/data_owner.h"

namespace {

using rux::streams::kMaxDataFiles;

// Bytes per system call: as the descriptor back end moves them, larger on
// regular files.
constexpr size_t kChunk = 4096;
constexpr size_t kRegularFileChunk = size_t{1} << 20;

// One file of the data set.
struct file_part {
  int fd = -1;
  rux_off_t curpos = 0;  // position within this file
  rux_off_t size = 0;  // bytes of the data set this file holds or may hold
  rux_off_t end = 0;  // length of the file, as far as this back end made or found it
  bool regular = false;  // fd is a regular file
};

struct multifd_info {
  int nfile = 0;
  int active = 0;  // == nfile once a read or write ran past the last file
  std::vector<file_part> infos;
  std::vector<std::string> name;  // as in the data name, unexpanded
  std::vector<char> used;  // a write put data into the file
  int last_used = -1;  // highest file the data name already lists
  int whole_below = 0;  // files before this one hold their whole share
  bool full = false;  // a write found every file at its share
  FILE *stream = nullptr;  // over file 0 for callers that want one

  multifd_info() = default;
  multifd_info(const multifd_info &) = delete;
  multifd_info &operator=(const multifd_info &) = delete;
  // The state owns its descriptors: an opening that fails part way, or a
  // state dropped unclosed, leaves none open.  multifd_close closes them
  // itself, to report failures, and leaves nothing for here.
  ~multifd_info() {
    for (size_t i = 0; i < infos.size(); ++i) {
      if (i == 0 && stream != nullptr) std::fclose(stream);
      else if (infos[i].fd >= 0) ::close(infos[i].fd);
    }
  }
};

multifd_info *state_of(void *state) { return static_cast<multifd_info *>(state); }

using rux::services::c_string;
using rux::services::open_retrying;

std::vector<std::string> split_names(const streaminf *info) {
  std::vector<std::string> names;
  for (std::string_view piece : rux::streams::list_pieces(info->dataname)) {
    if (names.size() == static_cast<size_t>(kMaxDataFiles))
      ruxerr("multifd_open(): data name of tag \"%s\" names more than %d files\n", info->tagname,
             kMaxDataFiles);
    names.emplace_back(piece);
  }
  if (names.empty())
    ruxerr("multifd_open(): data name \"%s\" of tag \"%s\" names no file\n", info->dataname,
           info->tagname);
  return names;
}

[[noreturn]] void open_failed(const char *label, const char *format, const char *name,
                              const streaminf *info) {
  std::perror(label);
  ruxerr(format, name, info->tagname);
}

void refuse_stream_name(const streaminf *info, const std::string &piece, const char *other) {
  if (piece == RUX_FOLLOW_HDR || piece == other)
    ruxerr("%s is invalid for file descriptor I/O for tag \"%s\"\n", piece.c_str(), info->tagname);
}

// Opens file i by entry type and fixes its size; true when an existing,
// non-empty file of an in-out data set was reopened.
bool open_part(streaminf *info, multifd_info &st, int i, rux_off_t configured) {
  file_part &part = st.infos[static_cast<size_t>(i)];
  const std::string &piece = st.name[static_cast<size_t>(i)];
  switch (info->entrytype) {
    case STREAMIN: {
      refuse_stream_name(info, piece, "stdin");
      const c_string name(expand_info(piece.c_str(), info));
      // The opening itself must not wait for a FIFO's writer.
      const char *refused = nullptr;
      part.fd = rux::io::open_data_file(name.get(), O_RDONLY, refused);
      if (refused != nullptr) {
        std::fprintf(stderr, "multifd_open: %s is %s, not a file of data\n", name.get(), refused);
        ruxerr("unable to obtain input file \"%s\" for tag \"%s\"\n", name.get(), info->tagname);
      }
      if (part.fd < 0)
        open_failed("multifd_open", "unable to obtain input file \"%s\" for tag \"%s\"\n",
                    name.get(), info);
      part.size = fsize(part.fd);
      part.end = part.size;
      return false;
    }
    case STREAMOUT: {
      refuse_stream_name(info, piece, "stdout");
      std::string chosen = piece;
      part.fd = rux::streams::open_output_data(info, chosen);
      if (part.fd < 0)
        open_failed("fd_open", " unable to open output datafile %s for tag %s \n", piece.c_str(),
                    info);
      st.name[static_cast<size_t>(i)] = chosen;
      part.size = configured;
      return false;
    }
    case STREAMINOUT:
    case STREAMSCR: {
      const c_string name(expand_info(piece.c_str(), info));
      // Read as well as written: a FIFO would hold the first read for ever.
      const auto refuse = [&](const char *refused) {
        std::fprintf(stderr, "multifd_open: %s is %s, not a file of data\n", name.get(), refused);
        ruxerr(info->entrytype == STREAMINOUT
                   ? "unable to open input/output datafile %s for tag %s \n"
                   : "unable to open scratch datafile %s for tag %s \n",
               piece.c_str(), info->tagname);
      };
      const char *refused = nullptr;
      if (info->headerbuf != nullptr)
        part.fd = rux::io::open_data_file(name.get(), O_RDWR, refused);
      if (refused != nullptr) refuse(refused);
      if (part.fd >= 0) {
        part.size = fsize(part.fd);
        part.end = part.size;
        return part.size > 0;
      }
      part.fd = rux::io::open_data_file(name.get(), O_RDWR | O_CREAT | O_TRUNC, refused);
      if (refused != nullptr) refuse(refused);
      if (part.fd < 0)
        open_failed("fd_open",
                    info->entrytype == STREAMINOUT
                        ? "unable to open input/output datafile %s for tag %s \n"
                        : "unable to open scratch datafile %s for tag %s \n",
                    piece.c_str(), info);
      part.size = configured;
      return false;
    }
    case STREAMSOCKOUT: ruxerr("Stream socket can not be broken into multiple files \n");
  }
  return false;
}

void open_all(streaminf *info, multifd_info &st) {
  if (info->entrytype == STREAMSOCKOUT)
    ruxerr("Stream socket can not be broken into multiple files \n");
  st.name = split_names(info);
  st.nfile = static_cast<int>(st.name.size());
  st.infos.assign(st.name.size(), file_part{});
  st.used.assign(st.name.size(), 0);
  const rux::streams::size_list filesize("filesize", rux::streams::kDefaultFilesize);
  int last_nonempty = 0;
  for (int i = 0; i < st.nfile; ++i) {
    if (open_part(info, st, i, filesize.at(i) * rux::streams::kMegabyte)) last_nonempty = i;
    file_part &part = st.infos[static_cast<size_t>(i)];
    part.regular = fdordinary(part.fd) != 0;
  }
  // A file claimed under another name than the one the data name gave.
  if (info->entrytype == STREAMOUT) {
    std::string joined;
    for (const std::string &piece : st.name) joined += (joined.empty() ? "" : ";") + piece;
    if (joined != info->dataname) {
      std::free(info->dataname);
      info->dataname = rux::services::alloc_copy(joined);
    }
  }
  // Data an in-out set already holds may grow from its last non-empty file on.
  if (info->entrytype == STREAMINOUT)
    for (int i = last_nonempty; i < st.nfile; ++i) {
      file_part &part = st.infos[static_cast<size_t>(i)];
      part.size = std::max<rux_off_t>(part.size, filesize.at(i) * rux::streams::kMegabyte);
    }
  const int fd0 = st.infos[0].fd;
  info->streamfd = fd0;
  const char *mode = info->entrytype == STREAMIN ? "r" : info->entrytype == STREAMOUT ? "w" : "r+";
  st.stream = ::fdopen(fd0, mode);
  info->streamfile = st.stream;
  info->backseekable = 1;
}

// Moves up to nbytes through one file in calls of at most chunk bytes,
// until done or a call moves nothing.  Returns the bytes moved and, when a
// call failed, its errno in *error (0 otherwise).
template <class Call>
size_t one_file(int fd, size_t nbytes, size_t chunk, int *error, Call call) {
  size_t done = 0;
  *error = 0;
  while (done < nbytes) {
    const ssize_t n = call(fd, done, std::min(chunk, nbytes - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t onefd_write(const file_part &part, const char *buffer, size_t nbytes, int *error) {
  return one_file(part.fd, nbytes, part.regular ? kRegularFileChunk : kChunk, error,
                  [buffer](int f, size_t at, size_t n) {
                    return rux::services::syscalls().write(f, buffer + at, n);
                  });
}

size_t onefd_read(const file_part &part, char *buffer, size_t nbytes, int *error) {
  return one_file(part.fd, nbytes, part.regular ? kRegularFileChunk : kChunk, error,
                  [buffer](int f, size_t at, size_t n) {
                    return rux::services::syscalls().read(f, buffer + at, n);
                  });
}

// Bytes of a request of `left` that the file's share still has room for.
size_t step_size(const file_part &part, size_t left) {
  const rux_off_t room = std::max<rux_off_t>(part.size - part.curpos, 0);
  return static_cast<size_t>(std::min<rux_off_t>(room, static_cast<rux_off_t>(left)));
}

// Enters the next file at its start; false when no file is left.
bool next_file(const streaminf *info, multifd_info &st, const char *label, const char *message) {
  ++st.active;
  if (st.active >= st.nfile) return false;
  file_part &part = st.infos[static_cast<size_t>(st.active)];
  if (part.curpos != 0) {
    if (rux::services::syscalls().lseek(part.fd, 0, SEEK_SET) < 0) {
      std::perror(label);
      ruxerr(message, info->tagname, st.active);
    }
    part.curpos = 0;
  }
  return true;
}

// The data name lists the files that hold data, up to the last of them.
void update_out(streaminf *info, multifd_info &st) {
  int highest = -1;
  for (int i = st.nfile - 1; i > st.last_used; --i)
    if (st.used[static_cast<size_t>(i)] != 0) {
      highest = i;
      break;
    }
  if (highest < 0) return;
  st.last_used = highest;
  std::string joined;
  for (int i = 0; i <= highest; ++i) {
    if (i > 0) joined += ';';
    joined += st.name[static_cast<size_t>(i)];
  }
  std::free(info->dataname);
  info->dataname = rux::services::alloc_copy(joined);
}

[[noreturn]] void write_failed(const streaminf *info, int file, int error) {
  errno = error;
  std::perror("multifd_write()");
  ruxerr("multifd_write() : I/O error, tag \"%s\" file number %d\n", info->tagname, file);
}

// A full disk or quota: the file keeps what it held before this step and
// ends there, and the same bytes go to the next file.  That moves every
// later byte of the data set, so it is done only while nothing lies beyond
// the write; otherwise the full disk is an error like any other.
void cut_back(const streaminf *info, multifd_info &st, int error) {
  file_part &part = st.infos[static_cast<size_t>(st.active)];
  bool at_the_end = part.end <= part.curpos;
  for (size_t i = static_cast<size_t>(st.active) + 1; i < st.infos.size(); ++i)
    at_the_end = at_the_end && st.infos[i].end == 0;
  if (!at_the_end) write_failed(info, st.active, error);
  const auto &sys = rux::services::syscalls();
  if (sys.ftruncate(part.fd, part.curpos) != 0 || sys.lseek(part.fd, part.curpos, SEEK_SET) < 0)
    write_failed(info, st.active, errno);
  // Later seeks and reads must count only what the file holds.
  part.size = part.curpos;
  part.end = part.curpos;
}

// Files before the one written to take their whole share, as holes where
// the file system allows: a reader counts each file's length, so a shorter
// one would move every later byte of the data set.
void fill_skipped(const streaminf *info, multifd_info &st) {
  for (; st.whole_below < st.active; ++st.whole_below) {
    file_part &part = st.infos[static_cast<size_t>(st.whole_below)];
    if (part.end >= part.size) continue;
    if (rux::services::syscalls().ftruncate(part.fd, part.size) != 0)
      write_failed(info, st.whole_below, errno);
    part.end = part.size;
  }
}

ssize_t write_impl(streaminf *info, multifd_info &st, const char *buffer, size_t nbytes) {
  size_t total = 0;
  while (total < nbytes && st.active < st.nfile) {
    file_part &part = st.infos[static_cast<size_t>(st.active)];
    const size_t want = step_size(part, nbytes - total);
    if (want > 0 && st.whole_below < st.active) fill_skipped(info, st);
    int error = 0;
    if (part.regular) rux::io::reserve_ahead(part.fd, part.curpos, want);
    const size_t n = onefd_write(part, buffer + total, want, &error);
    bool at_share = false;
    if (error == ENOSPC || error == EDQUOT) {
      cut_back(info, st, error);
    } else if (error != 0) {
      write_failed(info, st.active, error);
    } else {
      part.curpos += static_cast<rux_off_t>(n);
      total += n;
      // A seek alone may have put curpos past the end.
      if (n > 0) {
        part.end = std::max(part.end, part.curpos);
        st.used[static_cast<size_t>(st.active)] = 1;
      }
      if (part.curpos < part.size && n > 0) continue;
      at_share = part.curpos >= part.size;
    }
    if (!next_file(info, st, "seeking in multi_fd_write() ",
                   "multifd_write() unable to seek to file start for tag \"%s\", file %d \n")) {
      st.full = at_share;
      break;
    }
  }
  update_out(info, st);
  return static_cast<ssize_t>(total);
}

ssize_t read_impl(streaminf *info, multifd_info &st, char *buffer, size_t nbytes) {
  size_t total = 0;
  while (total < nbytes && st.active < st.nfile) {
    file_part &part = st.infos[static_cast<size_t>(st.active)];
    const size_t want = step_size(part, nbytes - total);
    int error = 0;
    const size_t n = onefd_read(part, buffer + total, want, &error);
    if (error != 0) {
      errno = error;
      std::perror("multifd_read()");
      ruxerr("multifd_read() : I/O error, tag \"%s\" file number %d\n", info->tagname, st.active);
    }
    part.curpos += static_cast<rux_off_t>(n);
    total += n;
    // A file that ends before its share (an in-out file raised to its
    // configured size, or one that shrank) ends the data: what follows it
    // would be read at the wrong place.
    if (n < want) break;
    if (part.curpos < part.size) continue;
    if (st.active + 1 == st.nfile) {
      if (total < nbytes) st.active = st.nfile;
      break;
    }
    next_file(info, st, "seeking in multi_fd_read() ",
              "multifd_read() unable to seek to file start for tag \"%s\", file %d \n");
  }
  return static_cast<ssize_t>(total);
}

rux_file_size_t position_of(const multifd_info &st) {
  rux_file_size_t at = 0;
  const int current = std::min(st.active, st.nfile - 1);
  for (int i = 0; i < current; ++i) at += st.infos[static_cast<size_t>(i)].size;
  return at + st.infos[static_cast<size_t>(current)].curpos;
}

// Puts file i at offset within it; nothing moves when it is there already.
rux_file_size_t place(multifd_info &st, int i, rux_off_t offset, const char *label) {
  file_part &part = st.infos[static_cast<size_t>(i)];
  if (offset != part.curpos) {
    if (rux::services::syscalls().lseek(part.fd, offset, SEEK_SET) < 0) {
      std::perror(label);
      return -1;
    }
    part.curpos = offset;
  }
  st.active = i;
  return position_of(st);
}

rux_file_size_t seek_absolute(multifd_info &st, rux_off_t offset) {
  if (offset < 0) return -1;
  int i = 0;
  while (offset > st.infos[static_cast<size_t>(i)].size && i + 1 < st.nfile) {
    offset -= st.infos[static_cast<size_t>(i)].size;
    ++i;
  }
  if (offset > st.infos[static_cast<size_t>(i)].size) return -1;
  return place(st, i, offset, "multifd_seek()");
}

rux_file_size_t seek_relative(const streaminf *info, multifd_info &st, rux_off_t offset) {
  // Past the last file, positions count from the end of the last file: the
  // current position must stay askable, and a rewind possible.
  int i = std::min(st.active, st.nfile - 1);
  rux_off_t target = st.infos[static_cast<size_t>(i)].curpos + offset;
  while (target < 0) {
    if (i == 0) {
      std::fprintf(stderr,
                   "multifd_seek(): seeking past start of all available files for tag "
                   "\"%s\" \n",
                   info->tagname);
      return -1;
    }
    --i;
    target += st.infos[static_cast<size_t>(i)].size;
  }
  while (target > st.infos[static_cast<size_t>(i)].size) {
    if (i + 1 == st.nfile) return -1;
    target -= st.infos[static_cast<size_t>(i)].size;
    ++i;
  }
  return place(st, i, target, "multifd_seek");
}

// The end of the data is where the last file holding bytes ends: files
// raised to their configured size (in-out) or not yet written (outputs)
// hold nothing beyond it.
rux_file_size_t seek_end(multifd_info &st, rux_off_t offset) {
  int last = 0;
  rux_off_t held = 0;
  for (int i = st.nfile - 1; i >= 0; --i) {
    held = std::min<rux_off_t>(fsize(st.infos[static_cast<size_t>(i)].fd),
                               st.infos[static_cast<size_t>(i)].size);
    if (held > 0) {
      last = i;
      break;
    }
  }
  rux_off_t end = std::max<rux_off_t>(held, 0);
  for (int i = 0; i < last; ++i) end += st.infos[static_cast<size_t>(i)].size;
  return seek_absolute(st, end + offset);
}

}  // namespace

namespace rux::io {

std::string all_data_files(const streaminf *r) {
  if (r == nullptr || r->ioinf == nullptr || r->open_func != multifd_open) return {};
  std::string joined;
  for (const std::string &piece : state_of(r->ioinf)->name) {
    if (!joined.empty()) joined += ';';
    joined += piece;
  }
  return joined;
}

void multifd_reserve_output(const streaminf *r, size_t nbytes) {
  const multifd_info *st = state_of(r->ioinf);
  if (st == nullptr) return;
  for (int i = st->active; i < st->nfile && nbytes > 0; ++i) {
    const file_part &part = st->infos[static_cast<size_t>(i)];
    // A later file is entered at its start.
    const rux_off_t at = i == st->active ? part.curpos : 0;
    const size_t n = static_cast<size_t>(std::min<rux_off_t>(std::max<rux_off_t>(part.size - at, 0),
                                                             static_cast<rux_off_t>(nbytes)));
    if (part.regular && part.fd >= 0) reserve_ahead(part.fd, at, n);
    nbytes -= n;
  }
}

bool multifd_data_spans(const streaminf *r, std::vector<data_span> &spans) {
  const multifd_info *st = state_of(r->ioinf);
  if (st == nullptr) return false;
  std::vector<data_span> found;
  for (const file_part &part : st->infos) {
    if (part.fd < 0 || !part.regular) return false;
    found.push_back({part.fd, 0, part.size});
  }
  spans.insert(spans.end(), found.begin(), found.end());
  return true;
}

std::string full_data_set(const streaminf *r) {
  if (r == nullptr || r->ioinf == nullptr || r->write_func != multifd_write) return {};
  const multifd_info &st = *state_of(r->ioinf);
  if (!st.full) return {};
  rux_off_t least = st.infos[0].size, most = least, all = 0;
  for (const file_part &part : st.infos) {
    least = std::min(least, part.size);
    most = std::max(most, part.size);
    all += part.size;
  }
  const auto mib = [](rux_off_t bytes) {
    return std::to_string(bytes / rux::streams::kMegabyte) + " MiB";
  };
  return "the data set is full: " + std::to_string(st.nfile) + " data files of " +
         (least == most ? "at most " + mib(most) + " each" : mib(least) + " to " + mib(most)) +
         ", " + mib(all) + " in all; raise filesize= or nfiles=";
}

}  // namespace rux::io

extern "C" {

void init_multifd_io(streaminf *info) {
  RUX_REQUIRE(info != nullptr);
  info->iotype = MULTI_FD_IO;
  info->open_func = multifd_open;
  info->close_func = multifd_close;
  info->read_func = multifd_read;
  info->write_func = multifd_write;
  info->seek_func = multifd_seek;
  info->size_func = multifd_size;
}

void multifd_open(streaminf *info, void **state) {
  RUX_REQUIRE(info != nullptr && state != nullptr && info->dataname != nullptr);
  rux::detail::guarded("multifd_open", [&] {
    auto st = std::make_unique<multifd_info>();
    open_all(info, *st);
    *state = st.release();
  });
}

void multifd_close(streaminf *info, void *state) {
  if (state == nullptr) return;
  std::unique_ptr<multifd_info> st(state_of(state));
  bool failed = false;
  for (size_t i = 0; i < st->infos.size(); ++i) {
    const int fd = st->infos[i].fd;
    if (fd < 0) continue;
    // Files that took no data stay: the history's in= names every file,
    // and a reader opens each one it names.
    // File 0 is closed through the stream put over it.
    const int result = i == 0 && st->stream != nullptr ? std::fclose(st->stream) : ::close(fd);
    failed = failed || result != 0;
  }
  const FILE *closed_stream = st->stream;
  const int closed_fd0 = st->infos.empty() ? -1 : st->infos[0].fd;
  for (file_part &part : st->infos) part.fd = -1;
  st->stream = nullptr;
  if (info != nullptr) {
    if (closed_stream != nullptr && info->streamfile == closed_stream) info->streamfile = nullptr;
    if (closed_fd0 >= 0 && info->streamfd == closed_fd0) info->streamfd = -1;
  }
  if (failed && info != nullptr && info->entrytype != STREAMIN) {
    std::perror("multifd_close");
    ruxerr("multifd_close() : I/O error, tag \"%s\"\n", info->tagname);
  }
}

ssize_t multifd_read(streaminf *info, void *state, char *buffer, size_t nbytes) {
  RUX_REQUIRE(info != nullptr && state != nullptr && (buffer != nullptr || nbytes == 0));
  if (nbytes == 0) return 0;
  return rux::detail::guarded("multifd_read",
                              [&] { return read_impl(info, *state_of(state), buffer, nbytes); });
}

ssize_t multifd_write(streaminf *info, void *state, char *buffer, size_t nbytes) {
  RUX_REQUIRE(info != nullptr && state != nullptr && (buffer != nullptr || nbytes == 0));
  if (nbytes == 0) return 0;
  return rux::detail::guarded("multifd_write",
                              [&] { return write_impl(info, *state_of(state), buffer, nbytes); });
}

rux_file_size_t multifd_seek(streaminf *info, void *state, rux_off_t offset, int whence) {
  RUX_REQUIRE(info != nullptr && state != nullptr);
  multifd_info &st = *state_of(state);
  switch (whence) {
    case SEEK_SET: return seek_absolute(st, offset);
    case SEEK_CUR: return seek_relative(info, st, offset);
    case SEEK_END: return seek_end(st, offset);
    default: std::fprintf(stderr, "unknown seek type requested\n"); return position_of(st);
  }
}

rux_file_size_t multifd_size(streaminf *info, void *state) {
  RUX_REQUIRE(info != nullptr && state != nullptr);
  const multifd_info &st = *state_of(state);
  rux_file_size_t total = 0;
  for (const file_part &part : st.infos) total += fsize(part.fd);
  return total;
}

}  // extern "C"
