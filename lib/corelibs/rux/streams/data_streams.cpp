// The data streams of in and out as stdio streams, for programs that read
// or write the data themselves.
#include "streams/data_streams.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"

namespace {

FILE *remembered_output = nullptr;
FILE *remembered_input = nullptr;

// The record of tag while it still holds the remembered stream open.  A
// closed data stream may have been freed (auxclose), and its address taken
// by a stream of another tag.
const streaminf *holder(FILE *stream, const char *tag) {
  if (stream == nullptr) return nullptr;
  for (const streaminf *r = ruxstr_head(); r != nullptr; r = r->next)
    if (r->streamfile == stream)
      return std::strcmp(r->tagname, tag) == 0 && isclosed(stream) == 0 ? r : nullptr;
  return nullptr;
}

}  // namespace

namespace rux::streams {

bool open_data(streaminf *r) {
  if (r == nullptr) return false;
  if (r->valid != 0 && r->ioinf == nullptr && r->open_func != nullptr) {
    const std::string named = r->dataname != nullptr ? r->dataname : "";
    r->open_func(r, &r->ioinf);
    // Opening may have had to take another name for the data (another
    // dataset took the named file meanwhile); a history that already names
    // the data names them again, and the later entry wins for readers.
    if (r->entrytype == STREAMOUT && r->header_outname != 0 && r->headfile != nullptr &&
        r->dataname != nullptr && named != r->dataname)
      ruxstrput(r, "sets next: in", "s", r->dataname);
  }
  return r->valid != 0 && r->ioinf != nullptr;
}

}  // namespace rux::streams

extern "C" {

FILE *output(void) {
  return rux::detail::guarded("output", []() -> FILE * {
    const streaminf *kept = holder(remembered_output, "out");
    if (kept != nullptr && kept->ready_out != 0) return remembered_output;
    streaminf *r = tag_info("out", TAG_OUT);
    if (!rux::streams::open_data(r)) return remembered_output = nullptr;
    // Whoever asks for the stream writes data next: the history must be
    // complete before the first byte, above all when the data follow it.
    if (r->ready_out == 0) ruxstr_ready_out(r);
    return remembered_output = r->streamfile;
  });
}

FILE *input(void) {
  return rux::detail::guarded("input", []() -> FILE * {
    if (holder(remembered_input, "in") != nullptr) return remembered_input;
    streaminf *r = tag_info("in", TAG_IN);
    if (!rux::streams::open_data(r)) return nullptr;
    return remembered_input = r->streamfile;
  });
}

}  // extern "C"
