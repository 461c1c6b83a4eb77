// Peers on sockets: run tokens, bounded waits, the listening address, and
// the rules for names that histories give.
#include "streams/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "ruxlib.h"
#include "services/fuzz_hooks.h"
#include "services/interrupt.h"
#include "services/owned.h"
#include "streams/host_name.h"
#include "streams/pipeline.h"

using rux::services::unique_fd;

namespace {

constexpr int kDefaultWaitSeconds = 5;
// A token is written as two hex digits a byte, so 16 bytes make 32 characters. is_token and
// without_live_tokens measure by this too, so changing it also changes which names in existing
// histories count as carrying a token.
constexpr size_t kTokenBytes = 16;
// Connections that have not yet proved themselves, kept at once; a crowd of
// strangers pushes out the oldest, never the listener.
constexpr size_t kMaxPending = 16;
constexpr size_t kParameterSize = 256;
constexpr const char *kLoopback = "127.0.0.1";

using steady = std::chrono::steady_clock;

// Where a header name came from: a history that came live, and then the
// processes upstream of it.
struct name_source {
  // When false, upstream stays empty and refuse_untrusted_name never consults it.
  bool live = false;
  rux::streams::pipeline_processes upstream;
};

// Header names a history gave, by tag.
std::map<std::string, name_source> &history_names() {
  static std::map<std::string, name_source> names;
  return names;
}

// Histories that came live, by tag: the processes upstream of each.
std::map<std::string, rux::streams::pipeline_processes> &live_streams() {
  static std::map<std::string, rux::streams::pipeline_processes> tags;
  return tags;
}

// The same for histories read otherwise (in-out ones), when asked.
std::map<std::string, rux::streams::pipeline_processes> &other_streams() {
  static std::map<std::string, rux::streams::pipeline_processes> tags;
  return tags;
}

// The IPv4 address of a host of this machine.
bool local_address(const std::string &host, in_addr &address) {
  if (host == "localhost") {
    address.s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
#ifdef RUX_FUZZING
  return false;  // no name lookups while fuzzing
#else
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  // The cast holds because the hints ask for AF_INET only. Of several addresses the first is
  // taken.
  address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
#endif
}

// Milliseconds left until deadline, at least 0, rounded up.
int millis_left(steady::time_point deadline) {
  // Rounding up matters: with 0.4 ms left, rounding down would give poll a timeout of 0 and make
  // the callers spin until the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
  // A negative timeout would make poll wait for ever, hence the floor of 0. The ceiling of 1 << 30
  // ms, about 12 days, keeps the value within an int.
  return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 1 << 30)));
}

void set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return;
  ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Waits until fd is ready for events or the deadline passed; false then.
bool wait_ready(int fd, short events, steady::time_point deadline) {
  for (;;) {
    pollfd p = {fd, events, 0};
    const int n = ::poll(&p, 1, millis_left(deadline));
    // An error or a hang-up also counts as ready; the caller learns of it from its next recv or
    // from SO_ERROR.
    if (n > 0) return true;
    // After a signal the wait resumes with the time that is left, so interruptions do not lengthen
    // it.
    if (n == 0 || errno != EINTR) return false;
  }
}

// Compares effective users through SO_PEERCRED, which has a meaning for Unix domain sockets only;
// accept_proven therefore asks only on those.
bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

int domain_of(int sock) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) != 0) return -1;
  return address.ss_family;
}

std::string parameter(const char *name) {
  char value[kParameterSize] = "";
  if (getch_cap(name, "s", value, sizeof value) <= 0) return "";
  return value;
}

bool means_any(std::string_view value) { return value == "any" || value == "0.0.0.0"; }

// The colon-separated part with this index ("" when absent).
std::string_view part(std::string_view name, size_t index) {
  // Each turn drops one part and its colon: for "host:5000:tok" and index 1, "host:" goes and
  // "5000" is returned. The view points into the caller's text and must not outlive it.
  for (size_t i = 0; i < index; ++i) {
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos) return {};
    name.remove_prefix(colon + 1);
  }
  return name.substr(0, name.find(':'));
}

