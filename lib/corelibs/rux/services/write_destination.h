// Before the fatal message of a failed write, the Parts' texts name the tag
// but not where its bytes were going; this adds that on a line of its own.
#ifndef RUX_SERVICES_WRITE_DESTINATION_H
#define RUX_SERVICES_WRITE_DESTINATION_H

#include <cstdio>

namespace rux::services {

// On standard error: "<label>: writing the <what> of tag "<tag>" to <where>",
// where is "standard output" when stream writes there, else name; nothing
// when neither is known.
void name_write_destination(const char *label, const char *what, const char *tag, std::FILE *stream,
                            const char *name) noexcept;

// perror(label), keeping errno for the fatal error that follows (perror
// may change it).
void report_system_error(const char *label) noexcept;

}  // namespace rux::services

#endif
