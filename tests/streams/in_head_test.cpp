// Input histories: where they come from, what is kept of them, the data
// they name, and the parameter lookups in them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruxlib.h"
#include "ruxstream.h"
#include "streams/stream_child.h"
#include "support/child.h"

namespace {

using rux::test::blank_record;
using rux::test::child_result;
using rux::test::temp_dir;
using rux::test::text_or_null;
using rux::test::visible;
using rux::test::with_args;

// What a record holds after its opening, and what its history stream (or
// the untouched standard input) still has to give.
std::string describe(const streaminf *r) {
  // The loop reads the stream to its end, so the result depends on where tag_info left the read
  // position: too many bytes taken by the opening shorten the rest, too few put history text into
  // it. Since this uses the stream up, a record can be described only once.
  std::string rest;
  FILE *f = r->headfile != nullptr ? r->headfile : stdin;
  for (int c; (c = std::getc(f)) != EOF;) rest += static_cast<char>(c);
  return "valid=" + std::to_string(r->valid) + " hdrlen=" + std::to_string(r->hdrlen) +
         " text=" + (r->headerbuf != nullptr ? visible(r->headerbuf) : "(null)") +
         " data=" + text_or_null(r->dataname) + " format=" + std::to_string(r->format_num) +
         " rest=" + visible(rest);
}

// An hdrlen of -1 means the length of the text. The callers pass 16 for "No input header \n",
// which has 17 characters, because the record's hdrlen leaves out the newline there. The final
// newline matches the one open_and_describe prints.
std::string expected(int valid, const std::string &text, const char *data, int format,
                     const std::string &rest = "", int hdrlen = -1) {
  return "valid=" + std::to_string(valid) +
         " hdrlen=" + std::to_string(hdrlen >= 0 ? hdrlen : static_cast<int>(text.size())) +
         " text=" + visible(text) + " data=" + data + " format=" + std::to_string(format) +
         " rest=" + visible(rest) + "\n";
}

// The text here is "(null)", a null headerbuf. An empty standard input gives an empty text
// instead, so the two outcomes stay apart in the comparison although both have valid=0 and
// hdrlen=0.
const std::string no_history = "valid=0 hdrlen=0 text=(null) data=(null) format=-1 rest=\n";

// Opens the tag in a child process, so that a fatal error or a changed directory does not reach
// the test program, and returns the child's status and output. An '@' in the words stands for dir.
child_result open_and_describe(const std::vector<std::string> &words, const char *tag,
                               const std::string &stdin_text, const std::string &dir) {
  return with_args(
      words,
      [&] {
        // The directory change lets a tag without a header name on the command line be looked for
        // in dir. If it fails nothing is printed, and the comparison of the output fails.
        if (::chdir(dir.c_str()) != 0) return;
        std::printf("%s\n", describe(tag_info(tag, TAG_IN)).c_str());
      },
      stdin_text, dir);
}

// The data_format entry here is what gives format 3 in the expected records; a history with in=
// but no data_format gives 0, and one without in= leaves -1.
const std::string plain_history = "\t\tin=\"/data/x\"\n\t\tdata_format=\"native_float\"\n";

TEST(InputHeader, Sources) {
  temp_dir dir;
  dir.write("h", plain_history);
  dir.write("aux_follows", "\t\tin=\"stdin\"\n");
  // The newest in= stands in the middle of a line, behind other text, so the lookup has to find
  // entries anywhere in a line and let the last one win.
  dir.write("two_ins", "in=/first\nn=1\n\t\tsets next: in=\"/newest\"\n");
  dir.write("hist_in", "in=/hist\n");
  dir.write("bogus_format", "in=/d\ndata_format=xdr\n");
  dir.write("no_format", "in=/d\n");
  // One run of open_and_describe: the command line words, the text on standard input, the tag to
  // open and the exact line that must come out.
  struct source_case {
    const char *what;
    std::vector<std::string> words;
    std::string stdin_text;
    const char *tag;
    std::string expected;
  };
  const std::string h = plain_history;
  // The end mark rows show where the text is cut. From "in=stdin\n\n\f\f\x04DATA" the record keeps
  // the 10 characters before the form feeds, and DATA is left to read. A lone byte 4 also ends the
  // text, after the 5 characters of "in=/d". Without byte 4 the two form feeds are ordinary text
  // and count towards hdrlen. An in="stdin" stays "stdin" for the tag in, but becomes "follow_hdr"
  // for an auxiliary tag.
  const source_case cases[] = {
      {"standard input", {}, h, "in", expected(1, h, "/data/x", 3)},
      {"file", {"stdin=@/h"}, "", "in", expected(1, h, "/data/x", 3)},
      {"pipe command", {"stdin=cat @/h|"}, "", "in", expected(1, h, "/data/x", 3)},
      {"missing file", {"stdin=@/none"}, "", "in", no_history},
      {"auxiliary file", {"aux=@/h"}, "", "aux", expected(1, h, "/data/x", 3)},
      {"empty standard input", {}, "", "in", expected(0, "", "(null)", -1)},
      {"no in= entry", {}, "n1=5\n", "in", expected(0, "n1=5\n", "(null)", -1)},
      {"noheader=yes",
       {"noheader=yes"},
       h,
       "in",
       expected(0, "No input header \n", "(null)", -1, h, 16)},
      {"noheader=yes with in=",
       {"noheader=yes", "in=/d"},
       "",
       "in",
       expected(1, "No input header \n", "/d", 0, "", 16)},
      {"noheader=no", {"noheader=no"}, h, "in", expected(1, h, "/data/x", 3)},
      {"noheader only for in", {"noheader=y", "aux=@/h"}, "", "aux", expected(1, h, "/data/x", 3)},
      {"end mark, data follows",
       {},
       "in=stdin\n\n\f\f\x04"
       "DATA",
       "in",
       expected(1, "in=stdin\n\n", "stdin", 0, "DATA")},
      {"byte 4 without a sync mark",
       {},
       "in=/d\x04more",
       "in",
       expected(1, "in=/d", "/d", 0, "more")},
      {"no end mark", {}, "in=/d\n\f\f", "in", expected(1, "in=/d\n\f\f", "/d", 0)},
      {"auxiliary data following",
       {"aux=@/aux_follows"},
       "",
       "aux",
       expected(1, "\t\tin=\"stdin\"\n", "follow_hdr", 0)},
      {"newest in= wins",
       {"stdin=@/two_ins"},
       "",
       "in",
       expected(1, "in=/first\nn=1\n\t\tsets next: in=\"/newest\"\n", "/newest", 0)},
      {"in= on the command line for in",
       {"in=/cmd", "stdin=@/hist_in"},
       "",
       "in",
       expected(1, "in=/hist\n", "/cmd", 0)},
      {"in= on the command line not for others",
       {"in=/cmd", "aux=@/hist_in"},
       "",
       "aux",
       expected(1, "in=/hist\n", "/hist", 0)},
      {"data_format only from the history",
       {"data_format=native_float", "stdin=@/no_format"},
       "",
       "in",
       expected(1, "in=/d\n", "/d", 0)},
  };
  for (const source_case &c : cases) {
    // Each case gets a child of its own, so no record opened for one case is still there for the
    // next.
    const auto r = open_and_describe(c.words, c.tag, c.stdin_text, dir.path());
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.expected) << c.what;
  }
}

