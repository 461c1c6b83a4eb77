// Socket primitives on loopback, the address forms of header names, and the
// end marks and receipt handshake between a writer and a reader.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruxlib.h"
#include "ruxstream.h"
#include "streams/peers.h"
#include "streams/socket_address.h"
#include "streams/stream_child.h"
#include "support/child.h"
#include "support/peer.h"

namespace {

using rux::test::blank_record;
using rux::test::closed_port;
using rux::test::expect_reports;
using rux::test::report;
using rux::test::run_in_child;
using rux::test::temp_dir;
using rux::test::visible;
using rux::test::with_args;

// Asks the kernel which port the socket holds, so it also works for a socket bound with port 0,
// where the number is chosen at bind time. The port comes in network byte order and is turned
// round by ntohs; when getsockname fails, the zeroed address gives 0.
int bound_port(int sock) {
  sockaddr_in address = {};
  socklen_t length = sizeof address;
  ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
  return ntohs(address.sin_port);
}

// A pipe end and a connected socket both count as pipes, a regular file does not.
TEST(Sockets, IsAPipe) {
  temp_dir dir;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  int s[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  const int file = ::open(dir.write("f", "x").c_str(), O_RDONLY);
  EXPECT_EQ(isapipe(p[0]), 1);
  EXPECT_EQ(isapipe(s[0]), 1);
  EXPECT_EQ(isapipe(file), 0);
  for (int fd : {p[0], p[1], s[0], s[1], file}) ::close(fd);
}

// With 0 as its second argument opensock1 treats the text as a TCP port. The text "0" asks for a
// free port, and the number chosen is written back over it, which is how the client learns where
// to connect.
TEST(Sockets, TcpPortChosenAndFixed) {
  const auto r = run_in_child([] {
    // Eight bytes leave room for the longest port number, five digits and the NUL, so the chosen
    // port can replace the "0" in place.
    char chosen[8] = "0";
    const int listener = opensock1(chosen, 0);
    std::printf("rewritten:%d ",
                std::strcmp(chosen, "0") != 0 && std::atoi(chosen) == bound_port(listener));
    // One process can play both ends because the kernel completes the connection in the listener's
    // queue; opensock2 returns before socklisten has accepted. The listener must exist first, or
    // the connection is refused.
    const int client = opensock2("127.0.0.1", chosen);
    const int server = socklisten(listener, 5);
    strput(client, "hello");
    char got[16] = "";
    strget(server, got, sizeof got, "greeting");
    std::printf("got:%s ", got);
    // A fixed port is bound as given and its text left alone.
    char fixed[8];
    std::snprintf(fixed, sizeof fixed, "%d", closed_port());
    // The copy is taken before the call, since opensock1 gets a writable buffer and the comparison
    // below has to show that it left the text alone.
    const std::string before = fixed;
    const int second = opensock1(fixed, 0);
    std::printf("fixed:%d\n", before == fixed && std::atoi(fixed) == bound_port(second));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rewritten:1 got:hello fixed:1\n");
  EXPECT_EQ(r.err, "");
}

TEST(Sockets, UnixDomainPair) {
  temp_dir dir;
  const auto r = run_in_child([&] {
    std::string path = dir.path() + "/sock";
    // The 1 selects a Unix-domain socket and makes the text a path. opensock1 takes a writable
    // char pointer, hence &path[0] rather than c_str(). On the connecting side the host name
    // "unix" makes the same choice.
    const int listener = opensock1(&path[0], 1);
    const int client = opensock2("unix", path.c_str());
    const int server = socklisten(listener, 5);
    strput(server, "");
    strput(server, "back");
    // The "?" shows that strget really stored an empty word: had it left the buffer untouched, the
    // first output would be [?]. Sending "" and then "back" also checks that an empty string
    // travels as its terminator and is not merged with the next word.
    char got[8] = "?";
    strget(client, got, sizeof got, "empty");
    std::printf("[%s]", got);
    strget(client, got, sizeof got, "word");
    std::printf("[%s]\n", got);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[][back]\n");
}

// The child sets a handler, a signal mask and a running alarm of its own, lets socklisten time out
// after one second, and then checks that the three are as the caller left them.
TEST(Sockets, SocklistenTimesOutAndRestoresSignals) {
  const auto r = run_in_child([] {
    struct sigaction mine = {};
    mine.sa_handler = [](int) {};
    ::sigaction(SIGALRM, &mine, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    // SIGUSR1 serves as a marker: it is the one signal in the caller's mask, so finding it blocked
    // afterwards shows that the old mask came back.
    sigaddset(&blocked, SIGUSR1);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    ::alarm(100);
    char port[8] = "0";
    const int listener = opensock1(port, 0);
    const auto start = std::chrono::steady_clock::now();
    const int got = socklisten(listener, 1);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // alarm(0) cancels the timer and returns the seconds that were left. From 100, a wait of about
    // one second leaves 98 or 99; 0 would mean that the caller's alarm was lost, and 100 that it
    // was started afresh without counting the wait.
    const unsigned left = ::alarm(0);
    struct sigaction now = {};
    ::sigaction(SIGALRM, nullptr, &now);
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    report("accepted", got);
    report("waited about 1 s", waited >= 0.9 && waited < 3.0);
    report("handler restored", now.sa_handler == mine.sa_handler);
    report("mask restored", sigismember(&mask, SIGUSR1));
    report("alarm kept", left >= 95 && left <= 99);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  expect_reports(r, {{"accepted", "-1"},
                     {"waited about 1 s", "1"},
                     {"handler restored", "1"},
                     {"mask restored", "1"},
                     {"alarm kept", "1"}});
  EXPECT_EQ(r.err, "");
}

TEST(Sockets, ConnectFailures) {
  // The two failures differ in kind: a refused connection returns -1 and the caller goes on to
  // status 0, while an unknown host ends the process with status 2. The name ends in .invalid, a
  // domain reserved so that it never resolves.
  const std::string port = std::to_string(closed_port());
  const auto refused =
      run_in_child([&] { std::printf("%d\n", opensock2("127.0.0.1", port.c_str())); });
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.out, "-1\n");
  EXPECT_EQ(refused.err, " server not responding on 127.0.0.1 \n");

  const auto unknown = run_in_child([] { opensock2("nosuchhost.invalid", "80"); });
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "nosuchhost.invalid: unknown host\n ");
}

// A Unix-domain path left behind by a run that ended: nobody listens, and
// the path cannot be bound again.  Both failures name the path.
TEST(Sockets, AStaleUnixSocketPathIsNamed) {
  temp_dir dir;
  const std::string path = dir.path() + "/stale";
  {
    // bind creates the file system entry and close does not remove it, which leaves the stale
    // path. The socket is closed before the children start, so a connection is refused and a
    // second bind finds the address in use.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(sock);
  }
  const auto connecting =
      run_in_child([&] { std::printf("%d\n", opensock2("unix", path.c_str())); });
  EXPECT_EQ(connecting.out, "-1\n");
  EXPECT_EQ(connecting.err, " server not responding on unix socket " + path + " \n");

  const auto binding = run_in_child([&] {
    // opensock1 wants writable text, so it gets a copy and path stays fit for the expected
    // message.
    std::string name = path;
    opensock1(&name[0], 1);
  });
  EXPECT_EQ(binding.status, 1);
  EXPECT_EQ(binding.err, "binding stream socket " + path + ": Address already in use\n");
}

TEST(Sockets, StrgetBounds) {
  struct get_case {
    std::string sent;  // written raw, then the writer closes
    // The limit passed to strget. With 5, three characters and their NUL are taken, and a word of
    // four characters is refused although the receiving buffer has 8 bytes.
    int cnt;
    int status;
    std::string out;
    std::string err;
  };
  const get_case cases[] = {
      {std::string("abc", 4), 5, 0, "[abc]", ""},
      {std::string("abcd", 5), 5, 1, "", "word too long\n"},  // the NUL would be the 5th byte
      {"ab", 5, 1, "", "word: connection closed\n"},
  };
  for (const get_case &c : cases) {
    const auto r = run_in_child([&] {
      int s[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) return;
      // A few bytes fit in the socket's buffer, so the write returns with nobody reading yet.
      // After the close the reader gets these bytes and then end of file, which is what the case
      // without a NUL runs into.
      if (::write(s[0], c.sent.data(), c.sent.size()) < 0) return;
      ::close(s[0]);
      char got[8];
      strget(s[1], got, c.cnt, "word");
      std::printf("[%s]", got);
    });
    EXPECT_EQ(r.status, c.status) << visible(c.sent);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Sockets, StrputToAPeerGoneAway) {
  const auto r = run_in_child([] {
    int s[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s) != 0) return;
    ::close(s[1]);
    strput(s[0], "x");
    std::printf("not reached\n");
  });
  // A message and status 1, not death by SIGPIPE.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(r.err.rfind("strput: ", 0), 0u) << r.err;
}

// Runs the address forms in one child: host:port and unix:path connect, :port and ::path listen.
// The two numbers after the address are the wait in seconds and the number of tries. The listeners
// are opened first, so that the connecting forms succeed at once.
TEST(SocketAddress, Forms) {
  temp_dir dir;
  const auto r = run_in_child([&] {
    using rux::streams::open_socket_address;
    char port[8] = "0";
    const int tcp = opensock1(port, 0);
    // opensock1 has already replaced the "0" with the real port here, so the address must be built
    // after it. The third field does not disturb the connection, and nothing in this test reads
    // from the accepted socket.
    const std::string host_port = std::string("127.0.0.1:") + port + ":ignored";
    std::string path = dir.path() + "/u";
    const int unix_listener = opensock1(&path[0], 1);
    const int a = open_socket_address(host_port.c_str(), 1, 1);
    const int b = open_socket_address(("unix:" + path).c_str(), 1, 1);
    report("connect host:port", a >= 0 && socklisten(tcp, 2) >= 0);
    report("connect unix:path", b >= 0 && socklisten(unix_listener, 2) >= 0);
    // Nobody connects: each listening form gives up after its wait.
    const auto start = std::chrono::steady_clock::now();
    // A free port is needed here, as the form binds it itself. With nobody connecting, the call
    // gives back -1 after its one second.
    const int c = open_socket_address((":" + std::to_string(closed_port())).c_str(), 1, 1);
    const int d = open_socket_address(("::" + dir.path() + "/listen").c_str(), 1, 1);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report("listen :port", c);
    report("listen ::path", d);
    // The two listening calls run one after the other, so their waits add up to about 2 s; 1.8
    // leaves a little slack for timers.
    report("each listen waited about 1 s", waited >= 1.8 && waited < 5.0);
    // A listening form that gives up must also remove the path it bound, or the next bind there
    // would fail as in AStaleUnixSocketPathIsNamed. The expected value is therefore 0.
    report("listen path left behind", ::access((dir.path() + "/listen").c_str(), F_OK) == 0);
    // Two refused tries, one second apart.
    const auto again = std::chrono::steady_clock::now();
    // Two tries print two "not responding" lines, which is why the expected stderr holds the same
    // message twice.
    const int e = open_socket_address(("127.0.0.1:" + std::to_string(closed_port())).c_str(), 1, 2);
    const double tried =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count();
    report("refused host:port", e);
    report("two tries 1 s apart", tried >= 0.9 && tried < 3.0);
    report("no colon", open_socket_address("no-colon", 1, 1));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  expect_reports(r, {{"connect host:port", "1"},
                     {"connect unix:path", "1"},
                     {"listen :port", "-1"},
                     {"listen ::path", "-1"},
                     {"each listen waited about 1 s", "1"},
                     {"listen path left behind", "0"},
                     {"refused host:port", "-1"},
                     {"two tries 1 s apart", "1"},
                     {"no colon", "-1"}});
  EXPECT_EQ(r.err, " server not responding on 127.0.0.1 \n server not responding on 127.0.0.1 \n");
}

// ---- End marks --------------------------------------------------------------

// syncin on a history text as readhdr leaves it: the counted text, and what
// the reader printed (a failed connection back to a writer).
std::string after_syncin(const std::string &history) {
  // The result is the counted text, a bar, and 1 or 0 for whether a NUL stands right after the
  // counted text. An exit status other than 0 and anything on stderr are appended, so a single
  // string comparison also catches an unexpected exit or message.
  std::string result;
  const auto r = run_in_child([&] {
    // This record hides the outer r, the child's result, inside the lambda.
    streaminf r = blank_record("in", STREAMIN);
    // A history from a pipe: a writer of this machine may be answered.
    int p[2];
    if (::pipe(p) != 0) return;
    r.headfile = ::fdopen(p[0], "r");
    std::vector<char> text(history.begin(), history.end());
    text.push_back('\0');
    r.headerbuf = text.data();
    // The count leaves out the NUL pushed above, so the buffer starts out terminated at hdrlen. If
    // syncin lowers the count without writing a NUL at the new end, the flag printed below turns
    // to 0.
    r.hdrlen = static_cast<int>(history.size());
    syncin(&r);
    std::printf("%s|%d", visible(std::string(r.headerbuf, r.hdrlen)).c_str(),
                r.headerbuf[r.hdrlen] == '\0');
  });
  return r.out + (r.status == 0 ? "" : " status " + std::to_string(r.status)) +
         (r.err.empty() ? "" : " err:" + r.err);
}

TEST(Sync, SyncinEndings) {
  const std::string closed = std::to_string(closed_port());
  // A mark without a token, as it looks once the byte 4 that syncout writes behind the process id
  // is gone. The process id is nine digits, padded with zeros.
  const std::string mark = "PIPE 127.0.0.1 " + closed + " 000012345";
  // Nobody of the pipeline listens at a closed port: the reader does not try.
  const std::string refused = "";
  // "PIPE" 299 and 300 positions before the blank ahead of the process id:
  // the 300th position looked at, and the first one not looked at.
  const std::string near = "PIPE 127.0.0.1 " + closed + " " + std::string(283 - closed.size(), '.');
  const std::string far = near + ".";
  ASSERT_EQ(near.size(), 299u);
  struct sync_case {
    std::string history;
    std::string result;
  };
  // Two form feeds are replaced by a NUL, so the flag stays 1; one alone is ordinary text. A
  // numeric mark merely lowers the count: "a=1\n 000012345" goes from 14 to 5, keeping the blank,
  // and the digits stay in the buffer, so the flag is 0. Where "PIPE" is found in range, the cut
  // is made there instead, and "n=1\n" with a mark keeps 4.
  const sync_case cases[] = {
      {"a=1\n\n\f\f", "a=1\\n\\n|1"},
      {"\f\f", "|1"},
      {"\f", "\\f|1"},
      {"a=1\n\f", "a=1\\n\\f|1"},
      {"a=1\n 000012345", "a=1\\n |0"},  // no "PIPE": the digits go
      {" 000012345", " |0"},
      {"a=1\n 00001234x", "a=1\\n 00001234x|1"},  // not 9 digits
      {"a=1\n_000012345", "a=1\\n_000012345|1"},  // no blank before them
      {"n=1\n" + mark, "n=1\\n|0" + refused},
      {"n=1\n" + near + " 000012345", "n=1\\n|0" + refused},
      {"n=1\n" + far + " 000012345", "n=1\\n" + visible(far) + " |0"},
      {"n=1\nPIPE 000012345", "n=1\\n|0"},  // no host and port: nobody to answer
  };
  for (const sync_case &c : cases)
    EXPECT_EQ(after_syncin(c.history), c.result) << visible(c.history);
}

// A writer process: history lines, syncout on a pipe, then "DATA".
pid_t start_writer(int write_end, const std::vector<std::string> &words) {
  // The parent gets the process id back at once. The child never returns to the test: it leaves
  // through _exit, which skips the parent's buffered output and exit handlers, with status 0 when
  // syncout left a handshake socket in the record and 10 when it did not.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  rux::test::capture_command_line(words, "writer");
  streaminf w = blank_record("out", STREAMOUT);
  w.headfile = ::fdopen(write_end, "w");
  // The record is made by hand, so the flag that tells syncout it writes to a pipe is set here
  // too.
  w.isapipe = 1;
  std::fputs("\t\tn1=5\n", w.headfile);
  // Writes the end mark and, for the handshake form, waits for a reader until the timeout. "DATA"
  // comes after it, so readers of the pipe can tell that the writer went on.
  syncout(&w);
  std::fputs("DATA", w.headfile);
  std::fclose(w.headfile);
  ::_exit(w.sockfd > 0 ? 0 : 10);
}

// What a reader made of a writer's stream: the history, whether it answered, and the bytes left
// over for it.
struct reader_view {
  std::string history;  // the counted text
  bool handshake;  // a connection back to the writer was made
  std::string data;  // what followed the mark
};

// Runs readhdr on the pipe in a child, which prints the three results separated by bars. The text
// is split at the first two bars, so the data may hold bars of its own. The caller keeps its copy
// of read_end and closes it afterwards.
reader_view read_through_syncin(int read_end) {
  reader_view v;
  const auto r = with_args({}, [&] {
    streaminf rd = blank_record("aux", STREAMIN);
    rd.headfile = ::fdopen(read_end, "r");
    readhdr(&rd);
    std::string rest;
    // Reads until end of file, which comes when the last write end is closed. Callers must
    // therefore close their own copy of it first, or this loop waits for ever.
    for (int c; (c = std::getc(rd.headfile)) != EOF;) rest += static_cast<char>(c);
    std::printf("%s|%d|%s", visible(std::string(rd.headerbuf, rd.hdrlen)).c_str(), rd.sockfd > 0,
                rest.c_str());
    std::free(rd.headerbuf);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t a = r.out.find('|');
  const size_t b = r.out.find('|', a + 1);
  if (a == std::string::npos || b == std::string::npos) return v;
  v.history = r.out.substr(0, a);
  v.handshake = r.out.substr(a + 1, b - a - 1) == "1";
  v.data = r.out.substr(b + 1);
  return v;
}

TEST(Sync, HandshakeBetweenProcesses) {
  struct pipeline_case {
    std::vector<std::string> writer_words;
    const char *history;
    bool handshake;
  };
  // The first writer offers a handshake and its mark disappears whole. With isoutstream=1 the
  // plain mark is used: a blank line stays at the end of the history and no connection is made.
  const pipeline_case cases[] = {
      {{"timeout=5"}, "\\t\\tn1=5\\n", true},
      {{"isoutstream=1"}, "\\t\\tn1=5\\n\\n", false},
  };
  for (const pipeline_case &c : cases) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t writer = start_writer(p[1], c.writer_words);
    ::close(p[1]);
    const reader_view v = read_through_syncin(p[0]);
    ::close(p[0]);
    int status = -1;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(v.history, c.history);
    EXPECT_EQ(v.handshake, c.handshake);
    EXPECT_EQ(v.data, "DATA");
    // The writer keeps the handshake socket; with the plain mark it has none.
    EXPECT_EQ(WEXITSTATUS(status), c.handshake ? 0 : 10);
  }
}

// Nobody answers the mark, so the writer must give up after its one second, still write the data
// and end without a handshake socket. The raw bytes are collected here to check the mark itself.
TEST(Sync, WriterGoesOnWithoutReader) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const auto start = std::chrono::steady_clock::now();
  const pid_t writer = start_writer(p[1], {"timeout=1"});
  ::close(p[1]);
  std::string seen;
  char buffer[256];
  for (ssize_t n; (n = ::read(p[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
  ::close(p[0]);
  int status = -1;
  ::waitpid(writer, &status, 0);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char pid[16];
  std::snprintf(pid, sizeof pid, "%09d", static_cast<int>(writer));
  // "PIPE host port token pid" and byte 4, then the data; the host is
  // loopback, where the writer listens.
  const std::string head = "\t\tn1=5\nPIPE 127.0.0.1 ";
  ASSERT_EQ(seen.compare(0, head.size(), head), 0) << visible(seen);
  const std::string tail = std::string(" ") + pid + "\x04" + "DATA";
  // Guards the subtraction for middle below: sizes are unsigned, and a short text would wrap round
  // to a huge length.
  ASSERT_GT(seen.size(), head.size() + tail.size());
  EXPECT_EQ(seen.substr(seen.size() - tail.size()), tail) << visible(seen);
  // What is left between the fixed parts is the port, a blank and the token; the blank ahead of
  // the process id belongs to tail.
  const std::string middle = seen.substr(head.size(), seen.size() - head.size() - tail.size());
  const size_t blank = middle.find(' ');
  ASSERT_NE(blank, std::string::npos) << middle;
  const std::string port = middle.substr(0, blank), token = middle.substr(blank + 1);
  EXPECT_GT(std::atoi(port.c_str()), 0) << port;
  EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << port;
  EXPECT_EQ(token.size(), 32u) << token;
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(WEXITSTATUS(status), 10);  // no handshake socket
  // At least 0.9 s shows that the writer did wait; under 4 s shows that it used timeout=1 and not
  // the default of five seconds.
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 4.0);
}

// ---- Strangers and bounded waits ---------------------------------------------

using rux::test::connect_loopback;
using rux::test::exit_within;
using rux::test::mark_words;
using rux::test::read_within;
using rux::test::receipt_for;
using rux::test::send_text;
using steady = std::chrono::steady_clock;

// A stranger connects to the port named in the mark before, or instead of, the real reader.
// Whatever it sends or withholds, the writer must deliver its data, and a reader with the right
// token must still be accepted.
TEST(Sync, StrangersOnTheHandshakePortNeverStopTheWriter) {
  struct stranger_case {
    const char *what;
    std::string sends;
    bool hangs_up;
    bool reader_follows;  // the real reader connects after the stranger
    int status;  // 0: the writer kept the reader's socket
  };
  const stranger_case cases[] = {
      {"silent", "", false, false, 10},
      {"hangs up at once", "", true, false, 10},
      {"six wrong bytes", std::string("WRONG", 6), false, false, 10},
      {"the receipt without the token", std::string("TAKEN", 6), true, false, 10},
      {"the receipt with a wrong token", receipt_for(std::string(32, 'a')), false, false, 10},
      {"silent, then the reader", "", false, true, 0},
      {"six wrong bytes, then the reader", std::string("WRONG", 6), false, true, 0},
  };
  for (const stranger_case &c : cases) {
    SCOPED_TRACE(c.what);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t writer = start_writer(p[1], {"timeout=2"});
    ::close(p[1]);
    // PIPE host port token pid (a mark without the token gives no receipt).
    const std::vector<std::string> mark = mark_words(read_within(p[0], 10, true));
    ASSERT_GE(mark.size(), 4u);
    // With five words the fourth is the token. With four there is no token and index 3 would be
    // the process id, so the token is left empty.
    const std::string token = mark.size() > 4 ? mark[3] : "";
    const int stranger = connect_loopback(mark[2]);
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(send_text(stranger, c.sends));
    if (c.hangs_up) ::close(stranger);
    if (c.reader_follows) {
      const int reader = connect_loopback(mark[2]);
      ASSERT_TRUE(send_text(reader, receipt_for(token)));
      // The writer confirms with the four bytes "YES" and NUL, although the earlier connection is
      // still open and unanswered.
      EXPECT_EQ(rux::test::read_count_within(reader, 4, 5), std::string("YES", 4));
      ::close(reader);
    }
    EXPECT_EQ(read_within(p[0], 10, false), "DATA");
    ::close(p[0]);
    EXPECT_EQ(exit_within(writer, 10), c.status);
    // A stranger that does not hang up is kept connected until the writer has ended, so its
    // silence covers the whole wait.
    if (!c.hangs_up) ::close(stranger);
  }
}

TEST(Sync, ANonPositiveTimeoutWaitsTheDefaultFiveSeconds) {
  const auto start = steady::now();
  int pipes[2][2];
  pid_t writers[2];
  const char *timeouts[] = {"timeout=0", "timeout=-1"};
  // Both writers are started before either is read, so their waits overlap: about 5 s in all
  // instead of 10, which the limit of 9 s relies on. The parent closes the first pipe's write end
  // before the second fork, so the second writer does not inherit it and hold back end of file.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::pipe(pipes[i]), 0);
    writers[i] = start_writer(pipes[i][1], {timeouts[i]});
    ::close(pipes[i][1]);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(timeouts[i]);
    const std::string seen = read_within(pipes[i][0], 12, false);
    EXPECT_EQ(seen.substr(seen.size() - 4), "DATA");
    ::close(pipes[i][0]);
    EXPECT_EQ(exit_within(writers[i], 5), 10);
  }
  const double waited = std::chrono::duration<double>(steady::now() - start).count();
  EXPECT_GE(waited, 4.5);
  EXPECT_LT(waited, 9.0);
}

// A reader answers a mark only where it comes from a writer of its own
// pipeline (a process holding the other end of its pipe, listening where the
// mark says), sends back only a token of the library's form, and waits for
// the confirmation no longer than its timeout.
TEST(Sync, AReaderAnswersOnlyAWriterOfItsOwnPipelineAndNotForEver) {
  temp_dir dir;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);  // accepts, never answers
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 5), 0);
  // The address was bound with port 0, so the number for the marks has to be asked from the
  // socket.
  const std::string port = std::to_string(bound_port(listener));
  const std::string token(32, 'f');
  // Builds a history of five counted characters, "n1=5\n", followed by a complete mark. Without a
  // second argument the mark carries the valid token of 32 hex digits.
  const auto mark = [&](const std::string &host, const std::string &with = "") {
    return "n1=5\nPIPE " + host + " " + port + " " + (with.empty() ? token : with) +
           " 000000001\x04";
  };
  struct reader_case {
    const char *what;
    std::string history;
    bool from_file;
    bool upstream_listens;  // the process at the pipe's other end holds the listener
    std::vector<std::string> words;
    bool connects;
    int status;
    std::string err;
  };
  const std::string sync_err = "prog: syncin() sync err\n";
  // A reader that stays silent goes on with status 0. One that connects to this listener gets no
  // confirmation and ends with status 23 and the sync error. The host of the third case lies in a
  // block reserved for documentation, so no real machine is meant.
  const reader_case cases[] = {
      {"a mark kept in a history file", mark("127.0.0.1"), true, false, {}, false, 0, ""},
      {"the same, histories trusted",
       mark("127.0.0.1"),
       true,
       false,
       {"trust_history=y", "timeout=1"},
       true,
       23,
       sync_err},
      {"a mark naming another machine",
       mark("192.0.2.1"),
       false,
       true,
       {"timeout=1"},
       false,
       0,
       ""},
      {"a history cat into the reader",
       mark("127.0.0.1"),
       false,
       false,
       {"timeout=1"},
       false,
       0,
       ""},
      {"a token of a form the library never writes",
       mark("127.0.0.1", std::string(64, 'A')),
       false,
       true,
       {"timeout=1"},
       false,
       0,
       ""},
      {"a writer that accepts and never answers",
       mark("127.0.0.1"),
       false,
       true,
       {"timeout=1"},
       true,
       23,
       sync_err},
  };
  for (const reader_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words = c.words;
    if (c.from_file) words.push_back("stdin=" + dir.write("h", c.history));
    const auto start = steady::now();
    // The alarm ends a child whose reader waits without limit; death by signal then shows up as a
    // wrong status instead of a hanging test.
    const auto r = with_args(words, [&] {
      ::alarm(8);
      int p[2];
      // The short history fits in the pipe, so the write finishes before anything reads. Moving
      // the read end to descriptor 0 makes it the standard input that the tag "in" opens.
      if (!c.from_file && (::pipe(p) != 0 ||
                           ::write(p[1], c.history.data(), c.history.size()) !=
                               static_cast<ssize_t>(c.history.size()) ||
                           ::dup2(p[0], STDIN_FILENO) < 0))
        return;
      // This process stands for the writer upstream: it holds the pipe's
      // write end, and the listener it inherited, or else neither.
      if (!c.from_file && !c.upstream_listens && (::close(p[1]) != 0 || ::close(listener) != 0))
        return;
      // Opening "in" reads the history and handles its mark. The count 5 is "n1=5\n" with the mark
      // cut off; after a sync error the process ends inside tag_info and this line prints nothing.
      std::printf("%d\n", tag_info("in", TAG_IN)->hdrlen);
    });
    const double waited = std::chrono::duration<double>(steady::now() - start).count();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_EQ(r.out, "5\n");
    }
    EXPECT_LT(waited, 4.0);
    pollfd p = {listener, POLLIN, 0};
    // A completed connection waits in the listener's queue although nobody accepted it, so polling
    // without a wait tells whether the child connected, even after it has ended.
    const bool connected = ::poll(&p, 1, 0) == 1;
    EXPECT_EQ(connected, c.connects);
    // Takes the connection out of the queue; otherwise the next case would find it and count it as
    // its own.
    if (connected) ::close(::accept(listener, nullptr, nullptr));
  }
  ::close(listener);
}

// A mark naming a Unix-domain path (relative, as the kernel shows it bound
// from another directory) is answered when a process upstream listens
// there, and not when a stranger does.
TEST(Sync, AUnixDomainMarkIsAnsweredOnlyForAListenerOfThePipeline) {
  for (const bool upstream_listens : {true, false}) {
    SCOPED_TRACE(upstream_listens ? "the writer listens" : "a stranger listens");
    temp_dir dir;
    const std::string path = dir.path() + "/w.sock";
    // The ready pipe carries one byte from the listener's process once it listens, so the reader
    // cannot arrive too early.
    int ready[2], p[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(p), 0);
    // The listener: the writer itself, or a process outside the pipeline.
    const pid_t listener = ::fork();
    if (listener == 0) {
      ::close(ready[0]);
      if (!upstream_listens) ::close(p[1]);  // a stranger to the pipe
      ::close(p[0]);
      const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      // The structure is zeroed and the copy stops one byte short, so the path stays terminated.
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
          ::listen(sock, 5) != 0 || ::write(ready[1], "r", 1) != 1)
        ::_exit(2);
      // Nobody connecting within 3 s gives exit status 0, the result wanted for the stranger.
      // Status 1 means that the expected receipt came, 3 that another text did, and 2 that the
      // socket could not be set up.
      pollfd w = {sock, POLLIN, 0};
      if (::poll(&w, 1, 3000) != 1) ::_exit(0);
      const int connection = ::accept(sock, nullptr, nullptr);
      const std::string receipt = rux::test::read_count_within(connection, 39, 5);
      send_text(connection, std::string("YES", 4));
      ::_exit(receipt == receipt_for(std::string(32, 'c')) ? 1 : 3);
    }
    ::close(ready[1]);
    ASSERT_EQ(rux::test::read_count_within(ready[0], 1, 5), "r");
    ::close(ready[0]);
    // The writer of the history: the listener's process, or this one.
    const std::string history = "\t\tn1=5\nPIPE unix w.sock " + std::string(32, 'c') +
                                " 000000001\x04"
                                "DATA";
    ASSERT_EQ(::write(p[1], history.data(), history.size()), static_cast<ssize_t>(history.size()));
    // This process holds the write end throughout: upstream of the reader,
    // it listens nowhere.
    const auto r = with_args({}, [&] {
      ::close(p[1]);
      // The mark gives the path as "w.sock" alone, so the reader has to stand in the directory
      // where that name leads to the socket.
      if (::chdir(dir.path().c_str()) != 0) return;
      streaminf rd = blank_record("aux", STREAMIN);
      rd.headfile = ::fdopen(p[0], "r");
      readhdr(&rd);
      // Four bytes of data and a NUL. Reading exactly four avoids waiting for an end of file.
      char data[5] = "";
      std::printf("%d|%.4s", rd.sockfd > 0,
                  std::fread(data, 1, 4, rd.headfile) == 4 ? data : "short");
      std::free(rd.headerbuf);
    });
    ::close(p[0]);
    ::close(p[1]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(upstream_listens ? "1" : "0") + "|DATA") << r.err;
    EXPECT_EQ(exit_within(listener, 10), upstream_listens ? 1 : 0);
  }
}

// A reader that starts after its writer stopped waiting reads the data in
// the pipe: a stranger who took the port since is not answered, and a proof
// cut short by a writer going on is not fatal.
TEST(Sync, ALateReaderReadsTheDataItsWriterLeftInThePipe) {
  // The real writer waited a second and went on; a stranger then bound its
  // port and answers every receipt with a refusal.
  {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t writer = start_writer(p[1], {"timeout=1"});
    ::close(p[1]);
    // The writer must be gone before the port can be taken over. What it wrote stays in the pipe,
    // because this process still holds the read end.
    ASSERT_EQ(exit_within(writer, 10), 10);
    std::string seen;
    char buffer[256];
    for (ssize_t n; (n = ::read(p[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, n);
    ::close(p[0]);
    // Cuts the text before byte 4, so that the data behind the mark does not run into the process
    // id. The words are then PIPE, host, port, token and process id, with the port at index 2.
    const std::vector<std::string> mark = mark_words(seen.substr(0, seen.find('\x04')));
    ASSERT_GE(mark.size(), 5u) << visible(seen);
    // The stranger, a process of its own: 1 when anyone connected.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
      ::close(ready[0]);
      const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
      const int on = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(std::atoi(mark[2].c_str())));
      if (::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
          ::listen(sock, 5) != 0 || ::write(ready[1], "r", 1) != 1)
        ::_exit(2);
      ::close(ready[1]);
      pollfd w = {sock, POLLIN, 0};
      // Status 0 after 3 s without a connection is what the test wants; an answered mark leads to
      // the refusal and status 1.
      if (::poll(&w, 1, 3000) != 1) ::_exit(0);
      const int connection = ::accept(sock, nullptr, nullptr);
      send_text(connection, std::string("NO!", 4));
      ::_exit(1);
    }
    ::close(ready[1]);
    ASSERT_EQ(rux::test::read_count_within(ready[0], 1, 5), "r");
    ::close(ready[0]);
    // The saved bytes are fed to a new reader on its standard input. The process at the other end
    // of that pipe is this test, which does not listen at the port; the one that does is outside
    // the pipeline, so the reader must skip the mark and go on to the data.
    const auto r = rux::test::run_fed(
        [] {
          rux::test::capture_command_line({"timeout=1"});
          streaminf rd = blank_record("in", STREAMIN);
          rd.headfile = stdin;
          readhdr(&rd);
          std::string rest;
          for (int ch; (ch = std::getc(stdin)) != EOF;) rest += static_cast<char>(ch);
          std::printf("%s|%s", visible(std::string(rd.headerbuf, rd.hdrlen)).c_str(), rest.c_str());
          std::free(rd.headerbuf);
        },
        [&](int to, pid_t) {
          // The pipe as the writer left it.
          ASSERT_EQ(::write(to, seen.data(), seen.size()), static_cast<ssize_t>(seen.size()));
        });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\\t\\tn1=5\\n|DATA");
    EXPECT_EQ(exit_within(squatter, 10), 0) << "the stranger was answered";
  }

  // A writer of the pipeline takes the connection and the receipt, then
  // stops waiting (no more listener) and hangs up without confirming.
  {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // This writer is played by hand, so that it can break off at an exact point. Its exit statuses
    // 2 to 6 name the step that failed, and 0 means that the expected receipt arrived.
    const pid_t writer = ::fork();
    if (writer == 0) {
      ::close(p[0]);
      const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
          ::listen(sock, 5) != 0)
        ::_exit(2);
      const std::string history = "\t\tn1=5\nPIPE 127.0.0.1 " + std::to_string(bound_port(sock)) +
                                  " " + std::string(32, 'e') + " 000000001\x04";
      if (::write(p[1], history.data(), history.size()) != static_cast<ssize_t>(history.size()))
        ::_exit(3);
      pollfd w = {sock, POLLIN, 0};
      if (::poll(&w, 1, 10000) != 1) ::_exit(4);
      const int connection = ::accept(sock, nullptr, nullptr);
      // After the receipt the listener is closed before the connection. By the time the reader can
      // see the hang-up, nobody listens at the port any more, which is the state of a writer that
      // has gone on.
      const std::string receipt = rux::test::read_count_within(connection, 39, 5);
      ::close(sock);
      ::close(connection);
      if (::write(p[1], "DATA", 4) != 4) ::_exit(5);
      ::close(p[1]);
      ::_exit(receipt == receipt_for(std::string(32, 'e')) ? 0 : 6);
    }
    ::close(p[1]);
    // The helper also requires status 0, so a sync error in the reader would fail there.
    const reader_view v = read_through_syncin(p[0]);
    ::close(p[0]);
    EXPECT_EQ(v.history, "\\t\\tn1=5\\n");
    EXPECT_EQ(v.data, "DATA");
    EXPECT_EQ(exit_within(writer, 10), 0);
  }
}

// Without a listen_address word the socket is bound to loopback; "any" opens it on all interfaces,
// and an address given in numbers is used as it stands. The address is read back from the kernel
// rather than from the settings.
TEST(Sockets, ListeningSocketsTakeLoopbackUnlessAsked) {
  struct address_case {
    std::vector<std::string> words;
    const char *bound;
  };
  const address_case cases[] = {
      {{}, "127.0.0.1"},
      {{"listen_address=any"}, "0.0.0.0"},
      {{"listen_address=127.0.0.2"}, "127.0.0.2"},
  };
  for (const address_case &c : cases) {
    const auto r = with_args(c.words, [] {
      char port[8] = "0";
      const int sock = opensock1(port, 0);
      sockaddr_in address = {};
      socklen_t length = sizeof address;
      ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
      char text[INET_ADDRSTRLEN] = "";
      ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
      std::printf("%s", text);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.bound);
  }
}

// A listening form with a token takes only the peer that sends it, whoever
// came first; a connecting form with a token sends it first.
TEST(SocketAddress, ATokenInTheAddressProvesThePeer) {
  const std::string port = std::to_string(closed_port());
  int back[2];
  ASSERT_EQ(::pipe(back), 0);
  const pid_t listener = ::fork();
  if (listener == 0) {
    rux::test::capture_command_line({});
    ::alarm(10);
    const int fd = rux::streams::open_socket_address((":" + port + ":secret").c_str(), 5, 1);
    // "none" marks a listener that got no peer, so that the comparison at the end shows this
    // instead of an empty text.
    std::string got = fd < 0 ? "none" : "";
    char c;
    while (fd >= 0 && ::read(fd, &c, 1) == 1) got += c;
    if (::write(back[1], got.data(), got.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(back[1]);
  int stranger = -1;
  // The child may not be listening yet, and a refused connection gives a negative result. Up to
  // 100 tries with pauses of 20 ms allow it about two seconds.
  for (int i = 0; i < 100 && stranger < 0; ++i) {
    stranger = connect_loopback(port);
    if (stranger < 0) ::usleep(20000);
  }
  ASSERT_GE(stranger, 0);
  // A wrong token of five characters and its NUL, followed by text. That text must not reach the
  // listener's output, although this connection came first and stays open.
  EXPECT_TRUE(send_text(stranger, std::string("guess", 6) + "injected"));
  const int peer = connect_loopback(port);
  // The token with its NUL goes ahead of the data. Closing the connection afterwards gives the
  // listener's read loop its end of file.
  EXPECT_TRUE(send_text(peer, std::string("secret", 7) + "history"));
  ::close(peer);
  // The token itself is missing from the result: open_socket_address has consumed it, and its
  // caller starts reading at the data.
  EXPECT_EQ(read_within(back[0], 10, false), "history");
  EXPECT_EQ(exit_within(listener, 5), 0);
  ::close(back[0]);
  ::close(stranger);

  // The connecting form, to a listener of the test's own.
  const auto r = run_in_child([] {
    char chosen[8] = "0";
    const int sock = opensock1(chosen, 0);
    // The connection is completed in the listener's queue and the token waits in the socket's
    // buffer, so the same process can accept and read it afterwards.
    const int fd = rux::streams::open_socket_address(
        (std::string("127.0.0.1:") + chosen + ":secret").c_str(), 1, 1);
    const int accepted = socklisten(sock, 2);
    // Seven bytes are the six letters of "secret" and the NUL, which visible prints as \0.
    std::printf("%d %s", fd >= 0, visible(rux::test::read_count_within(accepted, 7, 2)).c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 secret\\0");
}

TEST(Peers, TokensAreRandomAndComparedWhole) {
  const std::string a = rux::streams::new_token(), b = rux::streams::new_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(rux::streams::same_token(a, a));
  EXPECT_FALSE(rux::streams::same_token(a, b));
  // A token cut to 31 characters must not match, so a comparison over the shorter length would
  // fail here.
  EXPECT_FALSE(rux::streams::same_token(a, a.substr(0, 31)));
  struct token_case {
    const char *address;
    const char *token;
  };
  // The token is the field after the port or path, and empty when that field is missing. A newline
  // at the end is dropped, and so are further fields: "unix:/p:t:x" has the path "/p" and gives
  // "t".
  const token_case cases[] = {{"host:1:abc\n", "abc"}, {":1:abc", "abc"}, {"::/p:abc", "abc"},
                              {"host:1", ""},          {"::/p", ""},      {"unix:/p:t:x", "t"}};
  for (const token_case &c : cases)
    EXPECT_EQ(rux::streams::address_token(c.address), c.token) << c.address;
}

}  // namespace
