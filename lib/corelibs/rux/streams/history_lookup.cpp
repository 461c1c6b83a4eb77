// Parameter lookups in the histories of datasets: a stream's table is built
// from its history text on the first lookup.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fastpar.h"
#include "params/scanner.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"
#include "services/owned.h"
#include "streams/history_scan.h"
#include "streams/peers.h"

namespace {

MIXED as_mixed(void *ptr) {
  MIXED m;
  m.v = ptr;
  return m;
}

// The record of in, opened as input on first use.  Looked up on every call
// rather than kept: a kept record would dangle once the tag is closed.
streaminf *input_record() { return tag_info("in", TAG_IN); }

// A missing history or tag name becomes an empty string here, because building a std::string from
// a null pointer is undefined.
std::string history_source(const streaminf *info) {
  return std::string("the history \"") + (info->headername != nullptr ? info->headername : "") +
         "\" of tag \"" + (info->tagname != nullptr ? info->tagname : "") + "\"";
}

// Where the history's own parameter files may be: the directory of its
// file, links resolved; none for a history from a pipe, a socket or a
// command.
std::string history_directory(const streaminf *info) {
  const char *name = info->headername;
  if (name == nullptr || std::strpbrk(name, "|:") != nullptr) return "";
  std::string path;
  if (std::strcmp(name, "stdin") == 0) {
    // Standard input redirected from a file still names it in /proc, unless
    // it has been removed since.
    struct stat given, named;
    char real[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/fd/0", real, PATH_MAX);
    if (length <= 0 || ::fstat(STDIN_FILENO, &given) != 0 || !S_ISREG(given.st_mode)) return "";
    path.assign(real, static_cast<size_t>(length));
    if (::stat(path.c_str(), &named) != 0 || named.st_dev != given.st_dev ||
        named.st_ino != given.st_ino)
      return "";
  } else {
    const rux::services::c_string real(::realpath(name, nullptr));
    if (!real) return "";
    path = real.get();
  }
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

void rux::streams::scan_history_text(streaminf *info, const char *text) {
  getpar_push_input(const_cast<char *>(text), 0);  // the scanner copies it
  rux::params::name_current_text(history_source(info));
  // A history may come from anywhere: what it names is not the user's word.
  if (!rux::streams::histories_trusted()) rux::params::confine_par_files(history_directory(info));
  getpar_scan(info->hetch_queue, info->hqlen);
}

extern "C" {

// SIZE_MAX sets no practical limit on what is stored, so val must have room for whatever value the
// history holds; callers with a fixed buffer use the _cap form.
int ruxstrpar(streaminf *info, const char *tag, const char *type, void *val) {
  return ruxstrpar_cap(info, tag, type, val, SIZE_MAX);
}

int ruxstrpar_cap(streaminf *info, const char *tag, const char *type, void *val, size_t capacity) {
  RUX_REQUIRE(info != nullptr);
  RUX_REQUIRE(info->entrytype == STREAMIN || info->entrytype == STREAMINOUT ||
              info->entrytype == STREAMSCR);
  return rux::detail::guarded("ruxstrpar_cap", [&] {
    if (info->entrytype == STREAMIN && info->headerbuf == nullptr)
      ruxerr("Attempt to get parameter %s from tag %s which is not a valid description file \n",
             tag != nullptr ? tag : "(null)", info->tagname);
    if (info->hetch_queue == nullptr) {
      if (ruxxargv == nullptr) ruxerr("Must call initpar() at the start of your program\n");
      // An empty history gets no table; the next lookup tries again.
      if (info->headerbuf != nullptr && info->headerbuf[0] != '\0') {
        info->hetch_queue = new_queue(HETCH_QUEUE_SIZE);
        info->hqlen = HETCH_QUEUE_SIZE;
        rux::streams::scan_history_text(info, info->headerbuf);
      }
    }
    if (info->hetch_queue != nullptr) {
      const int found =
          getpar_decode_cap(info->hetch_queue, info->hqlen, tag, type, as_mixed(val), capacity);
      if (found != 0) return found;
    }
    if (info->tetch_queue == nullptr) return 0;
    return getpar_decode_cap(info->tetch_queue, info->tqlen, tag, type, as_mixed(val), capacity);
  });
}

int hetch(const char *tag, const char *type, void *val) {
  return hetch_cap(tag, type, val, SIZE_MAX);
}

int hetch_cap(const char *tag, const char *type, void *val, size_t capacity) {
  return ruxstrpar_cap(input_record(), tag, type, val, capacity);
}

int fetch(const char *name, const char *type, void *val) {
  return fetch_cap(name, type, val, SIZE_MAX);
}

// Parameters given to the program win over the history: with n=10 there and n=20 in the history,
// val gets 10 and the input tag is not looked up.
int fetch_cap(const char *name, const char *type, void *val, size_t capacity) {
  const int found = getch_cap(name, type, val, capacity);
  if (found > 0) return found;
  return hetch_cap(name, type, val, capacity);
}

int auxpar(const char *name, const char *type, void *val, const char *tag) {
  return auxpar_cap(name, type, val, tag, SIZE_MAX);
}

int auxpar_cap(const char *name, const char *type, void *val, const char *tag, size_t capacity) {
  RUX_REQUIRE(tag != nullptr);
  return ruxstrpar_cap(tag_info(tag, TAG_IN), name, type, val, capacity);
}

int tetch(const char *tag, const char *type, void *ptr) {
  return tetch_cap(tag, type, ptr, SIZE_MAX);
}

// Goes from the program's parameters straight to tetch_queue, so a value present only in the
// input's history text is not found here.
int tetch_cap(const char *tag, const char *type, void *ptr, size_t capacity) {
  const int found = getch_cap(tag, type, ptr, capacity);
  if (found > 0) return found;
  streaminf *in = input_record();
  if (in->tqlen == 0) return 0;
  return getpar_decode_cap(in->tetch_queue, in->tqlen, tag, type, as_mixed(ptr), capacity);
}

}  // extern "C"
