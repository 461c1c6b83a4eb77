// Who a program may talk to on a socket, and for how long: tokens that prove
// a connection belongs to this run, bounded waits on peers, the address the
// library's listening sockets take, and the rules for names that a history
// (not the user) gave.
#ifndef RUX_STREAMS_PEERS_H
#define RUX_STREAMS_PEERS_H

#include <netinet/in.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>

#include "ruxstream.h"
#include "streams/pipeline.h"

namespace rux::streams {

// Seconds of the `timeout` parameter; absent or not positive, the default.
int peer_wait_seconds();

// A new random token: 32 lowercase hexadecimal characters.
std::string new_token();

// A token of the exact form new_token makes.
bool is_token(std::string_view text);

// The history text with the token of every address that serves one
// connection (":port:token", as companions are offered) taken out, address
// kept: what may be copied into another history.
std::string without_live_tokens(std::string_view history);

// The two texts are equal, compared in a time that does not depend on where
// they differ.
bool same_token(std::string_view a, std::string_view b);

// The third colon-separated part of a socket address ("host:port:token",
// ":port:token"; "::path:token" has it fourth), or empty.
std::string address_token(std::string_view name);

// Accepts connections on the listening socket until one sends exactly the
// bytes of proof, and returns it (blocking, the proof consumed); -1 when
// none did within the seconds.  Connections that send anything else, fall
// silent or hang up are closed and the wait goes on.  An empty proof takes
// the first comer; on a Unix-domain socket only one of this user.
int accept_proven(int listener, int seconds, std::string_view proof);

// Sends all count bytes to the socket, without SIGPIPE when the peer has
// gone; false (errno set) when they could not all be sent.
bool send_all(int fd, const char *bytes, size_t count);

// Reads exactly count bytes within the seconds; false otherwise.
bool read_within(int fd, char *buffer, size_t count, int seconds);

// Connects sock within the seconds; false otherwise.
bool connect_within(int sock, const sockaddr *address, socklen_t length, int seconds);

// Where the library's TCP sockets listen: the `listen_address` parameter
// (an IPv4 address or host name; "any" for every interface), else loopback.
in_addr listen_address();

// The host a peer should connect to for a socket listening there.
std::string advertised_host();

// The `trust_history` parameter: names that histories give may run
// commands and open any connection, as names on the command line do.
bool histories_trusted();

// The host is this machine: "unix", "localhost", a 127.x.y.z address, or
// this machine's own name.
bool names_this_machine(std::string_view host);

// Remembers that the header name of tag was read from the history of
// source (not given by the user).
void note_history_name(const char *tag, const streaminf *source);

// Remembers whether the history of r arrived through a pipe or a socket,
// from a writer running now, rather than from a file, and then which
// processes of its pipeline stand upstream of it.
void note_history_stream(const streaminf *r, bool live);
bool live_history(const streaminf *r);

// The processes upstream of r's history stream (streams/pipeline.h): as
// noted when it was opened, else as its history stream shows now.
pipeline_processes &history_upstream(const streaminf *r);

// The socket address host and port (host "unix": port is a path) is where
// one of the processes listens, on this machine.
bool listens_in(const std::string &host, const std::string &port, pipeline_processes &pids);

// Ends the process when the header name of r was read from a history and
// would run a command, listen on a socket, or connect anywhere but to a
// writer of this machine that handed the history on just now (a token-
// carrying address in a history that came through a pipe or socket);
// unless histories are trusted.  The writer must be one of the processes
// of this program's pipeline, listening there (streams/pipeline.h), and the
// token of the exact form the library makes.
void refuse_untrusted_name(const streaminf *r);

}  // namespace rux::streams

#endif
