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

// Whole traces (240-byte header and samples) moved in blocks at the
// positions libsegyio gives (segy_trace0, segy_trsize): libsegyio's own
// trace calls cost up to three system calls per trace, which for a file
// of many short traces is most of the time of a conversion.  Every header
// field and sample is still read and written by libsegyio.
class trace_blocks {
 public:
  // mode: O_RDONLY to read, O_WRONLY to write an existing file.
  trace_blocks(const std::string &path, int mode, long trace0, int trace_bytes);
  ~trace_blocks();
  trace_blocks(const trace_blocks &) = delete;
  trace_blocks &operator=(const trace_blocks &) = delete;

  size_t stride() const { return stride_; }
  // count whole traces from trace first (from 0) into or from block; a
  // short transfer ends the program naming the trace.
  void read(int first, int count, char *block) const { transfer(first, count, block, nullptr); }
  void write(int first, int count, const char *block) const {
    transfer(first, count, nullptr, block);
  }
  // Ends the program when the file could not be completed.
  void close();

 private:
  // Reads into `into`, or writes `from` when `into` is null.
  void transfer(int first, int count, char *into, const char *from) const;

  std::string path_;
  int fd_ = -1;
  long trace0_;
  size_t stride_;
};

}  // namespace rux::apps::segy

#endif
