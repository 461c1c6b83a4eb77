// Socket primitives of the header openers and of pipe synchronisation.
// Failures to create or bind a socket end the process here, with status 1
// (status 2 for an unknown host), not through ruxerr.
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "ruxstream.h"
#include "services/boundary.h"
#include "services/fuzz_hooks.h"
#include "services/owned.h"
#include "services/syscalls.h"
#include "streams/peer_watch.h"
#include "streams/peers.h"
#include "streams/socket_address.h"

using rux::services::unique_fd;

namespace {

// A chosen TCP port is written back as at most 5 digits and a NUL.
constexpr size_t kPortTextSize = 6;
constexpr int kListenQueue = 5;

// 1 while a timed wait runs; the alarm handler clears it.
volatile sig_atomic_t ringring = 0;

extern "C" void catchem(int) { ringring = 0; }

#ifdef RUX_FUZZING
std::string fuzz_peer;
#endif

[[noreturn]] void fail_with_errno(const char *label) {
  rux::detail::end_with_message(1, std::string(label) + ": " + std::strerror(errno) + "\n");
}

// A port number in decimal, 0 for an empty text; -1 for anything else
// (trailing white space, such as a socket-output header's newline, is allowed).
int port_number(const char *text) {
  if (text == nullptr || *text == '\0') return 0;
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || errno != 0 || value < 0 || value > 65535) return -1;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  return *end == '\0' ? static_cast<int>(value) : -1;
}

void linger_off(int fd) {
  const struct linger no_linger = {0, 1};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
}

// False when the path does not fit a Unix-domain address.
bool unix_address(const char *path, sockaddr_un &address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  if (length >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path, length + 1);
  return true;
}

unique_fd new_socket(int domain) {
  unique_fd sock(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) fail_with_errno("opening stream socket ");
  linger_off(sock.get());
  return sock;
}

// Connects sock; false on failure.  A host that never answers holds the
// caller no longer than the seconds.
bool connect_to(int sock, const sockaddr *address, socklen_t length, int seconds) {
  return rux::streams::connect_within(sock, address, length, seconds);
}

int accept_one(int sock) {
  for (;;) {
    const int fd = ::accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
    // Another signal may interrupt the wait; only the alarm ends it.
    if (fd >= 0 || errno != EINTR || ringring == 0) return fd;
  }
}

// opensock2 with a bound of its own on the connection; quiet, it says
// nothing when the connection fails.
int connect_host(const char *host, const char *port, int seconds, bool quiet = false) {
#ifdef RUX_FUZZING
  // Fuzzed histories name any host in their end marks: no lookups, no
  // connections but to the fuzz target's own peer; others are not reached.
  if (std::strcmp(host, "unix") != 0 || fuzz_peer.empty() || fuzz_peer != port) return -1;
#endif
  if (std::strcmp(host, "unix") == 0) {
    unique_fd sock = new_socket(AF_UNIX);
    sockaddr_un address;
    if (!unix_address(port, address) ||
        !connect_to(sock.get(), reinterpret_cast<sockaddr *>(&address), sizeof address, seconds)) {
      if (!quiet) std::fprintf(stderr, " server not responding on unix socket %s \n", port);
      return -1;
    }
    return sock.release();
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    rux::detail::end_with_message(2, std::string(host) + ": unknown host\n ");
  }
  sockaddr_in address;
  std::memcpy(&address, found->ai_addr, sizeof address);
  ::freeaddrinfo(found);
  unique_fd sock = new_socket(AF_INET);
  const int number = port_number(port);
  address.sin_port = htons(static_cast<uint16_t>(number > 0 ? number : 0));
  if (number <= 0 ||
      !connect_to(sock.get(), reinterpret_cast<sockaddr *>(&address), sizeof address, seconds)) {
    if (!quiet) std::fprintf(stderr, " server not responding on %s \n", host);
    return -1;
  }
  return sock.release();
}

// The colon-separated part with this index ("" when absent).
std::string address_part(std::string_view name, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    const size_t colon = name.find(':', start);
    if (colon == std::string_view::npos) return "";
    start = colon + 1;
  }
  const size_t end = std::min(name.find(':', start), name.size());
  return std::string(name.substr(start, end - start));
}

// The bytes a connecting peer sends first: the token and its NUL, if any.
std::string proof_of(const std::string &token) {
  return token.empty() ? std::string() : token + '\0';
}

int listen_and_accept(const std::string &where, bool unix_domain, const std::string &token,
                      int seconds) {
  // opensock1 rewrites a port 0 with the chosen number.
  std::string text = where;
  text.resize(std::max(where.size(), kPortTextSize) + 1, '\0');
  unique_fd listener(opensock1(&text[0], unix_domain ? 1 : 0));
  const int fd = rux::streams::accept_proven(listener.get(), seconds, proof_of(token));
  // Nobody else will connect to the path; leave no stale socket behind.
  if (unix_domain) ::unlink(where.c_str());
  return fd;
}

// The tries, one second apart, each waiting up to `timeout` seconds for an
// answer; with a total of seconds (connect_timeout), as many as fit in it.
int connect_trying(const std::string &host, const std::string &port, const std::string &token,
                   int tries, int total_seconds) {
  using steady = std::chrono::steady_clock;
  const steady::time_point deadline = steady::now() + std::chrono::seconds(total_seconds);
  for (int i = 0;; ++i) {
    int wait = rux::streams::peer_wait_seconds();
    if (total_seconds > 0) {
      const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - steady::now());
      wait = std::max(1, std::min(wait, static_cast<int>(left.count())));
    }
    unique_fd fd(connect_host(host.c_str(), port.c_str(), wait));
    // Without a token nothing is sent: the peer may have served and gone.
    const std::string proof = proof_of(token);
    if (fd.get() >= 0 &&
        (proof.empty() || ::send(fd.get(), proof.data(), proof.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(proof.size())))
      return fd.release();
    const bool more =
        total_seconds > 0 ? steady::now() + std::chrono::seconds(1) < deadline : i + 1 < tries;
    if (!more) return -1;
    ::sleep(1);
  }
}

}  // namespace

