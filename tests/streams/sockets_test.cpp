// Socket primitives on loopback, the address forms of header names, and the
// end marks and receipt handshake between a writer and a reader.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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
#include "streams/stream_child.h"
#include "streams/socket_address.h"
#include "support/child.h"

namespace {

using rux::test::blank_record;
using rux::test::expect_reports;
using rux::test::report;
using rux::test::run_in_child;
using rux::test::temp_dir;
using rux::test::visible;
using rux::test::with_args;

// A loopback port nobody listens on: bound once, then released.
int closed_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address);
  ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
  ::close(sock);
  return ntohs(address.sin_port);
}

int bound_port(int sock) {
  sockaddr_in address = {};
  socklen_t length = sizeof address;
  ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length);
  return ntohs(address.sin_port);
}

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

TEST(Sockets, TcpPortChosenAndFixed) {
  const auto r = run_in_child([] {
    char chosen[8] = "0";
    const int listener = opensock1(chosen, 0);
    std::printf("rewritten:%d ", std::strcmp(chosen, "0") != 0 &&
                                     std::atoi(chosen) == bound_port(listener));
    const int client = opensock2("127.0.0.1", chosen);
    const int server = socklisten(listener, 5);
    strput(client, "hello");
    char got[16] = "";
    strget(server, got, sizeof got, "greeting");
    std::printf("got:%s ", got);
    // A fixed port is bound as given and its text left alone.
    char fixed[8];
    std::snprintf(fixed, sizeof fixed, "%d", closed_port());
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
    const int listener = opensock1(&path[0], 1);
    const int client = opensock2("unix", path.c_str());
    const int server = socklisten(listener, 5);
    strput(server, "");
    strput(server, "back");
    char got[8] = "?";
    strget(client, got, sizeof got, "empty");
    std::printf("[%s]", got);
    strget(client, got, sizeof got, "word");
    std::printf("[%s]\n", got);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[][back]\n");
}

TEST(Sockets, SocklistenTimesOutAndRestoresSignals) {
  const auto r = run_in_child([] {
    struct sigaction mine = {};
    mine.sa_handler = [](int) {};
    ::sigaction(SIGALRM, &mine, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    ::alarm(100);
    char port[8] = "0";
    const int listener = opensock1(port, 0);
    const auto start = std::chrono::steady_clock::now();
    const int got = socklisten(listener, 1);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  const std::string port = std::to_string(closed_port());
  const auto refused = run_in_child([&] {
    std::printf("%d\n", opensock2("127.0.0.1", port.c_str()));
  });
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
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(sock);
  }
  const auto connecting = run_in_child([&] { std::printf("%d\n", opensock2("unix", path.c_str())); });
  EXPECT_EQ(connecting.out, "-1\n");
  EXPECT_EQ(connecting.err, " server not responding on unix socket " + path + " \n");

  const auto binding = run_in_child([&] {
    std::string name = path;
    opensock1(&name[0], 1);
  });
  EXPECT_EQ(binding.status, 1);
  EXPECT_EQ(binding.err, "binding stream socket " + path + ": Address already in use\n");
}

TEST(Sockets, StrgetBounds) {
  struct get_case {
    std::string sent;  // written raw, then the writer closes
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
  EXPECT_EQ(r.err.rfind("strput: ", 0), 0u) << r.err;
}

TEST(SocketAddress, Forms) {
  temp_dir dir;
  const auto r = run_in_child([&] {
    using rux::streams::open_socket_address;
    char port[8] = "0";
    const int tcp = opensock1(port, 0);
    const std::string host_port = std::string("127.0.0.1:") + port + ":ignored";
    std::string path = dir.path() + "/u";
    const int unix_listener = opensock1(&path[0], 1);
    const int a = open_socket_address(host_port.c_str(), 1, 1);
    const int b = open_socket_address(("unix:" + path).c_str(), 1, 1);
    report("connect host:port", a >= 0 && socklisten(tcp, 2) >= 0);
    report("connect unix:path", b >= 0 && socklisten(unix_listener, 2) >= 0);
    // Nobody connects: each listening form gives up after its wait.
    const auto start = std::chrono::steady_clock::now();
    const int c = open_socket_address((":" + std::to_string(closed_port())).c_str(), 1, 1);
    const int d = open_socket_address(("::" + dir.path() + "/listen").c_str(), 1, 1);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report("listen :port", c);
    report("listen ::path", d);
    report("each listen waited about 1 s", waited >= 1.8 && waited < 5.0);
    report("listen path left behind", ::access((dir.path() + "/listen").c_str(), F_OK) == 0);
    // Two refused tries, one second apart.
    const auto again = std::chrono::steady_clock::now();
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
  std::string result;
  const auto r = run_in_child([&] {
    streaminf r = blank_record("in", STREAMIN);
    std::vector<char> text(history.begin(), history.end());
    text.push_back('\0');
    r.headerbuf = text.data();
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
  const std::string mark = "PIPE 127.0.0.1 " + closed + " 000012345";
  const std::string refused = " err: server not responding on 127.0.0.1 \n";
  // "PIPE" 299 and 300 positions before the blank ahead of the process id:
  // the 300th position looked at, and the first one not looked at.
  const std::string near = "PIPE 127.0.0.1 " + closed + " " + std::string(283 - closed.size(), '.');
  const std::string far = near + ".";
  ASSERT_EQ(near.size(), 299u);
  struct sync_case {
    std::string history;
    std::string result;
  };
  const sync_case cases[] = {
      {"a=1\n\n\f\f", "a=1\\n\\n|1"},
      {"\f\f", "|1"},
      {"\f", "\\f|1"},
      {"a=1\n\f", "a=1\\n\\f|1"},
      {"a=1\n 000012345", "a=1\\n |0"},          // no "PIPE": the digits go
      {" 000012345", " |0"},
      {"a=1\n 00001234x", "a=1\\n 00001234x|1"},  // not 9 digits
      {"a=1\n_000012345", "a=1\\n_000012345|1"},  // no blank before them
      {"n=1\n" + mark, "n=1\\n|0" + refused},
      {"n=1\n" + near + " 000012345", "n=1\\n|0" + refused},
      {"n=1\n" + far + " 000012345", "n=1\\n" + visible(far) + " |0"},
      {"n=1\nPIPE 000012345", "n=1\\n|0"},  // no host and port: nobody to answer
  };
  for (const sync_case &c : cases) EXPECT_EQ(after_syncin(c.history), c.result) << visible(c.history);
}

// A writer process: history lines, syncout on a pipe, then "DATA".
pid_t start_writer(int write_end, const std::vector<std::string> &words) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  rux::test::capture_command_line(words, "writer");
  streaminf w = blank_record("out", STREAMOUT);
  w.headfile = ::fdopen(write_end, "w");
  w.isapipe = 1;
  std::fputs("\t\tn1=5\n", w.headfile);
  syncout(&w);
  std::fputs("DATA", w.headfile);
  std::fclose(w.headfile);
  ::_exit(w.sockfd > 0 ? 0 : 10);
}

struct reader_view {
  std::string history;  // the counted text
  bool handshake;       // a connection back to the writer was made
  std::string data;     // what followed the mark
};

reader_view read_through_syncin(int read_end) {
  reader_view v;
  const auto r = with_args({}, [&] {
    streaminf rd = blank_record("aux", STREAMIN);
    rd.headfile = ::fdopen(read_end, "r");
    readhdr(&rd);
    std::string rest;
    for (int c; (c = std::getc(rd.headfile)) != EOF;) rest += static_cast<char>(c);
    std::printf("%s|%d|%s", visible(std::string(rd.headerbuf, rd.hdrlen)).c_str(),
                rd.sockfd > 0, rest.c_str());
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
  char host[256] = "";
  ::gethostname(host, sizeof host);
  char pid[16];
  std::snprintf(pid, sizeof pid, "%09d", static_cast<int>(writer));
  // "PIPE host port pid" and byte 4, then the data.
  const std::string head = std::string("\t\tn1=5\nPIPE ") + host + " ";
  ASSERT_EQ(seen.compare(0, head.size(), head), 0) << visible(seen);
  const std::string tail = std::string(" ") + pid + "\x04" + "DATA";
  ASSERT_GT(seen.size(), head.size() + tail.size());
  EXPECT_EQ(seen.substr(seen.size() - tail.size()), tail) << visible(seen);
  const std::string port = seen.substr(head.size(), seen.size() - head.size() - tail.size());
  EXPECT_GT(std::atoi(port.c_str()), 0) << port;
  EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << port;
  EXPECT_EQ(WEXITSTATUS(status), 10);  // no handshake socket
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 4.0);
}

}  // namespace
