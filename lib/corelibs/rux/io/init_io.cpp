// Choosing the back end that serves a record's data, from its data name.
#include <sys/stat.h>

#include <cstring>
#include <string_view>

#include "ruxlib.h"
#include "ruxstream.h"

namespace {

bool is_standard_stream(std::string_view name) {
  return name == "stdin" || name == "follow_hdr" || name == "stdout";
}

// The data name names the header file itself, also when spelled otherwise
// (a relative header name against an absolute data name): opening the data
// would truncate the history.
bool same_file_as_header(const streaminf *info, std::string_view data) {
  if (info->headername == nullptr) return false;
  if (data == info->headername) return true;
  if (data.empty() || data[0] == '$' || is_standard_stream(data)) return false;
  struct stat header_st, data_st;
  return ::stat(info->headername, &header_st) == 0 && ::stat(info->dataname, &data_st) == 0 &&
         header_st.st_dev == data_st.st_dev && header_st.st_ino == data_st.st_ino;
}

}  // namespace

extern "C" void init_io(streaminf *info) {
  if (info == nullptr || info->dataname == nullptr)
    ruxerr("init_io(): tag %s has no data name\n",
           info != nullptr && info->tagname != nullptr ? info->tagname : "(null)");
  const std::string_view data(info->dataname);
  if (is_standard_stream(data))
    info->iotype = FILE_IO;
  else if (data.find(';') != std::string_view::npos)
    info->iotype = MULTI_FD_IO;
  else
    info->iotype = FD_IO;

  if ((info->entrytype == STREAMINOUT || info->entrytype == STREAMSCR) &&
      (data == "follow_hdr" || same_file_as_header(info, data)))
    ruxerr("tag \"%s\" in/out dataset cannot be a pipe or the same file as the header\n",
           info->tagname);

  switch (info->iotype) {
    case FD_IO:
      init_fd_io(info);
      break;
    case FILE_IO:
      init_file_io(info);
      break;
    case MULTI_FD_IO:
      init_multifd_io(info);
      break;
    default:
      ruxerr("unknown IO type\n");
  }
}
