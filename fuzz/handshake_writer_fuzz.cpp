// The writer's side of a piped history: what strangers do on the port where
// the writer waits for its reader.  The writer (syncout on a pipe) writes its
// mark; a peer thread reads the mark, lets strangers connect to the port and
// send the input's bytes (or say nothing, or hang up), then connects as the
// reader with the receipt and the token of the mark, and last lets late
// strangers come.  Whatever the strangers did, the writer must take the
// reader within its bounded wait and confirm it alone; a stranger is never
// answered.  Connections are on loopback only.
//
// Input: strangers, each a control byte (bits 0-5: how many of the next
// bytes it sends, bit 6: it hangs up afterwards, bit 7: it comes after the
// reader) and its bytes; at most kMaxStrangers.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/owned.h"
#include "streams/registry.h"

namespace {

using rux::services::unique_fd;

// With the reader, no more connections than the listening queue holds (5):
// a full queue drops a connection for a second, and the fuzzer would learn
// only waiting.
constexpr std::size_t kMaxStrangers = 4;
// No wait of the peer lasts longer than the writer's own (timeout=5).
constexpr int kPollMillis = 8000;

[[noreturn]] void finding(const char *what) {
  std::fprintf(stderr, "handshake_writer: %s\n", what);
  std::abort();
}

struct stranger {
  std::string sends;
  bool hangs_up;
  bool late;
};

std::vector<stranger> strangers_of(const std::uint8_t *data, std::size_t size) {
  std::vector<stranger> out;
  for (std::size_t at = 0; at < size && out.size() < kMaxStrangers;) {
    const std::uint8_t control = data[at++];
    const std::size_t n = std::min<std::size_t>(control & 63, size - at);
    out.push_back({std::string(reinterpret_cast<const char *>(data + at), n), (control & 64) != 0,
                   (control & 128) != 0});
    at += n;
  }
  return out;
}

bool readable(int fd, int millis) {
  pollfd p = {fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, millis);
    if (n >= 0 || errno != EINTR) return n > 0;
  }
}

// What fd gives until byte 4, or until it ends or falls silent.  The writer
// puts nothing after byte 4 on this pipe, so reading past it loses nothing.
std::string history_of(int fd) {
  std::string text;
  char chunk[4096];
  while (readable(fd, kPollMillis)) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    const std::size_t end = text.find('\4');
    if (end != std::string::npos) return text.substr(0, end);
  }
  return text;
}

unique_fd connect_to(int port) {
  unique_fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(sock.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    return unique_fd();
  return sock;
}

// Closed with a reset rather than a goodbye: a goodbye leaves the port in
// TIME_WAIT for a minute, and at thousands of inputs a second those fill
// the ephemeral range, after which every connect searches it, then fails.
void reset_on_close(int fd) {
  const linger abort_close = {1, 0};
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
}

void send_all(int fd, std::string_view bytes) {
  if (fd >= 0 && !bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

struct outcome {
  bool mark_read = false;
  bool reader_confirmed = false;
  bool stranger_answered = false;
};

// The peer's side of one input, on its own thread.
void play(int history_fd, const std::vector<stranger> &strangers, outcome &out) {
  const std::string history = history_of(history_fd);
  char host[64] = "", token[64] = "";
  int port = 0;
  const std::size_t at = history.rfind("PIPE ");
  if (at == std::string::npos ||
      std::sscanf(history.c_str() + at, "PIPE %63s %d %63s", host, &port, token) != 3)
    return;
  out.mark_read = true;
  std::vector<unique_fd> open;
  const auto come = [&](const stranger &s) {
    unique_fd fd = connect_to(port);
    send_all(fd.get(), s.sends);
    // A stranger hanging up says goodbye, as one would.
    if (!s.hangs_up) {
      reset_on_close(fd.get());
      open.push_back(std::move(fd));
    }
  };
  for (const stranger &s : strangers)
    if (!s.late) come(s);
  const unique_fd reader = connect_to(port);
  reset_on_close(reader.get());
  std::string receipt("TAKEN", 6);
  receipt += std::string(token) + '\0';
  send_all(reader.get(), receipt);
  char answer[4] = {};
  std::size_t got = 0;
  while (got < sizeof answer && readable(reader.get(), kPollMillis)) {
    const ssize_t n = ::read(reader.get(), answer + got, sizeof answer - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.reader_confirmed =
      got == sizeof answer && std::string_view(answer, 4) == std::string_view("YES", 4);
  for (const stranger &s : strangers)
    if (s.late) come(s);
  // The writer is done with every other connection: each has been closed
  // or sees nothing.
  for (const unique_fd &fd : open) {
    char c;
    if (fd.get() >= 0 && readable(fd.get(), 0) && ::recv(fd.get(), &c, 1, MSG_DONTWAIT) > 0)
      out.stranger_answered = true;
  }
}

// The peer's thread, one for the whole run: starting and ending a thread
// (under the sanitizers) cost more than the input's own work.
class peer_thread {
 public:
  // Starts job on the thread; the returned guard waits for its end, on
  // every way out of the caller's scope.
  auto start(std::function<void()> job) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
    }
    changed_.notify_all();
    const auto wait = [this](peer_thread *) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !job_; });
    };
    return std::unique_ptr<peer_thread, decltype(wait)>(this, wait);
  }

 private:
  [[noreturn]] void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return static_cast<bool>(job_); });
      lock.unlock();
      job_();
      lock.lock();
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  std::thread thread_{[this] { serve(); }};
};

// Never destroyed: a fatal end of the process may come while the thread is
// inside an input, and the end of the process ends the thread.
peer_thread &the_peer() {
  static peer_thread *const peer = std::make_unique<peer_thread>().release();
  return *peer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace rux::fuzz_support;
  const std::vector<stranger> strangers = strangers_of(data, size);
  set_command_line({"timeout=5"});
  outcome out;
  run_input([&] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) finding("pipe");
    const unique_fd read_end(ends[0]);
    streaminf w;
    rux::streams::init_record(w, const_cast<char *>("out"), STREAMOUT);
    w.headfile = ::fdopen(ends[1], "w");
    if (w.headfile == nullptr) finding("fdopen");
    w.isapipe = 1;
    {
      const auto peer = the_peer().start([&] { play(read_end.get(), strangers, out); });
      syncout(&w);
      std::fclose(w.headfile);
    }
    if (w.sockfd >= 0) ::close(w.sockfd);
    if (!out.mark_read) finding("no handshake mark");
    if (w.sockfd < 0 || !out.reader_confirmed) finding("the reader was not taken");
    if (out.stranger_answered) finding("a stranger was answered");
  });
  return 0;
}
