// Peers that stop answering once data flow.  Reads rely on the kernel's
// keep-alive probes, which a live host answers however slow its program.
// Writes cannot rely on TCP_USER_TIMEOUT: it also ends a connection whose
// reader is alive but has not read for that long (a shut window), so the
// writer asks the kernel, while the socket takes nothing, whether the
// peer's host still acknowledges.
#include "streams/peer_watch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "ruxlib.h"
#include "streams/peers.h"

#ifndef TCP_RTO_MAX_MS
#define TCP_RTO_MAX_MS 44  // Linux 6.15; older kernels refuse it, which is harmless
#endif

namespace {

constexpr int kBoundPerWait = 6;  // peer_timeout defaults to this many times timeout
constexpr int kPollMillis = 500;
// A peer is given up only when it looked gone on checks this far apart: a
// probe just sent and not yet answered is no sign of a dead host.
constexpr auto kStallConfirm = std::chrono::seconds(1);

using steady = std::chrono::steady_clock;

struct watched {
  ino_t inode = 0;
  std::string where;
  int seconds = 0;
};

std::map<int, watched> &peers() {
  static std::map<int, watched> kept;
  return kept;
}

ino_t inode_of(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) ? st.st_ino : 0;
}

bool is_tcp(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int type = 0;
  socklen_t size = sizeof type;
  return ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
         address.ss_family == AF_INET && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
         type == SOCK_STREAM;
}

std::string peer_text(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
      address.sin_family != AF_INET)
    return "the peer";
  char host[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

void set_int(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}

const watched *find(int fd) {
  const auto it = peers().find(fd);
  if (it == peers().end() || it->second.inode == 0 || it->second.inode != inode_of(fd))
    return nullptr;
  return &it->second;
}

// The peer's host acknowledged within the bound, or nothing is waiting for
// it to (a shut window whose last probe was answered).  True when the
// kernel cannot tell.
bool host_answers(int fd, int seconds) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
  if (info.tcpi_last_ack_recv < static_cast<unsigned>(seconds) * 1000U) return true;
  return info.tcpi_probes == 0 && info.tcpi_unacked == 0;
}

}  // namespace

namespace rux::streams {

int peer_timeout_seconds() {
  int seconds = 0;
  getch_cap("peer_timeout", "d", &seconds, 1);
  return seconds > 0 ? seconds : kBoundPerWait * peer_wait_seconds();
}

void watch_peer(int fd) {
  if (fd < 0 || !is_tcp(fd)) return;
  const int bound = peer_timeout_seconds();
  // Probes begin after a quarter of the bound without a byte from the peer
  // and go on each quarter; the reader gives up after about the bound.
  const int interval = std::max(1, bound / 4);
  set_int(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  set_int(fd, IPPROTO_TCP, TCP_KEEPIDLE, interval);
  set_int(fd, IPPROTO_TCP, TCP_KEEPINTVL, interval);
  set_int(fd, IPPROTO_TCP, TCP_KEEPCNT, std::max(1, (bound - interval) / interval));
  // A window shut for long backs the kernel's probes off up to two minutes;
  // keep them close enough that a host gone meanwhile is noticed in time.
  set_int(fd, IPPROTO_TCP, TCP_RTO_MAX_MS, std::clamp(interval * 1000, 1000, 120000));
  peers()[fd] = {inode_of(fd), peer_text(fd), bound};
}

bool peer_elsewhere(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
      address.sin_family != AF_INET || (ntohl(address.sin_addr.s_addr) >> 24) == 127)
    return false;
  // Only an address of this machine can be bound.
  const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  address.sin_port = 0;
  const bool local = ::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ||
                     errno != EADDRNOTAVAIL;
  ::close(probe);
  return !local;
}

bool watched_peer(int fd) { return find(fd) != nullptr; }

bool send_to_peer(int fd, const char *data, size_t size) {
  const watched *peer = find(fd);
  const int seconds = peer != nullptr ? peer->seconds : peer_timeout_seconds();
  bool stalled = false;
  steady::time_point stalled_since;
  for (size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      stalled = false;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    pollfd p = {fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, kPollMillis);
    if (ready != 0) {
      if (ready < 0 && errno != EINTR) return false;
      continue;
    }
    if (host_answers(fd, seconds)) {
      stalled = false;
    } else if (!stalled) {
      stalled = true;
      stalled_since = steady::now();
    } else if (steady::now() - stalled_since >= kStallConfirm) {
      errno = ETIMEDOUT;
      return false;
    }
  }
  return true;
}

void name_stalled_peer(const char *label, const char *tag, int fd) noexcept {
  const int error = errno;
  const watched *peer = find(fd);
  if (peer == nullptr) return;
  if (error == ETIMEDOUT)
    std::fprintf(stderr,
                 "%s: tag \"%s\": the peer %s answered nothing for %d s (peer_timeout=%d): "
                 "its host is down or cut off\n",
                 label, tag, peer->where.c_str(), peer->seconds, peer->seconds);
  else
    std::fprintf(stderr, "%s: tag \"%s\": on the connection with %s\n", label, tag,
                 peer->where.c_str());
  errno = error;
}

}  // namespace rux::streams
