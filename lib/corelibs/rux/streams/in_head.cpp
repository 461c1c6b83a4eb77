// Input histories: opening the history of an input tag, reading it whole up
// to its end mark, and finding the data it names and the data's format.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "params/lookup.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/interrupt.h"
#include "services/misuse_check.h"
#include "services/owned.h"
#include "streams/end_mark.h"
#include "streams/given_history.h"
#include "streams/peer_watch.h"
#include "streams/peers.h"
#include "streams/socket_address.h"

namespace {

// Room for the values of in= and data_format=.
constexpr size_t kInstreamValueSize = 80024;
char instream_value[kInstreamValueSize];

// Full buffering of a history stream.
constexpr size_t kHistoryBufferSize = 8192;
// The history is read into a buffer of this size, doubled as it fills.
constexpr size_t kInitialHistorySize = 3000;
// Longest history taken: far beyond any real one, and a stream that never
// brings its end mark (endless zeros, say) stops here instead of taking
// all memory.
constexpr size_t kMaxHistorySize = size_t{64} << 20;

// Histories that stand in when none is read; the newline is not counted.
constexpr char kNoHeaderText[] = "No input header \n";
constexpr char kTtyText[] = "Input from a tty\n";
constexpr int kStandInLength = 16;

using rux::services::alloc_copy;
using rux::services::unique_pipe;

bool is_in(const streaminf *r) { return std::strcmp(r->tagname, "in") == 0; }

// "cmd|": the command's standard output is the history.
FILE *open_pipe(const streaminf *r) {
  const std::string_view name(r->headername);
  if (name.back() != '|')
    ruxerr("input pipe command '%s' doesn't end with '|' for tag %s \n", r->headername, r->tagname);
  const std::string command(name.substr(0, name.size() - 1));
  std::fflush(nullptr);
  unique_pipe pipe(::popen(command.c_str(), "r"));
  if (!pipe) {
    std::perror("ruxstrhead:openpipe() ");
    ruxerr("error in opening input pipe \"%s\" for tag \"%s\" \n", command.c_str(), r->tagname);
  }
  return pipe.release();
}

FILE *open_socket(const streaminf *r) {
  rux::services::unique_fd sock(rux::streams::open_socket_address(r->headername));
  if (sock.get() < 0)
    ruxerr("open_insok(): connect to socket \"%s\" failed for tag \"%s\"\n", r->headername,
           r->tagname);
  FILE *stream = ::fdopen(sock.get(), "r");
  if (stream == nullptr) {
    std::perror("ruxstrhead:open_insok() ");
    ruxerr("error in opening input socket \"%s\" for tag \"%s\" \n", r->headername, r->tagname);
  }
  sock.release();
  return stream;
}

// A missing file only makes the tag not valid (null).
FILE *open_file(const streaminf *r) {
  struct stat st;
  if (::stat(r->headername, &st) != 0) {
    if (errno == ENOENT) return nullptr;
    std::perror("ruxstrhead, openfile()");
    ruxerr("Bad header name '%s' for tag %s \n", r->headername, r->tagname);
  }
  return std::fopen(r->headername, "r");
}

FILE *open_history(const streaminf *r) {
  if (const auto *given = rux::streams::given_history_of(r->tagname))
    return rux::streams::open_given_history(*given, false);
  rux::streams::refuse_untrusted_name(r);
  const char *name = r->headername;
  if (std::strchr(name, '|') != nullptr) return open_pipe(r);
  if (std::strchr(name, ':') != nullptr) return open_socket(r);
  if (std::strcmp(name, "stdin") == 0) return stdin;
  return open_file(r);
}

// The next byte; a read interrupted by a signal is tried again, as the
// descriptor back end does, instead of passing for an error.  Only the
// main thread reads histories, so the stream is not locked per byte, which
// took most of the time of reading a long history.
int next_byte(FILE *f) {
  for (;;) {
    const int c = getc_unlocked(f);
    if (c != EOF || !std::ferror(f) || errno != EINTR) return c;
    std::clearerr(f);
    rux::services::after_interrupt("reading a history");
  }
}

// Reads up to the first byte 4 or the end; true when a byte 4 ended it.
bool read_history(streaminf *r) {
  std::vector<char> text(kInitialHistorySize);
  size_t count = 0;
  bool marked = false;
  FILE *f = r->headfile;
  for (int c; (c = next_byte(f)) != EOF;) {
    if (c == rux::streams::kEndOfHeader) {
      marked = true;
      break;
    }
    if (count == kMaxHistorySize)
      ruxerr("input history \"%s\" of tag \"%s\" is longer than %zu bytes\n", r->headername,
             r->tagname, kMaxHistorySize);
    if (count + 2 >= text.size()) text.resize(std::min(text.size() * 2, kMaxHistorySize + 2));
    text[count++] = static_cast<char>(c);
  }
  if (std::ferror(f)) {
    rux::streams::name_stalled_peer("readhdr()", r->tagname, ::fileno(f));
    std::perror("readhdr()");
    ruxerr("error reading the input history \"%s\" of tag \"%s\"\n", r->headername, r->tagname);
  }
  r->headerbuf = alloc_copy(std::string_view(text.data(), count));
  r->hdrlen = static_cast<int>(count);
  return marked;
}

void set_stand_in(streaminf *r, const char *text) {
  r->headerbuf = alloc_copy(text);
  r->hdrlen = kStandInLength;
}

int history_format(streaminf *r) {
  if (ruxstrpar_cap(r, "data_format", "s", instream_value, kInstreamValueSize) <= 0) return 0;
  const int number = get_format_num(instream_value);
  if (number < 0)
    ruxerr("unknown data format: %s \n %s \n", instream_value,
           "known types are xdr..., native.., cm..., and vplot");
  return number;
}

}  // namespace