#ifdef RUX_FUZZING
void rux::fuzz::allow_unix_peer(const char *path) { fuzz_peer = path != nullptr ? path : ""; }
#endif

namespace rux::streams {

int connect_quietly(const char *host, const char *port) {
  return connect_host(host, port, peer_wait_seconds(), true);
}

int open_socket_address(const char *name, int listen_seconds, int connect_tries) {
  if (name == nullptr || std::strchr(name, ':') == nullptr) return -1;
  return rux::detail::guarded("open_socket_address", [&] {
    const std::string_view text(name);
    const std::string token = rux::streams::address_token(text);
    // connect_timeout bounds the whole wait of either kind, instead of the
    // listening wait and the tries.
    int total = 0;
    getch_cap("connect_timeout", "d", &total, 1);
    if (total > 0) listen_seconds = total;
    int fd = -1;
    if (text.substr(0, 2) == "::")
      fd = listen_and_accept(address_part(text, 2), true, token, listen_seconds);
    else if (text[0] == ':')
      fd = listen_and_accept(address_part(text, 1), false, token, listen_seconds);
    else
      fd = connect_trying(address_part(text, 0), address_part(text, 1), token, connect_tries,
                          std::max(total, 0));
    rux::streams::watch_peer(fd);
    return fd;
  });
}

}  // namespace rux::streams

extern "C" {

int isapipe(int fd) {
  return rux::services::syscalls().lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE ? 1 : 0;
}

int opensock1(char *port, int unixdom) {
  return rux::detail::guarded("opensock1", [&] {
    const bool unix_domain = unixdom == 1;
    unique_fd sock = new_socket(unix_domain ? AF_UNIX : AF_INET);
    if (unix_domain) {
      sockaddr_un address;
      if (!unix_address(port, address)) {
        errno = ENAMETOOLONG;
        fail_with_errno("binding stream socket ");
      }
      // A path left by an earlier run is the usual cause: name it.
      if (::bind(sock.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fail_with_errno(("binding stream socket " + std::string(port)).c_str());
    } else {
      const int number = port_number(port);
      if (number < 0) {
        errno = EINVAL;
        fail_with_errno("binding stream socket ");
      }
      // A fixed port must be reusable right after the previous run closed it.
      const int on = 1;
      ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in address;
      std::memset(&address, 0, sizeof address);
      address.sin_family = AF_INET;
      address.sin_addr = rux::streams::listen_address();
      address.sin_port = htons(static_cast<uint16_t>(number));
      if (::bind(sock.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fail_with_errno("binding stream socket ");
      if (number == 0) {
        socklen_t length = sizeof address;
        if (::getsockname(sock.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
          fail_with_errno("getting socket name");
        std::snprintf(port, kPortTextSize, "%d", ntohs(address.sin_port));
      }
    }
    if (::listen(sock.get(), kListenQueue) != 0) fail_with_errno("listening on stream socket ");
    return sock.release();
  });
}

int opensock2(const char *host, const char *port) {
  return rux::detail::guarded(
      "opensock2", [&] { return connect_host(host, port, rux::streams::peer_wait_seconds()); });
}

int socklisten(int sock, int secs) {
  ringring = 1;
  int fd = -1;
  if (secs <= 0) {
    fd = accept_one(sock);
  } else {
    struct sigaction wake;
    std::memset(&wake, 0, sizeof wake);
    wake.sa_handler = catchem;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;  // no restart: the alarm must end the wait
    struct sigaction old_action;
    ::sigaction(SIGALRM, &wake, &old_action);
    sigset_t none, old_mask;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, &old_mask);
    const time_t started = std::time(nullptr);
    const unsigned old_alarm = ::alarm(static_cast<unsigned>(secs));
    fd = accept_one(sock);
    const int wait_errno = errno;
    ::alarm(0);
    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGALRM, &old_action, nullptr);
    if (old_alarm > 0) {
      // The earlier alarm keeps its deadline (at least one more second).
      const time_t spent = std::time(nullptr) - started;
      const time_t left = static_cast<time_t>(old_alarm) - spent;
      ::alarm(left > 0 ? static_cast<unsigned>(left) : 1U);
    }
    errno = wait_errno;
  }
  if (fd >= 0) return fd;
  if (ringring == 1) std::perror("accept");
  return -1;
}

void strput(int fd, const char *text) {
  const size_t length = std::strlen(text) + 1;  // with its NUL
  for (size_t i = 0; i < length; ++i) {
    for (;;) {
      // A reader gone away must not kill the process with SIGPIPE.
      ssize_t n = ::send(fd, text + i, 1, MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) n = rux::services::syscalls().write(fd, text + i, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      fail_with_errno("strput");
    }
  }
}

void strget(int fd, char *buffer, int cnt, const char *what) {
  rux::detail::guarded("strget", [&] {
    if (cnt <= 0) rux::detail::end_with_message(1, std::string(what) + " too long\n");
    for (int stored = 0;;) {
      char c;
      const ssize_t n = rux::services::syscalls().read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1) {
        if (n < 0) fail_with_errno(what);
        rux::detail::end_with_message(1, std::string(what) + ": connection closed\n");
      }
      buffer[stored++] = c;
      if (stored >= cnt) rux::detail::end_with_message(1, std::string(what) + " too long\n");
      if (c == '\0') return;
    }
  });
}

}  // extern "C"
