// The data back ends: the descriptor back end observed through the system
// call table, the stdio back end on files, pipes and the history stream,
// the back-end choice, and the data streams of in and out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/data_access.h"
#include "io/io_child.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/syscalls.h"
#include "streams/stream_child.h"
#include "support/child.h"

namespace {

using rux::test::blank_record;
using rux::test::bytes_pattern;
using rux::test::child_result;
using rux::test::expect_reports;
using rux::test::read_file;
using rux::test::report;
using rux::test::temp_dir;
using rux::test::visible;
using rux::test::with_args;

// ---- A system-call table that logs and misbehaves on request -------------------
// Lives in the child that installs it.

struct seam_plan {
  int interrupted_reads = 0;  // this many reads fail with EINTR first
  int interrupted_writes = 0;  // likewise for writes
  int read_errno = 0;  // then every read fails with this, when set
  int write_errno = 0;
  size_t most_per_write = SIZE_MAX;  // a write moves at most this much
  std::string calls;  // "w4096 r1024 ..." in order
  std::vector<std::string> opens;  // path and flags of each open
};

// The one plan of the process, shared by the logging calls below and by the test body. A body run
// by with_args changes the child's copy, so each case starts from the defaults, and the log has to
// be printed by the child for the parent to see it.
seam_plan &plan() {
  static seam_plan p;
  return p;
}

// Logs the size asked for before anything can fail, so refused attempts show too: two
// interruptions ahead of a good 5000-byte read give "r5000 r5000 r5000 ". Interruptions are used
// up first, then read_errno applies to every later call.
ssize_t logged_read(int fd, void *buffer, size_t count) {
  plan().calls += "r" + std::to_string(count) + " ";
  if (plan().interrupted_reads > 0) {
    --plan().interrupted_reads;
    errno = EINTR;
    return -1;
  }
  if (plan().read_errno != 0) {
    errno = plan().read_errno;
    return -1;
  }
  return ::read(fd, buffer, count);
}

// The log holds the size asked for, not the size moved. With most_per_write at 1500 a 5000-byte
// write is logged as w5000 and returns 1500, and the caller has to come back with w3500.
ssize_t logged_write(int fd, const void *buffer, size_t count) {
  plan().calls += "w" + std::to_string(count) + " ";
  if (plan().interrupted_writes > 0) {
    --plan().interrupted_writes;
    errno = EINTR;
    return -1;
  }
  if (plan().write_errno != 0) {
    errno = plan().write_errno;
    return -1;
  }
  return ::write(fd, buffer, std::min(count, plan().most_per_write));
}

// The access mode is a small number under O_ACCMODE and not a set of separate bits, so it is
// masked and compared, while the other flags are tested one by one. The mode means something only
// with O_CREAT and is shown only then, as in "WRONLY|CREAT|TRUNC 0666".
std::string flags_text(int flags, mode_t mode) {
  const int access = flags & O_ACCMODE;
  std::string text = access == O_RDONLY ? "RDONLY" : access == O_WRONLY ? "WRONLY" : "RDWR";
  if (flags & O_CREAT) text += "|CREAT";
  if (flags & O_TRUNC) text += "|TRUNC";
  if (flags & O_CREAT) {
    // Room for the blank, four octal digits and the terminator, with two bytes to spare.
    char octal[8];
    std::snprintf(octal, sizeof octal, " %04o", static_cast<unsigned>(mode));
    text += octal;
  }
  return text;
}

// Recorded before the attempt, so an open that fails is listed as well; the in-out case that first
// finds no file relies on this. Opens have a list of their own, which keeps the strings in calls
// to transfers and reservations.
int logged_open(const char *path, int flags, mode_t mode) {
  plan().opens.push_back(std::string(path) + " " + flags_text(flags, mode));
  return rux::services::real_syscalls().open(path, flags, mode);
}

// Logged as offset+length: "f0+2097152 " is a reservation of 2 MiB from the start of a file. It
// shares the string with reads and writes so that a test can see it come before them.
int logged_reserve(int fd, off_t offset, off_t length) {
  plan().calls += "f" + std::to_string(offset) + "+" + std::to_string(length) + " ";
  return rux::services::real_syscalls().reserve(fd, offset, length);
}

// Starts from a copy of the real table, so calls not replaced here behave as usual.
rux::services::syscall_table logged_table() {
  rux::services::syscall_table t = rux::services::real_syscalls();
  t.read = logged_read;
  t.write = logged_write;
  t.open = logged_open;
  t.reserve = logged_reserve;
  return t;
}

// An empty list gives an empty string, which is what the case that opens nothing expects before
// its " | ".
std::string joined(const std::vector<std::string> &parts) {
  std::string text;
  for (const std::string &p : parts) text += (text.empty() ? "" : ", ") + p;
  return text;
}

// A record built by hand for one back end, with named data and an optional
// history; whatever it opened is closed with it.
struct hand_record {
  // The record keeps bare pointers into these two strings. They are declared ahead of r so that
  // they exist when the constructor points it at them, and they must not be resized afterwards.
  std::string data;
  std::string history;
  streaminf r;
  // Selects a back end but opens nothing; the test calls the open itself. Without a history text,
  // headerbuf and hdrlen stay as blank_record left them, which is how a case asks for "no
  // history".
  hand_record(strtype type, std::string dataname, std::string history_text = "", bool stdio = false)
      : data(std::move(dataname)), history(std::move(history_text)), r(blank_record("t", type)) {
    r.dataname = &data[0];
    if (!history.empty()) {
      r.headerbuf = &history[0];
      r.hdrlen = static_cast<int>(history.size());
    }
    if (stdio) init_file_io(&r);
    else init_fd_io(&r);
  }
  ~hand_record() { close(); }
  // A copy would share the open state and point into the other object's strings, and both would
  // close it.
  hand_record(const hand_record &) = delete;
  hand_record &operator=(const hand_record &) = delete;
  // May be called early by a test and again by the destructor: clearing ioinf turns the second
  // call into nothing. A record that was never opened has a null ioinf and is skipped too.
  void close() {
    if (r.ioinf != nullptr) r.close_func(&r, r.ioinf);
    r.ioinf = nullptr;
  }
};

// The history with the title's user, host and time replaced by <title>.
std::string masked(std::string history) {
  // Only the first title is looked for, and a history without one comes back unchanged.
  const std::string start = "\n\nprog:   ";
  const size_t at = history.find(start);
  if (at == std::string::npos) return history;
  const size_t end = history.find('\n', at + start.size());
  // The two newlines before the title stay, hence at + 2, and so does the newline that ends it.
  // Everything between them becomes the fixed text.
  history.replace(at + 2, end - at - 2, "prog: <title>");
  return history;
}

// ---- Descriptor back end -----------------------------------------------------

TEST(FdBackend, OpensEachEntryTypeItsOwnWay) {
  // Checks three things for each type: the exact open calls, what the record was given, and what
  // became of a file that held "old". The last tells types that keep the data from those that
  // empty them.
  temp_dir dir;
  const std::string file = dir.path() + "/f";
  struct open_case {
    const char *what;
    strtype type;
    const char *history;  // empty: none
    bool exists;  // the data file holds "old" beforehand
    std::string opens;  // the open calls, "@" for the file
    const char *record;  // what the record got
    const char *content;  // the data file afterwards
  };
  const open_case cases[] = {
      {"input", STREAMIN, "", true, "@ RDONLY", "fd stdio seekable", "old"},
      {"output", STREAMOUT, "", true, "@ WRONLY|CREAT|TRUNC 0666", "fd stdio seekable", ""},
      {"in-out with a history keeps the data", STREAMINOUT, "in=x\n", true, "@ RDWR",
       "fd stdio seekable", "old"},
      {"in-out with a history, data missing", STREAMINOUT, "in=x\n", false,
       "@ RDWR, @ RDWR|CREAT|TRUNC 0666", "fd stdio seekable", ""},
      {"in-out without a history starts empty", STREAMINOUT, "", true, "@ RDWR|CREAT|TRUNC 0666",
       "fd stdio seekable", ""},
      // Scratch data are read back: a stream as for in-out data.
      {"scratch", STREAMSCR, "", true, "@ RDWR|CREAT|TRUNC 0666", "fd stdio seekable", ""},
      {"socket output opens nothing", STREAMSOCKOUT, "", true, "", "nofd nostdio -", "old"},
  };
  // An earlier case may have emptied the file, so each one deletes it and writes it again only if
  // it is meant to exist.
  for (const open_case &c : cases) {
    ::unlink(file.c_str());
    if (c.exists) dir.write("f", "old");
    const child_result r = with_args({}, [&] {
      hand_record h(c.type, file, c.history);
      h.r.streamfd = 77;  // must be replaced
      // Declared after h and therefore destroyed before it, so h is closed when the logging
      // table's scope has ended.
      rux::services::scoped_syscalls seam(logged_table());
      fd_open(&h.r, &h.r.ioinf);
      const bool fd_ok = h.r.streamfd >= 0 && h.r.streamfd != 77;
      // The stream must sit on the very descriptor the record reports, so that both ways of access
      // reach the same open file.
      const bool stdio_ok = h.r.streamfile != nullptr && ::fileno(h.r.streamfile) == h.r.streamfd;
      std::printf("%s | %s %s %s\n", joined(plan().opens).c_str(), fd_ok ? "fd" : "nofd",
                  stdio_ok ? "stdio" : "nostdio", h.r.backseekable ? "seekable" : "-");
    });
    std::string opens = c.opens;
    // Each round replaces one mark and searches again from the start. The directory's path must
    // therefore hold no "@" itself, or the loop would keep finding it.
    for (size_t at; (at = opens.find('@')) != std::string::npos;) opens.replace(at, 1, file);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, opens + " | " + c.record + "\n") << c.what;
    EXPECT_EQ(read_file(file), c.content) << c.what;
  }
}

