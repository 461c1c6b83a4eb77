// Histories a caller hands the library directly, for one tag, instead of a
// header name the library would read its rules into: a file name taken as
// it stands (no pipe command, socket address or standard stream however it
// is spelt), or a descriptor of the caller's that the history is read from
// or written to at its current position.
#ifndef RUX_STREAMS_GIVEN_HISTORY_H
#define RUX_STREAMS_GIVEN_HISTORY_H

#include <string>

#include "ruxstream.h"

namespace rux::streams {

struct given_history {
  // The file; with a descriptor, the name its data are named after.
  std::string file;
  // The caller's descriptor, or -1: the library works on a duplicate, so
  // the caller's stays open and shares its position.
  int descriptor = -1;
};

// Holds how the history of tag is reached while the tag's record is made
// and opened (tag_info); the hold ends with the scope.
class given_history_scope {
 public:
  given_history_scope(const std::string &tag, given_history given);
  given_history_scope(const given_history_scope &) = delete;
  given_history_scope &operator=(const given_history_scope &) = delete;
  ~given_history_scope();

 private:
  std::string tag_;
};

// What was given for the tag of r, or null.
const given_history *given_history_of(const char *tag);

// The given history's stream for reading (input) or writing (output):
// the file opened, or a duplicate of the descriptor; null with errno set
// when it cannot be.
FILE *open_given_history(const given_history &given, bool output);

}  // namespace rux::streams

#endif
