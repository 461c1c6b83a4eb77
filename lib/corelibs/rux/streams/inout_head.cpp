// Openers of in-out, scratch and socket-output datasets: histories that a
// program reads and extends, keeps for itself, or serves through a socket.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"
#include "services/owned.h"
#include "streams/peers.h"

namespace {

// Room for the data_format and in values of an in-out history.
constexpr size_t kFormatValueSize = 1024;
constexpr size_t kInValueSize = 80123;
// Full buffering of a history read back.
constexpr size_t kHistoryBufferSize = 8192;
// A chosen port has at most 5 digits.
constexpr size_t kPortSize = 6;

using rux::services::alloc_copy;

void set_dataname(streaminf *r, std::string_view name) {
  std::free(r->dataname);
  r->dataname = alloc_copy(name);
}

// Histories that are read back and extended must be files: a pipe, a socket
// or a standard stream cannot be read and then appended to.
void refuse_unless_file(const streaminf *r, const char *kind) {
  const std::string_view name(r->headername);
  if (name.find_first_of("|:") != std::string_view::npos || name == "stdin" || name == "stdout")
    ruxerr("Headername \"%s\" for tag \"%s\" cannot be opened as %s dataset because it is not a "
           "regular file \n",
           r->headername, r->tagname, kind);
}

// Entries written are read back through this table (a new history has no
// text to build one from).
void new_table(streaminf *r) {
  r->hetch_queue = new_queue(NEW_STREAM_QUEUE_SIZE);
  r->hqlen = NEW_STREAM_QUEUE_SIZE;
}

FILE *create_history(const streaminf *r) { return std::fopen(r->headername, "w+e"); }

// An existing history is read whole, then extended at its end.
FILE *reopen_history(streaminf *r) {
  FILE *f = std::fopen(r->headername, "r+e");
  if (f == nullptr)
    ruxerr("Headername \"%s\" for tag \"%s\" cannot be opened read/write \n", r->headername,
           r->tagname);
  // Pool memory: stdio never frees a buffer it was given.
  auto *buffer = static_cast<char *>(suballoc(static_cast<int>(kHistoryBufferSize)));
  std::setvbuf(f, buffer, _IOFBF, kHistoryBufferSize);
  return f;
}

int history_format(streaminf *r) {
  static std::array<char, kFormatValueSize> format;
  if (ruxstrpar_cap(r, "data_format", "s", format.data(), format.size()) <= 0) return 0;
  // An unknown name stays unknown (-1): data reads and writes refuse it.
  return get_format_num(format.data());
}

// A new, empty history for r; false, with r made invalid, when none could
// be created.
bool new_history(streaminf *r) {
  r->headfile = create_history(r);
  r->format_num = 0;
  new_table(r);
  if (r->headfile != nullptr) return true;
  r->valid = 0;
  return false;
}

void inout_head_impl(streaminf *r) {
  refuse_unless_file(r, "an in/out");
  struct stat st;
  const bool exists = ::stat(r->headername, &st) == 0;
  if (!exists && errno != ENOENT) {
    std::perror("ruxstrinouthead, openfile()");
    ruxerr("Bad header name '%s' for tag %s \n", r->headername, r->tagname);
  }
  if (exists && st.st_size > 0) {
    r->headfile = reopen_history(r);
    readhdr(r);
    if (std::fseek(r->headfile, 0, SEEK_END) != 0) {
      std::perror("ruxstr_inout_head()");
      ruxerr("Headername \"%s\" for tag \"%s\" cannot be opened read/write \n", r->headername,
             r->tagname);
    }
    r->format_num = history_format(r);
    // A history of nothing but an end mark builds no table.
    if (r->hetch_queue == nullptr) new_table(r);
  } else if (!new_history(r)) {
    return;
  }
  open_inoutstream(r);
}

void open_inoutstream_impl(streaminf *r) {
  static std::array<char, kInValueSize> in;
  if (r->headerbuf != nullptr && ruxstrpar_cap(r, "in", "s", in.data(), in.size()) > 0 &&
      std::strcmp(in.data(), "-1") != 0) {
    // Data that followed the history in its own stream: init_io refuses them.
    set_dataname(r, std::strcmp(in.data(), "stdin") == 0 ? RUX_FOLLOW_HDR : in.data());
  } else {
    outname(r);
  }
  init_io(r);
}

void scr_head_impl(streaminf *r) {
  refuse_unless_file(r, "a scratch");
  if (new_history(r)) open_scrstream(r);
}

void socket_head_impl(streaminf *r) {
  r->format_num = 0;
  new_table(r);
  std::array<char, kPortSize + 1> port{};
  r->sockfd = opensock1(port.data(), 0);
  const std::string host = rux::streams::advertised_host();
  if (host.empty()) ruxerr("ruxstr_socket_head(): getting hostname\n");
  // Exactly the host:port:token form an input opener connects to (newline
  // included): whoever reads the name can prove it, nobody else can.
  const std::string name = host + ":" + port.data() + ":" + rux::streams::new_token() + "\n";
  std::free(r->headername);
  r->headername = alloc_copy(name);
  open_socketstream(r);
}

}  // namespace

extern "C" {

void ruxstr_inout_head(streaminf *r) {
  RUX_REQUIRE(r != nullptr && r->entrytype == STREAMINOUT && r->headername != nullptr);
  rux::detail::guarded("ruxstr_inout_head", [&] { inout_head_impl(r); });
}

void ruxstr_scr_head(streaminf *r) {
  RUX_REQUIRE(r != nullptr && r->entrytype == STREAMSCR && r->headername != nullptr);
  rux::detail::guarded("ruxstr_scr_head", [&] { scr_head_impl(r); });
}

void ruxstr_socket_head(streaminf *r) {
  RUX_REQUIRE(r != nullptr && r->entrytype == STREAMSOCKOUT);
  rux::detail::guarded("ruxstr_socket_head", [&] { socket_head_impl(r); });
}

void open_inoutstream(streaminf *r) {
  RUX_REQUIRE(r != nullptr && (r->entrytype == STREAMINOUT || r->entrytype == STREAMSCR));
  rux::detail::guarded("open_inoutstream", [&] { open_inoutstream_impl(r); });
}

void open_scrstream(streaminf *r) {
  RUX_REQUIRE(r != nullptr && (r->entrytype == STREAMINOUT || r->entrytype == STREAMSCR));
  rux::detail::guarded("open_scrstream", [&] {
    outname(r);
    init_io(r);
  });
}

void open_socketstream(streaminf *r) {
  RUX_REQUIRE(r != nullptr && r->entrytype == STREAMSOCKOUT);
  rux::detail::guarded("open_socketstream", [&] {
    set_dataname(r, RUX_FOLLOW_HDR);
    init_io(r);
  });
}

}  // extern "C"
