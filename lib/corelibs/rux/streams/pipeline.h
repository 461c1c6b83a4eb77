// Which processes make up a reader's own pipeline, and whether a listening
// socket is theirs (Linux: /proc).  A history that came down a pipe may name
// where its writer listens; only a listener of those processes is answered,
// so no file cat into a reader can make it connect anywhere.
#ifndef RUX_STREAMS_PIPELINE_H
#define RUX_STREAMS_PIPELINE_H

#include <netinet/in.h>
#include <sys/types.h>

#include <set>
#include <string>

namespace rux::streams {

struct pipe_node {
  dev_t dev;
  ino_t ino;
  bool operator<(const pipe_node &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// The processes upstream of what a descriptor reads: those holding the
// other end of its pipe for writing, or the peer of its local socket, and
// then, through plain programs between (tee, pv), the holders of their
// standard input's pipe; a few steps at most.  None when the descriptor is
// neither, or nothing is seen.  For a pipe they are looked for on the first
// get(), while the pipe is still open: most histories never need them.
class pipeline_processes {
 public:
  pipeline_processes() = default;
  explicit pipeline_processes(int fd);
  const std::set<pid_t> &get();

 private:
  void follow_pipes(std::set<pipe_node> pipes);
  bool known_ = true;
  pipe_node pipe_{};
  std::set<pid_t> pids_;
};

// Every TCP listener that a connection to the address and port would reach
// belongs to one of the processes (none listening: false).
bool tcp_listener_in(const in_addr &address, int port, pipeline_processes &pids);

// Every Unix-domain listener bound to the path belongs to one of them.
bool unix_listener_in(const std::string &path, pipeline_processes &pids);

}  // namespace rux::streams

#endif
