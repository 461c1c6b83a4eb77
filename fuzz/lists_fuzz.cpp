// Data over several files: a `;` list as the data name of an output, an
// in-out and an input dataset, and the spill from one file to the next
// when a file is full (its configured share, or the disk: writes fail with
// ENOSPC once each file has taken the bytes the input allows it).  Writes,
// seeks and reads in the order the input gives, then the output read back
// through its history.
//
// Input: the list, a NUL, then control bytes: the number of files' byte
// allowances and the allowances (in 512-byte units, 0 for none), then
// operations of three bytes each (kind, and a 16-bit size or offset).
// Lists naming anything outside the working directory ('/' or '$') are
// left out.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/syscalls.h"

namespace {

constexpr std::size_t kMaxOperations = 24;

std::vector<long> allowances;  // bytes each newly opened file may take
std::size_t opened = 0;  // files opened so far in this input
std::map<int, long> room;  // bytes each open descriptor may still take

int opening(const char *path, int flags, mode_t mode) {
  const int fd = rux::services::real_syscalls().open(path, flags, mode);
  if (fd >= 0) {
    room.erase(fd);
    if (!allowances.empty()) room[fd] = allowances[opened++ % allowances.size()];
  }
  return fd;
}

ssize_t writing(int fd, const void *buffer, std::size_t count) {
  const auto limit = room.find(fd);
  if (limit != room.end()) {
    if (limit->second <= 0) {
      errno = ENOSPC;
      return -1;
    }
    if (static_cast<long>(count) > limit->second) count = static_cast<std::size_t>(limit->second);
  }
  const ssize_t n = rux::services::real_syscalls().write(fd, buffer, count);
  if (n > 0 && limit != room.end()) limit->second -= n;
  return n;
}

// A file of the list, where its name allows one ("." does not).
void put_file(const std::string &name, const std::string &contents) {
  const std::string path = rux::fuzz_support::scratch_path(name.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, contents.data(), contents.size()) < 0) {
    // A short file serves as well.
  }
  ::close(fd);
}

struct operation {
  int kind;
  int amount;
};

void perform(const char *tag, tagtype type, const std::vector<operation> &operations) {
  tag_info(tag, type);  // known before its first seek
  const bool writes = type != TAG_IN;
  std::vector<char> buffer(65536, 'd');
  for (const operation &o : operations) {
    switch (o.kind % 4) {
      case 0:
        if (writes) srite(tag, buffer.data(), o.amount);
        break;
      case 1: sreed(tag, buffer.data(), o.amount); break;
      case 2: sseek_l_l(tag, o.amount, SEEK_SET); break;
      default:
        sseek_l_l(tag, o.kind % 8 == 3 ? 0 : o.amount, o.kind % 8 == 3 ? SEEK_END : SEEK_CUR);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace rux::fuzz_support;
  const std::vector<std::string> parts = fields(data, size, 2);
  if (parts.size() < 2 || parts[0].empty()) return 0;
  const std::string &list = parts[0];
  if (list.find_first_of("/$\n\"'") != std::string::npos) return 0;
  const std::string &control = parts[1];
  std::size_t at = 0;
  allowances.clear();
  const std::size_t count = at < control.size() ? static_cast<unsigned char>(control[at++]) % 5 : 0;
  for (std::size_t k = 0; k < count && at < control.size(); ++k)
    allowances.push_back(512L * static_cast<unsigned char>(control[at++]));
  std::vector<operation> operations;
  while (at + 3 <= control.size() && operations.size() < kMaxOperations) {
    const int kind = static_cast<unsigned char>(control[at]);
    const int amount = static_cast<unsigned char>(control[at + 1]) << 8 |
                       static_cast<unsigned char>(control[at + 2]);
    operations.push_back({kind, amount});
    at += 3;
  }
  clear_scratch_dir();
  // An input dataset over the same list, its files holding what the
  // control bytes say.
  write_file("in.H", "in=\"" + list + "\"\n");
  std::size_t start = 0;
  for (std::size_t k = 0; start <= list.size(); ++k) {
    const std::size_t end = std::min(list.find(';', start), list.size());
    if (end > start)
      put_file(list.substr(start, end - start),
               control.substr(0, std::min<std::size_t>(control.size(), 64 * k)));
    start = end + 1;
  }
  set_command_line({"datapath=./", "t=t.H", "t.out=" + list, "back=t.H", "io=in.H", "input=in.H"});
  rux::services::syscall_table table = rux::services::real_syscalls();
  table.open = opening;
  table.write = writing;
  const rux::services::scoped_syscalls spill(table);
  opened = 0;
  room.clear();
  run_input([&] { perform("input", TAG_IN, operations); });
  run_input([&] { perform("io", TAG_INOUT, operations); });
  opened = 0;
  room.clear();
  run_input([&] {
    perform("t", TAG_OUT, operations);
    auxclose("t");
    perform("back", TAG_IN, operations);
  });
  return 0;
}
