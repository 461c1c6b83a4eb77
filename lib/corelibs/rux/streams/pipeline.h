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

// The processes upstream of what fd reads: those holding the other end of
// its pipe for writing, or the peer of its local socket, and then, through
// plain programs between (tee, pv), the holders of their standard input's
// pipe; a few steps at most.  Empty when fd is neither, or nothing is seen.
std::set<pid_t> pipeline_upstream(int fd);

// Every TCP listener that a connection to the address and port would reach
// belongs to one of the processes (none listening: false).
bool tcp_listener_in(const in_addr &address, int port, const std::set<pid_t> &pids);

// Every Unix-domain listener bound to the path belongs to one of them.
bool unix_listener_in(const std::string &path, const std::set<pid_t> &pids);

}  // namespace rux::streams

#endif
