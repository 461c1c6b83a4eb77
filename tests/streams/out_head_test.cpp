/*
 * Runs small writer programs in child processes and checks the output history each one produces,
 * byte for byte once masked() has evened out the title. A typical child redirects its streams,
 * hands its arguments to capture_command_line, puts entries and closes; the parent then compares
 * the exit status, standard error and the text that arrived. The redirection comes before the
 * arguments are captured. For sockets a background_reader process collects the text beside the
 * writer, using the listener and connection helpers. Fatal cases expect status 23 and compare the
 * end of standard error.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruxlib.h"
#include "ruxstream.h"
#include "support/child.h"
#include "support/history_text.h"

namespace {

using rux::test::capture_command_line;
using rux::test::child_result;
using rux::test::masked;
using rux::test::read_file;
using rux::test::run_in_child;
using rux::test::temp_dir;

const std::string kTitle = rux::test::title_of("prog");

// Replaces every "@DIR@" with the temporary directory.
std::string in_dir(std::string text, const temp_dir &dir) {
  // The search starts again from the front after each replacement, so the directory path must not
  // itself contain @DIR@.
  for (size_t at; (at = text.find("@DIR@")) != std::string::npos;) text.replace(at, 5, dir.path());
  return text;
}

// Sends the stream stdout to a file by swapping descriptor 1 beneath it. The flush comes first so
// that text already buffered goes to the old destination and not into the history.
void stdout_to(const std::string &path) {
  std::fflush(stdout);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::dup2(fd, 1) < 0) std::_Exit(120);
  ::close(fd);
}

// Puts a pseudo-terminal on descriptor 0. The master stays open on purpose: closing it would hang
// up the terminal. O_NOCTTY keeps it from becoming the controlling terminal, and the exit codes
// 121 and 122 tell which half of the setup failed.
void stdin_from_terminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::_Exit(121);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0 || ::dup2(slave, 0) < 0) std::_Exit(122);
}

// The entries every layout test writes to out.
void write_out_entries() {
  const int n1 = 100;
  const float d1 = 0.004f;
  putch("n1", "i", &n1);
  putch("d1", "f", &d1);
  putlin("a free line");
}

// Entries put by putch get two tabs, a putlin line gets one.
const std::string kEntries = "\t\tn1=100\n\t\td1=0.004\n\ta free line\n";

// A history from an earlier program, fed through standard input. Its native_float differs from the
// xdr_float that appears with no input, so a test can tell whether the format was carried over.
const std::string kInherited = "\n\nearlier:   someone@elsewhere   Mon Jan  1 00:00:00 2024\n"
                               "\t\tsets next: in=\"/old/vel@\"\n"
                               "\t\tdata_format=\"native_float\"\n";

// Each case is one writer whose standard output is the file vel.H. The order checked is inherited
// text, title, data name, entries, data format, and a blank line from the close.
TEST(OutHistoryLayout, StandardOutputToAFile) {
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::string stdin_text;
    bool terminal;
    int closes;
    std::string history;  // @DIR@ is the directory, the history is @DIR@/vel.H
    std::string err;
  } cases[] = {
      {"an inherited history, its data format kept",
       {},
       kInherited,
       false,
       1,
       kInherited + kTitle + "\t\tsets next: in=\"@DIR@/data/vel.H@\"\n" + kEntries +
           "\t\tdata_format=\"native_float\"\n\n",
       ""},
      {"the command line's data format wins",
       {"data_format=xdr_int"},
       kInherited,
       false,
       1,
       kInherited + kTitle + "\t\tsets next: in=\"@DIR@/data/vel.H@\"\n" + kEntries +
           "\t\tdata_format=\"xdr_int\"\n\n",
       ""},
      {"an empty standard input",
       {},
       "",
       false,
       1,
       kTitle + "\t\tsets next: in=\"@DIR@/data/vel.H@\"\n" + kEntries +
           "\t\tdata_format=\"xdr_float\"\n\n",
       ""},
      {"a terminal on standard input",
       {},
       "",
       true,
       1,
       "Input from a tty" + kTitle + "\t\tsets next: in=\"@DIR@/data/vel.H@\"\n" + kEntries +
           "\t\tdata_format=\"xdr_float\"\n\n",
       ""},
      {"no title",
       {"out.write_title=0"},
       kInherited,
       false,
       1,
       kInherited + "\t\tsets next: in=\"@DIR@/data/vel.H@\"\n" + kEntries +
           "\t\tdata_format=\"native_float\"\n\n",
       ""},
      {"head=stdout",
       {"head=stdout"},
       "",
       false,
       1,
       kTitle + "\t\tsets next: in=\"@DIR@/data/vel.H@\"\n" + kEntries +
           "\t\tdata_format=\"xdr_float\"\n\n",
       ""},
      {"closed twice",
       {},
       "",
       false,
       2,
       kTitle + "\t\tsets next: in=\"@DIR@/data/vel.H@\"\n" + kEntries +
           "\t\tdata_format=\"xdr_float\"\n\n",
       "WARNING: Multiple closes of output header with tag \"out\"\n or close called after "
       "first write\n"},
  };
  for (const auto &c : cases) {
    temp_dir dir;
    std::vector<std::string> args = c.args;
    // The test does not create data/ and writes no data, so just the name recorded in the history
    // is at stake.
    args.push_back("datapath=" + dir.path() + "/data/");
    const child_result r = run_in_child(
        [&] {
          if (::chdir(dir.path().c_str()) != 0) std::_Exit(119);
          // No argument mentions vel.H. The data name data/vel.H@ has to be derived from the file
          // found open on standard output.
          stdout_to("vel.H");
          // Replaces the standard input that run_in_child set up, so the library sees a terminal
          // in place of an empty input.
          if (c.terminal) stdin_from_terminal();
          capture_command_line(args);
          write_out_entries();
          // The second hclose must leave the history as it is and add just the warning on standard
          // error.
          for (int i = 0; i < c.closes; ++i) hclose();
        },
        c.stdin_text);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(masked(read_file(dir.path() + "/vel.H")), in_dir(c.history, dir)) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

TEST(OutHistoryLayout, HeadParameterChoosesTheDestination) {
  temp_dir dir;
  const std::string entries_and_end = std::string(kEntries) + "\t\tdata_format=\"xdr_float\"\n\n";

  // head=stderr: the history goes to standard error under that name.
  const child_result to_stderr = run_in_child([&] {
    // out= gives the data name directly, so no datapath is needed and no @ is added.
    capture_command_line({"head=stderr", "out=" + dir.path() + "/vel.data"});
    write_out_entries();
    std::printf("%s\n", tag_info("out", TAG_OUT)->headername);
    hclose();
  });
  EXPECT_EQ(to_stderr.status, 0);
  EXPECT_EQ(to_stderr.out, "stderr\n");
  EXPECT_EQ(masked(to_stderr.err),
            kTitle + "\t\tsets next: in=\"" + dir.path() + "/vel.data\"\n" + entries_and_end);

  // head= a file: the data is named after it (a leading H dropped).
  const child_result to_file = run_in_child([&] {
    // The base name Hvel loses its H and gains an @, so the data name is vel@ in the datapath.
    capture_command_line({"head=" + dir.path() + "/Hvel", "datapath=" + dir.path() + "/"});
    write_out_entries();
    hclose();
  });
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(masked(read_file(dir.path() + "/Hvel")),
            kTitle + "\t\tsets next: in=\"" + dir.path() + "/vel@\"\n" + entries_and_end);
}

TEST(OutHistoryLayout, DataFollowingTheHeaderLeavesTheStreamOpen) {
  // Standard output is a pipe here.  With head= empty the stream does not
  // count as a pipe, so the plain end mark is written without handshake.
  const char kEnd[] = "\t\tdata_format=\"xdr_float\"\n\n\f\f\x04";
  // Both arguments must lead to the same bytes: the data lines name "stdin" because the next
  // program finds the data behind the header in the same stream.
  for (const char *arg : {"isoutstream=1", "head=\"\""}) {
    const child_result r = run_in_child([&] {
      capture_command_line({arg});
      write_out_entries();
      hclose();
      // Had hclose closed the stream, this text would be lost. It must appear directly after the
      // end mark.
      std::printf("and on");  // the stream belongs to the data now
    });
    EXPECT_EQ(r.status, 0) << arg << "\n" << r.err;
    EXPECT_EQ(masked(r.out), kTitle + "\t\truxstr_ready_out() : sets next in=\"stdin\"\n" +
                                 kEntries + kEnd + "and on")
        << arg;
  }
}

TEST(OutHistoryLayout, VariableDataPathRecordsTheVariablesValue) {
  const struct {
    const char *what;
    std::vector<std::string> env;
    std::vector<std::string> args;
    // In the first case both places set the variable and /env/dir is expected, so the environment
    // wins over the command line. With neither, the value is recorded as empty.
    const char *value;
  } cases[] = {
      {"from the environment", {"RUXDATA=/env/dir"}, {"RUXDATA=/cmd/dir"}, "/env/dir"},
      {"from the command line", {}, {"RUXDATA=/cmd/dir"}, "/cmd/dir"},
      {"nowhere", {}, {}, ""},
  };
  for (const auto &c : cases) {
    temp_dir dir;
    std::vector<std::string> args = c.args;
    args.push_back("datapath=$RUXDATA/sub/");
    const child_result r = run_in_child([&] {
      ::unsetenv("RUXDATA");
      // putenv keeps the pointer instead of copying the string; c.env outlives the child's use of
      // it. The unsetenv before it removes a value inherited from whoever runs the tests.
      for (const auto &e : c.env) ::putenv(const_cast<char *>(e.c_str()));
      if (::chdir(dir.path().c_str()) != 0) std::_Exit(119);
      stdout_to("vel.H");
      capture_command_line(args);
      // Closing without a single entry still writes the title and the data lines.
      hclose();
    });
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    // The in= line keeps $RUXDATA unexpanded, and the value goes on a line of its own, so a reader
    // can see both.
    EXPECT_EQ(masked(read_file(dir.path() + "/vel.H")),
              kTitle + "\t\tsets next: in=\"$RUXDATA/sub/vel.H@\"\n" +
                  "\t\t current environment RUXDATA=\"" + c.value + "\"\n" +
                  "\t\tdata_format=\"xdr_float\"\n\n")
        << c.what;
  }
}

TEST(AuxiliaryHistoryLayout, EntriesComeBeforeTheDataLines) {
  const struct {
    const char *what;
    std::vector<std::string> args;
    // Whether the history is closed decides just the final blank line: the open one ends right
    // after data_format.
    bool close;
    std::string history;
  } cases[] = {
      {"closed",
       {},
       true,
       kTitle + "\t\tn1=5\naxis 1=x\n\t\tsets next: in=\"@DIR@/aux.H@\"\n"
                "\t\tdata_format=\"xdr_float\"\n\n"},
      {"left open",
       {},
       false,
       kTitle + "\t\tn1=5\naxis 1=x\n\t\tsets next: in=\"@DIR@/aux.H@\"\n"
                "\t\tdata_format=\"xdr_float\"\n"},
      {"its own data name, no title",
       {"aux.write_title=0", "aux.out=name.data"},
       true,
       "\t\tn1=5\naxis 1=x\n\t\tsets next: in=\"name.data\"\n\t\tdata_format=\"xdr_float\"\n\n"},
  };
  for (const auto &c : cases) {
    temp_dir dir;
    std::vector<std::string> args = c.args;
    args.push_back("aux=" + dir.path() + "/aux.H");
    args.push_back("datapath=" + dir.path() + "/");
    const child_result r = run_in_child([&] {
      capture_command_line(args);
      const int n1 = 5;
      auxputch("n1", "i", &n1, "aux");
      // The text is formatted as by printf into "axis 1=x" and gets no tab, unlike the putch entry
      // before it.
      auxputhead("aux", "axis %d=%s", 1, "x");
      ruxstr_ready_out(tag_info("aux", TAG_OUT));  // as the first data write does
      if (c.close) auxhclose("aux");
    });
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(masked(read_file(dir.path() + "/aux.H")), in_dir(c.history, dir)) << c.what;
  }
}

// ---- Destinations -------------------------------------------------------------

struct fd_closer {
  int fd = -1;
  ~fd_closer() {
    if (fd >= 0) ::close(fd);
  }
};

// Everything the peer sends until it closes, or what came within ten seconds.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  // The ten seconds apply to each wait, so a peer that keeps sending can take longer overall. End
  // of stream, an error or a timeout ends the loop, and what came so far is returned.
  while (::poll(&p, 1, 10000) > 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Binds loopback with port 0 so that the kernel picks a free port, then reads the choice back with
// getsockname. Once it listens, a client can connect before anyone calls accept. On failure it
// returns -1 and leaves port unset.
int bound_tcp_listener(int &port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0 || ::listen(fd, 1) != 0)
    return -1;
  port = ntohs(a.sin_port);
  return fd;
}

// A port free a moment ago and outside the range the kernel hands out to
// connections and to binds of port 0, so that no other socket on the machine
// takes it before the caller listens on it (port 0 means none was found).
int port_to_listen_on() {
  // These defaults serve when the range cannot be read. A partial read resets low, which is
  // enough, because high is not used for a low of 32768.
  int low = 32768, high = 60999;
  if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(f);
  }
  // Picks up to 10000 ports beside the kernel's range: for 32768 to 60999 it starts at 22768 and
  // ends at 32767, just below. When low is 11024 or less there is no such room, so it starts above
  // high.
  const int first = low > 11024 ? low - 10000 : high + 1;
  // Starting at an offset taken from the process id lets test processes running side by side try
  // different ports first.
  for (int port = first + static_cast<int>(::getpid() % 5000); port < first + 10000 && port < 65536;
       ++port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The bind is just a probe: the socket is closed at once and the child binds the port again
    // later.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

// Like the TCP listener, but the bind creates a socket file at path, so the path must not exist
// beforehand.
int bound_unix_listener(const std::string &path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0)
    return -1;
  return fd;
}

// Accepts one connection (waiting at most ten seconds) and reads it whole.
std::string accept_and_read(int listener) {
  pollfd p{listener, POLLIN, 0};
  // This text cannot match a history, so a writer that does not connect makes the comparison fail
  // instead of hanging the test.
  if (::poll(&p, 1, 10000) <= 0) return "<no connection>";
  fd_closer c{::accept(listener, nullptr, nullptr)};
  return read_all(c.fd);
}

// Connects, retrying for up to ten seconds while the child sets up its
// listener, and reads the connection whole.
std::string connect_and_read(const sockaddr *address, socklen_t length) {
  // 200 attempts 50 ms apart make up the ten seconds. Each attempt takes a new socket, since the
  // state of a socket after a failed connect is not something to rely on.
  for (int attempt = 0; attempt < 200; ++attempt) {
    fd_closer c{::socket(address->sa_family, SOCK_STREAM, 0)};
    if (::connect(c.fd, address, length) == 0) return read_all(c.fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "<no connection>";
}

// Runs a reading function in a forked process and brings its result back
// through a pipe, waiting at most twenty seconds for it.
class background_reader {
 public:
  explicit background_reader(const std::function<std::string()> &read) {
    int p[2];
    // Without a pipe both members stay at -1, and finish() returns an empty text.
    if (::pipe(p) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(p[0]);
      const std::string text = read();
      size_t done = 0;
      // A write to a pipe may take just part of the text, so the loop goes on from the bytes
      // already done.
      while (done < text.size()) {
        const ssize_t n = ::write(p[1], text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::_exit(0);
    }
    ::close(p[1]);
    // The parent has just closed its copy of the write end; with that open, finish() would not see
    // the end of the text when the reader exits.
    fd_ = p[0];
  }
  background_reader(const background_reader &) = delete;
  background_reader &operator=(const background_reader &) = delete;
  // Ends a reader that finish() was not called for, as after an exception. After an explicit
  // finish() both members are -1 and this does nothing.
  ~background_reader() { finish(); }

  // Collects the text first and kills afterwards. A reader still stuck in accept or connect is
  // ended by SIGKILL, so the waitpid cannot block for long; for one that has already exited the
  // signal has no effect, and the wait just reaps it.
  std::string finish() {
    std::string text;
    if (fd_ >= 0) {
      char buffer[4096];
      pollfd p{fd_, POLLIN, 0};
      while (::poll(&p, 1, 20000) > 0) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
      }
      ::close(fd_);
      fd_ = -1;
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

TEST(OutHistoryDestinations, PipesAndSocketsCarryTheSameHistory) {
  temp_dir dir;
  // aux.out fixes the data name, so one expected text fits all destinations.
  const std::string expected = kTitle + "\t\tn1=7\n\t\tsets next: in=\"" + dir.path() +
                               "/aux.data\"\n\t\tdata_format=\"xdr_float\"\n\n";
  // Each destination: the header name and the reading side, run beside the child.
  struct destination {
    const char *what;
    std::string name;
    // Called in a forked process, so whatever it changes stays there and just the returned string
    // comes back.
    std::function<std::string()> reader;
  };
  std::vector<destination> destinations;

  // Nothing to read beside the child: the command leaves its input in piped.H, which the loop
  // reads after the child has ended.
  destinations.push_back(
      {"a command", "|cat > " + dir.path() + "/piped.H", [&] { return std::string(); }});

  // A port for the child to listen on.
  const int listen_port = port_to_listen_on();
  ASSERT_NE(listen_port, 0);
  destinations.push_back({"a listening TCP port", ":" + std::to_string(listen_port), [=] {
                            sockaddr_in a{};
                            a.sin_family = AF_INET;
                            a.sin_port = htons(static_cast<uint16_t>(listen_port));
                            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                            return connect_and_read(reinterpret_cast<sockaddr *>(&a), sizeof a);
                          }});

  int connect_port = 0;
  // std::function needs a copyable callable, and fd_closer must not be copied, so the lambda holds
  // a shared_ptr. The listener is opened before the fork and the reader process inherits it.
  auto tcp_listener = std::make_shared<fd_closer>();
  tcp_listener->fd = bound_tcp_listener(connect_port);
  destinations.push_back({"a TCP host and port", "127.0.0.1:" + std::to_string(connect_port),
                          [=] { return accept_and_read(tcp_listener->fd); }});

  const std::string listen_path = dir.path() + "/listen.sock";
  // A name with :: in front makes the writer listen on the path, so this reader connects; with
  // unix: below the writer connects and the reader accepts.
  destinations.push_back({"a listening Unix-domain path", "::" + listen_path, [=] {
                            sockaddr_un a{};
                            a.sun_family = AF_UNIX;
                            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", listen_path.c_str());
                            return connect_and_read(reinterpret_cast<sockaddr *>(&a), sizeof a);
                          }});

  const std::string connect_path = dir.path() + "/connect.sock";
  auto unix_listener = std::make_shared<fd_closer>();
  unix_listener->fd = bound_unix_listener(connect_path);
  destinations.push_back({"a Unix-domain path", "unix:" + connect_path,
                          [=] { return accept_and_read(unix_listener->fd); }});

  ASSERT_GE(tcp_listener->fd, 0);
  ASSERT_GE(unix_listener->fd, 0);
  for (const auto &d : destinations) {
    // The reader is a process, not a thread: forking the writer while a
    // thread runs can leave the child stuck on a lock that thread held.
    background_reader reader(d.reader);
    const child_result r = run_in_child([&] {
      capture_command_line({"aux=" + d.name, "aux.out=" + dir.path() + "/aux.data"});
      const int n1 = 7;
      auxputch("n1", "i", &n1, "aux");
      // Sockets count as pipes too, so the flag is 1 for each destination, not just for the
      // command.
      std::printf("%d\n", tag_info("aux", TAG_OUT)->isapipe);
      auxhclose("aux");
    });
    // Called after the writer has finished, so the text is complete by then or the reader's own
    // time limit applies.
    std::string received = reader.finish();
    EXPECT_EQ(r.status, 0) << d.what << "\n" << r.err;
    EXPECT_EQ(r.out, "1\n") << d.what;
    if (d.name[0] == '|') received = read_file(dir.path() + "/piped.H");
    EXPECT_EQ(masked(received), expected) << d.what;
  }
}

TEST(OutHistoryDestinations, CommandStillRunningAtExitIsWaitedFor) {
  // Not closed by the program: the end of the process closes the pipe and
  // waits, so the command's output is complete when the program is done.
  temp_dir dir;
  const child_result r = run_in_child([&] {
    // The sleep makes sure that the first command is still running when the program ends. The
    // second fails with status 4, which at this point brings a warning and leaves the exit status
    // at 0, whereas a failure seen by auxhclose is fatal.
    capture_command_line({"aux=|sleep 1; cat > " + dir.path() + "/late.H", "aux.write_title=0",
                          "aux.out=x", "bad=|cat > /dev/null; exit 4", "bad.out=x"});
    const int n1 = 1;
    auxputch("n1", "i", &n1, "aux");
    auxputch("n1", "i", &n1, "bad");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.path() + "/late.H"), "\t\tn1=1\n");
  EXPECT_EQ(r.err, "WARNING: output pipe command of a history ended with status 4\n");
}

// ---- Fatal paths ------------------------------------------------------------------

TEST(OutHistoryFailures, EndTheProcessWithTheirMessages) {
  temp_dir dir;
  // A regular file used as a directory in a header name makes the open fail with "Not a
  // directory".
  const std::string plain_file = dir.write("plain", "x");
  const int one = 1;
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::function<void()> body;
    // Compared with the tail alone, so other text may come before it on standard error.
    std::string err;  // the end of standard error
  } cases[] = {
      {"a pipe name not starting with |",
       {"aux=cat |"},
       [&] { auxputch("n1", "i", &one, "aux"); },
       "prog: output pipe command 'cat |' doesn't start with | for tag aux\n"},
      {"a header name below a plain file",
       {"aux=" + plain_file + "/aux.H"},
       [&] { auxputch("n1", "i", &one, "aux"); },
       "ruxstrhead, openfile(): Not a directory\nprog: Bad header name '" + plain_file +
           "/aux.H' for tag aux \n"},
      {"a pipe command that fails",
       {"aux=|cat > /dev/null; exit 3", "aux.out=x"},
       [&] {
         // The put succeeds because the command reads its input. The failure shows at auxhclose,
         // which waits for the command and sees its status 3.
         auxputch("n1", "i", &one, "aux");
         auxhclose("aux");
       },
       "prog: output pipe command cat > /dev/null; exit 3 for tag aux ended with status 3\n"},
      {"a copy into a used header",
       {"head=" + dir.path() + "/out.H"},
       [&] { ruxstr_copyh(tag_info("in", TAG_IN), tag_info("out", TAG_OUT)); },
       "prog: cannot copy header to output tag \"out\" after it has been used \n"},
      {"a missing standard input file",
       {"head=" + dir.path() + "/out.H", "stdin=" + dir.path() + "/missing.H"},
       [&] { putch("n1", "i", &one); },
       "prog:  error copying header to output history\n"},
      {"an unknown data format",
       {"head=" + dir.path() + "/out.H", "data_format=bogus"},
       [&] { putch("n1", "i", &one); },
       "prog: unknown data format: bogus \n known types are xdr..., native.., cm..., and vplot \n"},
      {"a stored header name longer than the caller's buffer",
       {"far=" + dir.path() + "/missing/" + std::string(RUX_HEADERNAME_SIZE, 'h')},
       [&] {
         char name[RUX_HEADERNAME_SIZE];
         // Creates the record with its overlong name. That alone must not end the process; the
         // length is checked when rux_headername has to copy the name into the buffer.
         tag_info("far", TAG_OUT);
         rux_headername("far", name);
       },
       "prog: rux_headername(): header name of tag far is longer than 255 characters\n"},
      // Opened read-write, the pipe was its own reader: the write went
      // into it unnoticed (and a full one would have waited for ever).
      {"a pipe named by path whose reader is gone",
       {"aux=/dev/fd/29"},
       [&] {
         int ends[2];
         // The number 29 is fixed because the argument /dev/fd/29 is chosen before the pipe
         // exists. Ends of 29 or above are rejected, since closing the originals would then close
         // the copy as well. An abort gives a status other than 23.
         if (::pipe(ends) != 0 || ends[1] >= 29 || ::dup2(ends[1], 29) != 29) std::abort();
         ::close(ends[0]);
         ::close(ends[1]);
         // With SIGPIPE ignored, writing to a pipe without a reader returns an error that the
         // library can report; otherwise the signal would kill the child before any message.
         std::signal(SIGPIPE, SIG_IGN);
         auxputch("n1", "i", &one, "aux");
       },
       "prog: write_title: unable to write to output header /dev/fd/29 for tag aux\n"},
      {"the name of an unknown tag",
       {},
       [&] {
         char name[RUX_HEADERNAME_SIZE];
         rux_headername("nothing", name);
       },
       "prog: requesting headername from tag(nothing) where it is undefined \n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("datapath=" + dir.path() + "/");
    const child_result r = run_in_child([&] {
      capture_command_line(args);
      c.body();
    });
    EXPECT_EQ(r.status, 23) << c.what;
    // Guards the subtraction below: the sizes are unsigned, so a shorter r.err would wrap to a
    // huge offset and make substr throw.
    ASSERT_GE(r.err.size(), c.err.size()) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << c.what;
  }
}

// ---- Queries ----------------------------------------------------------------------

TEST(OutHistoryQueries, TheHeaderNameMayHaveTheLongestLengthAFileNameCanHave) {
  temp_dir dir;
  // 255 characters is the usual limit for one file name. Together with the terminating zero it has
  // to fit into RUX_HEADERNAME_SIZE.
  const std::string longest(255, 'h');
  const child_result r = run_in_child([&] {
    if (::chdir(dir.path().c_str()) != 0) std::_Exit(119);
    capture_command_line({"aux=" + longest, "datapath=" + dir.path() + "/"});
    const int one = 1;
    auxputch("n1", "i", &one, "aux");
    char name[RUX_HEADERNAME_SIZE];
    rux_headername("aux", name);
    std::printf("%s", name);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, longest);
}

TEST(OutHistoryQueries, HeadStreamAndHeaderNames) {
  temp_dir dir;
  // Writing a file there creates the directory sub, which far.H needs to be opened.
  dir.write("sub/keep", "");
  const child_result r = run_in_child([&] {
    if (::chdir(dir.path().c_str()) != 0) std::_Exit(119);
    stdout_to("vel.H");
    capture_command_line(
        {"aux=aux.H", "far=" + dir.path() + "/sub/far.H", "datapath=" + dir.path() + "/"});
    // Standard output is the history file here, so the results go to standard error and the
    // history stays unmixed.
    std::fprintf(stderr, "%d\n", rux_head() == stdout);
    hclose();
    // After the close the header stream is gone, and rux_head() reports that with null.
    std::fprintf(stderr, "%d\n", rux_head() == nullptr);
    char name[RUX_HEADERNAME_SIZE];
    const int one = 1;
    auxputch("n1", "i", &one, "aux");
    auxputch("n1", "i", &one, "far");
    // A name in the working directory comes back as the bare aux.H, without a directory in front.
    rux_headername("aux", name);
    std::fprintf(stderr, "%s\n", name);
    rux_headername("far", name);  // not listed here: the stored name
    std::fprintf(stderr, "%s\n", name);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "1\n1\naux.H\n" + dir.path() + "/sub/far.H\n");
}

}  // namespace