// A connection that has not yet sent its proof whole.
struct pending {
  // Owned here, so erasing an entry from the waiting list also closes its connection.
  unique_fd fd;
  std::string got;
};

}  // namespace

#ifdef RUX_FUZZING
void rux::fuzz::reset_peers() {
  history_names().clear();
  live_streams().clear();
  other_streams().clear();
}
#endif

namespace rux::streams {

int peer_wait_seconds() {
  int seconds = kDefaultWaitSeconds;
  getch_cap("timeout", "d", &seconds, 1);
  // A timeout of zero or less counts as not given: timeout=0 waits 5 seconds, not for ever and not
  // for no time.
  return seconds > 0 ? seconds : kDefaultWaitSeconds;
}

std::string new_token() {
  unsigned char bytes[kTokenBytes];
  size_t have = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so it is called until all are
  // there. Any other failure is fatal, as no token could be made.
  while (have < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ruxerr("cannot obtain a random token: %s\n", std::strerror(errno));
    have += static_cast<size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first, so byte 0x3a becomes "3a". Lower case is the only form that is_token
    // accepts.
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

bool is_token(std::string_view text) {
  return text.size() == 2 * kTokenBytes && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Cuts each token together with the colon before it, and copies all else unchanged:
// "in=host:5000:" followed by 32 hex digits becomes "in=host:5000". Each colon is tried as the one
// between port and token.
std::string without_live_tokens(std::string_view history) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const size_t length = 2 * kTokenBytes;
  std::string out;
  size_t copied = 0;
  for (size_t colon = history.find(':'); colon != std::string_view::npos;
       colon = history.find(':', colon + 1)) {
    // ":digits:" then exactly a token, ended by anything but a token's character.
    size_t start = colon;
    while (start > 0 && digit(history[start - 1])) --start;
    if (start == colon || start == 0 || history[start - 1] != ':') continue;
    // The character after the 32 digits is checked as well, so a longer run of hex digits is no
    // token and stays in the text.
    if (!is_token(history.substr(colon + 1, length)) ||
        (colon + 1 + length < history.size() && hex(history[colon + 1 + length])))
      continue;
    out.append(history.substr(copied, colon - copied));
    // A token holds no colon, so the next one found lies at or after this point and the length
    // copied above cannot become negative.
    copied = colon + 1 + length;
  }
  out.append(history.substr(copied));
  return out;
}

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  // Differences are gathered over the whole length rather than returned at the first, so the time
  // taken does not tell where two tokens part.
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

std::string address_token(std::string_view name) {
  // A name that begins with "::" has one more empty part in front: "::5000:tok" splits into "",
  // "", "5000" and "tok", so its token has index 3 instead of 2.
  std::string token(part(name, name.substr(0, 2) == "::" ? 3 : 2));
  // For a part of blanks only, find_last_not_of gives npos, which plus 1 is 0, and the whole part
  // is erased.
  token.erase(token.find_last_not_of(" \t\r\n") + 1);
  return token;
}

// Waits for the first connection that sends proof whole, and returns its descriptor, now the
// caller's to close, or -1 when the time is up or poll fails. One poll covers the listener and all
// unproven connections, so a silent one does not hold up the others.
int accept_proven(int listener, int seconds, std::string_view proof) {
  const steady::time_point deadline = steady::now() + std::chrono::seconds(seconds);
  const bool unix_domain = domain_of(listener) == AF_UNIX;
  std::vector<pending> waiting;
  // Non-blocking while it waits: a connection gone again between poll and
  // accept must not hold the wait.
  set_blocking(listener, false);
  int proven = -1;
  while (proven < 0 && steady::now() < deadline) {
    // Rebuilt on every turn, because waiting changes: entry 0 is the listener and entry i + 1
    // belongs to waiting[i].
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (const pending &p : waiting) fds.push_back({p.fd.get(), POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), millis_left(deadline));
    if (n < 0 && errno != EINTR) break;
    if (n < 0) rux::services::after_interrupt("waiting for a connection");
    if (n <= 0) continue;
    // Runs backwards so that erasing entry i leaves the lower entries matched to their places in
    // fds.
    for (size_t i = waiting.size(); i-- > 0 && proven < 0;) {
      if (fds[i + 1].revents == 0) continue;
      pending &p = waiting[i];
      char buffer[128];
      // Asks for no more than the proof still lacks: with 20 of 32 bytes received, at most 12.
      // What the peer sends after its proof stays in the socket for the later reader.
      const size_t want = std::min(sizeof buffer, proof.size() - p.got.size());
      const ssize_t got = ::recv(p.fd.get(), buffer, want, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got > 0) p.got.append(buffer, static_cast<size_t>(got));
      // Judged only once complete: when a stranger learns nothing, neither
      // does he learn which byte was wrong.
      if (got > 0 && p.got.size() < proof.size()) continue;
      // Released before the erase below, which would otherwise close the proven connection. A
      // wrong proof, an end of stream or an error goes straight to the erase and is closed.
      if (got > 0 && same_token(p.got, proof)) proven = p.fd.release();
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (proven >= 0 || (fds[0].revents & POLLIN) == 0) continue;
    unique_fd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd.get() < 0) continue;
    // Without a proof to wait for, the first connection wins, but on a Unix domain socket only one
    // from the same user; another is closed when fd goes out of scope.
    if (proof.empty()) {
      if (!unix_domain || same_user(fd.get())) proven = fd.release();
      continue;
    }
    // New connections are added at the back, so the front one is the oldest. fds no longer matches
    // waiting after this, but it is not used again in this turn.
    if (waiting.size() == kMaxPending) waiting.erase(waiting.begin());
    waiting.push_back({std::move(fd), {}});
  }
  set_blocking(listener, true);
  // It was accepted non-blocking; callers such as send_all count on a blocking descriptor, as they
  // do not wait on EAGAIN.
  if (proven >= 0) set_blocking(proven, true);
  return proven;
}

bool send_all(int fd, const char *bytes, size_t count) {
  size_t sent = 0;
  while (sent < count) {
    // MSG_NOSIGNAL turns a peer that has gone into a false return instead of a SIGPIPE that would
    // end the process.
    const ssize_t n = ::send(fd, bytes + sent, count - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool read_within(int fd, char *buffer, size_t count, int seconds) {
  // One deadline covers all count bytes, so a peer that sends them one by one gains no time. After
  // a false return, the bytes already taken are lost to later reads of fd.
  const steady::time_point deadline = steady::now() + std::chrono::seconds(seconds);
  size_t got = 0;
  while (got < count) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, buffer + got, count - got, MSG_DONTWAIT);
    // recv works on sockets only; for a pipe or another descriptor, read takes its place, after
    // poll has reported it ready.
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t m = ::read(fd, buffer + got, count - got);
      if (m <= 0) return false;
      got += static_cast<size_t>(m);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool connect_within(int sock, const sockaddr *address, socklen_t length, int seconds) {
  const steady::time_point deadline = steady::now() + std::chrono::seconds(seconds);
  set_blocking(sock, false);
  bool connected = ::connect(sock, address, length) == 0;
  if (!connected && (errno == EINPROGRESS || errno == EINTR || errno == EAGAIN) &&
      wait_ready(sock, POLLOUT, deadline)) {
    int error = 0;
    socklen_t size = sizeof error;
    // A failed connect also makes the socket writable, so only SO_ERROR tells whether it
    // succeeded.
    connected = ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    if (!connected) errno = error != 0 ? error : ETIMEDOUT;
  }
  set_blocking(sock, true);
  return connected;
}

in_addr listen_address() {
  // No allocation: the socket primitives that ask are plain C.
  char value[kParameterSize] = "";
  getch_cap("listen_address", "s", value, sizeof value);
  in_addr address{};
  if (value[0] == '\0') {
    // Without the parameter only programs on this machine can connect.
    address.s_addr = htonl(INADDR_LOOPBACK);
  } else if (means_any(value)) {
    address.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, value, &address) != 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(value, nullptr, &hints, &found) != 0 || found == nullptr)
      ruxerr("listen_address=%s is neither an IPv4 address nor a known host\n", value);
    address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  return address;
}

std::string advertised_host() {
  const std::string value = parameter("listen_address");
  if (value.empty()) return kLoopback;
  // The "any" address is no destination for a peer, so the machine's own name is given in its
  // place; any other value is passed on as written.
  if (!means_any(value)) return value;
  char host[kHostNameSize] = "";
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

bool histories_trusted() {
  int trusted = 0;
  getch_cap("trust_history", "1", &trusted, 1);
  return trusted != 0;
}

bool names_this_machine(std::string_view host) {
  if (host == "unix" || host == "localhost") return true;
  const std::string text(host);
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) == 1)
    return (ntohl(address.s_addr) >> 24) == 127;
  char own[kHostNameSize] = "";
  return ::gethostname(own, sizeof own - 1) == 0 && text == own;
}

void note_history_name(const char *tag, const streaminf *source) {
  name_source from;
  from.live = source != nullptr && live_history(source);
  // The entry exists, as live_history has just found it; otherwise the brackets would create one
  // and make the tag look live.
  if (from.live) from.upstream = live_streams()[source->tagname];
  history_names()[tag] = from;
}

void note_history_stream(const streaminf *r, bool live) {
  // Dropped in either case, so that history_upstream does not answer with the processes of an
  // earlier stream of this tag.
  other_streams().erase(r->tagname);
  // A live history needs an open headfile here, since its descriptor is what the upstream
  // processes are found from.
  if (live) live_streams()[r->tagname] = pipeline_processes(fileno(r->headfile));
  else live_streams().erase(r->tagname);
}

bool live_history(const streaminf *r) { return live_streams().count(r->tagname) != 0; }

// The reference points into a map and stays valid until note_history_stream drops or replaces the
// tag's entry. For a history not noted as live, the first call fixes the answer, empty if headfile
// was null then.
pipeline_processes &history_upstream(const streaminf *r) {
  const auto noted = live_streams().find(r->tagname);
  if (noted != live_streams().end()) return noted->second;
  const auto other = other_streams().find(r->tagname);
  if (other != other_streams().end()) return other->second;
  return other_streams()[r->tagname] = r->headfile != nullptr
                                           ? pipeline_processes(fileno(r->headfile))
                                           : pipeline_processes();
}

bool listens_in(const std::string &host, const std::string &port, pipeline_processes &pids) {
  if (host == "unix") return unix_listener_in(port, pids);
  in_addr address{};
  char *end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  // The empty check is needed because strtol leaves end at the terminating NUL for "" too. "5000x"
  // stops at the x and is refused.
  if (port.empty() || *end != '\0' || number <= 0 || number > 65535) return false;
  // The order matters: a foreign host is turned down before local_address could look its name up.
  return names_this_machine(host) && local_address(host, address) &&
         tcp_listener_in(address, static_cast<int>(number), pids);
}

void refuse_untrusted_name(const streaminf *r) {
  const auto named = history_names().find(r->tagname);
  // A tag without an entry did not get its name from a history, so nothing is checked.
  if (named == history_names().end() || histories_trusted()) return;
  const std::string_view name(r->headername);
  const char *would = nullptr;
  // Tested before the colon, as a command may contain one. A name with neither character is a
  // plain file and passes.
  if (name.find('|') != std::string_view::npos) {
    would = "run a command";
  } else if (name.find(':') != std::string_view::npos) {
    // Listening is refused even for a live history. A connection passes only if the history came
    // live, the name carries a token, and a process upstream of that history listens at the
    // address.
    if (name.front() == ':') would = "listen on a socket";
    else if (!named->second.live || !is_token(address_token(name)) ||
             !listens_in(std::string(part(name, 0)), std::string(part(name, 1)),
                         named->second.upstream))
      would = "open a connection";
  }
  if (would != nullptr)
    ruxerr("the header name \"%s\" of tag \"%s\" comes from a history and would %s; give "
           "trust_history=y on the command line to allow it\n",
           r->headername, r->tagname, would);
}

}  // namespace rux::streams
