// The tag registry: one record per tag in a process-wide list, created and
// opened on the tag's first use.
#include "streams/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"
#include "services/owned.h"
#include "streams/given_history.h"
#include "streams/peers.h"

namespace {

streaminf *streamlist = nullptr;
streaminf *streamtail = nullptr;

// Header names are worked out in a buffer of this size; a longer parameter
// value is refused by the bounded lookups.
constexpr size_t kHeaderNameSize = 4096;
// What print_streaminf shows for a text field that is not set.
constexpr const char *kUnsetText = "(none)";

// Records and their strings come from alloc (malloc), so that whoever
// removes a record releases it with free.

strtype entry_type_for(tagtype type) {
  switch (type) {
    case TAG_OUT: return STREAMOUT;
    case TAG_IN: return STREAMIN;
    case TAG_INOUT: return STREAMINOUT;
    case TAG_SOCKET: return STREAMSOCKOUT;
    case TAG_SCR: return STREAMSCR;
    case TAG_INQUIRE: break;
  }
  ruxerr("Unknown tag type %d\n", static_cast<int>(type));
}

std::string header_name(const char *tag, tagtype type) {
  if (const auto *given = rux::streams::given_history_of(tag)) return given->file;
  char value[kHeaderNameSize];
  if (std::strcmp(tag, "in") == 0) {
    return getch_cap("stdin", "s", value, sizeof value) > 0 ? value : "stdin";
  }
  if (std::strcmp(tag, "out") == 0) {
    return getch_cap("stdout", "s", value, sizeof value) > 0 ? value : "stdout";
  }
  if (getch_cap(tag, "s", value, sizeof value) > 0) return value;
  // Inputs may be named in the standard input's history as well: a name
  // the user did not give, held to the rules for such names.
  if ((type == TAG_IN || type == TAG_INOUT) && hetch_cap(tag, "s", value, sizeof value) > 0) {
    rux::streams::note_history_name(tag, tag_info("in", TAG_INQUIRE));
    return value;
  }
  return tag;
}

void open_header(streaminf *r) {
  switch (r->entrytype) {
    case STREAMIN: ruxstr_in_head(r); break;
    case STREAMOUT: ruxstr_out_head(r); break;
    case STREAMINOUT: ruxstr_inout_head(r); break;
    case STREAMSOCKOUT: ruxstr_socket_head(r); break;
    case STREAMSCR: ruxstr_scr_head(r); break;
  }
}

const char *shown(const char *text) { return text != nullptr ? text : kUnsetText; }

const char *entry_type_line(strtype type) {
  switch (type) {
    case STREAMIN: return " entrytype: STREAMIN \n";
    case STREAMOUT: return " entrytype: STREAMOUT \n";
    case STREAMINOUT: return " entrytype: STREAMINOUT \n";
    case STREAMSOCKOUT: return " entrytype: STREAMSOCKOUT \n";
    case STREAMSCR: return " entrytype: STREAMSCR \n";
  }
  return "";
}

const char *io_type_line(IOtyp type) {
  switch (type) {
    case FD_IO: return " iotype: FD_IO \n";
    case FILE_IO: return " iotype: FILE_IO \n";
    case CM_SDA_IO: return " iotype: CM_SDA_IO \n";
    case CM_REG_IO: return " iotype: CM_REG_IO \n";
    case MULTI_FD_IO: return " iotype: MULTI_FD_IO \n";
  }
  return "";
}

std::string format_shown(int format_num) {
  if (format_num < 0 || format_num >= RUX_FORMAT_COUNT)
    return "unknown (" + std::to_string(format_num) + ")";
  char *name = get_format_name(format_num);
  std::string copy = name;
  std::free(name);
  return copy;
}

}  // namespace

namespace rux::streams {

void init_record(streaminf &r, char *tagname, strtype type) {
  std::memset(&r, 0, sizeof r);
  r.tagname = tagname;
  r.entrytype = type;
  r.valid = 1;
  r.iotype = FILE_IO;
  r.streamfd = -1;
  r.format_num = -1;
  r.n_key = -1;
}

}  // namespace rux::streams

