// Output histories: opening them on their destination, the inherited text,
// the title and in= lines, the data_format entry and the close.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/file_backend.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"
#include "services/owned.h"
#include "services/write_destination.h"
#include "streams/data_owner.h"
#include "streams/given_history.h"
#include "streams/host_name.h"
#include "streams/out_head.h"
#include "streams/peer_watch.h"
#include "streams/peers.h"
#include "streams/socket_address.h"

namespace {

// Buffers for the values of head and data_format, and for the title.
constexpr size_t kHeadValueSize = 4096;
constexpr size_t kFormatValueSize = 4096;
constexpr size_t kTitleSize = 4096;
// Login names are kept to 31 characters.
constexpr size_t kLoginSize = 32;
// ctime's form: 24 characters, a newline and the NUL.
constexpr size_t kTimeSize = 26;

constexpr const char *kFollow = RUX_FOLLOW_HDR;

// A command's exit status, or 128 and the signal that ended it.
int exit_status(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Headers written into a command are closed with pclose, which also waits
// for the command; those still open at exit are closed then, so that the
// command has finished its work when the program ends.
struct pipe_closer {
  void operator()(FILE *f) const {
    // Too late for the fatal path: the process is ending already.
    const int status = ::pclose(f);
    if (status == -1) std::perror("WARNING: closing the output pipe of a history");
    else if (status != 0)
      std::fprintf(stderr, "WARNING: output pipe command of a history ended with status %d\n",
                   exit_status(status));
  }
};
using pipe_stream = std::unique_ptr<FILE, pipe_closer>;

std::vector<pipe_stream> &open_pipes() {
  static std::vector<pipe_stream> pipes;
  return pipes;
}

// The pipe stream f, taken out of the list; null when f is no pipe.
FILE *take_pipe(FILE *f) {
  auto &pipes = open_pipes();
  for (auto it = pipes.begin(); it != pipes.end(); ++it) {
    if (it->get() == f) {
      it->release();
      pipes.erase(it);
      return f;
    }
  }
  return nullptr;
}

bool is_out(const streaminf *r) { return std::strcmp(r->tagname, "out") == 0; }

bool is_writable_kind(const streaminf *r) {
  return r->entrytype == STREAMOUT || r->entrytype == STREAMINOUT ||
         r->entrytype == STREAMSOCKOUT || r->entrytype == STREAMSCR;
}

bool follows_header(const streaminf *r) {
  return r->dataname != nullptr && std::strcmp(r->dataname, kFollow) == 0;
}

// Record strings come from alloc, so the old one is released with free.
void set_headername(streaminf *r, const char *name) {
  char *copy = rux::services::alloc_copy(name);
  std::free(r->headername);
  r->headername = copy;
}

void open_pipe(streaminf *r, const char *name) {
  if (name[0] != '|')
    ruxerr("output pipe command '%s' doesn't start with | for tag %s\n", name, r->tagname);
  const char *command = name + 1;
  std::fflush(nullptr);  // the command must not inherit unwritten output
  pipe_stream stream(::popen(command, "w"));
  if (!stream) {
    std::perror("ruxstrhead:openpipe() ");
    ruxerr("error in opening output pipe %s for tag %s \n", command, r->tagname);
  }
  open_pipes().push_back(std::move(stream));
  r->headfile = open_pipes().back().get();
  r->isapipe = 1;
}

void open_socket(streaminf *r, const char *name) {
  const int fd = rux::streams::open_socket_address(name);
  if (fd < 0) ruxerr("open_outsok(): open socket \"%s\" failed for tag \"%s\"\n", name, r->tagname);
  FILE *stream = ::fdopen(fd, "w");
  if (stream == nullptr) {
    std::perror("ruxstrhead:open_outsok() ");
    ::close(fd);
    ruxerr("error in opening output socket \"%s\" for tag \"%s\" \n", name, r->tagname);
  }
  r->headfile = stream;
  r->isapipe = 1;
}

// Why the history file of a tag could not be created, by tag: the failure
// is reported only by the first write to the tag, which should name it.
std::vector<std::pair<std::string, std::string>> &open_failures() {
  static std::vector<std::pair<std::string, std::string>> failures;
  return failures;
}

void note_open_result(const streaminf *r, const char *name, int error) {
  auto &failures = open_failures();
  failures.erase(std::remove_if(failures.begin(), failures.end(),
                                [&](const auto &f) { return f.first == r->tagname; }),
                 failures.end());
  if (r->headfile == nullptr)
    failures.emplace_back(r->tagname, "cannot create the history file " + std::string(name) + ": " +
                                          std::strerror(error));
}

void open_file(streaminf *r, const char *name) {
  struct stat st;
  const bool exists = ::stat(name, &st) == 0;
  if (!exists && errno != ENOENT) {
    std::perror("ruxstrhead, openfile()");
    ruxerr("Bad header name '%s' for tag %s \n", name, r->tagname);
  }
  // Read-write where allowed, so a running last line can be read back; but
  // a pipe opened so would be its own reader, and a writer whose reader is
  // gone would fill it and wait for ever instead of failing.
  const bool pipe = exists && S_ISFIFO(st.st_mode);
  r->headfile = pipe ? nullptr : std::fopen(name, "w+e");
  if (r->headfile == nullptr) r->headfile = std::fopen(name, "we");
  note_open_result(r, name, errno);
}

void open_by_name(streaminf *r, const char *name) {
  if (std::strchr(name, '|') != nullptr) open_pipe(r, name);
  else if (std::strchr(name, ':') != nullptr) open_socket(r, name);
  else open_file(r, name);
}

void open_standard(streaminf *r, FILE *stream) {
  r->headfile = stream;
  r->isapipe = isapipe(fileno(stream));
}

void open_on_stdout(streaminf *r) {
  std::array<char, kHeadValueSize> head{};
  if (getch_cap("head", "s", head.data(), head.size()) <= 0) {
    open_standard(r, stdout);
  } else if (head[0] == '\0') {
    r->headfile = stdout;  // an empty head leaves isapipe alone
  } else if (std::strcmp(head.data(), "stdout") == 0) {
    set_headername(r, head.data());
    open_standard(r, stdout);
  } else if (std::strcmp(head.data(), "stderr") == 0) {
    set_headername(r, head.data());
    open_standard(r, stderr);
  } else {
    set_headername(r, head.data());
    open_by_name(r, r->headername);
  }
}

// The fatal path when a header write failed: the system's text, where the
// history was going (a line of its own), then the usual message naming the
// header and the tag.
void write_failed(const streaminf *r, const char *label, const char *format) {
  if (r->headfile != nullptr)
    rux::streams::name_stalled_peer(label, r->tagname, ::fileno(r->headfile));
  rux::services::report_system_error(label);
  rux::services::name_write_destination(label, "history", r->tagname, r->headfile, r->headername);
  ruxerr(format, r->headername, r->tagname);
}

std::string login_name() {
  const char *name = ::getlogin();
  if (name == nullptr || name[0] == '\0') {
    const passwd *pw = ::getpwuid(::geteuid());
    name = pw != nullptr ? pw->pw_name : "";
  }
  std::array<char, kLoginSize> kept{};
  std::snprintf(kept.data(), kept.size(), "%s", name);
  return kept.data();
}

// The value recorded next to a $name data name: the environment's, else
// the command line's (the second source the data opening uses), else empty.
std::string variable_value(const std::string &variable) {
  if (const char *v = std::getenv(variable.c_str())) return v;
  std::array<char, RUX_PATH_SIZE> value{};
  if (getch_cap(variable.c_str(), "s", value.data(), value.size()) > 0) return value.data();
  return "";
}

// The data_format of the command line, else of the input history.  An input
// without history text has nothing to inherit: asking it would end the
// process before the copy could report the missing history.
bool inherited_format(char *format, size_t capacity) {
  if (getch_cap("data_format", "s", format, capacity) > 0) return true;
  streaminf *in = tag_info("in", TAG_IN);
  return in->headerbuf != nullptr && ruxstrpar_cap(in, "data_format", "s", format, capacity) > 0;
}

}  // namespace

extern "C" {

void ruxstr_out_head(streaminf *r) {
  RUX_REQUIRE(r != nullptr);
  RUX_REQUIRE(r->entrytype == STREAMOUT);
  rux::detail::guarded("ruxstr_out_head", [&] {
    const std::string name = r->headername;
    if (const auto *given = rux::streams::given_history_of(r->tagname)) {
      r->headfile = rux::streams::open_given_history(*given, true);
      if (r->headfile != nullptr && given->descriptor >= 0) r->isapipe = isapipe(given->descriptor);
      note_open_result(r, name.c_str(), errno);
    } else if (name.find('|') != std::string::npos || name.find(':') != std::string::npos)
      open_by_name(r, name.c_str());
    else if (name == "stdout") open_on_stdout(r);
    else open_file(r, name.c_str());
  });
  if (r->headfile == nullptr) {
    r->valid = 0;
    return;
  }

  r->format_num = 0;
  if (is_out(r)) {
    std::array<char, kFormatValueSize> format{};
    if (inherited_format(format.data(), format.size())) {
      r->format_num = get_format_num(format.data());
      // Refused here, as the input side does: no data could be described.
      if (r->format_num < 0)
        ruxerr("unknown data format: %s \n %s \n", format.data(),
               "known types are xdr..., native.., cm..., and vplot");
    }
  }
  open_outstream(r);
  if (is_out(r)) ruxstr_copyh(tag_info("in", TAG_IN), r);
}

void ruxstr_copyh(streaminf *from, streaminf *to) {
  RUX_REQUIRE(to != nullptr);
  if (to->header_title != 0)
    ruxerr("cannot copy header to output tag \"%s\" after it has been used \n", to->tagname);
  if (to->headfile == nullptr || from == nullptr || from->headerbuf == nullptr)
    ruxerr(" error copying header to output history\n");
  // A writer may still wait at an address in it for the one reader that
  // knows its token; the copy goes to a file anyone may read.
  const std::string text = rux::detail::guarded("ruxstr_copyh", [&] {
    return rux::streams::without_live_tokens(
        std::string_view(from->headerbuf, static_cast<size_t>(from->hdrlen)));
  });
  std::fwrite(text.data(), 1, text.size(), to->headfile);
  if (std::fflush(to->headfile) != 0 || std::ferror(to->headfile) != 0) {
    std::perror("ruxstr_copyh()");
    ruxerr("I/O error writing output history\n");
  }
  write_outname(to);
}

char *maketitle(char *buffer) {
  RUX_REQUIRE(buffer != nullptr);
  return rux::detail::guarded("maketitle", [&] {
    const char *program = ruxxargv != nullptr && ruxxargv[0] != nullptr ? ruxxargv[0] : "";
    std::array<char, rux::streams::kHostNameSize> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
    std::array<char, kTimeSize> when{};
    const std::time_t now = std::time(nullptr);
    if (::ctime_r(&now, when.data()) == nullptr) when[0] = '\0';
    std::snprintf(buffer, kTitleSize, "\n\n%s:   %s@%s   %s", program, login_name().c_str(),
                  host.data(), when.data());
    return buffer;
  });
}

void write_title(streaminf *r) {
  RUX_REQUIRE(r != nullptr);
  rux::detail::guarded("write_title", [&] {
    const std::string parameter = std::string(r->tagname) + ".write_title";
    int wanted = 1;
    getch_cap(parameter.c_str(), "d", &wanted, 1);
    if (wanted == 1) {
      if (r->headfile == nullptr)
        ruxerr("write_title: unable to write to output header %s for tag %s\n", r->headername,
               r->tagname);
      std::array<char, kTitleSize> title{};
      std::fputs(maketitle(title.data()), r->headfile);
      if (std::fflush(r->headfile) != 0 || std::ferror(r->headfile) != 0)
        write_failed(r, "write_title",
                     "write_title: unable to write to output header %s for tag %s\n");
    }
    r->header_title = 1;
  });
}

void write_outname(streaminf *r) {
  RUX_REQUIRE(r != nullptr);
  RUX_REQUIRE(is_writable_kind(r));
  if (r->header_outname != 0) return;
  if (r->header_title == 0) write_title(r);
  if (follows_header(r)) {
    ruxstrput(r, "ruxstr_ready_out() : sets next in", "s", "stdin");
  } else {
    RUX_REQUIRE(r->dataname != nullptr);
    ruxstrput(r, "sets next: in", "s", r->dataname);
    if (r->dataname[0] == '$') {
      rux::detail::guarded("write_outname", [&] {
        const std::string_view rest(r->dataname + 1);
        const std::string variable(rest.substr(0, rest.find('/')));
        std::fprintf(r->headfile, "\t\t current environment %s=\"%s\"\n", variable.c_str(),
                     variable_value(variable).c_str());
        if (std::fflush(r->headfile) != 0 || std::ferror(r->headfile) != 0)
          write_failed(r, "write_outname()",
                       "write_outname() I/O error on output header %s for tag %s\n");
      });
    }
  }
  r->header_outname = 1;
}

void ruxstr_ready_out(streaminf *r) {
  RUX_REQUIRE(r != nullptr);
  RUX_REQUIRE(r->ready_out == 0);
  if (r->header_title == 0) write_title(r);
  if (r->header_outname == 0) write_outname(r);
  if (r->format_num < 0 || r->format_num >= RUX_FORMAT_COUNT)
    ruxerr("ruxstr_ready_out(): tag %s has no known data format\n", r->tagname);
  const rux::services::c_string format(get_format_name(r->format_num));
  ruxstrput(r, "data_format", "s", format.get());
  if (follows_header(r)) syncout(r);
  // Positions counted from before these last entries would overwrite them.
  rux::io::data_begin_after_history(r);
  r->ready_out = 1;
}

void ruxstr_hclose(streaminf *r) {
  RUX_REQUIRE(r != nullptr);
  RUX_REQUIRE(is_writable_kind(r));
  if (r->headfile == nullptr) {
    std::fprintf(stderr,
                 "WARNING: Multiple closes of output header with tag \"%s\"\n or close called "
                 "after first write\n",
                 r->tagname);
    return;
  }
  if (r->ready_out == 0) {
    // A dataset closed before any sample has its data file all the same,
    // so that its history names data that are there.
    if (r->entrytype == STREAMOUT && (r->iotype == FD_IO || r->iotype == MULTI_FD_IO))
      rux::streams::create_missing_data(r);
    ruxstr_ready_out(r);
  }
  if (follows_header(r)) return;  // the data goes on in the same stream

  std::fputc('\n', r->headfile);
  rux::streams::close_output_header(r);
}

int hclose(void) {
  // Looked up on every call rather than kept: auxclose may remove the record.
  ruxstr_hclose(tag_info("out", TAG_OUT));
  return 0;
}

int auxhclose(const char *tag) {
  RUX_REQUIRE(tag != nullptr);
  if (streaminf *r = tag_info(tag, TAG_INQUIRE)) ruxstr_hclose(r);
  return 0;
}

FILE *rux_head(void) {
  // The record keeps the stream while it is open and null after the close.
  return tag_info("out", TAG_OUT)->headfile;
}

int rux_headername(const char *tag, char *name) {
  RUX_REQUIRE(tag != nullptr);
  RUX_REQUIRE(name != nullptr);
  streaminf *r = tag_info(tag, TAG_INQUIRE);
  if (r == nullptr) ruxerr("requesting headername from tag(%s) where it is undefined \n", tag);
  name[0] = '\0';
  if (r->headfile != nullptr) {
    // The caller's room, its NUL included: a file name of 255 characters fits.
    if (findnm(fileno(r->headfile), name, RUX_HEADERNAME_SIZE) < 0) ruxerr("trouble in findnm \n");
  }
  if (name[0] == '\0') {
    // A stored name that does not fit is refused rather than handed back cut.
    if (std::strlen(r->headername) >= RUX_HEADERNAME_SIZE)
      ruxerr("rux_headername(): header name of tag %s is longer than %d characters\n", tag,
             RUX_HEADERNAME_SIZE - 1);
    std::strcpy(name, r->headername);
  }
  return 0;
}

}  // extern "C"

namespace rux::streams {

void close_output_header(streaminf *r) {
  RUX_REQUIRE(r != nullptr && r->headfile != nullptr);
  FILE *f = r->headfile;
  r->headfile = nullptr;
  if (take_pipe(f) != nullptr) {
    // The history is complete only once the command took it all.
    const int status = ::pclose(f);
    if (status == -1) {
      std::perror("ruxstr_hclose()");
      ruxerr("error closing output pipe %s for tag %s\n", r->headername, r->tagname);
    }
    if (status != 0)
      ruxerr("output pipe command %s for tag %s ended with status %d\n", r->headername + 1,
             r->tagname, exit_status(status));
    return;
  }
  if (std::fclose(f) != 0) {
    std::perror("ruxstr_hclose()");
    ruxerr("I/O error closing output header %s for tag %s\n", r->headername, r->tagname);
  }
}

bool release_output_pipe(FILE *f) { return take_pipe(f) != nullptr; }

std::string history_open_failure(const streaminf *record) {
  for (const auto &f : open_failures())
    if (f.first == record->tagname) return f.second;
  return "";
}

}  // namespace rux::streams
