// The per-file and per-prefix size lists that data file naming and the
// multi-file back end both read, so that names and sizes agree.
#ifndef RUX_STREAMS_DATA_FILES_H
#define RUX_STREAMS_DATA_FILES_H

#include <vector>

namespace rux::streams {

// The multi-file back end holds at most this many files.
constexpr int kMaxDataFiles = 1000;
// Megabytes per data path prefix and per data file when not given.
constexpr int kDefaultDirsize = 9999000;
constexpr int kDefaultFilesize = 999999;
constexpr long long kMegabyte = 1024 * 1024;

// An integer-list parameter of up to kMaxDataFiles values: entry i of the
// list, the last value given beyond them, the fallback when none is given.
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
