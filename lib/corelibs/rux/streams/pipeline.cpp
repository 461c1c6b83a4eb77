// The processes of a reader's own pipeline, and whether a listening socket
// is theirs, as Linux's /proc tells: the holders of the other end of the
// pipe a history came through (or the peer of its local socket), then, for
// plain programs in between (tee, pv), the holders of their input pipe.
#include "streams/pipeline.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Plain programs followed upstream, at most; a longer chain of them falls
// back to reading without the handshake.
constexpr int kMaxSteps = 8;
constexpr unsigned kTcpListen = 0x0A;

using node = rux::streams::pipe_node;

bool all_digits(const char *text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

// Each numbered entry of the directory.
void for_each_number(const std::string &dir, const std::function<void(const char *)> &each) {
  DIR *d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent *e = ::readdir(d))
    if (all_digits(e->d_name)) each(e->d_name);
  ::closedir(d);
}

// Every open descriptor of every process we may look at (other users'
// processes are closed to us, and so never of our pipeline).
void for_each_descriptor(const std::function<void(pid_t, const std::string &)> &each) {
  for_each_number("/proc", [&](const char *pid) {
    const std::string fds = std::string("/proc/") + pid + "/fd";
    for_each_number(
        fds, [&](const char *fd) { each(static_cast<pid_t>(std::atol(pid)), fds + "/" + fd); });
  });
}

bool open_for_writing(const std::string &fd_path) {
  std::string info = fd_path;
  info.replace(info.rfind("/fd/"), 4, "/fdinfo/");
  std::ifstream in(info);
  for (std::string key; in >> key;) {
    if (key != "flags:") continue;
    std::string octal;
    in >> octal;
    return (std::strtol(octal.c_str(), nullptr, 8) & O_ACCMODE) != O_RDONLY;
  }
  return false;
}

bool node_of(const std::string &path, node &n) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  n = {st.st_dev, st.st_ino};
  return true;
}

// Inode of the process's socket the descriptor link names, or 0.
unsigned long socket_inode(const std::string &fd_path) {
  char link[64];
  const ssize_t n = ::readlink(fd_path.c_str(), link, sizeof link - 1);
  if (n <= 0) return 0;
  link[n] = '\0';
  unsigned long inode = 0;
  return std::sscanf(link, "socket:[%lu]", &inode) == 1 ? inode : 0;
}

struct tcp_entry {
  uint32_t local_addr, remote_addr;
  unsigned local_port, remote_port, state;
  unsigned long inode;
};

std::vector<tcp_entry> tcp_table() {
  std::vector<tcp_entry> table;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    tcp_entry e{};
    if (std::sscanf(line.c_str(), " %*d: %8X:%4X %8X:%4X %2X %*s %*s %*s %*d %*d %lu",
                    &e.local_addr, &e.local_port, &e.remote_addr, &e.remote_port, &e.state,
                    &e.inode) == 6)
      table.push_back(e);
  }
  return table;
}

// The processes holding a descriptor on any of the sockets.
std::set<pid_t> socket_holders(const std::set<unsigned long> &inodes) {
  std::set<pid_t> pids;
  if (inodes.empty()) return pids;
  for_each_descriptor([&](pid_t pid, const std::string &fd) {
    if (inodes.count(socket_inode(fd)) != 0) pids.insert(pid);
  });
  return pids;
}

// The other end of a local socket: for a Unix-domain one its peer, for a
// loopback TCP one the process holding the connection's far side.
std::set<pid_t> socket_peers(int fd) {
  std::set<pid_t> pids;
  sockaddr_storage mine{}, theirs{};
  socklen_t mine_length = sizeof mine, theirs_length = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &mine_length) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr *>(&theirs), &theirs_length) != 0)
    return pids;
  if (mine.ss_family == AF_UNIX) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0)
      pids.insert(peer.pid);
    return pids;
  }
  if (mine.ss_family != AF_INET) return pids;
  const auto &m = reinterpret_cast<const sockaddr_in &>(mine);
  const auto &t = reinterpret_cast<const sockaddr_in &>(theirs);
  std::set<unsigned long> far;
  for (const tcp_entry &e : tcp_table())
    if (e.local_addr == t.sin_addr.s_addr && e.local_port == ntohs(t.sin_port) &&
        e.remote_addr == m.sin_addr.s_addr && e.remote_port == ntohs(m.sin_port))
      far.insert(e.inode);
  return socket_holders(far);
}

}  // namespace

