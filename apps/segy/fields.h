// The SEG-Y header fields by their usual mnemonics (python3-segyio's
// segyio.su names, themselves Seismic Unix's where it has one), with the
// byte positions libsegyio numbers them by.
#ifndef RUX_APPS_SEGY_FIELDS_H
#define RUX_APPS_SEGY_FIELDS_H

#include <segyio/segy.h>

#include <string_view>
#include <vector>

namespace rux::apps::segy {

struct field {
  const char *name;
  int byte;  // libsegyio's field: 1-based in the trace header, 3201.. in the binary one
  int size;  // 2 or 4 bytes
};

// Every trace header field, in byte order, bytes 233-240 included (unused
// by the standard, kept so that nothing of a header is lost).
const std::vector<field> &trace_fields();
// The named binary header fields; the unassigned stretches are kept whole
// (binary_gaps).
const std::vector<field> &binary_fields();

// Unassigned stretches of the binary header: [first, last] in 3201.. bytes.
struct gap {
  const char *name;
  int first, last;
};
const std::vector<gap> &binary_gaps();

const field *trace_field(std::string_view name);

// The byte position parameter name (iline=, xline=) of a 4-byte field of
// the trace header, def when not given; a position outside it ends the program.
int header_byte(const char *name, int def);

// Whether value fits the field without being cut (2-byte fields hold -32768..32767).
bool fits(const field &f, long long value);

}  // namespace rux::apps::segy

#endif
