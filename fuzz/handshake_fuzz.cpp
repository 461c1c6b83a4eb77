// The socket side of a piped history: what a peer sends over the
// connections a reader makes.  The input history arrives either from a file
// or over a connection to the peer (stdin=unix:peer.sock), and when it ends
// with a handshake mark naming the peer ("PIPE unix peer.sock 000000001"
// and byte 4) the reader connects again, sends its receipt and reads the
// peer's answer.  The peer is served by this target on a Unix-domain socket
// in the scratch directory, from a thread with bounded waits; no other
// address is ever connected to (services/fuzz_hooks.h).  Then lookups in the
// history and a first data read, which on a connection come from the same
// stream.
//
// Input: a mode byte (bit 0: the history over a connection), the length of
// the peer's answer (mod 16), the answer, then the stream: history, end
// mark, data.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "fastpar.h"
#include "harness.h"
#include "ruxlib.h"
#include "services/owned.h"

#ifdef RUX_FUZZING
#include "services/fuzz_hooks.h"
#endif

namespace {

using rux::services::unique_fd;

constexpr const char *kPeer = "peer.sock";
constexpr std::size_t kHeader = 2;
// No wait of the peer lasts longer; a reader that neither reads nor closes
// is a hang the fuzzer's own timeout reports.
constexpr int kPollMillis = 20000;

[[noreturn]] void broken(const char *what) {
  std::perror(what);
  std::abort();
}

// The peer's listening socket, made once in the scratch directory.
int listener() {
  static const unique_fd sock = [] {
    unique_fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = rux::fuzz_support::scratch_path(kPeer);
    if (s.get() < 0 || path.size() >= sizeof address.sun_path) broken("peer socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(s.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(s.get(), 8) != 0)
      broken("peer socket");
    return s;
  }();
  return sock.get();
}

// The peer, on a thread of its own made once (a thread per input would cost
// more than the reading under test).  For each input it is handed a job:
// the first connection gets the stream when the history comes over a
// connection; the next one (the handshake) has its receipt read, then gets
// the answer.  Each connection is closed once served, so the reader sees
// the end.  Ending the job stops the peer whatever the reader did, drops
// connections never served and waits until the peer holds no descriptor
// but its own pipes and the listener.
class peer {
 public:
  // Made once and never destroyed: its thread serves until the process ends.
  static peer &instance() {
    static peer *const p = std::make_unique<peer>().release();
    return *p;
  }

  // Only through instance().
  peer() : go_(make_pipe()), stop_(make_pipe()), done_(make_pipe()) {
    std::thread([this] {
      for (;;) {
        take(go_.first.get());
        serve();
        take(stop_.first.get());
        while (true) {
          const int fd = ::accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC);
          if (fd < 0) break;
          ::close(fd);
        }
        signal(done_.second.get());
      }
    }).detach();
  }

  // For the input now starting; end_job must follow.
  void start_job(std::string_view stream, std::string_view answer, bool stream_first) {
    stream_ = stream;
    answer_ = answer;
    stream_first_ = stream_first;
    signal(go_.second.get());
  }

  void end_job() {
    signal(stop_.second.get());
    take(done_.first.get());
  }

 private:
  using pipe_ends = std::pair<unique_fd, unique_fd>;  // read end, write end

  static pipe_ends make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) broken("peer pipe");
    return {unique_fd(fds[0]), unique_fd(fds[1])};
  }
  static void signal(int fd) {
    while (::write(fd, "x", 1) != 1) {
      if (errno != EINTR) broken("peer pipe");
    }
  }
  static void take(int fd) {
    char c;
    while (::read(fd, &c, 1) != 1) {
      if (errno != EINTR) broken("peer pipe");
    }
  }

  // Waits until fd is ready for events; false when the job is stopped (the
  // stop byte is left for the loop above) or out of time.
  bool wait_for(int fd, short events) const {
    pollfd fds[2] = {{stop_.first.get(), POLLIN, 0}, {fd, events, 0}};
    for (;;) {
      const int n = ::poll(fds, 2, kPollMillis);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 && fds[0].revents == 0;
    }
  }

  unique_fd accept_next() const {
    while (wait_for(listener(), POLLIN)) {
      unique_fd fd(::accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (fd.get() >= 0) return fd;
      if (errno != EAGAIN && errno != EINTR) break;
    }
    return unique_fd();
  }

  // Sends all of bytes; false when stopped or the reader went away.
  bool send_all(int fd, std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!wait_for(fd, POLLOUT)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // Reads the reader's receipt: 6 bytes, or fewer when it closes first.
  bool read_receipt(int fd) const {
    char receipt[6];
    std::size_t got = 0;
    while (got < sizeof receipt) {
      const ssize_t n = ::recv(fd, receipt + got, sizeof receipt - got, 0);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!wait_for(fd, POLLIN)) return false;
      } else {
        break;
      }
    }
    return true;
  }

  void serve() const {
    if (stream_first_) {
      const unique_fd fd = accept_next();
      if (fd.get() < 0 || !send_all(fd.get(), stream_)) return;
    }
    const unique_fd fd = accept_next();
    if (fd.get() >= 0 && read_receipt(fd.get())) send_all(fd.get(), answer_);
  }

  pipe_ends go_, stop_, done_;
  std::string_view stream_;
  std::string_view answer_;
  bool stream_first_ = false;
};

// Ends the peer's job when the input's work ends, even when the fatal path
// unwinds through it, so before the library's descriptors are reset.
struct job_end {
  ~job_end() { peer::instance().end_job(); }
};

const char *const kNames[] = {"in", "data_format", "n1", "esize"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace rux::fuzz_support;
  if (size < kHeader) return 0;
  const bool over_connection = (data[0] & 1) != 0;
  const std::size_t answer_size = std::min<std::size_t>(data[1] % 16, size - kHeader);
  const auto *text = reinterpret_cast<const char *>(data);
  const std::string_view answer(text + kHeader, answer_size);
  const std::string_view stream(text + kHeader + answer_size, size - kHeader - answer_size);
  // Made before the first input's work, so their descriptors count as the
  // process's own, never as ones an input left open.
  listener();
  peer::instance();
#ifdef RUX_FUZZING
  rux::fuzz::allow_unix_peer(kPeer);
#endif
  if (over_connection) {
    set_command_line({std::string("stdin=unix:") + kPeer});
  } else {
    // A mark kept in a history file is answered only when histories are
    // trusted: trusted here, so that the answer is fuzzed from files too.
    write_file("h", stream);
    set_command_line({"stdin=h", "trust_history=y"});
  }
  run_input([&] {
    peer::instance().start_job(stream, answer, over_connection);
    const job_end end;
    for (const char *name : kNames) {
      alignas(8) char value[128];
      hetch_cap(name, "s", value, sizeof value);
    }
    char samples[5000];
    sreed("in", samples, 100);
    sreed("in", samples, sizeof samples);
  });
  return 0;
}
