// Choosing the back end that serves a record's data, from its data name.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "params/lookup.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "streams/data_files.h"
#include "streams/data_owner.h"

namespace {

// The longest value an in= entry gives back: one token of the history
// scanner, its two quotes included.
constexpr size_t kLongestDataName = rux::params::kTokenLimit - 1 - 2;

bool is_standard_stream(std::string_view name) {
  return name == "stdin" || name == RUX_FOLLOW_HDR || name == "stdout";
}

bool is_writer(const streaminf *info) {
  return info->entrytype == STREAMOUT || info->entrytype == STREAMINOUT ||
         info->entrytype == STREAMSCR || info->entrytype == STREAMSOCKOUT;
}

// A file of the data names the header file itself, also when spelled
// otherwise (a relative header name against an absolute data name):
// opening the data would truncate the history.
bool same_file_as_header(const streaminf *info, std::string_view data) {
  if (info->headername == nullptr) return false;
  struct stat header_st;
  const bool header_exists = ::stat(info->headername, &header_st) == 0;
  for (std::string_view piece : rux::streams::list_pieces(data)) {
    if (piece == info->headername) return true;
    if (!header_exists || is_standard_stream(piece)) continue;
    const std::optional<std::string> name = rux::streams::expanded_if_known(std::string(piece));
    struct stat data_st;
    if (name && ::stat(name->c_str(), &data_st) == 0 && header_st.st_dev == data_st.st_dev &&
        header_st.st_ino == data_st.st_ino)
      return true;
  }
  return false;
}

// A writer records its data name in its history's in= entry; a name that
// entry could not give back whole would leave data nobody can read.  It is
// refused here, before any data file is made.
void refuse_unreadable(const streaminf *info, std::string_view data) {
  if (data.size() > kLongestDataName)
    ruxerr("data name of tag \"%s\" is %zu characters long; the in= entry of its history holds "
           "at most %zu\n",
           info->tagname, data.size(), kLongestDataName);
  if (data.find_first_of("\"\n") != std::string_view::npos)
    ruxerr("data name of tag \"%s\" holds a double quote or a newline, which the in= entry of "
           "its history cannot hold: %s\n",
           info->tagname, info->dataname);
}

}  // namespace

extern "C" void init_io(streaminf *info) {
  rux::detail::guarded("init_io", [&] {
    if (info == nullptr || info->dataname == nullptr)
      ruxerr("init_io(): tag %s has no data name\n",
             info != nullptr && info->tagname != nullptr ? info->tagname : "(null)");
    const std::string_view data(info->dataname);
    if (is_standard_stream(data)) info->iotype = FILE_IO;
    else if (data.find(';') != std::string_view::npos) info->iotype = MULTI_FD_IO;
    else info->iotype = FD_IO;

    if ((info->entrytype == STREAMINOUT || info->entrytype == STREAMSCR) &&
        (data == RUX_FOLLOW_HDR || same_file_as_header(info, data)))
      ruxerr("tag \"%s\" in/out dataset cannot be a pipe or the same file as the header\n",
             info->tagname);
    if (is_writer(info)) refuse_unreadable(info, data);

    switch (info->iotype) {
      case FD_IO: init_fd_io(info); break;
      case FILE_IO: init_file_io(info); break;
      case MULTI_FD_IO: init_multifd_io(info); break;
      default: ruxerr("unknown IO type\n");
    }
  });
}
