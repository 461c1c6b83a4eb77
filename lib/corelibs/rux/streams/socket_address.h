// Header names that are socket addresses (they contain ':'):
//   host:port   connect to a TCP port      unix:path   connect to a Unix-domain socket
//   :port       listen on a TCP port       ::path      listen on a Unix-domain path
// Parts are split at colons.  A further part is a token: a connecting form
// sends it (and a NUL) first, a listening form takes only a peer that does
// so.  TCP forms listen on loopback unless listen_address= says otherwise.
#ifndef RUX_STREAMS_SOCKET_ADDRESS_H
#define RUX_STREAMS_SOCKET_ADDRESS_H

namespace rux::streams {

// Header openers wait this long for one connection on a listening form...
constexpr int kDefaultListenSeconds = 30;
// ...and try a connecting form this many times, one second apart, each try
// waiting up to `timeout` seconds for an answer.  The `connect_timeout`
// parameter (seconds) replaces both by one bound on the whole wait.
constexpr int kDefaultConnectTries = 30;

// The connected (or accepted) socket for the address, or -1 when no
// connection came about.  The caller owns the descriptor.  A listening
// Unix-domain path is removed again once the wait is over.  The socket
// primitives underneath end the process themselves on a socket that cannot
// be created or bound (status 1) and on an unknown host (status 2).  A
// listening form without a token takes the first comer (on a Unix-domain
// path, the first of this user).
// opensock2 that says nothing when the connection fails (or is refused):
// for a peer whose absence is no news to the user.
int connect_quietly(const char *host, const char *port);

int open_socket_address(const char *name, int listen_seconds = kDefaultListenSeconds,
                        int connect_tries = kDefaultConnectTries);

}  // namespace rux::streams

#endif