extern "C" {

int noheader(void) {
  return rux::detail::guarded("noheader", [] {
    const auto value = rux::params::getch_value("noheader");
    return value.has_value() && !value->empty() && value->front() == 'y' ? 1 : 0;
  });
}

void ruxstr_in_head(streaminf *r) {
  RUX_REQUIRE(r != nullptr && r->entrytype == STREAMIN);
  if (noheader() && is_in(r)) {
    readhdr(r);
    open_instream(r);
    return;
  }
  rux::detail::guarded("ruxstr_in_head", [&] {
    r->headfile = open_history(r);
    // Only a history that comes from a running writer may hand on sockets.
    if (r->headfile != nullptr)
      rux::streams::note_history_stream(r, isapipe(fileno(r->headfile)) != 0);
  });
  if (r->headfile == nullptr) {
    r->valid = 0;
    return;
  }
  // Fully buffered by stdio's own buffer, released when the stream is
  // closed (by auxclose or the data back end, whichever has it then); a
  // buffer given to stdio would have to outlive every such close.
  std::setvbuf(r->headfile, nullptr, _IOFBF, kHistoryBufferSize);
  readhdr(r);
  open_instream(r);
}

void readhdr(streaminf *r) {
  RUX_REQUIRE(r != nullptr && (r->entrytype == STREAMIN || r->entrytype == STREAMINOUT));
  if (noheader() && is_in(r)) {
    set_stand_in(r, kNoHeaderText);
    return;
  }
  RUX_REQUIRE(r->headfile != nullptr);
  if (::isatty(fileno(r->headfile))) {
    set_stand_in(r, kTtyText);
    return;
  }
  const bool marked = rux::detail::guarded("readhdr", [&] { return read_history(r); });
  if (marked && r->hdrlen > 0) syncin(r);
}

void open_instream(streaminf *r) {
  RUX_REQUIRE(r != nullptr && r->entrytype == STREAMIN && r->headerbuf != nullptr);
  // Only the standard input may have its data renamed on the command line;
  // otherwise the newest in= of the history wins.
  int found = 0;
  if (is_in(r)) found = getch_cap("in", "s", instream_value, kInstreamValueSize);
  if (found <= 0) found = ruxstrpar_cap(r, "in", "s", instream_value, kInstreamValueSize);
  if (found <= 0) {
    r->format_num = -1;
    r->valid = 0;
    return;
  }
  const char *name = instream_value;
  if (std::strcmp(name, "stdin") == 0) name = is_in(r) ? "stdin" : RUX_FOLLOW_HDR;
  r->dataname = alloc_copy(name);
  init_io(r);
  r->format_num = history_format(r);
}

}  // extern "C"
