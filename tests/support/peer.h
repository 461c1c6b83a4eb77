// The test's side of a socket conversation with a program under test: on
// loopback, every wait bounded, so a program that never answers fails the
// test instead of holding it.
#ifndef RUX_TESTS_SUPPORT_PEER_H
#define RUX_TESTS_SUPPORT_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace rux::test {

// A loopback port nobody listens on: bound once, then released (found
// without the library, whose parameters a child reads from its own command
// line).
inline int closed_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address);
  ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
  ::close(sock);
  return ntohs(address.sin_port);
}

// One byte of fd within the seconds, or nothing.
inline std::string read_within_one(int fd, int seconds) {
  pollfd p = {fd, POLLIN, 0};
  char c;
  if (::poll(&p, 1, seconds * 1000) <= 0 || ::read(fd, &c, 1) != 1) return "";
  return std::string(1, c);
}

// What fd gives until byte 4 (left out) or, with until_eot false, its end;
// "<timed out>" is appended when the seconds ran out first.
inline std::string read_within(int fd, int seconds, bool until_eot) {
  using steady = std::chrono::steady_clock;
  const auto deadline = steady::now() + std::chrono::seconds(seconds);
  std::string got;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    pollfd p = {fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return got + "<timed out>";
    char c;
    if (::read(fd, &c, 1) != 1 || (until_eot && c == 4)) return got;
    got += c;
  }
}

// Exactly count bytes of fd, or what came before the seconds ran out or the
// peer closed, with "<short>" appended.
inline std::string read_count_within(int fd, size_t count, int seconds) {
  std::string got;
  while (got.size() < count) {
    const std::string one = read_within_one(fd, seconds);
    if (one.empty()) return got + "<short>";
    got += one;
  }
  return got;
}

// The child's exit status (128 + signal when killed by one), or -1 when it
// had to be killed after the seconds.
inline int exit_within(pid_t pid, int seconds) {
  using steady = std::chrono::steady_clock;
  const auto deadline = steady::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (steady::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(20000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The words of the handshake mark that ends a history: PIPE, host, port,
// token, process id.
inline std::vector<std::string> mark_words(const std::string &history) {
  std::vector<std::string> words;
  const size_t at = history.rfind("PIPE ");
  for (size_t start = at; at != std::string::npos && start < history.size();) {
    const size_t end = std::min(history.find(' ', start), history.size());
    words.push_back(history.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// A connection to a loopback port, or -1.
inline int connect_loopback(const std::string &port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
  if (::connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

inline bool send_text(int fd, const std::string &bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// What a reader sends a writer that gave this token in its mark.
inline std::string receipt_for(const std::string &token) {
  return std::string("TAKEN", 6) + token + std::string(1, '\0');
}

}  // namespace rux::test

#endif
