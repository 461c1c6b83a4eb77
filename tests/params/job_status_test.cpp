// Job status reports, checked against a small controller on loopback.  The
// reporting side runs in a child with its own command line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ruxlib.h"
#include "support/child.h"

namespace {

using rux::test::child_result;
using rux::test::run_in_child;

// Each wait for more bytes may take this long, so a message arriving in pieces can take longer in
// all.
constexpr int kWaitMs = 5000;  // for one message
// Also bounds each wait on a silent connection. A serving process that nobody stops therefore ends
// by itself.
constexpr int kIdleMs = 30000;  // for the next connection
// Reports have a fixed length, so the reader knows a message is complete without waiting for the
// sender to hang up.
constexpr size_t kMessageSize = 1024;

// A TCP socket bound to 127.0.0.1 on a port of the system's choosing.
int bound_loopback_socket(int &port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 from the zeroed struct, which asks the system to pick a free one.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname has to follow bind: it overwrites address with the port that was actually chosen.
  if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    ::close(fd);
    // port is left as the caller set it, which is 0 for the members and the local passed in here.
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// What the controller does with a connection once it has read the message.
enum class answer { reply, hang_up, silent };

// Serves connections in a process of its own until stopped: reads up to one
// message from each, then answers with 5 bytes or closes without replying,
// following the list (hang_up once it is used up); what each connection
// sent comes back through a pipe.  A process rather than a thread, because
// the reporting side is forked as well.
class controller {
 public:
  // The socket is bound and listening before the fork, so a reporter may connect as soon as the
  // constructor returns; the kernel queues it until the child accepts. stop_ carries one byte to
  // the child, results_ carries the recorded messages back.
  explicit controller(std::vector<answer> answers = {answer::reply}) {
    const int listener = bound_loopback_socket(port_);
    // On failure pid_ stays -1, so finish() returns an empty list instead of waiting for a child
    // that does not exist.
    if (listener < 0 || ::listen(listener, 8) != 0 || ::pipe(stop_) != 0 || ::pipe(results_) != 0) {
      ADD_FAILURE() << "controller cannot listen";
      return;
    }
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    pid_ = ::fork();
    // The child drops the pipe ends it does not use and leaves through _exit, so neither the test
    // framework's exit handlers nor the destructors of the copied objects run a second time.
    if (pid_ == 0) {
      ::close(stop_[1]);
      ::close(results_[0]);
      serve(listener, answers);
      ::_exit(0);
    }
    // Only the serving process listens: once it stops, connections are refused.
    ::close(listener);
    ::close(stop_[0]);
    ::close(results_[1]);
    if (pid_ < 0) ADD_FAILURE() << "cannot fork controller";
  }
  // A test that returns early from a failed ASSERT still stops and reaps its child this way.
  ~controller() { finish(); }
  controller(const controller &) = delete;
  controller &operator=(const controller &) = delete;

  int port() const { return port_; }

  // Stops serving and returns what each connection sent, in order.
  const std::vector<std::string> &finish() {
    // Makes later calls, and the destructor after an explicit call, return the stored list without
    // touching the closed pipes.
    if (pid_ <= 0) return received_;
    const char byte = 0;
    // The byte's value does not matter: the child polls the read end and stops as soon as it
    // becomes readable.
    if (::write(stop_[1], &byte, 1) != 1) ADD_FAILURE() << "cannot stop controller";
    std::string all;
    char buf[4096];
    // Reading runs to end of file, which comes when the child has exited and its write end is
    // closed. Draining before waitpid matters, because a child blocked on a full pipe could not
    // exit.
    ssize_t n;
    while ((n = ::read(results_[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    // Each record is a 4-byte size followed by that many bytes. For a 3-byte message at goes from
    // 0 to 4 for the size and then to 7, where the next record begins.
    for (size_t at = 0; at + sizeof(uint32_t) <= all.size();) {
      uint32_t size = 0;
      // Copied rather than cast, since a record can start at an address not aligned for uint32_t.
      std::memcpy(&size, &all[at], sizeof size);
      at += sizeof size;
      // An empty message still adds an entry, so the list's length is the number of connections
      // served. substr shortens a record that was cut off at the end.
      received_.push_back(all.substr(at, size));
      at += size;
    }
    ::close(stop_[1]);
    ::close(results_[0]);
    ::waitpid(pid_, nullptr, 0);
    // Marks the controller as stopped; received_ stays filled for callers that ask again.
    pid_ = -1;
    return received_;
  }

 private:
  // Connections are handled strictly one after another, so k is both the index into answers and
  // the position of the message in finish()'s list.
  void serve(int listener, const std::vector<answer> &answers) {
    for (size_t k = 0;; ++k) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // The stop pipe is checked before accept, so a connection still waiting in the queue at that
      // moment is not recorded. Tests therefore call finish() after the reporter has ended.
      if (::poll(fds, 2, kIdleMs) <= 0 || fds[1].revents != 0) return;
      const int conn = ::accept(listener, nullptr, nullptr);
      if (conn < 0) return;
      std::string message = read_message(conn);
      // The reply goes out after the message has been read. A failed write is noted in the message
      // text, because this process cannot record a test failure in its parent.
      if (k < answers.size() && answers[k] == answer::reply && ::write(conn, "done!", 5) != 5)
        message += "<reply failed>";
      if (k < answers.size() && answers[k] == answer::silent) {
        // Holds the connection, saying nothing, until the reporter gives up.
        pollfd p = {conn, POLLIN, 0};
        char c;
        // Ends when the reporter closes, which makes read return 0, or when the idle time passes.
        // Bytes read here are dropped and do not join the message.
        while (::poll(&p, 1, kIdleMs) > 0 && ::read(conn, &c, 1) > 0) {
        }
      }
      ::close(conn);
      // Taken before the prefix is inserted, so it counts the message alone. Host byte order is
      // enough, as both ends of the pipe are on one machine.
      const uint32_t size = static_cast<uint32_t>(message.size());
      message.insert(0, reinterpret_cast<const char *>(&size), sizeof size);
      // After a short write the reader could no longer tell where the next record begins, so
      // serving ends here.
      if (::write(results_[1], message.data(), message.size()) !=
          static_cast<ssize_t>(message.size()))
        return;
    }
  }

  // Returns the bytes that arrived: 1024 for a full message, fewer when the reporter hung up
  // earlier, none if it sent nothing.
  static std::string read_message(int conn) {
    std::string message(kMessageSize, '\0');
    size_t got = 0;
    pollfd fd = {conn, POLLIN, 0};
    // TCP may split a message. If 600 bytes come first, the next read asks for the remaining 424
    // and places them at offset 600.
    while (got < kMessageSize) {
      if (::poll(&fd, 1, kWaitMs) <= 0) {
        // The reporter neither finished its message nor hung up.
        message.resize(got);
        return message + "<timed out>";
      }
      const ssize_t n = ::read(conn, &message[got], kMessageSize - got);
      // Zero means the peer closed, a negative value a read error; both keep what has come so far.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // Cuts off the zeros the buffer was created with. Left in place, they would pass for the
    // filler of a complete message.
    message.resize(got);
    return message;
  }

  int port_ = 0;
  // Above zero in the test process while there is a child to stop; finish() relies on this.
  pid_t pid_ = -1;
  // Index 0 is the read end and index 1 the write end, here and in results_.
  int stop_[2] = {-1, -1};
  int results_[2] = {-1, -1};
  // Filled by the first finish() that has a child to stop. Tests hold a reference to it, which is
  // good for as long as the controller lives.
  std::vector<std::string> received_;
};

// A port with a bound socket that never listens: connections are refused.
class refusing_port {
 public:
  refusing_port() : fd_(bound_loopback_socket(port_)) {}
  ~refusing_port() {
    // Holding the socket open until now keeps the port taken, so no other program can start
    // listening on it in the middle of a test.
    if (fd_ >= 0) ::close(fd_);
  }
  refusing_port(const refusing_port &) = delete;
  refusing_port &operator=(const refusing_port &) = delete;
  int port() const { return port_; }

 private:
  // Must stay declared before fd_. Members are initialised in this order, and fd_'s initialiser
  // writes the port here; the other way round, = 0 would wipe it out.
  int port_ = 0;
  int fd_;
};

// A complete controller address. J and M reappear in every expected text, and tests index this
// order: element 2 is the address, element 3 the port.
std::vector<std::string> job_args(int port) {
  return {"rux.jobid=J", "rux.mach_label=M", "rux.master_ip=127.0.0.1",
          "rux.master_port=" + std::to_string(port)};
}

// Lets a case append its own arguments to job_args. The first operand is taken by value, so the
// caller's list is not changed.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs body in a child invoked as "prog" with these arguments.
child_result reporter(const std::vector<std::string> &args, const std::function<void()> &body) {
  return rux::test::run_with_command_line({args, "", "", ""}, body);
}

// One message as the controller must see it: the text, "EnDiT", a zero
// byte and zero filler up to 1024 bytes.
void expect_message(const std::string &got, const std::string &text) {
  // The size has to be right before the substr calls below, which throw when they start beyond the
  // end. A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(got.size(), kMessageSize);
  EXPECT_EQ(got.substr(0, text.size()), text);
  // For "exit:J:M:none", 13 characters, the terminator fills bytes 13 to 17 and zeros must fill 18
  // to 1023.
  EXPECT_EQ(got.substr(text.size(), 5), "EnDiT");
  EXPECT_EQ(got.find_first_not_of('\0', text.size() + 5), std::string::npos)
      << "no zero byte and zero filler after the terminator";
}

// The reports run in a child, so their results travel to the test as lines on its standard output.
void print(int result) { std::printf("%d\n", result); }

TEST(JobStatus, WithoutControllerParametersEveryReportReturnsZeroAndConnectsNowhere) {
  controller c;
  // Both switches are on and a controller is listening, but its port is not passed: without an
  // address the switches have no effect.
  const auto r = reporter({"rux.begin_par=1", "rux.end_par=1", "n1=5"}, [] {
    print(rux_begin_prog());
    print(rux_progress_prog("half way"));
    print(rux_end_prog());
    print(rux_exit_prog());
    print(rux_err_prog());
    print(rux_send_msg("exit", "none"));
    // The progress line goes to standard error even with nowhere to send it, hence the one line
    // expected there.
    print(rux_prog_stat("step", 1, 2, 1));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n0\n0\n0\n0\n0\n0\n");
  EXPECT_EQ(r.err, "step finished=1 of 2\n");
  EXPECT_TRUE(c.finish().empty());
}

TEST(JobStatus, ParJobZeroSwitchesEveryReportOff) {
  controller c;
  // The address is complete and the begin switch is on, so par_job=0 has to override both, for the
  // error report too.
  const auto r = reporter(
      job_args(c.port()) + std::vector<std::string>{"rux.par_job=0", "rux.begin_par=1"}, [] {
        print(rux_begin_prog());
        print(rux_progress_prog("half way"));
        print(rux_exit_prog());
        print(rux_err_prog());
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n0\n0\n0\n");
  EXPECT_TRUE(c.finish().empty());
}

TEST(JobStatus, BeginAndEndReportOnlyWhenTheirSwitchIsOne) {
  // Absent, 0, other numbers and an empty value must all count as off; a test for merely nonzero
  // would fail on 2 and -1.
  const std::vector<std::string> cases[] = {
      {},
      {"rux.begin_par=0", "rux.end_par=0"},
      {"rux.begin_par=2", "rux.end_par=-1"},
      {"rux.begin_par=", "rux.end_par="},
  };
  for (const auto &switches : cases) {
    SCOPED_TRACE(switches.empty() ? std::string("no switches") : switches[0]);
    // A new controller for each case keeps the connections of one case out of the next one's
    // count.
    controller c;
    const auto r = reporter(job_args(c.port()) + switches, [] {
      print(rux_begin_prog());
      print(rux_end_prog());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n0\n");
    EXPECT_TRUE(c.finish().empty());
  }
}

TEST(JobStatus, EachReportSendsItsStatusJobLabelAndExtra) {
  // args are added to the complete address; text is what must stand before the terminator. The
  // lambdas capture nothing, so they convert to plain function pointers.
  struct report_case {
    const char *name;
    std::vector<std::string> args;
    int (*call)();
    std::string text;
  };
  // Begin and end need their switch, while progress, error and free statuses go out with the
  // address alone. A colon in the extra text is sent as it is: "a:b" gives "paused:J:M:a:b".
  const report_case cases[] = {
      {"begin", {"rux.begin_par=1"}, [] { return rux_begin_prog(); }, "record:J:M:none"},
      {"progress", {}, [] { return rux_progress_prog("half way"); }, "progress:J:M:half way"},
      {"end", {"rux.end_par=1"}, [] { return rux_end_prog(); }, "finish:J:M:none"},
      {"exit", {"rux.par_job=1"}, [] { return rux_exit_prog(); }, "exit:J:M:none"},
      {"error", {}, [] { return rux_err_prog(); }, "error:J:M:none"},
      {"any status", {}, [] { return rux_send_msg("paused", "a:b"); }, "paused:J:M:a:b"},
      // The binding entry points, blank-padded strings with their lengths.
      {"begin_", {"rux.begin_par=1"}, [] { return rux_begin_prog_(); }, "record:J:M:none"},
      {"end__", {"rux.end_par=1"}, [] { return rux_end_prog__(); }, "finish:J:M:none"},
      {"progress_",
       {},
       [] { return rux_progress_prog_("half way    ", 12); },
       "progress:J:M:half way"},
      {"prog_stat__",
       {},
       [] {
         // These entry points take numbers by address and the string's length last. Of the 6
         // characters passed, the 2 trailing blanks are dropped, so the line reads "step
         // finished=3 of 10".
         const int i = 3, n = 10, isend = 1;
         return rux_prog_stat__("step  ", &i, &n, &isend, 6);
       },
       "progress:J:M:step finished=3 of 10"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    controller c;
    const auto call = k.call;
    const auto r = reporter(job_args(c.port()) + k.args, [call] { print(call()); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
    const auto &got = c.finish();
    // Has to be an ASSERT: with an empty list, got[0] below would be out of range.
    ASSERT_EQ(got.size(), 1u);
    expect_message(got[0], k.text);
  }
}

TEST(JobStatus, ProgStatPrintsItsLineAndSendsItOnlyWhenIsendIsOne) {
  struct stat_case {
    int isend;
    size_t messages;
  };
  // The value 2 shows that isend is compared with 1 and is not taken as a plain true or false.
  for (const stat_case k : {stat_case{0, 0}, stat_case{1, 1}, stat_case{2, 0}}) {
    SCOPED_TRACE(k.isend);
    controller c;
    const auto r =
        reporter(job_args(c.port()), [&k] { print(rux_prog_stat("step", 3, 10, k.isend)); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
    // The same line is expected in all three cases, since printing does not depend on isend.
    EXPECT_EQ(r.err, "step finished=3 of 10\n");
    const auto &got = c.finish();
    ASSERT_EQ(got.size(), k.messages);
    if (k.messages == 1) expect_message(got[0], "progress:J:M:step finished=3 of 10");
  }
}

TEST(JobStatus, ProgStatCutsALongLineToItsRoom) {
  const auto r = reporter({}, [] {
    const std::string msg(2000, 'a');
    print(rux_prog_stat(msg.c_str(), 1, 2, 0));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  // The message alone overfills the room, so the whole "finished=1 of 2" part is lost. The newline
  // is still printed after the 1203 characters that are kept.
  EXPECT_EQ(r.err, std::string(1203, 'a') + "\n");
}

TEST(JobStatus, AnIncompleteControllerAddressStopsOrdinaryReportsOnly) {
  struct partial_case {
    std::vector<std::string> args;
    // Four flags in the order jobid, mach_label, master_ip, master_port, 1 for given. The last
    // case shows that a parameter with an empty value counts as 0.
    const char *counts;
  };
  const partial_case cases[] = {
      {{"rux.jobid=J"}, "1 0 0 0"},
      {{"rux.mach_label=M", "rux.master_ip=127.0.0.1", "rux.master_port=9"}, "0 1 1 1"},
      {{"rux.jobid=J", "rux.mach_label=M", "rux.master_ip=127.0.0.1", "rux.master_port="},
       "1 1 1 0"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.counts);
    const std::string expected =
        std::string("prog: when running in socket mode must provide jobid,mach_label,master_ip, "
                    "and master_port ") +
        k.counts;
    // The report ends the process inside the call, so print never runs and standard output holds
    // nothing but the message.
    const auto stopped = reporter(k.args, [] { print(rux_progress_prog("half way")); });
    EXPECT_EQ(stopped.status, 23);
    EXPECT_EQ(stopped.err, expected);
    EXPECT_EQ(stopped.out, expected);

    // With the same arguments the error report returns 1 and prints nothing, so it cannot hide the
    // failure it was meant to announce.
    const auto silent = reporter(k.args, [] { print(rux_err_prog()); });
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.out, "1\n");
    EXPECT_EQ(silent.err, "");
  }
}

TEST(JobStatus, AControllerThatHangsUpStopsOrdinaryReportsAndFailsErrorReportsQuietly) {
  const std::string mismatch = "Mismatch in number of received bytess 0!=5 ";
  {
    // The ordinary report ends the process; ruxerr first sends its error
    // report, which meets the same controller and gives up.
    controller c({answer::hang_up, answer::hang_up});
    const auto r = reporter(job_args(c.port()), [] { print(rux_exit_prog()); });
    EXPECT_EQ(r.status, 23);
    const std::string message = "prog: trouble received message exit:J:M:noneEnDiT";
    // One mismatch line comes from the exit report and one from the error report that ruxerr
    // sends; the message follows both.
    EXPECT_EQ(r.err, mismatch + mismatch + message);
    EXPECT_EQ(r.out, message);
    const auto &got = c.finish();
    ASSERT_EQ(got.size(), 2u);
    expect_message(got[0], "exit:J:M:none");
    expect_message(got[1], "error:J:M:none");
  }
  {
    // A direct error report that fails does not start another one: one connection, one mismatch
    // line, and the process carries on.
    controller c({answer::hang_up});
    const auto r = reporter(job_args(c.port()), [] { print(rux_err_prog()); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, mismatch);
    ASSERT_EQ(c.finish().size(), 1u);
  }
}

TEST(JobStatus, AnErrorReportCanFollowAFailedOne) {
  // The first report meets the hang-up and returns 1, the second gets its reply and returns 0, so
  // a failure must not block later reports.
  controller c({answer::hang_up, answer::reply});
  const auto r = reporter(job_args(c.port()), [] {
    print(rux_err_prog());
    print(rux_err_prog());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n0\n");
  EXPECT_EQ(c.finish().size(), 2u);
}

TEST(JobStatus, AnUnreachableControllerStopsOrdinaryReportsWhileRuxerrStillReportsOnce) {
  refusing_port refused;
  struct unreachable_case {
    std::vector<std::string> args;
    std::string why;  // the line before the message, saying why
  };
  // Three ways to be unreachable: a refused connection, a host that does not resolve, and a port
  // above 65535. The last two add a line of explanation.
  const unreachable_case unreachable[] = {
      {job_args(refused.port()), ""},
      {{"rux.jobid=J", "rux.mach_label=M", "rux.master_ip=127.0.0.256", "rux.master_port=9"},
       "rux.master_ip=127.0.0.256 is neither an IPv4 address nor a known host name\n"},
      {{"rux.jobid=J", "rux.mach_label=M", "rux.master_ip=127.0.0.1", "rux.master_port=70000"},
       "rux.master_port=70000 is not a TCP port\n"},
  };
  for (const auto &[args, why] : unreachable) {
    SCOPED_TRACE(args[2] + " " + args[3]);
    const auto r = reporter(args, [] { print(rux_exit_prog()); });
    EXPECT_EQ(r.status, 23);
    // The explanation goes to standard error alone, the message to both streams.
    EXPECT_EQ(r.err, why + "prog: Failed to connect with server");
    EXPECT_EQ(r.out, "prog: Failed to connect with server");

    // ruxerr tries to report too, but that failure leaves no trace: just its own formatted message
    // appears, and the status is still 23.
    const auto fatal = reporter(args, [] { ruxerr("boom %d\n", 7); });
    EXPECT_EQ(fatal.status, 23);
    EXPECT_EQ(fatal.err, "prog: boom 7\n");
    EXPECT_EQ(fatal.out, "prog: boom 7\n");
  }
}

// A controller that takes the connection and never answers, or whose host
// takes no connection at all (a listener whose queue is full drops the
// handshake, as a host cut off does): each report gives up after
// rux.timeout (else timeout) seconds, an ordinary one ending the program,
// an error report returning 1.  Without the bound they waited for ever and
// for over two minutes.
TEST(JobStatus, EveryReportIsBoundedByRuxTimeout) {
  int port = 0;
  const int listener = bound_loopback_socket(port);
  ASSERT_EQ(::listen(listener, 0), 0);
  // The one place in its queue taken: later handshakes go unanswered.
  std::vector<int> queued;
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, because a handshake that gets no answer would otherwise hold up the test
    // itself. For the same reason the result of connect is not checked.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    // These stay open until the end of the test, so the queue remains full while the reporters
    // run.
    queued.push_back(fd);
  }
  ::usleep(100000);
  // Three answers for three connections: the exit report, the error report ruxerr sends after it,
  // and the separate error report below.
  controller hung({answer::silent, answer::silent, answer::silent});
  struct bound_case {
    const char *name;
    int port;
    std::vector<std::string> args;
    int seconds;
  };
  // The second case gives both parameters. Were timeout=9 used, the text would name 9 s and two
  // reports would outlast the 10-second alarm, so it also proves that rux.timeout comes first.
  const bound_case cases[] = {
      {"hung, timeout", hung.port(), {"timeout=1"}, 1},
      {"cut off, rux.timeout", port, {"rux.timeout=1", "timeout=9"}, 1},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string no_answer = "the controller 127.0.0.1:" + std::to_string(k.port) +
                                  " did not answer within " + std::to_string(k.seconds) +
                                  " s (rux.timeout=, else timeout=)\n";
    // Both reports of a failing job: the ordinary one, then ruxerr's.
    const auto r = reporter(job_args(k.port) + k.args, [] {
      ::alarm(10);
      // The alarm set before this call kills a child that waits without bound, turning a hang into
      // a failed status check.
      print(rux_exit_prog());
    });
    EXPECT_EQ(r.status, 23) << r.err;
    EXPECT_EQ(r.err.find(no_answer), 0u) << r.err;
    // Searching from position 1 skips the first occurrence, so a hit proves that the nested error
    // report gave up in the same way.
    EXPECT_NE(r.err.find(no_answer, 1), std::string::npos) << r.err;
    const auto e = reporter(job_args(k.port) + k.args, [] {
      ::alarm(10);
      print(rux_err_prog());
    });
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out, "1\n");
    EXPECT_EQ(e.err.find(no_answer), 0u) << e.err;
  }
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

// A host name serves as well as a dotted address.
TEST(JobStatus, TheControllerMayBeNamedByHost) {
  controller c;
  const auto r = reporter({"rux.jobid=J", "rux.mach_label=M", "rux.master_ip=localhost",
                           "rux.master_port=" + std::to_string(c.port())},
                          [] { print(rux_exit_prog()); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  ASSERT_EQ(c.finish().size(), 1u);
}

TEST(JobStatus, RuxerrReportsTheErrorToTheControllerBeforeItsMessage) {
  controller c;
  const auto r = reporter(job_args(c.port()), [] { ruxerr("boom\n"); });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: boom\n");
  EXPECT_EQ(r.out, "prog: boom\n");
  // The controller receives the fixed error text; the words passed to ruxerr are printed locally
  // and not sent.
  const auto &got = c.finish();
  ASSERT_EQ(got.size(), 1u);
  expect_message(got[0], "error:J:M:none");
}

TEST(JobStatus, TheLongestTextFillsTheMessageAndALongerOneIsRefused) {
  const std::string head = "progress:J:M:";
  // 1024 - 5 - 1 leaves 1018 characters. The head takes 13 of them, so the longest extra text is
  // 1005.
  const size_t longest = kMessageSize - 5 - 1;  // room left for "EnDiT" and the zero byte
  {
    controller c;
    const std::string extra(longest - head.size(), 'x');
    const auto r =
        reporter(job_args(c.port()), [&extra] { print(rux_progress_prog(extra.c_str())); });
    EXPECT_EQ(r.status, 0) << r.err;
    const auto &got = c.finish();
    ASSERT_EQ(got.size(), 1u);
    expect_message(got[0], head + extra);
  }
  // 1006 is one character too many; 5000 is longer than the whole message.
  for (const size_t extra_size : {longest - head.size() + 1, size_t{5000}}) {
    SCOPED_TRACE(extra_size);
    // Both connections need an entry. With one, the error report would meet the default hang-up
    // and add a mismatch line to standard error.
    controller c({answer::reply, answer::reply});
    const std::string extra(extra_size, 'x');
    const auto r =
        reporter(job_args(c.port()), [&extra] { print(rux_progress_prog(extra.c_str())); });
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.err, "prog: to long of message ");
    // The refused report connected, sent nothing and hung up before the
    // error report connected.
    const auto &got = c.finish();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "");
    expect_message(got[1], "error:J:M:none");
  }
}

TEST(JobStatus, ControllerValuesTheLookupRefusesStopOrdinaryReportsButNotRuxerr) {
  const std::vector<std::string> refused[] = {
      {"rux.jobid=" + std::string(1024, 'j'), "rux.mach_label=M", "rux.master_ip=127.0.0.1",
       "rux.master_port=9"},
  };
  for (const auto &args : refused) {
    // The first argument is over a thousand characters long, so the trace shows just its start.
    SCOPED_TRACE(args[0].substr(0, 20) + " " + args[3]);
    const auto stopped = reporter(args, [] { print(rux_exit_prog()); });
    EXPECT_EQ(stopped.status, 23);
    // The lookup's own message ends the program here, before the check for a complete address can
    // print its four flags.
    EXPECT_NE(stopped.err.find("prog: parameter rux."), std::string::npos) << stopped.err;

    const auto silent = reporter(args, [] { print(rux_err_prog()); });
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.out, "1\n");
    EXPECT_EQ(silent.err, "");

    const auto fatal = reporter(args, [] { ruxerr("boom\n"); });
    EXPECT_EQ(fatal.status, 23);
    // The refused value goes unmentioned, so the message that matters stands alone.
    EXPECT_EQ(fatal.err, "prog: boom\n");
  }
}

TEST(JobStatus, ParametersWithMoreThanOneValueCountAsAbsent) {
  {
    // The port is absent: an incomplete address, which stops ordinary
    // reports and leaves the error report and ruxerr's message alone.
    const std::vector<std::string> args = {"rux.jobid=J", "rux.mach_label=M",
                                           "rux.master_ip=127.0.0.1", "rux.master_port=5,6"};
    // The last flag is 0 although a port was given: "5,6" holds two values and is treated like no
    // value.
    const std::string expected =
        "prog: when running in socket mode must provide jobid,mach_label,master_ip, "
        "and master_port 1 1 1 0";
    const auto stopped = reporter(args, [] { print(rux_exit_prog()); });
    EXPECT_EQ(stopped.status, 23);
    EXPECT_EQ(stopped.err, expected);
    const auto silent = reporter(args, [] { print(rux_err_prog()); });
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.out, "1\n");
    EXPECT_EQ(silent.err, "");
    const auto fatal = reporter(args, [] { ruxerr("boom\n"); });
    EXPECT_EQ(fatal.status, 23);
    EXPECT_EQ(fatal.err, "prog: boom\n");
  }
  // Read as absent, par_job leaves reporting on, so one message is expected; begin_par leaves its
  // report off, so none is.
  const struct {
    const char *what;
    std::vector<std::string> args;
    int (*call)();
    size_t messages;
  } cases[] = {
      {"par_job=0,0 does not switch reporting off",
       {"rux.par_job=0,0"},
       [] { return rux_exit_prog(); },
       1},
      {"par_job=2*0 does not either", {"rux.par_job=2*0"}, [] { return rux_err_prog(); }, 1},
      {"begin_par=1,1 does not switch the begin report on",
       {"rux.begin_par=1,1"},
       [] { return rux_begin_prog(); },
       0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    controller c;
    const auto call = k.call;
    const auto r = reporter(job_args(c.port()) + k.args, [call] { print(call()); });
    EXPECT_EQ(r.status, 0) << r.err;
    // All three calls return 0 whether or not they send, so the message count below is what tells
    // the cases apart.
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(c.finish().size(), k.messages);
  }
}

TEST(JobStatus, AMissingParFileIsReportedOnceWithStatus23) {
  const std::string missing = "par=/nonexistent/job.par";
  const std::string message = "prog: file() can't open file /nonexistent/job.par\n";
  {
    // The table is being built when the file fails; the error report sees
    // the arguments stored so far and reaches the controller.
    controller c;
    // The missing file comes last, so the controller's address is already stored when opening it
    // fails.
    const auto r = reporter(job_args(c.port()) + std::vector<std::string>{missing}, [] {
      int n1 = 0;
      // The first lookup makes the library build its table, which is where the file is opened.
      print(getch("n1", "d", &n1));
    });
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.err, "file(): No such file or directory\n" + message);
    EXPECT_EQ(r.out, message);
    const auto &got = c.finish();
    ASSERT_EQ(got.size(), 1u);
    expect_message(got[0], "error:J:M:none");
  }
  {
    // Here the error report itself builds the table and meets the failure.
    controller c;
    // With the order reversed, opening the file fails before the address is stored, so the nested
    // error report has nowhere to go.
    const auto r = reporter(std::vector<std::string>{missing} + job_args(c.port()),
                            [] { ruxerr("first failure\n"); });
    EXPECT_EQ(r.status, 23);
    size_t reports = 0;
    // Moving on by one character after each hit counts every occurrence; a second one would mean
    // the nested failure was reported again.
    for (size_t at = r.err.find(message); at != std::string::npos; at = r.err.find(message, at + 1))
      ++reports;
    EXPECT_EQ(reports, 1u) << r.err;
    // The failure that started the report is not lost behind the nested one.
    EXPECT_EQ(r.err, "file(): No such file or directory\n" + message + "prog: first failure\n");
    EXPECT_EQ(r.out, message + "prog: first failure\n");
    EXPECT_TRUE(c.finish().empty());
  }
}

}  // namespace
