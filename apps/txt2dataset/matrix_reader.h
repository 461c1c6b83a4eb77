// Reader for the converter's text matrices: list-directed rows of numbers
// streamed through a bounded buffer, one row per read.
#ifndef TXT2DATASET_MATRIX_READER_H
#define TXT2DATASET_MATRIX_READER_H

#include <cstddef>
#include <string>
#include <string_view>

#include "owned.h"

namespace txt2dataset {

using rux::apps::unique_fd;

enum class read_status {
  ok,
  open_failed,  // the file could not be opened for reading
  read_failed,  // a read from the open file failed
  short_file,  // the file ended before the read had all its values
  bad_value,  // a value is not a number, lies beyond the float range, or a repeat
              // count is invalid
};

class matrix_reader {
 public:
  static constexpr std::size_t default_buffer_size = 256 * 1024;
  // Longest value accepted; the buffer grows past its size only to hold one.
  static constexpr std::size_t max_token_length = 64 * 1024;

  explicit matrix_reader(std::size_t buffer_size = default_buffer_size);

  // Opens path read-only (closing any previous file).
  read_status open(const std::string &path);
  void close();

  // One list-directed read of n2 values into first[0], first[stride], ...
  // Elements not supplied (nulls, a slash) keep their contents; the rest of
  // the line holding the last value is skipped.  n2 < 1 consumes one line.
  read_status read_row(float *first, std::ptrdiff_t stride, int n2);

  // Describes the last failure: file name, line and offending text.
  const std::string &message() const { return message_; }

 private:
  // Lines in the file, a last one without line end included; right only
  // once the end has been reached.
  long lines_in_file() const { return line_ - 1 + (partial_last_line_ ? 1 : 0); }
  int fill(std::size_t keep_from);
  read_status take_token(std::string_view &token, unsigned &flags);
  read_status store_token(std::string_view token, unsigned flags, float *first,
                          std::ptrdiff_t stride, int &done, int n2);
  read_status parse_value(std::string_view text, std::string_view token, unsigned flags,
                          float &value);
  // Parses [first, last) whole; token is the text messages quote.
  read_status number(const char *first, const char *last, std::string_view token, float &value);
  read_status skip_line();
  read_status end_of_file();
  // The steps of read_row: each returns true when the read is over.
  struct row_progress;
  read_status read_empty_row();
  bool fast_lane_step(row_progress &row);  // over: the row is complete
  bool general_step(row_progress &row, read_status &result);
  read_status fail(read_status status, std::string message);
  read_status bad_token(std::string_view what, std::string_view token);

  unique_fd fd_;
  std::string path_;
  // Not zeroed: no byte is looked at before a read has filled it.
  rux::apps::malloc_ptr<char[]> buf_;
  std::size_t buf_size_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  long line_ = 1;
  bool partial_last_line_ = false;  // file ended without a line end
  std::string scratch_;  // D exponents are rewritten here
  std::string message_;
};

// Reads n1 rows of n2 values from path into the column-major matrix a
// (element (i, j) at i + j*n1, counting from 0).  On failure returns the
// status and sets message to a description naming the file.
read_status read_matrix(const std::string &path, float *a, int n1, int n2, std::string &message,
                        std::size_t buffer_size = matrix_reader::default_buffer_size);

}  // namespace txt2dataset

#endif