TEST(InputHeader, HistoryLongerThanTheFirstBuffer) {
  temp_dir dir;
  std::string history = "in=/big\n";
  while (history.size() < 5000) history += "\t\tn" + std::to_string(history.size()) + "=1\n";
  // The loop may overshoot, so the cut brings the history to exactly 5000 bytes, possibly in the
  // middle of the last entry. That does no harm, because only the length, the bytes and in= are
  // compared.
  history.resize(5000);
  const auto r = with_args(
      {},
      [&] {
        const streaminf *in = tag_info("in", TAG_IN);
        // Comparing with a std::string goes up to the terminating NUL, so this prints 1 only if
        // headerbuf holds the same bytes and ends right after the last of them.
        std::printf("%d %d %s\n", in->hdrlen, in->headerbuf == history ? 1 : 0, in->dataname);
      },
      history);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "5000 1 /big\n");
}

// A signal whose handler does not restart system calls cuts short every
// read the child is blocked in; the history and the data on the standard
// input read on as if nothing happened.
TEST(InputHeader, AHistoryAndItsDataOnAPipeReadOnThroughSignals) {
  // These values have exact binary forms, so %g prints them back as 1.5, -2 and 3.25 with no
  // rounding to allow for.
  const float samples[3] = {1.5f, -2.0f, 3.25f};
  const std::string data(reinterpret_cast<const char *>(samples), sizeof samples);
  const auto r = rux::test::run_fed(
      [] {
        // The braces zero sa_flags, which leaves SA_RESTART out, so a blocked read returns with
        // EINTR when the signal arrives.
        struct sigaction interrupting {};
        // The handler does nothing, but it has to be there: the default action of SIGUSR1 would
        // end the child.
        interrupting.sa_handler = [](int) {};
        ::sigaction(SIGUSR1, &interrupting, nullptr);
        rux::test::capture_command_line({});
        int n1 = 0;
        // This lookup opens the input and has to read the whole history first, so it blocks until
        // the end mark arrives. The first two signals fall into that wait.
        hetch_cap("n1", "d", &n1, 1);
        float v[3] = {};
        // The 12 bytes arrive as 5 and then 7, so sreed has to go on reading after the short first
        // part and after the signals in between; got=12 shows that it did.
        const int got = sreed("in", v, sizeof v);
        std::printf("n1=%d got=%d %g %g %g\n", n1, got, static_cast<double>(v[0]),
                    static_cast<double>(v[1]), static_cast<double>(v[2]));
      },
      [&](int to, pid_t child) {
        int signals = 0;
        const auto put = [&](const std::string &text) {
          // ASSERT_EQ needs a function that returns void, and it leaves only this lambda. After a
          // failed write the feeding goes on, with the failure recorded.
          ASSERT_EQ(::write(to, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        };
        // The signal is sent only once the child is seen waiting in a read; sent earlier, it could
        // arrive between system calls and test nothing. Only signals that were really sent are
        // counted, and the check for 4 below relies on that.
        const auto interrupt = [&] {
          if (rux::test::wait_until_reading(child) && ::kill(child, SIGUSR1) == 0) ++signals;
        };
        put("\t\tn1=3\n");
        interrupt();
        // A second signal in the same wait shows that the read is taken up again each time, not
        // just once.
        interrupt();
        // The end mark and the first 5 data bytes go out in one write, so the reader of the
        // history must not swallow what follows the mark. Five bytes end one byte into the second
        // float, which leaves a sample split across two writes.
        put("\t\tin=\"stdin\"\n\t\tdata_format=\"native_float\"\n\f\f\x04" + data.substr(0, 5));
        interrupt();
        interrupt();
        put(data.substr(5));
        EXPECT_EQ(signals, 4);
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "n1=3 got=12 1.5 -2 3.25\n");
  EXPECT_EQ(r.err, "");
}

// When standard input is a terminal the opening must not wait for a history: it leaves a fixed
// text with valid=0, and hdrlen=16 does not count the newline of that text.
TEST(InputHeader, Terminal) {
  const auto r = with_args({}, [] {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || ::dup2(slave, 0) < 0) {
      std::printf("no pty\n");
      return;
    }
    // Typed ahead: must still be there after the opening.
    if (::write(master, "x=1\n", 4) != 4) return;
    const streaminf *in = tag_info("in", TAG_IN);
    std::printf("valid=%d hdrlen=%d text=%s data=%s", in->valid, in->hdrlen,
                visible(in->headerbuf).c_str(), text_or_null(in->dataname).c_str());
    // Waiting is limited to 2 seconds. Had the opening consumed the typed line, a plain read would
    // block for good; this way the typed part is just missing from the output and the comparison
    // fails.
    pollfd p = {0, POLLIN, 0};
    char typed[8] = "";
    if (::poll(&p, 1, 2000) == 1 && ::read(0, typed, sizeof typed - 1) > 0)
      std::printf("|typed=%s", visible(typed).c_str());
    std::printf("\n");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "valid=0 hdrlen=16 text=Input from a tty\\n data=(null)|typed=x=1\\n\n");
}

TEST(InputHeader, Failures) {
  temp_dir dir;
  dir.write("plain", "x");
  dir.write("bogus_format", "in=/d\ndata_format=xdr\n");
  // In both the words and the message '@' stands for the temporary directory; the test fills it
  // into the message itself before comparing.
  struct failure_case {
    std::vector<std::string> words;
    const char *tag;
    std::string message;
  };
  // In the first row the '|' is not the last character, so the value is neither a proper command
  // nor tried as a file name. The bound in the /dev/zero row is 64 * 1024 * 1024 bytes; zeros
  // never hold the byte 4 that would end the text sooner.
  const failure_case cases[] = {
      {{"stdin=cat @/plain|x"},
       "in",
       "input pipe command 'cat @/plain|x' doesn't end with '|' for tag in \n"},
      {{"aux=@/plain/below"}, "aux", "Bad header name '@/plain/below' for tag aux \n"},
      // A history that cannot be read is not taken for an empty one.
      {{"aux=@"}, "aux", "error reading the input history \"@\" of tag \"aux\"\n"},
      // Endless text without an end mark stops at the bound, not at the end of memory.
      {{"stdin=/dev/zero"},
       "in",
       "input history \"/dev/zero\" of tag \"in\" is longer than 67108864 bytes\n"},
      {{"stdin=@/bogus_format"},
       "in",
       "unknown data format: xdr \n known types are xdr..., native.., cm..., and vplot \n"},
  };
  for (const failure_case &c : cases) {
    const auto r = open_and_describe(c.words, c.tag, "", dir.path());
    std::string message = "prog: " + c.message;
    // Replaces each '@' in turn, starting again from the front. It comes to an end only because
    // the directory's path holds no '@' itself.
    for (size_t at; (at = message.find('@')) != std::string::npos;)
      message.replace(at, 1, dir.path());
    EXPECT_EQ(r.status, 23) << message;
    // The message goes to standard output as well as standard error. Equality here also shows that
    // describe printed nothing, so the program stopped inside tag_info. Standard error is only
    // searched, as it may hold more.
    EXPECT_EQ(r.out, message);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

// A process that serves one history on a Unix-domain socket: it listens
// (listen_first) or keeps trying to connect to the reader's listening path.
pid_t serve_history(const std::string &path, const std::string &history, bool listen_first) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // snprintf cuts a path that is too long for sun_path and still terminates it, so the array is
  // never overrun.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Binding and listening come before the fork, so the path already accepts connections when the
  // caller starts the reader. In the child they might come too late.
  if (listen_first) {
    if (::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(sock, 1) != 0)
      return -1;
  }
  const pid_t pid = ::fork();
  // This branch also takes a failed fork, whose -1 goes to the caller. Closing the parent's copy
  // leaves the child as the only holder of the socket.
  if (pid != 0) {
    ::close(sock);
    return pid;
  }
  int peer = -1;
  if (listen_first) {
    peer = ::accept(sock, nullptr, nullptr);
  } else {
    // The reader creates its listening path at a time unknown here, so the connection is tried up
    // to 200 times, 20 ms apart, about 4 seconds in all.
    for (int tries = 0; tries < 200 && peer < 0; ++tries) {
      if (::connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) peer = sock;
      else ::usleep(20000);
    }
  }
  // The exit status tells the test whether the whole history was sent. Exiting closes the
  // connection, which gives the reader its end of file, and _exit skips the exit handlers and
  // buffered output copied from the test program.
  const bool sent = peer >= 0 && ::write(peer, history.data(), history.size()) ==
                                     static_cast<ssize_t>(history.size());
  ::_exit(sent ? 0 : 1);
}

TEST(InputHeader, Sockets) {
  temp_dir dir;
  // The literal is split because D and A are hexadecimal digits, and "\x04DATA" in one piece would
  // read them as part of the escape.
  const std::string history = "in=/data/s\n\n\f\f\x04"
                              "DATA";
  struct socket_case {
    const char *address;  // "@" stands for the directory
    bool reader_listens;
  };
  const socket_case cases[] = {{"unix:@/served", false}, {"::@/reader", true}};
  for (const socket_case &c : cases) {
    std::string address = c.address;
    address.replace(address.find('@'), 1, dir.path());
    // The path is what follows the last colon: "::/tmp/d/reader" gives "/tmp/d/reader". The server
    // then takes the role the reader does not have.
    const std::string path = address.substr(address.rfind(':') + 1);
    const pid_t server = serve_history(path, history, !c.reader_listens);
    // A -1 must not get past this point, since waitpid with -1 would wait for any child at all.
    ASSERT_GT(server, 0);
    const auto r = open_and_describe({"stdin=" + address}, "in", "", dir.path());
    int status = -1;
    ::waitpid(server, &status, 0);
    EXPECT_EQ(r.status, 0) << address << "\n" << r.err;
    EXPECT_EQ(r.out, expected(1, "in=/data/s\n\n", "/data/s", 0, "DATA")) << address;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << address;
    if (c.reader_listens) {
      // A reader that listens has to remove its socket path once it is done with it.
      EXPECT_NE(::access(path.c_str(), F_OK), 0) << "listening path left";
    }
    ::unlink(path.c_str());
  }
}

// Names that a history gives (here the header name of an auxiliary input,
// looked up in in's history) run no command and open no connection unless
// the user trusts histories; names the user gives work as always.
TEST(InputHeader, NamesFromAHistoryRunNoCommandAndOpenNoConnection) {
  temp_dir dir;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port lets the system choose a free one; getsockname then tells which, for use in
  // the header names below.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 5), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const auto refused = [](const std::string &name, const char *would) {
    return "prog: the header name \"" + name + "\" of tag \"aux\" comes from a history and would " +
           would + "; give trust_history=y on the command line to allow it\n";
  };
  // One header name for the tag aux, given either by the history or on the command line. The field
  // ran says whether the file that the command creates must exist afterwards.
  struct name_case {
    const char *what;
    std::string name;
    bool on_command_line;
    std::vector<std::string> words;
    int status;
    std::string err;
    bool ran;
  };
  const std::string command = "touch ran|";
  const std::string tokened = "127.0.0.1:" + port + ":0123456789abcdef0123456789abcdef";
  const name_case cases[] = {
      {"a command", command, false, {}, 23, refused(command, "run a command"), false},
      {"a command, histories trusted", command, false, {"trust_history=y"}, 0, "", true},
      {"a command on the command line", command, true, {}, 0, "", true},
      {"a listening form", ":0", false, {}, 23, refused(":0", "listen on a socket"), false},
      {"a connecting form",
       "127.0.0.1:" + port,
       false,
       {},
       23,
       refused("127.0.0.1:" + port, "open a connection"),
       false},
      {"a token-carrying form in a history file",
       tokened,
       false,
       {},
       23,
       refused(tokened, "open a connection"),
       false},
  };
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink((dir.path() + "/ran").c_str());
    std::vector<std::string> words = c.words;
    // The history holds aux= only when the name is to come from it. Otherwise it has just n1=1,
    // and the name goes on the command line below.
    words.push_back("stdin=" +
                    dir.write("in.H", c.on_command_line ? "n1=1\n" : "aux=\"" + c.name + "\"\n"));
    if (c.on_command_line) words.push_back("aux=" + c.name);
    const auto r = with_args(words, [&] {
      // The command creates "ran" relative to the current directory, so this puts the file where
      // the parent looks for it. The alarm that follows ends a child that would otherwise listen
      // for ever on ":0".
      if (::chdir(dir.path().c_str()) != 0) return;
      ::alarm(10);
      tag_info("aux", TAG_IN);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(::access((dir.path() + "/ran").c_str(), F_OK) == 0, c.ran);
    // A connection made by the child would still be queued on the listener after the child has
    // ended, and would make it readable, so a poll that does not wait is enough.
    pollfd p = {listener, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection was made";
  }
  ::close(listener);

  // The data name in= is a file name, whatever it holds.
  const auto r = with_args({"stdin=" + dir.write("d.H", "n1=1\nin=\"touch ran|\"\n")}, [&] {
    if (::chdir(dir.path().c_str()) != 0) return;
    char sample[4];
    sreed("in", sample, 4);
  });
  EXPECT_EQ(::access((dir.path() + "/ran").c_str(), F_OK), -1);
  EXPECT_NE(r.status, 0);
}

// ---- Lookups in histories --------------------------------------------------

TEST(StreamLookup, FetchHetchTetch) {
  // fetch prefers the command line and turns to the history next, hetch looks in the history and
  // tetch on the command line. Of the two n2 entries the later one, 8, wins.
  const std::string history = "n1=100\nn2=7\nn2=8\nname=hist\n";
  const auto r = with_args(
      {"n1=5", "only=cmd"},
      [] {
        // "n3 n2" lists alternatives: n3 is absent, so n2 supplies the value.
        const char *names[] = {"n1", "n2", "only", "none", "n3 n2"};
        for (const char *n : names) {
          // The -1 shows whether a variable was written. It stays when nothing is found, while
          // only=cmd is found but is no number and gives 1/0.
          int f = -1, h = -1, t = -1;
          const int found_f = fetch(n, "i", &f);
          const int found_h = hetch(n, "i", &h);
          const int found_t = tetch(n, "i", &t);
          std::printf("%s: fetch %d/%d hetch %d/%d tetch %d/%d\n", n, found_f, f, found_h, h,
                      found_t, t);
        }
      },
      history);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "n1: fetch 1/5 hetch 1/100 tetch 1/5\n"
                   "n2: fetch 1/8 hetch 1/8 tetch 0/-1\n"
                   "only: fetch 1/0 hetch 0/-1 tetch 1/0\n"
                   "none: fetch 0/-1 hetch 0/-1 tetch 0/-1\n"
                   "n3 n2: fetch 1/8 hetch 1/8 tetch 0/-1\n");
}

TEST(StreamLookup, SecondTableOfIn) {
  const auto r = with_args(
      {},
      [] {
        streaminf *in = tag_info("in", TAG_IN);
        static char name[] = "extra";
        static char value[] = "42";
        in->tetch_queue = new_queue(7);
        in->tqlen = 7;
        // The last two arguments are the lengths of "extra" and "42". The table length passed here
        // has to be the one the table was made with, 7, or entries would be stored and sought in
        // different places.
        getpar_hash_store(in->tetch_queue, in->tqlen, name, value, 5, 2);
        int t = -1, h = -1;
        const int found_t = tetch("extra", "i", &t);
        // hetch falls back to the second table when the history has no table.
        const int found_h = hetch("extra", "i", &h);
        std::printf("%d/%d %d/%d\n", found_t, t, found_h, h);
      },
      "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1/42 1/42\n");
}

TEST(StreamLookup, AuxparOpensTheTagAsInput) {
  temp_dir dir;
  dir.write("aux", "n3=9\nlabel=\"a b\"\n");
  const auto r = with_args({}, [&] {
    // No aux= is given, so the tag's own name serves as the header file name and is resolved in
    // this directory.
    if (::chdir(dir.path().c_str()) != 0) return;
    int n3 = -1;
    char label[8] = "";
    // TAG_INQUIRE only asks for a record and opens nothing, so it gives null here. The same
    // inquiry further down finds the record that auxpar has opened in the meantime.
    std::printf("%s|", tag_info("aux", TAG_INQUIRE) == nullptr ? "absent" : "open");
    const int found = auxpar("n3", "i", &n3, "aux");
    auxpar_cap("label", "s", label, "aux", sizeof label);
    const streaminf *aux = tag_info("aux", TAG_INQUIRE);
    std::printf("%d/%d %s|%d %s\n", found, n3, label, static_cast<int>(aux->entrytype),
                aux->headername);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "absent|1/9 a b|0 aux\n");
}

TEST(StreamLookup, Stops) {
  temp_dir dir;
  // Each body runs in a child and must end it with the given status and exactly this text on
  // standard error. A status of 128 plus a number means that the child died of that signal.
  struct stop_case {
    const char *what;
    std::function<void()> body;
    int status;
    std::string err;
  };
  const stop_case cases[] = {
      {"no history",
       [&] {
         if (::chdir(dir.path().c_str()) != 0) return;
         int v;
         auxpar("n3", "i", &v, "missing");
       },
       23,
       "prog: Attempt to get parameter n3 from tag missing which is not a valid description "
       "file \n"},
      {"output record",
       [] {
         streaminf out = blank_record("out", STREAMOUT);
         int v;
         ruxstrpar(&out, "n1", "i", &v);
       },
       128 + SIGABRT,
       "prog: ruxstrpar_cap: assertion failed: info->entrytype == STREAMIN || info->entrytype "
       "== STREAMINOUT || info->entrytype == STREAMSCR\n"},
      {"arguments never captured",
       [] {
         // Without captured arguments there is no program name either, which is why this message
         // lacks the "prog: " prefix of the others.
         ruxxargv = nullptr;
         streaminf in = blank_record("in", STREAMIN);
         in.headerbuf = const_cast<char *>("n1=1\n");
         int v;
         ruxstrpar(&in, "n1", "i", &v);
       },
       23, "Must call initpar() at the start of your program\n"},
      {"value longer than its room",
       [] {
         // "hist" has 4 characters and needs a fifth byte for the NUL, so a room of 4 is one too
         // small. The value comes from the standard input that all the cases share.
         char small[4];
         fetch_cap("name", "s", small, sizeof small);
       },
       23, "prog: parameter name: value of 4 characters does not fit in 4\n"},
  };
  for (const stop_case &c : cases) {
    const auto r = with_args({}, c.body, "name=hist\n");
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

TEST(StreamLookup, ATokenTooLargeInAHistoryNamesTheHistoryAndItsTag) {
  temp_dir dir;
  const std::string history =
      dir.write("big.H", "\t\tn1=2\n\t\ttitle=" + std::string(9000, 't') + "\n");
  // The lookup is for n1, which stands before the oversized title, yet it fails: the whole history
  // is read into the table before a single name is looked up.
  const auto r = with_args({"aux=" + history}, [] {
    int n1 = 0;
    auxpar_cap("n1", "d", &n1, "aux", 1);
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "prog: the history \"" + history +
                       "\" of tag \"aux\" holds a token of 8192 characters or more\n"
                       "token too large, exceeds YYLMAX\n");
}

TEST(StreamLookup, EmptyHistoryHasNoTable) {
  const auto r = with_args({}, [] {
    int v = -1;
    // The lookup opens the input, finds no text and leaves the value alone. The null table and
    // zero length checked next show that none is made for an empty history.
    const int found = hetch("n1", "i", &v);
    const streaminf *in = tag_info("in", TAG_IN);
    std::printf("%d %d %s %d\n", found, v, in->hetch_queue == nullptr ? "no-table" : "table",
                in->hqlen);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 -1 no-table 0\n");
}

TEST(StreamLookup, BindingEntryPoints) {
  temp_dir dir;
  dir.write("aux", "word=abc\nn=3\nlong=abcdefgh\n");
  const auto r = with_args(
      {"aux=@/aux", "cmd=xyz"},
      [] {
        char padded[8];
        // The question marks make visible which bytes a call has written and which it has left.
        std::memcpy(padded, "????????", 8);
        // The lengths come last, in the order of the character arguments: name, type, value.
        // Trailing blanks of the name are ignored, and the value is filled up with blanks to its
        // full 8 characters, without a NUL.
        const int f = fetch_("name    ", "s", padded, 8, 1, sizeof padded);
        std::printf("fetch_ %d [%.8s]\n", f, padded);
        std::memcpy(padded, "????????", 8);
        const int h = hetch_("cmd", "s ", padded, 3, 2, sizeof padded);  // not in the history
        std::printf("hetch_ %d [%.8s]\n", h, padded);
        std::memcpy(padded, "????????", 8);
        const int t = tetch_("cmd", "s", padded, 3, 1, sizeof padded);
        std::printf("tetch_ %d [%.8s]\n", t, padded);
        int n = -1;
        // A numeric value has no character length, so the tag's length 6 moves up into the third
        // place and a 0 fills the fourth. With the string value below, the third length is the
        // value's and the tag's comes last.
        const int a = auxpar_("n  ", "i", &n, "aux   ", 3, 1, 6, 0);
        std::printf("auxpar_ %d %d\n", a, n);
        std::memcpy(padded, "????????", 8);
        // Unlike the three calls above, auxpar_ ends the string with a NUL and does not pad it:
        // "abc" and the NUL take 4 bytes, and the other 4 keep their question marks.
        const int s = auxpar_("word", "s", padded, "aux ", 4, 1, sizeof padded, 4);
        std::printf("auxpar_ %d [%s|%.4s]\n", s, padded, padded + 4);
        // The next call ends the process. Flushing first keeps the lines printed so far ahead of
        // its message.
        std::fflush(stdout);
        auxpar_("long", "s", padded, "aux", 4, 1, sizeof padded, 3);  // 8 characters and a NUL
      },
      "name=hist\n", dir.path());
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.out, "fetch_ 1 [hist    ]\n"
                   "hetch_ 0 [????????]\n"
                   "tetch_ 1 [xyz     ]\n"
                   "auxpar_ 1 3\n"
                   "auxpar_ 1 [abc|????]\n"
                   "prog: parameter long: value of 8 characters does not fit in 8\n");
}

// A number passed by reference holds one value: a list in the history, the
// command line or an auxiliary history is refused before anything is
// written past the caller's variable; the _cap_ forms take the count.
TEST(StreamLookup, BindingLookupsOfNumbersKeepToTheCallersRoom) {
  temp_dir dir;
  dir.write("aux", "n=64*7\n");
  using lookup = std::function<int(int *)>;
  const int one = 1, room = 64;
  // An empty out means that the call must be refused; otherwise it is the exact line to be
  // printed.
  const struct {
    const char *name;
    lookup call;
    const char *out;
  } cases[] = {
      {"getch_", [](int *v) { return getch_("n", "d", v, 1, 1, 0); }, ""},
      {"hetch_", [](int *v) { return hetch_("n", "d", v, 1, 1, 0); }, ""},
      {"fetch_", [](int *v) { return fetch_("n", "d", v, 1, 1, 0); }, ""},
      {"tetch_", [](int *v) { return tetch_("n", "d", v, 1, 1, 0); }, ""},
      {"auxpar_", [](int *v) { return auxpar_("n", "d", v, "aux", 1, 1, 3, 0); }, ""},
      {"hetch_cap_ 1", [&](int *v) { return hetch_cap_("n", "d", v, &one, 1, 1, 0); }, ""},
      {"auxpar_cap_ 1", [&](int *v) { return auxpar_cap_("n", "d", v, "aux", &one, 1, 1, 3, 0); },
       ""},
      {"hetch_cap_ 64", [&](int *v) { return hetch_cap_("n", "d", v, &room, 1, 1, 0); },
       "64 7 7 -1\n"},
      {"getch_cap__ 64", [&](int *v) { return getch_cap__("n", "d", v, &room, 1, 1, 0); },
       "64 7 7 -1\n"},
      {"auxpar_cap_ 64", [&](int *v) { return auxpar_cap_("n", "d", v, "aux", &room, 1, 1, 3, 0); },
       "64 7 7 -1\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The same list stands on the command line, in the history and in the auxiliary history, so
    // whichever source a form searches, it meets 64 values.
    const auto r = with_args(
        {"aux=@/aux", "n=64*7"},
        [&] {
          // One element more than the list has. The last must still be -1 after a call with room
          // for 64, as the expected "64 7 7 -1" shows.
          std::vector<int> values(65, -1);
          const int found = c.call(values.data());
          std::printf("%d %d %d %d\n", found, values[0], values[63], values[64]);
        },
        "n=64*7\n", dir.path());
    if (*c.out != '\0') {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.out);
    } else {
      EXPECT_EQ(r.status, 23);
      EXPECT_EQ(r.err, "prog: parameter n has 64 values, room for 1\n");
    }
  }
}

// A history is data: the parameter files it names are read only when they
// are regular files in the history's own directory (links resolved); any
// other is passed over with a warning and blocks nothing.  The command
// line's par= is not so confined.
TEST(StreamLookup, AHistoryReadsOnlyParameterFilesBesideIt) {
  temp_dir dir;
  const std::string home = dir.path() + "/home";
  const std::string other = dir.path() + "/other";
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  dir.write("home/beside.par", "x=5\n");
  // A parameter file that may be read can itself name others, and the rule holds for those too:
  // y=1 is taken, the file in the other directory is passed over with a warning.
  dir.write("home/nested.par", "par=../other/app.env y=1\n");
  dir.write("other/app.env", "DB_PASSWORD=hunter2 x=9\n");
  // Opening a fifo that has no writer would block the reader, so it must be recognised as no
  // regular file beforehand.
  ASSERT_EQ(::mkfifo((home + "/fifo").c_str(), 0600), 0);
  // Both links lie in the history's directory; where they lead decides. This one leaves the
  // directory and is refused, the next one stays inside and is read.
  ASSERT_EQ(::symlink("../other/app.env", (home + "/out.par").c_str()), 0);
  ASSERT_EQ(::symlink("beside.par", (home + "/in.par").c_str()), 0);
  const struct {
    const char *par;
    const char *found;  // x, y and DB_PASSWORD as found
    bool warned;
  } cases[] = {
      {"beside.par", "x=5 y=- pw=-", false},
      {"in.par", "x=5 y=- pw=-", false},
      {"@/home/beside.par", "x=5 y=- pw=-", false},
      {"fifo", "x=- y=- pw=-", true},
      {"@/other/app.env", "x=- y=- pw=-", true},
      {"../other/app.env", "x=- y=- pw=-", true},
      {"out.par", "x=- y=- pw=-", true},
      {"nested.par", "x=- y=1 pw=-", true},
      {"@/home", "x=- y=- pw=-", true},
      {"/proc/self/environ", "x=- y=- pw=-", true},
  };
  const auto lookups = [] {
    ::alarm(10);  // a history must not make the reader wait for ever
    std::string shown;
    for (const char *name : {"x", "y", "DB_PASSWORD"}) {
      // The dash stays in place when the lookup finds nothing, and so stands for "absent" in the
      // expected text.
      char value[32] = "-";
      auxpar_cap(name, "s", value, "h", sizeof value);
      shown += std::string(shown.empty() ? "" : " ") +
               (std::strcmp(name, "DB_PASSWORD") == 0 ? "pw" : name) + "=" + value;
    }
    std::printf("%s\n", shown.c_str());
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.par);
    std::string par = c.par;
    // with_args fills in '@' in the command line words, not in files, so a path that goes into the
    // history has to be completed here.
    if (par[0] == '@') par = dir.path() + par.substr(1);
    // Overwrites the history of the case before; the parameter file is the only thing that differs
    // between the runs.
    dir.write("home/h.H", "\t\tn1=3\n\t\tpar=\"" + par + "\"\n");
    const auto r = with_args({"h=@/home/h.H"}, lookups, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.found) + "\n");
    EXPECT_EQ(r.err.find("not read") != std::string::npos, c.warned) << r.err;
  }

  // Through a pipe a history has no directory of its own: nothing is read.
  const auto piped = rux::test::run_fed(
      [&] {
        // run_fed passes on no command line words, so the arguments are captured here, as in the
        // signal test above, before the first lookup.
        rux::test::capture_command_line({});
        char value[32] = "-";
        hetch_cap("x", "s", value, sizeof value);
        std::printf("x=%s\n", value);
      },
      [&](int to, pid_t) {
        // Even an absolute path to a file that a history in home could read is refused here, since
        // there is no directory to compare it with.
        const std::string text = "\t\tpar=\"" + home + "/beside.par\"\n";
        ASSERT_EQ(::write(to, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      });
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "x=-\n");
  EXPECT_NE(piped.err.find("not read"), std::string::npos) << piped.err;

  // The command line names what it likes.
  const auto given = with_args(
      {"par=@/other/app.env"},
      [] {
        char value[32] = "-";
        // The same file that was refused to the histories above is read when par= stands on the
        // command line.
        getch_cap("DB_PASSWORD", "s", value, sizeof value);
        std::printf("pw=%s\n", value);
      },
      "", dir.path());
  EXPECT_EQ(given.out, "pw=hunter2\n");
}

}  // namespace