// The stdio back end serves these names in the tests further down. Here the open must end the
// program with status 23, so the body has nothing to print after it.
TEST(FdBackend, RefusesStandardStreamNames) {
  const struct {
    strtype type;
    const char *name;
  } cases[] = {
      {STREAMIN, "follow_hdr"}, {STREAMIN, "stdin"},           {STREAMOUT, "follow_hdr"},
      {STREAMOUT, "stdout"},    {STREAMSOCKOUT, "follow_hdr"}, {STREAMSOCKOUT, "stdin"},
  };
  for (const auto &c : cases) {
    const child_result r = with_args({}, [&] {
      hand_record h(c.type, c.name);
      fd_open(&h.r, &h.r.ioinf);
    });
    const std::string message =
        std::string("prog: ") + c.name + " is invalid for file descriptor I/O for tag \"t\"\n";
    EXPECT_EQ(r.status, 23) << c.name;
    EXPECT_EQ(r.err, message) << c.name;
  }
}

// A data file that cannot be opened does not end the program here: the child exits with 0 and the
// record is marked invalid, leaving the caller to decide. Two fields are preset to recognisable
// values to show that a failed open leaves them alone.
TEST(FdBackend, UnopenableDataLeavesTheRecordInvalid) {
  temp_dir dir;
  // The parent directory is missing as well, so creating the file fails just like opening it, and
  // the writing types reach their error messages too.
  const std::string missing = dir.path() + "/no/such/dir";
  const struct {
    strtype type;
    std::string message;
  } cases[] = {
      {STREAMIN, "unable to obtain input file \"" + missing + "\" for tag \"t\"\n"},
      {STREAMOUT, " unable to open output datafile " + missing + " for tag t \n"},
      {STREAMINOUT, "unable to open input/output datafile " + missing + " for tag t \n"},
      {STREAMSCR, "unable to open input/output datafile " + missing + " for tag t \n"},
  };
  for (const auto &c : cases) {
    const child_result r = with_args({}, [&] {
      hand_record h(c.type, missing, "in=x\n");
      // Any stream that is not null would do, since only the pointer is compared.
      FILE *const marker = stderr;
      h.r.streamfd = 77;
      h.r.streamfile = marker;
      fd_open(&h.r, &h.r.ioinf);
      std::printf("valid=%d streamfd=%d streamfile kept=%d state=%d\n", h.r.valid, h.r.streamfd,
                  h.r.streamfile == marker, h.r.ioinf != nullptr);
      // The failed open still leaves a state in ioinf, as state=1 shows, and closing it has to
      // work.
      h.close();
    });
    EXPECT_EQ(r.status, 0) << c.message;
    EXPECT_EQ(r.out, "valid=0 streamfd=77 streamfile kept=1 state=1\n");
    EXPECT_EQ(r.err, "fd_open: No such file or directory\n" + c.message);
  }
}

// Input data named by a FIFO would hold the reader until someone writes
// (for ever, when nobody does), a terminal likewise; a directory holds no
// data.  They are refused at the opening as any unopenable data are;
// devices serve.
TEST(FdBackend, InputDataThatWouldBlockOrHoldNothingAreRefused) {
  temp_dir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // This master side stays open until the loop is over, because the name from ptsname refers to
  // its other side, which can be opened only after grantpt and unlockpt.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const struct {
    std::string name;
    const char *kind;  // null: accepted
  } cases[] = {
      {fifo, "a FIFO"},
      {dir.path(), "a directory"},
      {::ptsname(terminal), "a terminal"},
      {"/dev/null", nullptr},
  };
  for (const auto &c : cases) {
    const child_result r = with_args({}, [&] {
      ::alarm(10);  // a wait for a writer ends here instead of never
      hand_record h(STREAMIN, c.name);
      fd_open(&h.r, &h.r.ioinf);
      std::printf("valid=%d\n", h.r.valid);
    });
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.kind != nullptr ? "valid=0\n" : "valid=1\n") << c.name;
    // A refusal gives two messages, the reason and then the usual text for an input that cannot be
    // opened. The device must give none at all.
    EXPECT_EQ(r.err, c.kind == nullptr
                         ? ""
                         : "fd_open: " + c.name + " is " + c.kind +
                               ", not a file of data\nunable to obtain input file \"" + c.name +
                               "\" for tag \"t\"\n");
  }
  ::close(terminal);
}

