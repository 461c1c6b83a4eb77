// Making piped input data positionable: the rest of the data is copied to a
// scratch file on the data path, and the tag is switched over to it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"
#include "services/owned.h"
#include "services/syscalls.h"
#include "streams/data_streams.h"
#include "streams/socket_address.h"

using rux::services::c_string;
using rux::services::unique_fd;

namespace {

constexpr size_t kCopyPiece = 8192;
constexpr char kScratchStem[] = "Unpipe_XXXXXX";

// The first data path prefix with the stem; a $variable is expanded here
// already, since the file is made before the data back end ever sees it.
std::string scratch_template() {
  std::string path(RUX_PATH_SIZE, '\0');
  datapath(&path[0]);
  std::string prefix(path.c_str());
  prefix.erase(std::min(prefix.find(';'), prefix.size()));
  const c_string expanded(expand_info(prefix.c_str(), nullptr));
  return std::string(expanded.get()) + kScratchStem;
}

bool write_all(int fd, const char *bytes, size_t count) {
  const auto &sys = rux::services::syscalls();
  while (count > 0) {
    const ssize_t n = sys.write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Reports the failure and leaves no scratch file behind; the caller ends.
void drop_scratch(const std::string &name) {
  std::perror("make_unpipe");
  ::unlink(name.c_str());
}

bool data_follow_piped_history(const streaminf *r) {
  if (r->headfile == nullptr || r->dataname == nullptr) return false;
  const std::string name = r->dataname;
  return (name == "stdin" || name == RUX_FOLLOW_HDR) && isapipe(::fileno(r->headfile)) != 0;
}

int make_unpipe_impl(const char *tag) {
  streaminf *r = tag_info(tag, TAG_IN);
  if (r == nullptr) ruxerr("make_unpipe: unable to open tag \"%s\" \n", tag);
  RUX_REQUIRE(r->entrytype == STREAMIN);
  // The pipe flag is only set when the data stream is opened.  Data that
  // continue a piped history are opened here, or a call made before the
  // first read would report success and leave them unpositionable.
  if (r->isapipe == 0 && data_follow_piped_history(r)) rux::streams::open_data(r);
  if (r->isapipe == 0) return 0;
  if (!rux::streams::open_data(r) || r->read_func == nullptr)
    ruxerr("make_unpipe(): invalid input tag %s\n", tag);

  std::string scratch = scratch_template();
  unique_fd copy(::mkostemp(&scratch[0], O_CLOEXEC));
  if (copy.get() < 0) {
    std::perror("Opening scratch file in make_unpipe()");
    erexit("Unable to create scratch file to buffer a pipe");
  }
  std::array<char, kCopyPiece> piece;
  for (;;) {
    const ssize_t got = r->read_func(r, r->ioinf, piece.data(), piece.size());
    if (got == 0) break;
    if (got < 0) {
      drop_scratch(scratch);
      ruxerr("make unpipe read failed for tag \"%s\" \n", tag);
    }
    if (!write_all(copy.get(), piece.data(), static_cast<size_t>(got))) {
      drop_scratch(scratch);
      ruxerr("make_unpipe: write failed for tag \"%s\" \n", tag);
    }
  }
  // A file system may report a lost write only at close.
  if (::close(copy.release()) != 0) {
    drop_scratch(scratch);
    ruxerr("make_unpipe: write failed for tag \"%s\" \n", tag);
  }

  r->close_func(r, r->ioinf);
  r->ioinf = nullptr;
  std::free(r->dataname);
  r->dataname = rux::services::alloc_copy(scratch);
  init_fd_io(r);
  r->open_func(r, &r->ioinf);
  // The open descriptor keeps the data; nobody else should find the file.
  ::unlink(scratch.c_str());
  if (r->valid == 0) ruxerr("make_unpipe(): invalid input tag %s\n", tag);
  r->isapipe = 0;
  r->backseekable = 1;
  return 0;
}

}  // namespace

extern "C" int make_unpipe(const char *tag) {
  RUX_REQUIRE(tag != nullptr);
  return rux::detail::guarded("make_unpipe", [&] { return make_unpipe_impl(tag); });
}
