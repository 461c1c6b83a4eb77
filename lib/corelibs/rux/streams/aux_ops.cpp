// Auxiliary datasets: opening a tag in one way and getting its data stream,
// closing and forgetting a tag, removing a dataset's files, and small
// questions and copies around histories.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "io/data_access.h"
#include "params/lookup.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"
#include "services/owned.h"
#include "services/syscalls.h"
#include "streams/data_owner.h"
#include "streams/data_streams.h"
#include "streams/out_head.h"

namespace {

struct refusal {
  strtype found;
  const char *message;  // one %s: the tag
};

// How an opening operation asks for its tag, and what it says about a tag
// first used another way.  Callers match these texts, so they stay exactly
// as they are, odd spellings included.
struct opening {
  tagtype asked;
  strtype own;
  refusal refusals[4];
};

constexpr opening kAuxin = {TAG_IN,
                            STREAMIN,
                            {{STREAMOUT, "auxin(\"%s\"): Already opened for output only\n"},
                             {STREAMINOUT, "auxin(\"%s\"): Already opened for input/output\n"},
                             {STREAMSOCKOUT, "auxin(\"%s\"): Already opened for socket file\n"},
                             {STREAMSCR, "auxin(\"%s\"): Already opened for scratch file\n"}}};

constexpr opening kAuxout = {
    TAG_OUT,
    STREAMOUT,
    {{STREAMIN, "auxout(\"%s\"): Already opened for input only\n"},
     {STREAMINOUT, "auxout(\"%s\"): Already opened for input/output\n"},
     {STREAMSCR, "auxout(\"%s\"): Already opened for scratch file\n"},
     {STREAMSOCKOUT, "auxout(\"%s\"): Already opened for socket out file\n"}}};

constexpr opening kAuxinout = {
    TAG_INOUT,
    STREAMINOUT,
    {{STREAMOUT, "auxinout(\"%s\"): Already opened for output only\n"},
     {STREAMIN, "auxinout(\"%s\"): Already opened for input only\n"},
     {STREAMSCR, "auxinout(\"%s\"): Already opened for scratch file\n"},
     {STREAMSOCKOUT, "auxinout(\"%s\"): Already opened for temporary file file\n"}}};

constexpr opening kAuxscr = {
    TAG_SCR,
    STREAMSCR,
    {{STREAMOUT, "auxscr(\"%s\"): Already opened for output only\n"},
     {STREAMIN, "auxiscr(\"%s\"): Already opened for input only\n"},
     {STREAMINOUT, "auxscr(\"%s\"): Already opened for input/output\n"},
     {STREAMSOCKOUT, "auxscr(\"%s\"): Already opened as auxilary output socket \n"}}};

constexpr opening kAuxsockout = {
    TAG_SOCKET,
    STREAMSOCKOUT,
    {{STREAMOUT, "auxsocket(\"%s\"): Already opened for output only\n"},
     {STREAMIN, "auxiscr(\"%s\"): Already opened for input only\n"},
     {STREAMINOUT, "auxsocket(\"%s\"): Already opened for input/output\n"},
     {STREAMSCR, "auxsocket(\"%s\"): Already opened for scratch file \n"}}};

// The tag's record, created the way op asks on first use; a record of
// another kind ends the process.
streaminf *obtain(const opening &op, const char *tag) {
  RUX_REQUIRE(tag != nullptr);
  streaminf *r = tag_info(tag, op.asked);
  if (r->entrytype == op.own) return r;
  for (const refusal &f : op.refusals)
    if (f.found == r->entrytype) ruxerr(f.message, tag);
  rux::services::misuse("obtain", "a record of a known kind");
}

// Opens the data stream on first use; null when the data cannot be opened.
FILE *data_stream(streaminf *r) { return rux::streams::open_data(r) ? r->streamfile : nullptr; }

bool names_no_file(std::string_view name) {
  return name.empty() || name == "stdin" || name == "stdout" || name == "stderr" ||
         name == RUX_FOLLOW_HDR || name == "-1";
}

// A $VARIABLE data name is found where the data back ends found it; those of
// outputs never consult their own history.
std::string data_file_name(std::string_view name, streaminf *r) {
  if (name[0] != '$') return std::string(name);
  const bool own_history =
      r->entrytype == STREAMIN || r->entrytype == STREAMINOUT || r->entrytype == STREAMSCR;
  const rux::services::c_string expanded(
      expand_info(std::string(name).c_str(), own_history ? r : nullptr));
  return expanded.get();
}

void close_history(streaminf *r) {
  if (r->entrytype != STREAMIN) {
    rux::streams::close_output_header(r);
    return;
  }
  // Nothing was written to an input: a failing close loses nothing.
  FILE *f = r->headfile;
  r->headfile = nullptr;
  std::fclose(f);
}

void close_data(streaminf *r) {
  void *state = r->ioinf;
  r->ioinf = nullptr;
  // The back end closes a stream it shares with the history once, for both;
  // if that stream is a history pipe, it must not be closed again at exit.
  if (r->headfile != nullptr && r->headfile == r->streamfile)
    rux::streams::release_output_pipe(r->headfile);
  r->close_func(r, state);
}

}  // namespace

