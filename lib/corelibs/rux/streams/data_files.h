// The per-file and per-prefix size lists that data file naming and the
// multi-file back end both read, so that names and sizes agree.
#ifndef RUX_STREAMS_DATA_FILES_H
#define RUX_STREAMS_DATA_FILES_H

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rux::streams {

// The multi-file back end holds at most this many files.
constexpr int kMaxDataFiles = 1000;
// Megabytes per data path prefix and per data file when not given.
constexpr int kDefaultDirsize = 9999000;
constexpr int kDefaultFilesize = 999999;
constexpr long long kMegabyte = 1024 * 1024;

// The pieces of a ';'-list (a data name of several files, a data path of
// several prefixes), in order, empty ones skipped.
inline std::vector<std::string_view> list_pieces(std::string_view list) {
  std::vector<std::string_view> pieces;
  for (size_t pos = 0; pos <= list.size();) {
    const size_t end = std::min(list.find(';', pos), list.size());
    if (end > pos) pieces.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return pieces;
}

// The command-line text of a parameter as given, or none.
std::optional<std::string> parameter_text(const char *parameter);

// The value of a text of decimal digits (a leading + allowed), -1 for any
// other text.
long long whole_number(std::string_view text);

// An integer-list parameter of up to kMaxDataFiles values: entry i of the
// list, the last value given beyond them, the fallback when none is given.
// Values that are not whole megabytes end the process naming the parameter.
class size_list {
 public:
  size_list(const char *parameter, int fallback);
  int at(int index) const;

 private:
  std::vector<int> values_;
  int given_ = 0;
  int fallback_;
};

}  // namespace rux::streams

#endif
