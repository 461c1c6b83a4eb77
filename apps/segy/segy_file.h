// What both SEG-Y programs share beside the field table: the file handle
// of libsegyio, its error codes in words, the sample formats and the
// history entries a dataset keeps of a SEG-Y file's headers.
#ifndef RUX_APPS_SEGY_FILE_H
#define RUX_APPS_SEGY_FILE_H

#include <segyio/segy.h>

#include <memory>
#include <string>
#include <string_view>

namespace rux::apps::segy {

struct segy_closer {
  void operator()(segy_file *f) const { segy_close(f); }
};
using unique_segy = std::unique_ptr<segy_file, segy_closer>;

// libsegyio's result code in words.
const char *error_text(int code);

// A sample format of the binary header in words ("IEEE float", ...), or
// nullptr for a code no revision of SEG-Y names.
const char *format_name(int format);

// The prefix of the history entries that keep a file's headers: its binary
// header fields (segy_hdt, segy_format, ...), its textual header
// (segy_text01 .. segy_text40, each line's 80 bytes in hex as libsegyio
// reads them, and segy_c01 .. segy_c40 to read), extended textual headers
// (segy_ext1_text01 ...) and the binary header's unassigned bytes when
// they are not all zero (segy_unas1, segy_unas2, in hex).
constexpr std::string_view kPrefix = "segy_";
constexpr int kTextLines = 40;
constexpr int kTextLine = 80;

std::string to_hex(std::string_view bytes);
// The bytes of a hex text; false when it is not one.
bool from_hex(std::string_view hex, std::string &bytes);

// The name of line (1..40) of a textual header: "segy_text07" for the
// header itself (ext 0), "segy_ext2.text07" for the second extended one;
// readable is the "c07" form.
std::string text_entry(int ext, int line, bool readable);

}  // namespace rux::apps::segy

#endif
