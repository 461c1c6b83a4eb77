// Job status reports to a controller: one short TCP connection per report,
// and nothing at all unless the command line names the controller.
#include "params/job_status.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "params/lookup.h"
#include "ruxlib.h"
#include "services/boundary.h"
#include "services/error_report.h"
#include "services/owned.h"

namespace {

constexpr size_t kMessageSize = 1024;  // every message, zero-filled
constexpr std::string_view kTerminator = "EnDiT";
// The text, the terminator and a zero byte all fit in one message.
constexpr size_t kMaxText = kMessageSize - kTerminator.size() - 1;
constexpr size_t kReplySize = 5;
constexpr size_t kFieldSize = 1024;  // job id, label and address, NUL included
constexpr size_t kStatLineSize = 1204;
constexpr int kDefaultReportSeconds = 5;  // as the handshake's timeout

using steady = std::chrono::steady_clock;

using rux::services::unique_fd;

// Set while an error report runs: ruxerr sends that report, and a lookup
// failing inside it calls ruxerr again, which must not report again.
bool reporting_error = false;

// Marks an error report as running for as long as it is in scope.
class error_report_scope {
 public:
  explicit error_report_scope(bool active) : active_(active) {
    if (active_) reporting_error = true;
  }
  error_report_scope(const error_report_scope &) = delete;
  error_report_scope &operator=(const error_report_scope &) = delete;
  ~error_report_scope() {
    if (active_) reporting_error = false;
  }