namespace {

// Every one of the listening sockets is held by one of the processes: with
// SO_REUSEPORT a stranger may share the address.
bool holders_own(const std::set<unsigned long> &listeners,
                 rux::streams::pipeline_processes &upstream) {
  if (listeners.empty()) return false;
  const std::set<pid_t> &pids = upstream.get();
  std::set<unsigned long> ours;
  for (pid_t pid : pids) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for_each_number(fds, [&](const char *fd) {
      const unsigned long inode = socket_inode(fds + "/" + fd);
      if (listeners.count(inode) != 0) ours.insert(inode);
    });
  }
  return ours.size() == listeners.size();
}

}  // namespace

namespace rux::streams {

pipeline_processes::pipeline_processes(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  if (S_ISFIFO(st.st_mode)) {
    // Looked for only when asked: most histories never need it.
    pipe_ = {st.st_dev, st.st_ino};
    known_ = false;
    return;
  }
  known_ = true;
  if (!S_ISSOCK(st.st_mode)) return;
  // A socket's peer must be found while the connection stands.
  for (pid_t pid : socket_peers(fd)) pids_.insert(pid);
  std::set<node> pipes;
  // The peer's own input may be a pipe from further up.
  for (pid_t pid : pids_) {
    node n{};
    struct stat in;
    const std::string input = "/proc/" + std::to_string(pid) + "/fd/0";
    if (::stat(input.c_str(), &in) == 0 && S_ISFIFO(in.st_mode) && node_of(input, n))
      pipes.insert(n);
  }
  follow_pipes(pipes);
}

const std::set<pid_t> &pipeline_processes::get() {
  if (!known_) {
    known_ = true;
    follow_pipes({node{pipe_.dev, pipe_.ino}});
  }
  return pids_;
}

void pipeline_processes::follow_pipes(std::set<node> pipes) {
  std::set<node> seen;
  for (int step = 0; step < kMaxSteps && !pipes.empty(); ++step) {
    std::set<pid_t> writers;
    for_each_descriptor([&](pid_t pid, const std::string &fd_path) {
      node n{};
      if (pids_.count(pid) == 0 && node_of(fd_path, n) && pipes.count(n) != 0 &&
          open_for_writing(fd_path))
        writers.insert(pid);
    });
    seen.insert(pipes.begin(), pipes.end());
    pipes.clear();
    for (pid_t pid : writers) {
      pids_.insert(pid);
      node n{};
      struct stat in;
      const std::string input = "/proc/" + std::to_string(pid) + "/fd/0";
      if (::stat(input.c_str(), &in) == 0 && S_ISFIFO(in.st_mode) && node_of(input, n) &&
          seen.count(n) == 0)
        pipes.insert(n);
    }
  }
}

bool tcp_listener_in(const in_addr &address, int port, pipeline_processes &pids) {
  if (port <= 0) return false;
  // The kernel gives a connection to a listener bound to the address itself
  // before one bound to every address.
  std::set<unsigned long> exact, any;
  for (const tcp_entry &e : tcp_table()) {
    if (e.state != kTcpListen || e.local_port != static_cast<unsigned>(port)) continue;
    if (e.local_addr == address.s_addr) exact.insert(e.inode);
    if (e.local_addr == htonl(INADDR_ANY)) any.insert(e.inode);
  }
  return holders_own(exact.empty() ? any : exact, pids);
}

bool unix_listener_in(const std::string &path, pipeline_processes &pids) {
  if (path.empty()) return false;
  // The kernel shows a path as it was bound; a relative one is the same
  // socket as the path from the current directory.
  std::string absolute = path;
  if (path[0] != '/') {
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) != nullptr) absolute = std::string(here) + "/" + path;
  }
  constexpr unsigned long kAcceptingConnections = 0x10000;
  std::set<unsigned long> listeners;
  std::ifstream in("/proc/net/unix");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    unsigned long flags = 0, inode = 0;
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %lx %*x %*x %lu %n", &flags, &inode, &consumed) <
            2 ||
        consumed <= 0 || (flags & kAcceptingConnections) == 0)
      continue;
    const std::string bound = line.substr(static_cast<size_t>(consumed));
    if (bound == path || bound == absolute) listeners.insert(inode);
  }
  return holders_own(listeners, pids);
}

}  // namespace rux::streams
