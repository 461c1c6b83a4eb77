// Peers on TCP sockets once data flow: keep-alive probes bounded by
// peer_timeout, and a reader that is slow but alive is waited for.  (A host
// that stops answering needs a partition, which only the several-hosts test
// in tests/hosts can make.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruxlib.h"
#include "streams/peer_watch.h"
#include "streams/socket_address.h"
#include "streams/stream_child.h"
#include "support/child.h"
#include "support/peer.h"

namespace {

using rux::test::closed_port;
using rux::test::run_program;
using rux::test::temp_dir;
using rux::test::with_args;

int option(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

std::string probes_of(int fd) {
  return std::to_string(option(fd, SOL_SOCKET, SO_KEEPALIVE)) + " " +
         std::to_string(option(fd, IPPROTO_TCP, TCP_KEEPIDLE)) + " " +
         std::to_string(option(fd, IPPROTO_TCP, TCP_KEEPINTVL)) + " " +
         std::to_string(option(fd, IPPROTO_TCP, TCP_KEEPCNT));
}

// Probes after a quarter of the bound without a byte, each quarter, and as
// many as fill the bound; both ends of a header name's socket.
TEST(PeerWatch, HeaderNameSocketsProbeTheirPeerWithinTheBound) {
  struct bound_case {
    std::vector<std::string> words;
    const char *probes;  // keep-alive on, idle, interval, count
  };
  const bound_case cases[] = {
      {{}, "1 7 7 3"},  // 6 x the default timeout of 5 s
      {{"timeout=1"}, "1 1 1 5"},  // 6 s
      {{"peer_timeout=2", "timeout=9"}, "1 1 1 1"},  // its own parameter wins
      {{"peer_timeout=0"}, "1 7 7 3"},  // not positive: the default
  };
  for (const bound_case &c : cases) {
    const auto r = with_args(c.words, [] {
      char port[8] = "0";
      const int listener = opensock1(port, 0);
      const int out =
          rux::streams::open_socket_address((std::string("127.0.0.1:") + port).c_str(), 1, 1);
      const int in = socklisten(listener, 2);
      rux::streams::watch_peer(in);
      std::printf("%s|%s", probes_of(out).c_str(), probes_of(in).c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.probes) + "|" + c.probes);
  }
}

// A reader that takes its time, four times the bound, before reading a
// stream far larger than the sockets hold: its host answers the writer's
// probes, so neither side gives up and every byte arrives.
TEST(PeerWatch, ASlowReaderIsWaitedFor) {
  const temp_dir dir;
  const std::string address = std::to_string(closed_port()) + ":slowtoken";
  const std::string data = "datapath=" + dir.path() + "/";
  const pid_t reader = ::fork();
  if (reader == 0) {
    const auto r = run_program(
        {STREAM_PEER_PATH, "read", "stdin=:" + address, "pause=4", "peer_timeout=1", data});
    dir.write("reader.out", r.out + r.err);
    ::_exit(r.status);
  }
  // The writer tries again while the reader is not listening yet.
  const auto writer = run_program(
      {STREAM_PEER_PATH, "write", "mib=24", "stdout=127.0.0.1:" + address, "peer_timeout=1", data});
  EXPECT_EQ(writer.status, 0) << writer.err;
  EXPECT_EQ(rux::test::exit_within(reader, 20), 0);
  EXPECT_EQ(rux::test::read_file(dir.path() + "/reader.out"), "read 25165824 bytes ok\n");
}

// connect_timeout= bounds the whole wait of a header name's socket: the
// tries of a connecting form (one second apart; refused ones fail at once)
// and the wait of a listening one, which otherwise take about 29 and 30 s.
TEST(SocketWaits, ConnectTimeoutBoundsTheWholeWait) {
  const std::string port = std::to_string(closed_port());
  const temp_dir dir;
  struct wait_case {
    std::string address;
    std::vector<std::string> words;
    int tries;  // "server not responding" lines
  };
  const wait_case cases[] = {
      {"127.0.0.1:" + port, {"connect_timeout=3"}, 3},
      {"127.0.0.1:" + port, {"connect_timeout=1"}, 1},
      {":0:token", {"connect_timeout=1"}, 0},
      {"::" + dir.path() + "/no.sock", {"connect_timeout=1"}, 0},
  };
  for (const wait_case &c : cases) {
    const auto r = with_args(c.words, [&] {
      ::alarm(8);  // the old waits end the child here
      std::printf("%d", rux::streams::open_socket_address(c.address.c_str()));
    });
    EXPECT_EQ(r.status, 0) << c.address << ": " << r.err;
    EXPECT_EQ(r.out, "-1") << c.address;
    size_t lines = 0;
    for (size_t at = 0; (at = r.err.find("server not responding", at)) != std::string::npos; ++at)
      ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(c.tries)) << c.address << ": " << r.err;
  }
}

}  // namespace