extern "C" {

streaminf *tag_info(const char *tag, tagtype type) {
  RUX_REQUIRE(tag != nullptr);
  return rux::detail::guarded("tag_info", [&]() -> streaminf * {
    for (streaminf *r = streamlist; r != nullptr; r = r->next) {
      if (std::strcmp(r->tagname, tag) == 0) return r;
    }
    if (type == TAG_INQUIRE) return nullptr;
    streaminf *r = ruxstr_new(tag, type);
    // Linked before opening: an opener that asks for another tag (out asks
    // for in) must find this record and append the other one after it.
    ruxstr_addend(r);
    try {
      open_header(r);
    } catch (const rux::fatal_error &) {
      // Handed back to the caller (catch_fatal): the next use of the tag
      // opens it afresh instead of finding it half made.  A close failing too
      // still releases the record; the opening's message is the one handed back.
      const std::string name = tag;
      try {
        auxclose(name.c_str());
      } catch (const rux::fatal_error &) {
      }
      throw;
    }
    return r;
  });
}

streaminf *ruxstr_new(const char *tag, tagtype type) {
  RUX_REQUIRE(tag != nullptr);
  if (type == TAG_INQUIRE) ruxerr("Unknown tag \"%s\" \n", tag);
  return rux::detail::guarded("ruxstr_new", [&] {
    // The name first: finding it may read the standard input's history and
    // fail there, and a record made before would be linked nowhere.
    const std::string header = header_name(tag, type);
    const strtype entry = entry_type_for(type);
    auto *r = static_cast<streaminf *>(alloc(sizeof(streaminf)));
    rux::streams::init_record(*r, rux::services::alloc_copy(tag), entry);
    r->headername = rux::services::alloc_copy(header);
    return r;
  });
}

streaminf *ruxstr_head(void) { return streamlist; }

void ruxstr_addend(streaminf *r) {
  if (r == streamtail) return;
  r->prev = streamtail;
  if (streamtail != nullptr) streamtail->next = r;
  r->next = nullptr;
  streamtail = r;
  if (streamlist == nullptr) streamlist = r;
}

void ruxstr_addstart(streaminf *r) {
  if (r == streamlist) return;
  r->prev = nullptr;
  if (streamlist != nullptr) streamlist->prev = r;
  r->next = streamlist;
  streamlist = r;
  if (streamtail == nullptr) streamtail = r;
}

void ruxstr_del(streaminf *r) {
  if (r == streamlist) streamlist = r->next;
  if (r == streamtail) streamtail = r->prev;
  if (r->prev != nullptr) r->prev->next = r->next;
  if (r->next != nullptr) r->next->prev = r->prev;
  // An unlinked record keeps no pointers into the list.
  r->next = nullptr;
  r->prev = nullptr;
}

streaminf *fd_info(int fd) {
  for (streaminf *r = streamlist; r != nullptr; r = r->next) {
    if (r->streamfile != nullptr && fileno(r->streamfile) == fd) return r;
  }
  ruxerr("fd_info(): no stream has this file descriptor-> %d \n", fd);
}

void print_streaminf(streaminf *r) {
  RUX_REQUIRE(r != nullptr);
  const std::string format =
      rux::detail::guarded("print_streaminf", [&] { return format_shown(r->format_num); });
  FILE *e = stderr;
  std::fprintf(e, " tag: %s \n", shown(r->tagname));
  std::fputs(entry_type_line(r->entrytype), e);
  std::fprintf(e, " headername: %s \n", shown(r->headername));
  std::fprintf(e, " headerlen: %d \n", r->hdrlen);
  // Only the counted text: a removed end mark may still sit behind it.
  if (r->headerbuf != nullptr)
    std::fprintf(e, " headerbuf: %.*s \n", r->hdrlen > 0 ? r->hdrlen : 0, r->headerbuf);
  else std::fprintf(e, " headerbuf: %s \n", kUnsetText);
  std::fprintf(e, " headerformatfile: %s \n", shown(r->headerformatfile));
  std::fprintf(e, " gridformatfile: %s \n", shown(r->gridformatfile));
  std::fprintf(e, " distribformatfile: %s \n", shown(r->distribformatfile));
  std::fprintf(e, " backseekable: %d \n", r->backseekable);
  std::fprintf(e, " header_title: %d \n", r->header_title);
  std::fprintf(e, " ready_out: %d \n", r->ready_out);
  std::fprintf(e, " isapipe: %d \n", r->isapipe);
  std::fprintf(e, " dataname: %s \n", shown(r->dataname));
  std::fputs(io_type_line(r->iotype), e);
  std::fprintf(e, " format: %s \n", format.c_str());
  std::fflush(e);
}

void debug_tag(const char *tag) {
  RUX_REQUIRE(tag != nullptr);
  streaminf *r = tag_info(tag, TAG_INQUIRE);
  if (r == nullptr) ruxerr("debug_tag request on an unintialized tag=%s \n", tag);
  print_streaminf(r);
}

}  // extern "C"
