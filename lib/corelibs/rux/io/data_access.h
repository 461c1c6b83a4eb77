// Access to a tag's data for the operations built on sample I/O that
// position before they transfer (windows, slices).
#ifndef RUX_IO_DATA_ACCESS_H
#define RUX_IO_DATA_ACCESS_H

#include <string>
#include <vector>

#include "ruxstream.h"

namespace rux::io {

// The output record of tag with its data open and its history finished, as
// the first srite leaves them, so that a seek before the first write lands
// where the data will really start.
streaminf *output_for_data(const char *tag);

// The data name of r as it stood when its data were opened over several
// files (every file its history names), or empty when they are not open
// over several files.  The record's own data name may list fewer: only
// the files that took data.
std::string all_data_files(const streaminf *r);

// Whether the bytes on file of data format `format` depend on where one
// srite ends and the next begins (xdr_byte frames each call's bytes as
// items of their own), so that callers must not join or split their calls.
bool file_bytes_follow_calls(int format);

// Why a write to output r moved fewer bytes than asked when every one of
// its files holds its configured share ("the data set is full: ..."), or
// empty when that is not why.
std::string full_data_set(const streaminf *r);

// What input data opened as fd (without waiting) cannot be read from, as
// "a FIFO", "a directory" or "a terminal", or null when it can.
const char *not_data(int fd);

// Opens a data file with flags (O_RDWR, O_CREAT ...) without waiting, and
// refuses what not_data names: -1 with refused set (errno for a failed
// open, refused null).  The descriptor returned blocks as usual.
int open_data_file(const char *path, int flags, const char *&refused);

// Before a large write to a regular file: its blocks reserved ahead, as
// numpy's tofile does, so that the file system allocates them at once
// instead of page by page (a third of the time of a write of 1 GiB on
// ext4).  Nothing changes on file; a file system that cannot is let be.
void reserve_ahead(int fd, rux_off_t at, size_t nbytes);

// The same for the next nbytes of output r, for callers that hand them to
// the back end in smaller pieces (coded writes).  One per back end.
void fd_reserve_output(const streaminf *r, size_t nbytes);
void multifd_reserve_output(const streaminf *r, size_t nbytes);

// One file's part of a tag's data: length bytes from byte start of fd.
struct data_span {
  int fd;
  rux_off_t start;
  rux_off_t length;
};

// The files that hold the open input data of r, in data order, each of
// which can be read at an offset; false (and nothing added) when the data
// come otherwise (a pipe, a socket, a device, no file).  One per back end.
bool fd_data_spans(const streaminf *r, std::vector<data_span> &spans);
bool file_data_spans(const streaminf *r, std::vector<data_span> &spans);
bool multifd_data_spans(const streaminf *r, std::vector<data_span> &spans);

}  // namespace rux::io

#endif