extern "C" {

FILE *auxin(const char *tag) { return data_stream(obtain(kAuxin, tag)); }

FILE *auxout(const char *tag) { return data_stream(obtain(kAuxout, tag)); }

FILE *auxinout(const char *tag) { return data_stream(obtain(kAuxinout, tag)); }

FILE *auxscr(const char *tag) { return data_stream(obtain(kAuxscr, tag)); }

FILE *auxtmp(const char *tag) {
  FILE *stream = auxscr(tag);
  // The open files stay usable while their names are gone.
  aux_unlink(tag);
  return stream;
}

FILE *auxsockout(const char *tag) {
  // The connection, and with it the stream, comes later.
  return obtain(kAuxsockout, tag)->streamfile;
}

int auxclose(const char *tag) {
  RUX_REQUIRE(tag != nullptr);
  streaminf *r = tag_info(tag, TAG_INQUIRE);
  if (r == nullptr) return 0;
  std::free(r->headerbuf);
  r->headerbuf = nullptr;
  r->hdrlen = 0;
  // A close failing fatally is handed on only once the record is gone: a
  // caller that goes on (catch_fatal) must neither meet the tag half closed
  // nor keep its history, descriptors and tables.  The first failure wins.
  std::exception_ptr failure;
  const auto attempt = [&failure](auto &&close) {
    try {
      close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  // Data before history: when the data follow the header in one stream, the
  // back end's close is that stream's only close and clears headfile.
  if (r->ioinf != nullptr && r->close_func != nullptr) attempt([r] { close_data(r); });
  if (r->headfile != nullptr) attempt([r] { close_history(r); });
  // The listening or handshake socket has no other owner.
  if (r->sockfd > 0) ::close(r->sockfd);
  // The tag's tables go with it: a program opening many datasets in turn
  // would otherwise keep every history's buckets.
  rux::params::release_queue(r->hetch_queue);
  rux::params::release_queue(r->tetch_queue);
  ruxstr_del(r);
  for (char *owned : {r->tagname, r->headername, r->dataname, r->headerformatfile,
                      r->gridformatfile, r->distribformatfile})
    std::free(owned);
  std::free(r->key_bytes);
  std::free(r);
  if (failure) std::rethrow_exception(failure);
  return 0;
}

int aux_unlink(const char *tag) {
  RUX_REQUIRE(tag != nullptr);
  streaminf *r = tag_info(tag, TAG_INQUIRE);
  if (r == nullptr) ruxerr("no structure for tag(%s)\n", tag);
  rux::detail::guarded("aux_unlink", [&] {
    // Over several files, the data name lists only those that took data;
    // the others stay too, named by the history.
    const std::string all = rux::io::all_data_files(r);
    if (r->dataname != nullptr) {
      std::string_view names = all.empty() ? std::string_view(r->dataname) : std::string_view(all);
      for (;;) {
        const size_t end = std::min(names.find(';'), names.size());
        const std::string_view name = names.substr(0, end);
        if (!names_no_file(name)) rux::streams::remove_data_file(data_file_name(name, r));
        if (end == names.size()) break;
        names.remove_prefix(end + 1);
      }
    }
    // Pipes and sockets name no file.
    const std::string_view header(r->headername != nullptr ? r->headername : "");
    if (!names_no_file(header) && header.find_first_of("|:") == std::string_view::npos)
      ::unlink(r->headername);
  });
  return 0;
}

int tag_exists(const char *tag) {
  RUX_REQUIRE(tag != nullptr);
  if (tag_info(tag, TAG_INQUIRE) != nullptr) return 1;
  // The room the registry gives a header name, so both agree on the file.
  std::array<char, RUX_PATH_SIZE> value{};
  const char *name = getch_cap(tag, "s", value.data(), value.size()) > 0 ? value.data() : tag;
  const int fd = rux::services::syscalls().open(name, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  ::close(fd);
  return 1;
}

void grab_history(const char *tag, char *buffer, int nmax, int *nsize) {
  RUX_REQUIRE(tag != nullptr && buffer != nullptr && nsize != nullptr);
  RUX_REQUIRE(nmax >= 0);
  const streaminf *r = tag_info(tag, TAG_IN);
  const int n = r->headerbuf != nullptr ? std::min(r->hdrlen, nmax) : 0;
  // A NUL in the text ends the copy; the rest of the n places become NULs.
  std::strncpy(buffer, r->headerbuf != nullptr ? r->headerbuf : "", static_cast<size_t>(n));
  *nsize = n;
}

int copy_history(const char *from, const char *to) {
  RUX_REQUIRE(from != nullptr && to != nullptr);
  streaminf *source = tag_info(from, TAG_IN);
  ruxstr_copyh(source, tag_info(to, TAG_OUT));
  return 0;
}

int redin(void) { return ::isatty(STDIN_FILENO) ? 0 : 1; }

}  // extern "C"
