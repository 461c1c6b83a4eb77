// Bounded waits on a peer once data flow over a TCP socket: a peer whose
// host stops answering for peer_timeout seconds ends the transfer, while a
// peer that is merely slow (its host still acknowledges) is waited for.
#ifndef RUX_STREAMS_PEER_WATCH_H
#define RUX_STREAMS_PEER_WATCH_H

#include <sys/types.h>

#include <cstddef>

namespace rux::streams {

// The `peer_timeout` parameter in seconds; absent or not positive, six
// times the handshake's `timeout` (30 s by default).
int peer_timeout_seconds();

// Arms keep-alive probes on a TCP socket, so that a read from a peer whose
// host no longer answers fails (ETIMEDOUT) after about the bound, and
// remembers the peer for messages.  Nothing for any other descriptor.
void watch_peer(int fd);

// fd is a TCP socket whose peer is on another host: its address is not
// loopback and not one of this machine's.
bool peer_elsewhere(int fd);

// fd is a socket that watch_peer armed (and not a later descriptor that
// reused its number).
bool watched_peer(int fd);

// Sends every byte to a watched socket.  While the socket takes nothing,
// waits for as long as the peer's host acknowledges within the bound;
// false with errno ETIMEDOUT when it did not, or the send's errno.
bool send_to_peer(int fd, const char *data, size_t size);

// Before the messages of a failed transfer on fd (first: perror may change
// errno): when fd is a watched socket, a line on standard error naming the
// peer and, after ETIMEDOUT, the bound that ran out.
void name_stalled_peer(const char *label, const char *tag, int fd) noexcept;

}  // namespace rux::streams

#endif