// In-out data are read as well as written: a FIFO there is refused as an
// input's is, instead of holding the first read for ever; a file serves.
TEST(FdBackend, InOutDataThatWouldBlockAreRefusedAsInputsAre) {
  temp_dir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = dir.write("data", "abc");
  // The two names differ only in the kind of file, so the plain file shows that the refusal is not
  // simply the fate of in-out data.
  for (const std::string &name : {fifo, file}) {
    SCOPED_TRACE(name);
    const child_result r = with_args({}, [&] {
      ::alarm(10);  // a wait for a writer ends here instead of never
      hand_record h(STREAMINOUT, name, "n1=1\n");
      fd_open(&h.r, &h.r.ioinf);
      char buffer[4] = {};
      // Read only when the record is valid. The -1 expected for the FIFO comes from this
      // expression and not from a read.
      const ssize_t n = h.r.valid != 0 ? fd_read(&h.r, h.r.ioinf, buffer, 3) : -1;
      std::printf("valid=%d %zd\n", h.r.valid, n);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (name == fifo) {
      EXPECT_EQ(r.out, "valid=0 -1\n");
      EXPECT_EQ(r.err, "fd_open: " + fifo + " is a FIFO, not a file of data\n" +
                           "unable to open input/output datafile " + fifo + " for tag t \n");
    } else {
      EXPECT_EQ(r.out, "valid=1 3\n");
    }
  }
}

// The variable is defined nowhere but in the history text handed to the record. The input finds it
// there; the output, given the same text, must fail on the name and end with status 23.
TEST(FdBackend, DollarNamesExpandWithTheInputHistoryOnly) {
  temp_dir dir;
  dir.write("in.dat", "abc");
  const std::string history = "RUXT_DATA_DIR=" + dir.path() + "\n";
  const child_result in = with_args({}, [&] {
    hand_record h(STREAMIN, "$RUXT_DATA_DIR/in.dat", history);
    fd_open(&h.r, &h.r.ioinf);
    char buffer[8] = {};
    // Asks for 8 bytes of a 3-byte file, so the result is a short count and not an error. The
    // zeroed rest of the buffer ends the string for printf.
    const ssize_t n = fd_read(&h.r, h.r.ioinf, buffer, sizeof buffer);
    std::printf("%zd %s\n", n, buffer);
  });
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, "3 abc\n");

  // An output's name is expanded without its history.
  const child_result out = with_args({}, [&] {
    hand_record h(STREAMOUT, "$RUXT_DATA_DIR/out.dat", history);
    fd_open(&h.r, &h.r.ioinf);
  });
  EXPECT_EQ(out.status, 23);
  EXPECT_EQ(out.err, "prog: Unable to obtain pathname variable RUXT_DATA_DIR\n");
}

// The data name -1 opens without complaint, with valid=1 and no descriptor, so a program that
// never touches the data can run. Reading, writing and asking for the size must each end it with
// the same message.
TEST(FdBackend, AnInputWithoutDataFailsAtFirstUse) {
  const struct {
    const char *what;
    void (*use)(streaminf *);
  } uses[] = {
      {"read",
       [](streaminf *r) {
         char b[4];
         fd_read(r, r->ioinf, b, sizeof b);
       }},
      {"write",
       [](streaminf *r) {
         char b[4] = {};
         fd_write(r, r->ioinf, b, sizeof b);
       }},
      {"size", [](streaminf *r) { fd_size(r, r->ioinf); }},
  };
  for (const auto &u : uses) {
    const child_result r = with_args({}, [&] {
      hand_record h(STREAMIN, "-1");
      fd_open(&h.r, &h.r.ioinf);
      std::printf("opened valid=%d fd=%d\n", h.r.valid, h.r.streamfd);
      // Sent out before the call that ends the program, so this line stands ahead of the error
      // message, which is expected on standard output as well as on standard error.
      std::fflush(stdout);
      u.use(&h.r);
    });
    EXPECT_EQ(r.status, 23) << u.what;
    EXPECT_EQ(r.out, "opened valid=1 fd=-1\nprog: Invalid dataset \"-1\" for tag \"t\"\n")
        << u.what;
    EXPECT_EQ(r.err, "prog: Invalid dataset \"-1\" for tag \"t\"\n") << u.what;
  }
}

// "w4096 " times count, then the rest.
std::string calls_of(char kind, size_t size, size_t total) {
  std::string calls;
  // For 70000 bytes in pieces of 4096 this gives 17 full calls, 69632 bytes, and the remainder
  // adds "w368 ". A total that divides evenly gets no last short call.
  for (size_t k = 0; k < total / size; ++k) calls += kind + std::to_string(size) + " ";
  if (total % size != 0) calls += kind + std::to_string(total % size) + " ";
  return calls;
}

TEST(FdBackend, MovesBytesInPiecesOfTheCallSize) {
  temp_dir dir;
  const std::string payload = bytes_pattern(70000);
  // A regular file moves up to 1 MiB a call; pipes move 1024 bytes a call,
  // other files 4096.
  const struct {
    const char *what;
    int pipe_flag;
    // Flagged as a pipe, the 72000-byte read takes 70 calls that each ask for 1024: 68 come back
    // full, one brings the last 368 bytes and one finds the end. That is why its list is built
    // from 70 * 1024 and not from 70000.
    std::string file, writes, reads;
  } cases[] = {
      // The reads ask for 72000 bytes: one call brings all 70000, the next
      // finds the end.
      {"regular file", 0, dir.path() + "/d", "w70000 ", "r72000 r2000 "},
      {"flagged as a pipe", 1, dir.path() + "/p", calls_of('w', 1024, 70000),
       calls_of('r', 1024, 70 * 1024)},
      {"device", 0, "/dev/null", calls_of('w', 4096, 70000), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The null device keeps nothing, so only its writes are checked; there is nothing to read back
    // or compare.
    const bool regular = c.file != "/dev/null";
    const child_result r = with_args({}, [&] {
      std::string data = payload;
      hand_record out(STREAMOUT, c.file);
      // Set before the open. The file is an ordinary one, so the flag alone accounts for the
      // smaller pieces.
      out.r.isapipe = c.pipe_flag;
      rux::services::scoped_syscalls seam(logged_table());
      fd_open(&out.r, &out.r.ioinf);
      const ssize_t written = fd_write(&out.r, out.r.ioinf, &data[0], data.size());
      std::printf("wrote %zd: %s\n", written, plan().calls.c_str());
      out.close();
      if (!regular) return;

      // Without this the second line would repeat the writes in front of the reads.
      plan().calls.clear();
      hand_record in(STREAMIN, c.file);
      in.r.isapipe = c.pipe_flag;
      fd_open(&in.r, &in.r.ioinf);
      std::string back(72000, '\0');
      const ssize_t got = fd_read(&in.r, in.r.ioinf, &back[0], back.size());
      // A failed read returns -1, which would turn into an enormous size; it is taken as 0 so that
      // the result can still be printed.
      back.resize(static_cast<size_t>(std::max<ssize_t>(got, 0)));
      std::printf("read %zd same=%d: %s\n", got, back == payload, plan().calls.c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote 70000: " + c.writes + "\n" +
                         (regular ? "read 70000 same=1: " + c.reads + "\n" : ""));
    if (regular) {
      EXPECT_EQ(read_file(c.file), payload);
    }
  }
}

// sreed of values from files: the bytes land in the caller's memory in
// calls of up to 1 MiB and are decoded there, through one file or several.
TEST(FdBackend, SampleReadsFromFilesGoInCallsOfUpTo1MiB) {
  constexpr size_t kMiB = 1 << 20;
  const struct {
    const char *what;
    std::vector<size_t> files;  // sizes
    // The buffer holds 4 MiB. With one file the fourth call brings only 100 bytes, and the fifth
    // asks for the 1048476 still wanted and finds the end. With two files the second MiB is split
    // where the first file ends, 524288 bytes on either side.
    std::string calls;
  } cases[] = {
      {"one file", {3 * kMiB + 100}, "r1048576 r1048576 r1048576 r1048576 r1048476 "},
      // A call stops at a file's end; the next file goes on.
      {"two files", {3 * kMiB / 2, 3 * kMiB / 2 + 100}, "r1048576 r524288 r524288 r1048576 r100 "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    std::string all, names;
    for (size_t k = 0; k < c.files.size(); ++k) {
      // File k begins k bytes further into the pattern, so the files differ in content and reading
      // them in the wrong order would show. The cut leaves exactly the size asked for.
      const std::string bytes = bytes_pattern(c.files[k] + k).substr(k);
      const std::string name = dir.path() + "/d" + std::to_string(k);
      dir.write("d" + std::to_string(k), bytes);
      all += bytes;
      names += (k ? ";" : "") + name;
    }
    dir.write("t.H", "\t\tin=\"" + names + "\"\n\t\tdata_format=\"xdr_int\"\n");
    const child_result r = with_args({"t=" + dir.path() + "/t.H"}, [&] {
      std::string back(4 * kMiB, '\0');
      // Called before the seam goes in, so whatever it reads to set up the tag stays out of the
      // log.
      tag_info("t", TAG_IN);
      rux::services::scoped_syscalls seam(logged_table());
      const int got = sreed("t", &back[0], static_cast<int>(back.size()));
      back.resize(static_cast<size_t>(got));
      // Decoded: each word is the stored one reversed, a last partial word as it was.
      std::string stored = back;
      // Undoes the decoding so that the result can be compared with the bytes on file; XDR is
      // big-endian, so reversing suits a little-endian machine. At the last full word &stored[at +
      // 4] may be the terminator's position, which a string allows to be addressed.
      for (size_t at = 0; at + 4 <= stored.size(); at += 4)
        std::reverse(&stored[at], &stored[at + 4]);
      std::printf("read %d same=%d: %s\n", got, stored == all, plan().calls.c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "read " + std::to_string(all.size()) + " same=1: " + c.calls + "\n");
  }
}

// Writes over several files move as much per call as into one, each file's
// blocks reserved ahead of a large write.
TEST(FdBackend, WritesOverSeveralFilesGoInCallsOfUpTo1MiB) {
  temp_dir dir;
  // With filesize=2 the first file takes 2097152 bytes and the second the remaining 1048586, which
  // gives the last two writes, w1048576 and w10. Each reservation comes just before its own file's
  // writes.
  const std::string payload = bytes_pattern(3 * (1 << 20) + 10);
  const child_result r = with_args(
      {"t=" + dir.path() + "/t.H", "t.out=" + dir.path() + "/a;" + dir.path() + "/b", "filesize=2"},
      [&] {
        streaminf *t = rux::io::output_for_data("t");
        rux::services::scoped_syscalls seam(logged_table());
        // The raw call stores the bytes as they are, so the two files put end to end must equal
        // the payload.
        const int wrote = srite_raw("t", payload.data(), static_cast<int>(payload.size()));
        std::printf("wrote %d (iotype %d): %s\n", wrote, static_cast<int>(t->iotype),
                    plan().calls.c_str());
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "wrote 3145738 (iotype 4): f0+2097152 w1048576 w1048576 f0+1048586 w1048576 w10 \n");
  EXPECT_EQ(read_file(dir.path() + "/a") + read_file(dir.path() + "/b"), payload);
}

// Coded samples go to the back end 64 KiB at a time; a large srite
// reserves all its blocks first, through one file or several.
TEST(FdBackend, CodedWritesReserveTheirBlocksAhead) {
  const struct {
    const char *what;
    std::string out;  // "@" is the directory
    // The samples fill 2 MiB, which makes 32 writes of 65536 bytes. With two files, filesize=1
    // gives each 1 MiB and both are reserved before the first write; with a single file the whole
    // 2 MiB goes into it.
    std::string calls;
  } cases[] = {
      {"one file", "@/a", "f0+2097152 " + calls_of('w', 65536, 2 << 20)},
      {"two files", "@/a;@/b", "f0+1048576 f0+1048576 " + calls_of('w', 65536, 2 << 20)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    std::string out = c.out;
    for (size_t at; (at = out.find('@')) != std::string::npos;) out.replace(at, 1, dir.path());
    const std::vector<float> samples(512 * 1024, 1.5f);
    const child_result r =
        with_args({"t=" + dir.path() + "/t.H", "t.out=" + out, "filesize=1"}, [&] {
          // The tag is set up ahead of the seam, so the log starts with the transfer itself.
          rux::io::output_for_data("t");
          rux::services::scoped_syscalls seam(logged_table());
          const int wrote = srite("t", samples.data(), static_cast<int>(samples.size() * 4));
          std::printf("wrote %d: %s\n", wrote, plan().calls.c_str());
        });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote 2097152: " + c.calls + "\n");
  }
}

TEST(FdBackend, ShortAndInterruptedCallsAreCarriedOn) {
  temp_dir dir;
  const std::string file = dir.path() + "/d";
  const std::string payload = bytes_pattern(5000);
  const child_result r = with_args({}, [&] {
    std::string data = payload;
    plan().interrupted_writes = 1;
    // The first call is interrupted and moves nothing, so w5000 appears twice. After that 1500
    // bytes go at a time, which leaves 3500, 2000 and 500 to ask for.
    plan().most_per_write = 1500;
    rux::services::scoped_syscalls seam(logged_table());
    hand_record out(STREAMOUT, file);
    fd_open(&out.r, &out.r.ioinf);
    const ssize_t written = fd_write(&out.r, out.r.ioinf, &data[0], data.size());
    std::printf("wrote %zd: %s\n", written, plan().calls.c_str());
    out.close();

    plan().calls.clear();
    // Both interruptions are retried with the full size, since nothing had arrived yet.
    plan().interrupted_reads = 2;
    hand_record in(STREAMIN, file);
    fd_open(&in.r, &in.r.ioinf);
    std::string back(5000, '\0');
    const ssize_t got = fd_read(&in.r, in.r.ioinf, &back[0], back.size());
    std::printf("read %zd same=%d: %s\n", got, back == payload, plan().calls.c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote 5000: w5000 w5000 w3500 w2000 w500 \n"
                   "read 5000 same=1: r5000 r5000 r5000 \n");
  EXPECT_EQ(read_file(file), payload);
}

TEST(FdBackend, FailedTransfersEndTheProgram) {
  temp_dir dir;
  // The first case opens this file for output and empties it. The second does not mind, because
  // the seam fails its read before the file is consulted.
  dir.write("d", "some data");
  const struct {
    const char *what;
    strtype type;
    int read_errno, write_errno;
    std::string err;
  } cases[] = {
      {"write, disk full", STREAMOUT, 0, ENOSPC,
       "info_rite(): No space left on device\nprog: info_rite() : I/O error, tag \"t\"\n"},
      {"read, device error", STREAMIN, EIO, 0,
       "fd_read(): Input/output error\nprog: fd_read() : I/O error, tag \"t\"\n"},
  };
  for (const auto &c : cases) {
    const child_result r = with_args({}, [&] {
      // Set before the open, but only reads and writes look at these two, so the open itself goes
      // through.
      plan().read_errno = c.read_errno;
      plan().write_errno = c.write_errno;
      rux::services::scoped_syscalls seam(logged_table());
      hand_record h(c.type, dir.path() + "/d");
      fd_open(&h.r, &h.r.ioinf);
      char buffer[16] = "0123456789";
      if (c.type == STREAMOUT) fd_write(&h.r, h.r.ioinf, buffer, 10);
      else fd_read(&h.r, h.r.ioinf, buffer, 10);
      std::printf("went on\n");
    });
    EXPECT_EQ(r.status, 23) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // Looks just for the line that must be missing, leaving room for other text on standard
    // output.
    EXPECT_EQ(r.out.find("went on"), std::string::npos) << c.what;
  }
}

// Follows one position through a file of 100 bytes: 10, then 13 after the read, back to 8, to the
// end at 100, to 90, and 93 after the second read. The two bad requests that come next must leave
// it at 93.
TEST(FdBackend, SeeksAndSize) {
  temp_dir dir;
  dir.write("d", bytes_pattern(100));
  const child_result r = with_args({}, [&] {
    hand_record h(STREAMIN, dir.path() + "/d");
    fd_open(&h.r, &h.r.ioinf);
    void *s = h.r.ioinf;
    // One byte more than is ever read here, so the zero at the end closes the string for printf.
    char b[4] = {};
    auto show = [&](const char *what, rux_file_size_t at) {
      std::printf("%s=%lld ", what, static_cast<long long>(at));
    };
    show("set10", fd_seek(&h.r, s, 10, 0));
    fd_read(&h.r, s, b, 3);
    std::printf("read=%s ", b);
    show("cur-5", fd_seek(&h.r, s, -5, 1));
    show("end", fd_seek(&h.r, s, 0, 2));
    show("end-10", fd_seek(&h.r, s, -10, 2));
    fd_read(&h.r, s, b, 3);
    std::printf("read=%s ", b);
    std::fflush(stdout);
    show("set-1", fd_seek(&h.r, s, -1, 0));
    show("unchanged", fd_seek(&h.r, s, 0, 1));
    std::fflush(stdout);
    // An unknown whence prints a message and returns the position as it stands, 93, whereas the
    // impossible offset above returned -1. The stdio back end answers -1 to an unknown whence on a
    // pipe.
    show("whence7", fd_seek(&h.r, s, 5, 7));
    show("size", fd_size(&h.r, s));
    std::printf("\n");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "set10=10 read=klm cur-5=8 end=100 end-10=90 read=mno set-1=-1 unchanged=93 "
                   "whence7=93 size=100 \n");
  EXPECT_EQ(r.err, "fd_seek: Invalid argument\nunknown seek type requested\n");
}

TEST(FdBackend, CloseFlushesTheStdioStreamAndForgetsIt) {
  temp_dir dir;
  const std::string file = dir.path() + "/d";
  const child_result r = with_args({}, [&] {
    fd_close(nullptr, nullptr);  // nothing opened: nothing to do
    hand_record h(STREAMOUT, file);
    fd_open(&h.r, &h.r.ioinf);
    // Kept aside because closing sets the record's own copy to -1, and the last check needs the
    // old number to see that the descriptor is really closed.
    const int fd = h.r.streamfd;
    // So short a text waits in the stream's buffer, so it reaches the file only if the close
    // flushes the stream before the descriptor goes.
    std::fputs("through stdio", h.r.streamfile);
    h.close();
    std::printf("streamfile=%d streamfd=%d fd open=%d\n", h.r.streamfile != nullptr, h.r.streamfd,
                ::fcntl(fd, F_GETFD) != -1);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "streamfile=0 streamfd=-1 fd open=0\n");
  EXPECT_EQ(read_file(file), "through stdio");
}

// ---- stdio back end ----------------------------------------------------------

// Data following their history in one ordinary file: the data begin where
// the history reader stopped.
TEST(FileBackend, DataFollowingAHistoryInAFile) {
  temp_dir dir;
  // The data follow directly after this closing mark. Sizes and positions must leave the history
  // out: the size is 20, the length of the data alone.
  const std::string history = "in=stdin\n\n\f\f\x04";
  const std::string data = "0123456789ABCDEFGHIJ";
  dir.write("aux.H", history + data);
  const struct {
    const char *what;
    std::vector<std::string> words;
    const char *tag;
    std::string stdin_text;
    const char *expected_name;
  } cases[] = {
      {"standard input", {}, "in", history + data, "stdin"},
      {"auxiliary history file", {"aux=@/aux.H"}, "aux", "", "follow_hdr"},
  };
  for (const auto &c : cases) {
    const child_result r = with_args(
        c.words,
        [&] {
          streaminf *rec = tag_info(c.tag, TAG_IN);
          // Remembered before the open, which hands this stream over to streamfile and clears
          // headfile.
          FILE *const history_stream = rec->headfile;
          rec->open_func(rec, &rec->ioinf);
          void *s = rec->ioinf;
          std::printf("%s took=%d headfile=%d streamfd=%d isapipe=%d seekable=%d size=%lld ",
                      rec->dataname, rec->streamfile == history_stream, rec->headfile != nullptr,
                      rec->streamfd == ::fileno(history_stream), rec->isapipe, rec->backseekable,
                      static_cast<long long>(rec->size_func(rec, s)));
          char b[5] = {};
          rec->read_func(rec, s, b, 4);
          std::printf("first=%s ", b);
          std::printf("set0=%lld ", static_cast<long long>(rec->seek_func(rec, s, 0, 0)));
          rec->read_func(rec, s, b, 4);
          std::printf("again=%s ", b);
          // The read before this stopped at 4, so three further is 7, and the next two bytes are
          // "78".
          std::printf("cur3=%lld ", static_cast<long long>(rec->seek_func(rec, s, 3, 1)));
          rec->read_func(rec, s, b, 2);
          // Two bytes replace only the start of b, which still holds "23" from the earlier read,
          // so the output is cut to two characters.
          std::printf("read2=%.2s ", b);
          std::printf("end=%lld ", static_cast<long long>(rec->seek_func(rec, s, 0, 2)));
          std::printf("end-4=%lld ", static_cast<long long>(rec->seek_func(rec, s, -4, 2)));
          rec->read_func(rec, s, b, 4);
          std::printf("last=%.4s ", b);
          // The position is 20, the end of the data, where a read returns 0 and not an error.
          std::printf("past=%zd\n", rec->read_func(rec, s, b, 4));
        },
        c.stdin_text, dir.path());
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, std::string(c.expected_name) +
                         " took=1 headfile=0 streamfd=1 isapipe=0 seekable=1 size=20 first=0123 "
                         "set0=0 again=0123 cur3=7 read2=78 end=20 end-4=16 last=GHIJ past=0\n")
        << c.what;
  }
}

// Standard input on a pipe: forward seeks read and drop, backward ones are
// refused.
TEST(FileBackend, PipedInputSeeksForwardOnly) {
  const std::string data = bytes_pattern(30000);
  const child_result r = with_args({}, [&] {
    int p[2];
    // The statuses 90 and 91 are set apart for trouble in preparing the case, so they cannot be
    // taken for the 0 of success or the 23 of a program ended by its error.
    if (::pipe(p) != 0) std::_Exit(90);
    const std::string stream = "in=stdin\n\n\f\f\x04" + data;  // fits the pipe's buffer
    // One process writes everything before it reads anything, so a pipe too small for it would
    // block here. The write end is closed next; otherwise the seek beyond the end would wait for
    // more data instead of finding the end.
    if (::write(p[1], stream.data(), stream.size()) != static_cast<ssize_t>(stream.size()))
      std::_Exit(91);
    ::close(p[1]);
    ::dup2(p[0], 0);
    ::close(p[0]);
    streaminf *rec = tag_info("in", TAG_IN);
    rec->open_func(rec, &rec->ioinf);
    void *s = rec->ioinf;
    auto seek = [&](rux_off_t offset, int whence) {
      const long long at = rec->seek_func(rec, s, offset, whence);
      // Empties both streams around each result so that messages and positions come out in step.
      std::fflush(stderr);
      std::printf("%lld ", at);
      std::fflush(stdout);
    };
    std::printf("isapipe=%d seekable=%d size=%lld: ", rec->isapipe, rec->backseekable,
                static_cast<long long>(rec->size_func(rec, s)));
    seek(20000, 0);
    char b[4] = {};
    rec->read_func(rec, s, b, 3);
    std::printf("[%s] ", b);
    seek(20003, 0);  // where it stands: nothing to do
    seek(0, 1);
    // Moves from 20003 to 20029 by reading 26 bytes and dropping them, which the three bytes read
    // next confirm.
    seek(26, 1);
    rec->read_func(rec, s, b, 3);
    std::printf("[%s] ", b);
    // The position is 20032 by now, so this and the next request go backwards. They and the two
    // after them return -1, each with a message of its own, and the position stays usable for the
    // last seek, which stops at 30000.
    seek(100, 0);
    seek(-1, 1);
    seek(0, 2);
    seek(1, 9);
    seek(100000, 0);  // beyond the end: what there was
    std::printf("\n");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string at20000 = data.substr(20000, 3);
  const std::string at20029 = data.substr(20029, 3);
  EXPECT_EQ(r.out, "isapipe=1 seekable=0 size=0: 20000 [" + at20000 + "] 20003 20003 20029 [" +
                       at20029 + "] -1 -1 -1 -1 30000 \n");
  EXPECT_EQ(r.err, "backwards absolute seek on stream device \n"
                   "backwards relative seek on stream device \n"
                   "seek relative to end on stream device \n"
                   "unknown seek type requested\n");
}

TEST(FileBackend, DataOnStandardOutput) {
  temp_dir dir;
  const child_result r = with_args(
      {"out=stdout", "head=@/out.H"},
      [&] {
        streaminf *rec = tag_info("out", TAG_OUT);
        rec->open_func(rec, &rec->ioinf);
        // The facts go to standard error because standard output carries the data and must hold
        // nothing but the payload. The history is sent to out.H by head= for the same reason.
        std::fprintf(stderr, "%s iotype=%d isapipe=%d seekable=%d size=%lld stdout=%d\n",
                     rec->dataname, static_cast<int>(rec->iotype), rec->isapipe, rec->backseekable,
                     static_cast<long long>(rec->size_func(rec, rec->ioinf)),
                     rec->streamfile == stdout && rec->streamfd == 1);
        char text[] = "payload";
        rec->write_func(rec, rec->ioinf, text, 7);
      },
      "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "stdout iotype=1 isapipe=1 seekable=0 size=0 stdout=1\n");
  EXPECT_EQ(r.out, "payload");
}

// Output data following the history in an ordinary file: the history stays
// where it is and the data positions count from its end.
TEST(FileBackend, OutputFollowingItsHistoryInAFile) {
  temp_dir dir;
  const std::string file = dir.path() + "/h";
  const child_result r = with_args({}, [&] {
    hand_record h(STREAMOUT, "follow_hdr", "", true);
    h.r.headfile = std::fopen(file.c_str(), "w+");
    // These 8 bytes become the part that data positions leave out: position 1 of the data is byte
    // 9 of the file, so the x lands on the B and the size stays 6.
    std::fputs("history\n", h.r.headfile);
    h.r.open_func(&h.r, &h.r.ioinf);
    void *s = h.r.ioinf;
    char data[] = "ABCDEF";
    report("same", h.r.streamfile == h.r.headfile);
    report("seekable", h.r.backseekable);
    report("wrote", h.r.write_func(&h.r, s, data, 6));
    report("set1", h.r.seek_func(&h.r, s, 1, 0));
    char x[] = "x";
    h.r.write_func(&h.r, s, x, 1);
    report("size", h.r.size_func(&h.r, s));
    report("end", h.r.seek_func(&h.r, s, 0, 2));
    h.close();
    // Both members referred to the same stream, so closing has to clear both; one left behind
    // would point to a closed stream.
    report("headfile", h.r.headfile != nullptr);
    report("streamfile", h.r.streamfile != nullptr);
    report("streamfd", h.r.streamfd);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  expect_reports(r, {{"same", "1"},
                     {"seekable", "1"},
                     {"wrote", "6"},
                     {"set1", "1"},
                     {"size", "6"},
                     {"end", "6"},
                     {"headfile", "0"},
                     {"streamfile", "0"},
                     {"streamfd", "-1"}});
  EXPECT_EQ(read_file(file), "history\nAxCDEF");
}

// The data stream is opened before the history is finished (data_format,
// end mark); positions count from where the history then ends, so a seek
// back to the start can never overwrite it.
TEST(FileBackend, DataSharingAFileWithTheirHistoryStartAfterItsEnd) {
  temp_dir dir;
  const std::string file = dir.path() + "/out.H";
  const child_result r = with_args(
      {"out=stdout", "datapath=@/"},
      [&] {
        // Gives the child an ordinary file as standard output, one that can seek, be read and keep
        // the history and data together. From here on the checks can only be printed on standard
        // error.
        if (std::freopen(file.c_str(), "w+", stdout) == nullptr) std::_Exit(90);
        const float first[3] = {1, 2, 3};
        const float again = 9;
        // Three floats make 12 bytes, so the position is 12. The single value written after the
        // seek to 0 replaces the first of them, which leaves 9, 2, 3 and an end still at 12.
        std::fprintf(stderr, "wrote=%d ", srite("out", first, sizeof first));
        std::fprintf(stderr, "at=%d ", sseek("out", 0, 1));
        std::fprintf(stderr, "start=%d ", sseek("out", 0, 0));
        std::fprintf(stderr, "wrote=%d ", srite("out", &again, sizeof again));
        std::fprintf(stderr, "end=%d\n", sseek("out", 0, 2));
      },
      "", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "wrote=12 at=12 start=0 wrote=4 end=12\n");
  const std::string text = read_file(file);
  // Searched for as one piece: the format line must be the last of the history, and the data must
  // start right behind the mark.
  const std::string mark = "\t\tdata_format=\"xdr_float\"\n\n\f\f\x04";
  const size_t end = text.find(mark);
  ASSERT_NE(end, std::string::npos) << visible(text);
  EXPECT_EQ(visible(text.substr(end + mark.size())), visible(rux::test::xdr_floats({9, 2, 3})));
}

TEST(FileBackend, NamedDataFiles) {
  temp_dir dir;
  const std::string file = dir.path() + "/f";
  const struct {
    const char *what;
    strtype type;
    const char *history;
    const char *after;  // the file after open, writing "new" and reading back
  } cases[] = {
      {"input reads what is there", STREAMIN, "", "old"},
      {"output starts empty", STREAMOUT, "", "new"},
      {"socket output starts empty", STREAMSOCKOUT, "", "new"},
      {"in-out with a history updates", STREAMINOUT, "in=x\n", "new"},
      {"in-out without a history starts empty", STREAMINOUT, "", "new"},
      {"scratch starts empty", STREAMSCR, "", "new"},
  };
  for (const auto &c : cases) {
    // Written afresh for each case, longer than the "new" that may go over it, so that a file
    // updated in place can be told from one that was emptied first.
    dir.write("f", "old-and-more");
    const child_result r = with_args({}, [&] {
      hand_record h(c.type, file, c.history, true);
      file_open(&h.r, &h.r.ioinf);
      if (c.type != STREAMIN) {
        char text[] = "new";
        file_write(&h.r, h.r.ioinf, text, 3);
        // The bytes just written are to be read back, and a C stream also requires a change of
        // position or a flush between writing and reading.
        file_seek(&h.r, h.r.ioinf, 0, 0);
      }
      char b[4] = {};
      // The two output types are not read, so they report 0 bytes and an empty text.
      const ssize_t n =
          c.type == STREAMOUT || c.type == STREAMSOCKOUT ? 0 : file_read(&h.r, h.r.ioinf, b, 3);
      std::printf("seekable=%d fd=%d read=%zd [%s]\n", h.r.backseekable,
                  h.r.streamfd == ::fileno(h.r.streamfile), n, b);
      h.close();
    });
    const bool reads = c.type != STREAMOUT && c.type != STREAMSOCKOUT;
    const std::string shown = std::string(c.after).substr(0, 3);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out,
              std::string("seekable=1 fd=1 read=") + (reads ? "3 [" + shown + "]" : "0 []") + "\n")
        << c.what;
    // Writing three bytes over "old-and-more" without emptying it leaves "new-and-more", which
    // only in-out data with a history may do.
    const std::string expected_file = c.type == STREAMIN ? "old-and-more"
                                      : c.type == STREAMINOUT && c.history[0] != '\0'
                                          ? "new-and-more"
                                          : "new";
    EXPECT_EQ(read_file(file), expected_file) << c.what;
  }
}

TEST(FileBackend, FailuresEndTheProgramWithTheirMessages) {
  temp_dir dir;
  const std::string missing = dir.path() + "/no/such";
  const std::string enoent = "file_open: No such file or directory\nprog: ";
  // The system's text, where the data were going, then the usual message.
  const std::string full_device_write = "file_write(): No space left on device\n"
                                        "file_write(): writing the data of tag \"t\" to /dev/full\n"
                                        "prog: file_write() : I/O error, tag \"t\"\n";
  const struct {
    const char *what;
    strtype type;
    std::string name;
    // Left empty where the open itself must end the program. The name -1 opens, and so does the
    // directory, so those cases fail only at the operation named here.
    const char *operation;  // after the open
    std::string err;
  } cases[] = {
      {"input", STREAMIN, missing, "",
       enoent + "unable to obtain input file \"" + missing + "\" for tag \"t\"\n"},
      {"output", STREAMOUT, missing, "",
       enoent + " unable to open output datafile " + missing + " for tag t \n"},
      {"in-out", STREAMINOUT, missing, "",
       enoent + "unable to open input/output datafile " + missing + " for tag t \n"},
      {"scratch", STREAMSCR, missing, "",
       enoent + "unable to open scratch datafile " + missing + " for tag t \n"},
      {"no data: read", STREAMIN, "-1", "read", "prog: Invalid dataset \"-1\" for tag \"t\"\n"},
      {"no data: seek", STREAMIN, "-1", "seek", "prog: Invalid dataset \"-1\" for tag \"t\"\n"},
      {"no data: size", STREAMIN, "-1", "size", "prog: Invalid dataset \"-1\" for tag \"t\"\n"},
      {"write error", STREAMOUT, "/dev/full", "write", full_device_write},
      {"write error found by the flush", STREAMOUT, "/dev/full", "small write", full_device_write},
      {"read error", STREAMIN, dir.path(), "read",
       "file_read(): Is a directory\nprog: file_read() : I/O error, tag \"t\"\n"},
  };
  for (const auto &c : cases) {
    const child_result r = with_args({}, [&] {
      hand_record h(c.type, c.name, "", true);
      file_open(&h.r, &h.r.ioinf);
      // Large enough to reach the device during the write itself, while the 10 bytes of the small
      // write can wait in the stream's buffer until it is flushed. Both have to end in the same
      // messages, as /dev/full refuses every write for lack of space.
      std::string buffer(70000, 'x');
      const std::string op = c.operation;
      if (op == "read") file_read(&h.r, h.r.ioinf, &buffer[0], 10);
      if (op == "write") file_write(&h.r, h.r.ioinf, &buffer[0], buffer.size());
      if (op == "small write") file_write(&h.r, h.r.ioinf, &buffer[0], 10);
      if (op == "seek") file_seek(&h.r, h.r.ioinf, 0, 0);
      if (op == "size") file_size(&h.r, h.r.ioinf);
      // Printed to standard error, where the exact comparison below would catch a program that
      // carried on.
      std::fprintf(stderr, "went on\n");
    });
    EXPECT_EQ(r.status, 23) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

// ---- Back-end choice -----------------------------------------------------------

// Data over several files get the multi-file back end: the history is
// written as usual and the data go to the files it names.
TEST(InitIo, DataOverSeveralFilesGetTheMultiFileBackEnd) {
  temp_dir dir;
  const child_result r = with_args(
      {"file1.out=@/a;@/b"},
      [&] {
        // The tag's history goes to a file of the same name in the current directory, and the
        // parent reads it back from the test's own directory.
        if (::chdir(dir.path().c_str()) != 0) std::_Exit(90);
        const int n = 5;
        auxputch("n1", "d", &n, "file1");
        // The history is finished first, and the data stream is opened by hand afterwards; its
        // file must still name both data files.
        auxhclose("file1");
        streaminf *rec = tag_info("file1", TAG_INQUIRE);
        rec->open_func(rec, &rec->ioinf);
        const long wrote =
            static_cast<long>(rec->write_func(rec, rec->ioinf, const_cast<char *>("xyz"), 3));
        std::printf("iotype=%d wrote=%ld\n", static_cast<int>(rec->iotype), wrote);
      },
      "", dir.path());
  const std::string names = dir.path() + "/a;" + dir.path() + "/b";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "iotype=4 wrote=3\n");
  // Three bytes fit into the first file, so all of them must be found there.
  EXPECT_EQ(read_file(dir.path() + "/a"), "xyz");
  EXPECT_EQ(masked(read_file(dir.path() + "/file1")),
            "\n\nprog: <title>\n\t\tn1=5\n\t\tsets next: in=\"" + names +
                "\"\n\t\tdata_format=\"xdr_float\"\n\n");
}

// ---- Data streams of in and out ---------------------------------------------------

TEST(DataStreams, OutputIsRememberedWhileItsStreamIsOpen) {
  temp_dir dir;
  const std::string data = dir.path() + "/d.dat";
  const child_result r = with_args(
      {"out=@/d.dat", "head=@/out.H"},
      [&] {
        // Opens the data on the first call. Later calls must return the same stream for as long as
        // it stays open, which the second member of the printed line checks.
        FILE *first = output();
        streaminf *rec = tag_info("out", TAG_INQUIRE);
        std::printf("stream=%d again=%d fd=%d binding=%d ready=%d\n", first == rec->streamfile,
                    output() == first, ::fileno(first) == rec->streamfd, output_() == rec->streamfd,
                    rec->ready_out);
        std::fputs("first", first);
        // Closes the record by hand, as a program might. ioinf must be cleared along with it,
        // since it would otherwise refer to a state that is gone.
        rec->close_func(rec, rec->ioinf);
        rec->ioinf = nullptr;
        // Read inside the child, straight after the close, to show that the buffered text had
        // reached the file by then. The next open empties it, so only "second" remains at the end.
        std::printf("after close: [%s]\n", read_file(data).c_str());
        FILE *second = output();  // the old one is gone: opened anew
        std::printf("reopened=%d\n", second != nullptr && second == rec->streamfile);
        std::fputs("second", second);
      },
      "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "stream=1 again=1 fd=1 binding=1 ready=1\nafter close: [first]\nreopened=1\n");
  EXPECT_EQ(read_file(data), "second");
  // The history was complete before any data could be written.
  EXPECT_EQ(
      masked(read_file(dir.path() + "/out.H")),
      "\n\nprog: <title>\n\t\tsets next: in=\"" + data + "\"\n\t\tdata_format=\"xdr_float\"\n");
}

TEST(DataStreams, OutputWithoutUsableData) {
  temp_dir dir;
  const child_result r = with_args(
      {"out=@/no/d.dat", "head=@/out.H"},
      [&] {
        FILE *f = output();
        // Data that cannot be opened give a null stream and a descriptor of -1 without ending the
        // program. The expected text holds the message once, although the stream is asked for
        // twice.
        std::printf("stream=%d binding=%d valid=%d\n", f != nullptr, output_(),
                    tag_info("out", TAG_INQUIRE)->valid);
      },
      "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "stream=0 binding=-1 valid=0\n");
  EXPECT_EQ(r.err, "fd_open: No such file or directory\n unable to open output datafile " +
                       dir.path() + "/no/d.dat for tag out \n");
}

TEST(DataStreams, Input) {
  temp_dir dir;
  dir.write("x.dat", "FILEDATA");
  const struct {
    const char *what;
    std::string stdin_text;
    std::string expected;
  } cases[] = {
      {"data following on standard input",
       "in=stdin\n\n\f\f\x04"
       "DATA",
       "stream=1 again=1 binding=fd [DATA]\n"},
      {"data file", "in=" + dir.path() + "/x.dat\n", "stream=1 again=1 binding=fd [FILE]\n"},
      {"no data named", "n1=3\n", "none binding=-1\n"},
      {"data file missing", "in=" + dir.path() + "/none\n", "none binding=-1\n"},
  };
  for (const auto &c : cases) {
    const child_result r = with_args(
        {},
        [&] {
          FILE *f = input();
          // Covers both an input that names no data and one whose file is missing; the two look
          // alike to the caller, and the program goes on.
          if (f == nullptr) {
            std::printf("none binding=%d\n", input_());
            return;
          }
          char b[5] = {};
          // Takes four bytes only, so the file holding "FILEDATA" yields "FILE". On standard input
          // they must come from behind the history's end mark.
          const size_t n = std::fread(b, 1, 4, f);
          std::printf("stream=%d again=%d binding=%s [%.*s]\n",
                      f == tag_info("in", TAG_INQUIRE)->streamfile, input() == f,
                      input_() == ::fileno(f) ? "fd" : "other", static_cast<int>(n), b);
        },
        c.stdin_text, dir.path());
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.expected) << c.what;
  }
}

TEST(FsQuery, IsClosed) {
  const child_result r = with_args({}, [] {
    // The answers in order: 0 for a stream in use, 1 once its descriptor has been closed
    // underneath it, and 1 for a null stream, which counts as closed.
    FILE *f = std::tmpfile();
    const int open_before = isclosed(f);
    ::close(::fileno(f));  // the stream stays, its descriptor is gone
    std::printf("%d %d %d\n", open_before, isclosed(f), isclosed(nullptr));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 1 1\n");
}

}  // namespace
