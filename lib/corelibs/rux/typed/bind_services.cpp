// Binding entry points of start-up and the program services.
#include <cstring>
#include <string>

#include "ruxlib.h"
#include "typed/binding.h"

using rux::binding::fill_padded;
using rux::binding::trimmed;
using rux::detail::guarded;

namespace {

// Returns the program name as a string without trailing NULs. A first word of 9 characters gives a
// 10-byte buffer; with no captured word the buffer is the single byte for the NUL.
std::string program_name() {
  // Sized from the captured word itself, so no copy can overrun.
  std::string name(ruxxargv != nullptr && ruxxargv[0] != nullptr ? std::strlen(ruxxargv[0]) + 1 : 1,
                   '\0');
  rux_prog_n(&name[0], name.size());
  // Cuts the string at the first NUL. Otherwise the unused bytes would count as part of the name
  // and be copied to the caller by fill_padded.
  name.resize(std::strlen(name.c_str()));
  return name;
}

}  // namespace

extern "C" {

void initpar_(void) { finitpar(); }

// Ends in erexit, exactly like erexit_; the message is plain text and takes no further arguments.
void ruxerr_(const char *message, size_t message_len) {
  // trimmed gives a view with no closing NUL, so the text is copied into a string that can supply
  // one.
  const std::string text =
      guarded("ruxerr_", [&] { return std::string(trimmed(message, message_len)); });
  erexit(text.c_str());
}

void erexit_(const char *message, size_t message_len) {
  const std::string text =
      guarded("erexit_", [&] { return std::string(trimmed(message, message_len)); });
  erexit(text.c_str());
}

int ruxwarn_(const int *warn, const char *format, size_t format_len) {
  return guarded("ruxwarn_", [&] {
    const std::string text(trimmed(format, format_len));
    // The caller's text is printed through "%s", so a percent sign in it cannot ask for an
    // argument that was not passed.
    return ruxwarn(*warn, "%s", text.c_str());
  });
}

void exit_(const int *status) { fexit(*status); }

// The count is converted to unsigned, so it must not be negative: -1 would become the largest
// unsigned value.
void *fsbrk_(const int *count) { return fsbrk(static_cast<unsigned>(*count)); }

int fortalloc_(char *base, const int *length) { return fortalloc(base, *length); }

int fortfree_(void *block) { return fortfree(block); }

int rux_version_(char *buffer, size_t buffer_len) {
  fill_padded(buffer, buffer_len, rux_version());
  return 0;
}

// Writes the name into the caller's buffer and returns 0; the name's length is not reported.
int rux_prog_(char *buffer, size_t buffer_len) {
  fill_padded(buffer, buffer_len, program_name());
  return 0;
}

int rux_prog__(char *buffer, size_t buffer_len) { return rux_prog_(buffer, buffer_len); }

// Index 0 is the first captured word and ruxxargc - 1 the last. With ruxxargc at 3, indexes 0 to 2
// can succeed, while -1 and 3 return 1.
int ruxarg_(const int *index, char *buffer, size_t buffer_len) {
  const int i = *index;
  // The range is tested before the array is indexed. On this return the buffer has not been
  // touched, so the caller must look at the result before using it.
  if (i < 0 || i >= ruxxargc || ruxxargv == nullptr || ruxxargv[i] == nullptr) return 1;
  fill_padded(buffer, buffer_len, ruxxargv[i]);
  return 0;
}

// on_tag serves for any single string, here a name: it converts the text and calls doc with it.
int doc_(const char *name, size_t name_len) {
  return rux::binding::on_tag("doc_", name, name_len, doc);
}

int rux_add_doc_line_(const char *line, size_t line_len) {
  return rux::binding::on_tag("rux_add_doc_line_", line, line_len, rux_add_doc_line);
}

// Two-underscore spelling of the entry above.
int rux_add_doc_line__(const char *line, size_t line_len) {
  return rux_add_doc_line_(line, line_len);
}

int noieeeinterupt_(void) { return noieeeinterupt(); }

int ruxloc_(const void *address) { return ruxloc(address); }

}  // extern "C"
