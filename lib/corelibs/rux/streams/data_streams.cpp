// The data streams of in and out as stdio streams, for programs that read
// or write the data themselves.
#include <cstdio>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"

namespace {

FILE *remembered_output = nullptr;
FILE *remembered_input = nullptr;

// A remembered stream is used again only while a record still holds it and
// its descriptor is open: a closed data stream may have been freed.
bool still_open(FILE *stream) {
  if (stream == nullptr) return false;
  for (const streaminf *r = ruxstr_head(); r != nullptr; r = r->next)
    if (r->streamfile == stream) return isclosed(stream) == 0;
  return false;
}

// Part of the lazy opening every data operation does; false when the tag
// has no usable data.
bool open_data(streaminf *r) {
  if (r == nullptr || r->valid == 0 || r->open_func == nullptr) return false;
  if (r->ioinf == nullptr) r->open_func(r, &r->ioinf);
  return r->valid != 0;
}

}  // namespace

extern "C" {

FILE *output(void) {
  return rux::detail::guarded("output", []() -> FILE * {
    if (still_open(remembered_output)) return remembered_output;
    streaminf *r = tag_info("out", TAG_OUT);
    if (!open_data(r)) return remembered_output = nullptr;
    // Whoever asks for the stream writes data next: the history must be
    // complete before the first byte, above all when the data follow it.
    if (r->ready_out == 0) ruxstr_ready_out(r);
    return remembered_output = r->streamfile;
  });
}

FILE *input(void) {
  return rux::detail::guarded("input", []() -> FILE * {
    if (still_open(remembered_input)) return remembered_input;
    streaminf *r = tag_info("in", TAG_IN);
    if (!open_data(r)) return nullptr;
    return remembered_input = r->streamfile;
  });
}

}  // extern "C"
