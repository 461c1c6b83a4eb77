// In-out, scratch and socket-output datasets: their histories read back and
// extended, created afresh, or served through a listening socket.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_child.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "stream_child.h"
#include "streams/peers.h"
#include "support/child.h"
#include "support/history_text.h"

namespace {

using rux::test::masked;
using rux::test::read_file;
using rux::test::temp_dir;
using rux::test::with_args;
using rux::test::xdr_floats;

// Title block that a run of prog writes into a history, in the form masked() leaves it. Expected
// texts below put it in front of the entries each run adds.
const std::string kTitle = rux::test::title_of("prog");

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Runs in the child process, where a gtest assertion would not reach the parent. A failed chdir
// therefore ends the child with status 120, which the parent's status check reports; std::_Exit
// skips the exit handlers, so no open dataset is touched on the way out.
void enter(const temp_dir &dir) {
  if (::chdir(dir.path().c_str()) != 0) std::_Exit(120);
}

// Looks the tag up with TAG_INQUIRE. Both a missing record and a record without a data name give
// "(none)", since building a std::string from a null pointer is undefined.
std::string dataname_of(const char *tag) {
  const streaminf *r = tag_info(tag, TAG_INQUIRE);
  return r != nullptr && r->dataname != nullptr ? r->dataname : "(none)";
}

// A name ending in six letters or digits as mkstemp picks them, with those
// six shown as {rnd}.
std::string random_part_marked(std::string name) {
  // The size test comes first because name.end() - 6 is valid only with at least six characters.
  // For example ".../s.H@a1B2c3" becomes ".../s.H@{rnd}", while a plain ".../t.H@" stays as it is
  // because the @ and the dot are not alphanumeric. The cast matters as std::isalnum is undefined
  // for negative char values.
  const bool picked = name.size() > 6 && std::all_of(name.end() - 6, name.end(), [](char c) {
                        return std::isalnum(static_cast<unsigned char>(c)) != 0;
                      });
  if (picked) name.replace(name.size() - 6, 6, "{rnd}");
  return name;
}

TEST(InoutHead, HistoriesThatAreNotRegularFilesAreRefused) {
  const struct {
    tagtype type;
    const char *header;
    const char *kind;
  } cases[] = {
      {TAG_INOUT, "stdout", "an in/out"},    {TAG_INOUT, "stdin", "an in/out"},
      {TAG_INOUT, "cat h|", "an in/out"},    {TAG_INOUT, "host:4000", "an in/out"},
      {TAG_SCR, "stdout", "a scratch"},      {TAG_SCR, "|cat", "a scratch"},
      {TAG_SCR, "localhost:1", "a scratch"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.header);
    // Asking for the record is enough to be refused: the body does no reading or writing, so the
    // name has to be judged while tag_info sets the record up. Each case needs its own child
    // because the refusal ends the process with status 23.
    const auto r = with_args({std::string("t=") + c.header}, [&] { tag_info("t", c.type); });
    EXPECT_EQ(r.status, 23);
    // The two types differ just in the words "an in/out" and "a scratch". The space before the
    // newline belongs to the message.
    EXPECT_EQ(r.err, std::string("prog: Headername \"") + c.header +
                         "\" for tag \"t\" cannot be opened as " + c.kind +
                         " dataset because it is not a regular file \n");
  }
}

TEST(InoutHead, AMissingOrEmptyHistoryStartsANewDatasetWhoseEntriesReadBack) {
  for (const bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file ? "empty file" : "missing file");
    // A new directory for each round, so that the missing-file and empty-file cases cannot see
    // each other's t.H or t.H@.
    temp_dir dir;
    if (empty_file) dir.write("t.H", "");
    // In the arguments @/ stands for the directory passed last, which is why the expectations
    // below spell out dir.path().
    const auto r = with_args(
        {"t=@/t.H", "datapath=@/"},
        [&] {
          enter(dir);
          const bool stream = auxinout("t") != nullptr;
          const int n = 7;
          auxputch("n1", "i", &n, "t");
          int back = 0;
          // The entry is looked up in the same run that wrote it, so a put value has to reach the
          // parameter lookup as well as the history file.
          const int found = auxpar("n1", "i", &back, "t");
          std::printf("stream=%d data=%s found=%d n1=%d format=%d\n", stream,
                      dataname_of("t").c_str(), found, back,
                      tag_info("t", TAG_INQUIRE)->format_num);
        },
        "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The data name is the datapath followed by the history's base name and an @: t.H gives t.H@
    // in the directory.
    EXPECT_EQ(r.out, "stream=1 data=" + dir.path() + "/t.H@ found=1 n1=7 format=0\n");
    // There is no "sets next" or data_format line yet, because the program moved no data. The data
    // file itself exists already, as the next check shows.
    EXPECT_EQ(masked(read_file(dir.path() + "/t.H")), kTitle + "\t\tn1=7\n");
    EXPECT_TRUE(exists(dir.path() + "/t.H@"));
  }
}

TEST(InoutHead, AnExistingHistoryIsExtendedAndKeepsItsData) {
  temp_dir dir;
  // Shared by both cases and checked again at the end, while t.H is rewritten for each case.
  const std::string data = dir.write("old.data", "OLDDATA");
  const struct {
    const char *in;  // the history's in= value
    std::string data;  // data name the dataset gets
    // With in=-1 the history names no data, so the dataset gets the fresh file t.H@ and there is
    // nothing to read.
    std::string read_first;  // what the first 3 data bytes are
  } cases[] = {
      {"@/old.data", data, "OLD"},
      {"-1", dir.path() + "/t.H@", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    std::string in = c.in;
    // The history text is written to disk as it stands, without the @/ replacement that the
    // arguments get, so the directory is filled in here.
    if (in[0] == '@') in = dir.path() + in.substr(1);
    const std::string old_text = "\n\nold:   u@h   then\n\t\tin=\"" + in + "\"\n\t\tn1=3\n";
    dir.write("t.H", old_text);
    const auto r = with_args(
        {"t=@/t.H", "datapath=@/"},
        [&] {
          enter(dir);
          auxinout("t");
          int n1 = 0;
          auxpar("n1", "i", &n1, "t");
          const int n2 = 4;
          auxputch("n2", "i", &n2, "t");
          int back = 0;
          auxpar("n2", "i", &back, "t");
          char first[4] = "";
          const int got = sreed_raw("t", first, 3);
          // The precision got limits the output to the bytes really read: 3 prints OLD, and 0 for
          // the new data file prints nothing.
          std::printf("data=%s n1=%d n2=%d first=%.*s\n", dataname_of("t").c_str(), n1, back, got,
                      first);
        },
        "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "data=" + c.data + " n1=3 n2=4 first=" + c.read_first + "\n");
    // The old text must survive byte for byte, with the new title and entry added after it. The
    // value n1=3 was just read, so it is not written again.
    EXPECT_EQ(masked(read_file(dir.path() + "/t.H")), old_text + kTitle + "\t\tn2=4\n");
  }
  EXPECT_EQ(read_file(data), "OLDDATA");
}

// Both runs use the same arguments and directory, and what passes between them is the pair of
// files t.H and t.H@. The second run must pick up the entry, the data name and the data format
// from there.
TEST(InoutHead, ASecondRunFindsTheFirstRunsEntriesAndDataAndAppends) {
  temp_dir dir;
  const std::vector<std::string> args = {"t=@/t.H", "datapath=@/"};
  const auto first = with_args(
      args,
      [&] {
        enter(dir);
        auxinout("t");
        const int n = 3;
        auxputch("n1", "i", &n, "t");
        const float samples[3] = {1.5f, 2.5f, 3.5f};
        // The samples are converted on the way out: the file holds them as XDR floats, 12 bytes
        // for the three values, whatever the byte order of the machine.
        srite("t", samples, sizeof samples);
        auxhclose("t");
      },
      "", dir.path());
  ASSERT_EQ(first.status, 0) << first.err;

  const auto second = with_args(
      args,
      [&] {
        enter(dir);
        auxinout("t");
        int n = 0;
        auxpar("n1", "i", &n, "t");
        float samples[3] = {};
        // Reading all 12 bytes leaves the position at the end of the old data, so the srite below
        // lands behind it and the file grows to five floats, 20 bytes.
        const int got = sreed("t", samples, sizeof samples);
        std::printf("n1=%d got=%d %g %g %g\n", n, got, samples[0], samples[1], samples[2]);
        const float more[2] = {4.5f, 5.5f};
        srite("t", more, sizeof more);
        const int total = 5;
        auxputch("n1", "i", &total, "t");
        // The history now holds n1=3 and n1=5. The lookup must give the later one.
        auxpar("n1", "i", &n, "t");
        std::printf("n1=%d\n", n);
        auxhclose("t");
      },
      "", dir.path());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "n1=3 got=12 1.5 2.5 3.5\nn1=5\n");

  const std::string data = dir.path() + "/t.H@";
  EXPECT_EQ(read_file(data), xdr_floats({1.5f, 2.5f, 3.5f, 4.5f, 5.5f}));
  const std::string entries = "\t\tsets next: in=\"" + data + "\"\n\t\tdata_format=\"xdr_float\"\n";
  // The data lines appear at the first data access. The first run put n1 before writing, so n1=3
  // precedes them; the second moved data first, so n1=5 follows them. Each auxhclose adds the
  // blank line that ends its run's part.
  EXPECT_EQ(masked(read_file(dir.path() + "/t.H")),
            kTitle + "\t\tn1=3\n" + entries + "\n" + kTitle + entries + "\t\tn1=5\n\n");
}

TEST(InoutHead, AnUnknownDataFormatStopsTheFirstDataAccess) {
  temp_dir dir;
  dir.write("d", "DATA");
  dir.write("t.H", "\t\tin=\"" + dir.path() + "/d\"\n\t\tdata_format=\"vax_float\"\n");
  // Reading and writing are tried in separate children, since the first data access ends the
  // process.
  for (const bool reading : {true, false}) {
    const auto r = with_args(
        {"t=@/t.H"},
        [&] {
          // Opening the dataset has to succeed with the unknown format; it is the sreed or srite
          // below that stops the program.
          auxinout("t");
          std::printf("format=%d\n", tag_info("t", TAG_INQUIRE)->format_num);
          std::fflush(stdout);
          float v[1] = {0};
          if (reading) sreed("t", v, 4);
          else srite("t", v, 4);
        },
        "", dir.path());
    EXPECT_EQ(r.status, 23);
    // The write is reported by ruxstr_ready_out(), which srite reaches before any data goes out,
    // so the two directions name different functions.
    EXPECT_EQ(r.err, reading ? "prog: sreed(): unknown data format for tag t\n"
                             : "prog: ruxstr_ready_out(): tag t has no known data format\n");
  }
}

TEST(ScratchHead, StartsEmptyAndReadsBackWhatItWrote) {
  temp_dir dir;
  // An old history under the scratch name. Its in= line must be gone from the final text, which
  // shows that scratch datasets start over where in/out ones extend.
  dir.write("s.H", "\t\tin=\"elsewhere\"\n");
  const auto r = with_args(
      {"s=@/s.H", "datapath=@/"},
      [&] {
        enter(dir);
        FILE *stream = auxscr("s");
        const bool same = auxscr("s") == stream && tag_info("s", TAG_INQUIRE) != nullptr;
        // No argument names a history for u, so the tag itself serves as the name and the data
        // file becomes u@ plus six random characters.
        auxscr("u");
        const int n = 9;
        auxputch("n", "i", &n, "s");
        int back = 0;
        auxpar("n", "i", &back, "s");
        const float samples[2] = {6.25f, -1.0f};
        srite("s", samples, sizeof samples);
        // Goes back to the first sample before reading; a C stream also needs a positioning call
        // between writing and reading.
        sseek("s", 0, SEEK_SET);
        float read_back[2] = {};
        sreed("s", read_back, sizeof read_back);
        // The first output line has the random parts masked, so it can be compared as a whole. The
        // second gives the real data name of s, which the history check needs.
        std::printf("stream=%d same=%d s=%s u=%s n=%d back=%g %g\n%s\n", stream != nullptr, same,
                    random_part_marked(dataname_of("s")).c_str(),
                    random_part_marked(dataname_of("u")).c_str(), back, read_back[0], read_back[1],
                    dataname_of("s").c_str());
      },
      "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string first_line = r.out.substr(0, r.out.find('\n') + 1);
  EXPECT_EQ(first_line, "stream=1 same=1 s=" + dir.path() + "/s.H@{rnd} u=" + dir.path() +
                            "/u@{rnd} n=9 back=6.25 -1\n");
  // What follows the first line, without its final newline, is the data name.
  const std::string data = r.out.substr(first_line.size(), r.out.size() - first_line.size() - 1);
  EXPECT_EQ(
      masked(read_file(dir.path() + "/s.H")),
      kTitle + "\t\tn=9\n\t\tsets next: in=\"" + data + "\"\n\t\tdata_format=\"xdr_float\"\n");
}

TEST(ScratchHead, ScratchDataOfHistoriesWithTheSameBaseNameNeverShareAFile) {
  temp_dir dir;
  ::mkdir((dir.path() + "/d1").c_str(), 0755);
  ::mkdir((dir.path() + "/d2").c_str(), 0755);
  // Two tags of one program.
  const auto one = with_args(
      {"s1=@/d1/x.H", "s2=@/d2/x.H", "datapath=@/"},
      [&] {
        // Both histories are called x.H and share one datapath, so without the random suffix both
        // would get the data file x.H@ and the second write would overwrite "first".
        auxscr("s1");
        auxscr("s2");
        srite_raw("s1", "first", 5);
        srite_raw("s2", "other", 5);
        sseek("s1", 0, SEEK_SET);
        char back[6] = "";
        sreed_raw("s1", back, 5);
        std::printf("%s %d\n", back, dataname_of("s1") != dataname_of("s2"));
      },
      "", dir.path());
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "first 1\n");

  // Two programs, each with a scratch tag of the same name in its own
  // directory: the second does not touch the first one's data.
  std::string names[2];
  // The same clash across processes: two runs, one tag name, one datapath, different working
  // directories.
  for (int run = 0; run < 2; ++run) {
    const std::string where = dir.path() + (run == 0 ? "/d1" : "/d2");
    const auto r = with_args(
        {"datapath=@/"},
        [&] {
          if (::chdir(where.c_str()) != 0) std::_Exit(120);
          auxscr("scr");
          srite_raw("scr", run == 0 ? "first" : "other", 5);
          // Printed without a newline so that r.out is exactly the file name.
          std::printf("%s", dataname_of("scr").c_str());
        },
        "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    names[run] = r.out;
  }
  EXPECT_NE(names[0], names[1]);
  // The files are read after both programs have ended, so scratch data made by auxscr outlives its
  // program, and the second run left the first one's bytes alone.
  EXPECT_EQ(read_file(names[0]), "first");
  EXPECT_EQ(read_file(names[1]), "other");
}

TEST(ScratchHead, ATemporaryDatasetLeavesNoFileWhileItServes) {
  temp_dir dir;
  const auto r = with_args(
      {"datapath=@/"},
      [&] {
        enter(dir);
        FILE *stream = auxtmp("tmp");
        const char text[] = "SCRATCH";
        // Writes straight to the returned stream, while sseek and sreed_raw below go by tag. The
        // text coming back shows that both reach the same file.
        const bool wrote =
            stream != nullptr && std::fwrite(text, 1, 7, stream) == 7 && std::fflush(stream) == 0;
        char back[8] = "";
        sseek("tmp", 0, SEEK_SET);
        const int got = sreed_raw("tmp", back, 7);
        // Looked up while the dataset is still open, so neither the tag name nor the name with @
        // may be visible in the directory during use.
        std::printf("wrote=%d got=%d %s header=%d data=%d\n", wrote, got, back,
                    exists(dir.path() + "/tmp"), exists(dir.path() + "/tmp@"));
      },
      "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote=1 got=7 SCRATCH header=0 data=0\n");
}

TEST(SocketHead, ListensOnAHostPortNameAndRefusesEntriesBeforeAConnection) {
  const auto r = with_args({}, [] {
    auxsockout("sock");
    const streaminf *s = tag_info("sock", TAG_INQUIRE);
    int listening = 0;
    socklen_t size = sizeof listening;
    ::getsockopt(s->sockfd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
    // host:port:token and a newline; the host is loopback, where it listens.
    const std::string name = s->headername;
    const std::string port = name.substr(name.find(':') + 1);
    const std::string token = port.substr(port.find(':') + 1);
    // find_first_not_of gives the index of the first character that is not a hexadecimal digit.
    // That is the newline, so 32 means a token of exactly 32 digits.
    std::printf("host=%d port=%d token=%zu newline=%d listening=%d data=%s headfile=%d\n",
                name.rfind("127.0.0.1:", 0) == 0, std::atoi(port.c_str()) > 0,
                token.find_first_not_of("0123456789abcdef"), name.back() == '\n', listening,
                s->dataname, s->headfile != nullptr);
    std::fflush(stdout);
    const int n = 1;
    // No peer has connected and headfile is still null, so this put ends the process with status
    // 23.
    auxputch("n", "i", &n, "sock");
  });
  EXPECT_EQ(r.status, 23);
  // The message is expected on standard output here, after the flushed line, and has no final
  // newline.
  EXPECT_EQ(r.out, "host=1 port=1 token=32 newline=1 listening=1 data=follow_hdr headfile=0\n"
                   "prog: ruxstrput(): Attempt to putch to invalid or closed header for tag sock");
}

// The writer serves its socket-output history to a reading process that
// connects to the record's header name, as the next program of a chain does.
TEST(SocketHead, AReaderConnectingToTheHeaderNameGetsHistoryAndData) {
  const auto r = with_args({"isoutstream=1"}, [] {
    auxsockout("sock");
    streaminf *s = tag_info("sock", TAG_INQUIRE);
    // Empties the stdio buffers before the fork; otherwise both processes could print the same
    // pending text.
    std::fflush(nullptr);
    const pid_t reader = ::fork();
    if (reader == 0) {
      // A fresh input record whose history is the writer's socket.
      ::alarm(20);
      streaminf *in = ruxstr_new("peer", TAG_IN);
      // The record's name is replaced by a strdup copy, so it remains a malloc'd string as the one
      // freed here was.
      std::free(in->headername);
      in->headername = strdup(s->headername);
      ruxstr_addend(in);
      ruxstr_in_head(in);
      int n = 0;
      auxpar("n", "i", &n, "peer");
      float v[3] = {};
      const int got = sreed("peer", v, sizeof v);
      std::printf("reader: n=%d got=%d %g %g %g more=%d\n", n, got, v[0], v[1], v[2],
                  sreed("peer", v, 4));
      std::fflush(stdout);
      // Leaves without running the exit handlers and open streams inherited from the writer, hence
      // the explicit flush just before.
      std::_Exit(0);
    }
    // Taken as the 3-D close takes it: the reader proves itself with the
    // token of the name.
    const int fd = rux::streams::accept_proven(
        s->sockfd, 10, rux::streams::address_token(s->headername) + std::string(1, '\0'));
    if (fd < 0) {
      std::printf("writer: nobody connected\n");
      return;
    }
    // From here the record has a header stream, so the put that is refused in the previous test is
    // accepted.
    s->headfile = ::fdopen(fd, "w");
    s->isapipe = 1;
    const int n = 3;
    auxputch("n", "i", &n, "sock");
    const float v[3] = {1, 2, 3};
    srite("sock", v, sizeof v);
    // Must come before the wait: the reader's last sreed returns 0 only once the connection has
    // ended, so waiting first would leave both processes stuck until the reader's alarm.
    auxclose("sock");
    int status = -1;
    ::waitpid(reader, &status, 0);
    std::printf("writer: reader status %d\n", status);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "reader: n=3 got=12 1 2 3 more=0\nwriter: reader status 0\n");
}

}  // namespace