 private:
  bool active_;
};

bool is_error_status(const char *status) {
  return status != nullptr && std::strcmp(status, "error") == 0;
}

struct controller_params {
  char jobid[kFieldSize] = {};
  char label[kFieldSize] = {};
  char ip[kFieldSize] = {};
  int port = 0;
};

// A rux.* parameter counts only when it yields exactly one value; a list
// or a repeat count is as good as absent.
int lookup_int(const char *name, int &value) {
  const auto d = rux::params::getch_quietly(name, "d", &value, 1);
  return d.status == rux::params::decode_status::found && d.count == 1 ? 1 : 0;
}

// How long one report may take in all, connecting, sending and waiting
// for the reply: rux.timeout, else the handshake's timeout, else 5 s.
int report_seconds() {
  for (const char *name : {"rux.timeout", "timeout"}) {
    int seconds = 0;
    if (lookup_int(name, seconds) == 1 && seconds > 0) return seconds;
  }
  return kDefaultReportSeconds;
}

int millis_left(steady::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

// Waits until fd is ready for events; false when the deadline passed.
bool ready_by(int fd, short events, steady::time_point deadline) {
  for (;;) {
    pollfd p = {fd, events, 0};
    const int n = ::poll(&p, 1, millis_left(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// The controller's address: dotted IPv4, or a host name looked up (as
// long as the system's resolver takes); false when it is neither.
bool controller_address(const char *ip, int port, sockaddr_in &address) {
  if (port < 0 || port > 65535) return false;
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, ip, &address.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (ip[0] == '\0' || ::getaddrinfo(ip, nullptr, &hints, &found) != 0 || found == nullptr)
    return false;
  address.sin_addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

bool connect_by(int fd, const sockaddr_in &address, steady::time_point deadline) {
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ready_by(fd, POLLOUT, deadline) &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// The bytes sent by the deadline.  A controller that went away must not
// kill the program with SIGPIPE.
ssize_t send_by(int fd, const char *data, size_t size, steady::time_point deadline) {
  size_t sent = 0;
  while (sent < size && ready_by(fd, POLLOUT, deadline)) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(sent);
}

// The bytes received by the deadline, up to size or the controller's end.
ssize_t receive_by(int fd, char *data, size_t size, steady::time_point deadline) {
  size_t got = 0;
  while (got < size && ready_by(fd, POLLIN, deadline)) {
    const ssize_t n = ::recv(fd, data + got, size - got, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

void say_no_answer(const controller_params &p, int seconds) {
  std::fprintf(stderr,
               "the controller %s:%d did not answer within %d s (rux.timeout=, else timeout=)\n",
               p.ip, p.port, seconds);
}

// The steps of one report share how a failed step ends: an error report runs
// inside ruxerr and gives up with 1; any other report hangs up first (or the
// controller would hold this connection open while the error report waits
// on the next one) and ends the process with the step's message.
class report {
 public:
  explicit report(bool error_report) : error_report_(error_report) {}

  int failed(const char *format, ...) RUX_PRINTF(2, 3) {
    if (error_report_) return 1;
    socket.reset();
    va_list args;
    va_start(args, format);
    std::array<char, 2 * kMessageSize> text;
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    ruxerr("%s", text.data());
  }

  // A text parameter: found, absent, or longer than its field (a failure).
  bool lookup_text(const char *name, char (&value)[kFieldSize], int &found) {
    const auto d = rux::params::getch_quietly(name, "s", value, kFieldSize);
    found = d.status == rux::params::decode_status::found ? 1 : 0;
    if (d.status != rux::params::decode_status::too_many) return true;
    failed("%s", d.refusal.c_str());
    return false;
  }

  unique_fd socket;

 private:
  bool error_report_;
};

int send_msg(const char *status, const char *extra) {
  if (status == nullptr) status = "";
  if (extra == nullptr) extra = "";
  const bool error_report = is_error_status(status);
  if (error_report && reporting_error) return 1;
  const error_report_scope scope(error_report);
  report r(error_report);

  int par_job = 1;
  if (lookup_int("rux.par_job", par_job) == 1 && par_job == 0) return 0;

  controller_params p;
  int found[4] = {};
  if (!r.lookup_text("rux.jobid", p.jobid, found[0]) ||
      !r.lookup_text("rux.mach_label", p.label, found[1]) ||
      !r.lookup_text("rux.master_ip", p.ip, found[2]))
    return 1;
  found[3] = lookup_int("rux.master_port", p.port);
  const int present = found[0] + found[1] + found[2] + found[3];
  if (present == 0) return 0;
  if (present != 4)
    return r.failed(
        "when running in socket mode must provide jobid,mach_label,master_ip, and master_port "
        "%d %d %d %d",
        found[0], found[1], found[2], found[3]);

  // A dead or hung controller costs the job at most this, per report.
  const int seconds = report_seconds();
  const steady::time_point deadline = steady::now() + std::chrono::seconds(seconds);
  sockaddr_in address;
  if (!controller_address(p.ip, p.port, address)) {
    if (error_report) return 1;
    if (p.port < 0 || p.port > 65535)
      std::fprintf(stderr, "rux.master_port=%d is not a TCP port\n", p.port);
    else
      std::fprintf(stderr, "rux.master_ip=%s is neither an IPv4 address nor a known host name\n",
                   p.ip);
    return r.failed("Failed to connect with server");
  }
  r.socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!r.socket.valid()) return r.failed("Failed to create socket \n");
  if (!connect_by(r.socket.get(), address, deadline)) {
    if (steady::now() >= deadline) say_no_answer(p, seconds);
    return r.failed("Failed to connect with server");
  }

  std::array<char, kMessageSize> message{};
  const int length =
      std::snprintf(message.data(), message.size(), "%s:%s:%s:%s", status, p.jobid, p.label, extra);
  if (length < 0 || static_cast<size_t>(length) > kMaxText) return r.failed("to long of message ");
  std::memcpy(message.data() + length, kTerminator.data(), kTerminator.size());

  const ssize_t sent = send_by(r.socket.get(), message.data(), message.size(), deadline);
  if (sent != static_cast<ssize_t>(message.size())) {
    if (steady::now() >= deadline) say_no_answer(p, seconds);
    std::fprintf(stderr, "Mismatch in number of sent bytes %d !=%d \n", static_cast<int>(sent),
                 static_cast<int>(message.size()));
    return r.failed("trouble sending message %s \n", message.data());
  }

  char reply[kReplySize];
  const ssize_t received = receive_by(r.socket.get(), reply, sizeof reply, deadline);
  if (received != static_cast<ssize_t>(sizeof reply)) {
    if (steady::now() >= deadline) say_no_answer(p, seconds);
    std::fprintf(stderr, "Mismatch in number of received bytess %d!=5 ",
                 static_cast<int>(received));
    return r.failed("trouble received message %s", message.data());
  }
  return 0;
}

// Reports only when the switch parameter is 1.
int send_if_switched(const char *switch_name, const char *status) {
  int on = 0;
  if (lookup_int(switch_name, on) != 1 || on != 1) return 0;
  return send_msg(status, "none");
}

}  // namespace

namespace rux::params {

void enable_error_report() noexcept { rux::services::set_error_report(rux_err_prog); }

}  // namespace rux::params

extern "C" {

int rux_send_msg(const char *status, const char *extra) {
  if (is_error_status(status)) {
    // Runs inside ruxerr: whatever goes wrong, give up rather than end here.
    try {
      return send_msg(status, extra);
    } catch (...) {
      return 1;
    }
  }
  return rux::detail::guarded("rux_send_msg", [&] { return send_msg(status, extra); });
}

int rux_err_prog(void) { return rux_send_msg("error", "none"); }

int rux_exit_prog(void) { return rux_send_msg("exit", "none"); }

int rux_progress_prog(const char *text) { return rux_send_msg("progress", text); }

int rux_begin_prog(void) {
  return rux::detail::guarded("rux_begin_prog",
                              [] { return send_if_switched("rux.begin_par", "record"); });
}

int rux_end_prog(void) {
  return rux::detail::guarded("rux_end_prog",
                              [] { return send_if_switched("rux.end_par", "finish"); });
}

int rux_prog_stat(const char *msg, int i, int n, int isend) {
  char line[kStatLineSize];
  std::snprintf(line, sizeof line, "%s finished=%d of %d", msg != nullptr ? msg : "", i, n);
  std::fprintf(stderr, "%s\n", line);
  return isend == 1 ? rux_progress_prog(line) : 0;
}

}  // extern "C"
