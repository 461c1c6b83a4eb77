// make_unpipe: piped input data copied to a nameless scratch file on the
// data path, after which they can be positioned; other inputs untouched.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_child.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/syscalls.h"
#include "streams/stream_child.h"
#include "support/child.h"

namespace {

using rux::test::bytes_pattern;
using rux::test::child_result;
using rux::test::next_bytes;
using rux::test::stdin_from_pipe;
using rux::test::temp_dir;
using rux::test::with_args;

// Names beginning with "Unpipe_" anywhere below dir.
std::vector<std::string> scratch_names(const std::string &dir) {
  // Paths come back in full, and an empty result means that no entry below dir starts with the
  // prefix. The rfind call with position 0 can match only at the start of the name, so a name that
  // merely contains the prefix is not counted.
  std::vector<std::string> found;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind("Unpipe_", 0) == 0) found.push_back(e.path());
  return found;
}

int open_descriptors() {
  // The walk itself holds a descriptor on the directory it lists, and that one is counted too.
  // Only the difference between two calls means something, not the number alone.
  int n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// Where descriptor fd leads.
std::string target_of(int fd) {
  char link[4096];
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminating zero, so the string is built from the returned length. A failed
  // call gives an empty string, which matches no expected prefix.
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : "";
}

// The data follow directly after the last byte of this text, so tests append them to it and feed
// both through one pipe.
const std::string kPipedHistory = "n1=3\nin=stdin\n\n\f\f\x04";

TEST(MakeUnpipe, PipedDataBecomePositionable) {
  const std::string data = bytes_pattern(30000);  // several copy pieces
  const struct {
    const char *what;
    int (*call)();
    size_t read_first;  // bytes read before the call; positions restart after them
  } callers[] = {
      {"make_unpipe", [] { return make_unpipe("in"); }, 100},
      {"make_unpipe_", [] { return make_unpipe_("in    ", 6); }, 100},
      // The data are not open yet, so not yet known to be piped.
      {"before the first read", [] { return make_unpipe("in"); }, 0},
  };
  for (const auto &c : callers) {
    temp_dir dir;
    // Both data path prefixes exist, so a scratch file in the first shows that the order of the
    // prefixes decides and not which one is usable.
    std::filesystem::create_directories(dir.path() + "/first");
    std::filesystem::create_directories(dir.path() + "/second");
    const child_result r = with_args(
        {"datapath=@/first/;@/second/"},
        [&] {
          // The pipe has to replace the child's empty standard input before tag_info opens the
          // tag.
          stdin_from_pipe(kPipedHistory + data);
          streaminf *rec = tag_info("in", TAG_IN);
          // Only the last four of the 100 bytes read are printed, bytes 96 to 99, which the parent
          // compares with data.substr(96, 4). A non-zero read_first must therefore be at least 96.
          if (c.read_first > 0) std::printf("head=[%s] ", next_bytes(c.read_first).c_str() + 96);
          // Counted just before the call, so that equality afterwards shows the scratch file added
          // no descriptor on balance.
          const int descriptors = open_descriptors();
          std::printf("result=%d ", c.call());
          // The expected text pairs backseekable 1 with an sseekable() result of 0, so the field
          // and the function do not share one convention.
          std::printf("isapipe=%d seekable=%d fd_io=%d sseekable=%d ", rec->isapipe,
                      rec->backseekable, rec->iotype == FD_IO, sseekable("in"));
          std::printf("no leak=%d cloexec=%d ", open_descriptors() == descriptors,
                      (::fcntl(rec->streamfd, F_GETFD) & FD_CLOEXEC) != 0);
          // The data now lie in the first prefix, under no name.
          const std::string target = target_of(rec->streamfd);
          const std::string scratch = dir.path() + "/first/Unpipe_";
          // For an unlinked file Linux appends " (deleted)" to the link target. The target must be
          // the prefix, exactly six more characters and that suffix, while the directory listing
          // finds no such name.
          std::printf("nameless there=%d listed=%zu\n",
                      target.rfind(scratch, 0) == 0 &&
                          target.size() == scratch.size() + 6 + std::string(" (deleted)").size() &&
                          target.find(" (deleted)") == scratch.size() + 6,
                      scratch_names(dir.path()).size());
          // Asks for more than the 30000 bytes there are, so the read runs to the end of the data.
          // After 100 bytes read earlier, 29900 must follow unchanged.
          const std::string rest = next_bytes(40000);
          std::printf("rest same=%d ", rest == data.substr(c.read_first));
          // Position 0 is the first byte that was unread when make_unpipe was called, not the
          // first byte of the data. With read_first 100 the next four bytes are data bytes 100 to
          // 103.
          std::printf("set=%d ", sseek("in", 0, 0));
          std::printf("[%s] ", next_bytes(4).c_str());
          // Two blocks of 1000 bytes from the start lead to offset 2000, which is data byte 2100
          // when 100 were read before the call. The result counts blocks, hence the expected 2.
          std::printf("blocks=%g ", sseek_block_d("in", 2, 1000, 0));
          std::printf("[%s]\n", next_bytes(4).c_str());
        },
        "", dir.path());
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    const size_t at = c.read_first;
    EXPECT_EQ(r.out, (at > 0 ? "head=[" + data.substr(96, 4) + "] " : std::string()) +
                         "result=0 isapipe=0 seekable=1 fd_io=1 sseekable=0 no leak=1 "
                         "cloexec=1 nameless there=1 listed=0\n"
                         "rest same=1 set=0 [" +
                         data.substr(at, 4) + "] blocks=2 [" + data.substr(at + 2000, 4) + "]\n")
        << c.what;
    EXPECT_TRUE(scratch_names(dir.path()).empty()) << c.what;
  }
}

// Data in a file are left as they are, whether the history came through a
// pipe or not, and are not opened by the call.
TEST(MakeUnpipe, LeavesOtherInputsAlone) {
  temp_dir dir;
  const std::string file = dir.write("d.dat", bytes_pattern(50));
  const struct {
    const char *what;
    std::string stdin_text;
    bool piped;
    int read_first;
  } cases[] = {
      {"data in a file, open", "in=" + file + "\n", false, 4},
      {"data in a file, not open yet", "in=" + file + "\n", false, 0},
      {"history piped, data in a file", "in=" + file + "\n", true, 0},
  };
  for (const auto &c : cases) {
    const child_result r = with_args(
        {"datapath=@/"},
        [&] {
          // Without a pipe the same history reaches the child as its ordinary standard input,
          // which with_args receives below.
          if (c.piped) stdin_from_pipe(c.stdin_text);
          streaminf *rec = tag_info("in", TAG_IN);
          if (c.read_first > 0) next_bytes(c.read_first);
          // The copy keeps the old pointers, so comparing them shows whether a field was replaced.
          // The text of dataname is saved separately, because it could change while its address
          // stays the same.
          const streaminf before = *rec;
          const std::string name = rec->dataname;
          std::printf("result=%d ", make_unpipe("in"));
          std::printf("same=%d %d %d %d %d %d %d %d\n", rec->dataname == before.dataname,
                      name == rec->dataname, rec->iotype == before.iotype,
                      rec->ioinf == before.ioinf, rec->streamfd == before.streamfd,
                      rec->streamfile == before.streamfile, rec->isapipe == before.isapipe,
                      rec->backseekable == before.backseekable);
        },
        c.piped ? "" : c.stdin_text, dir.path());
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "result=0 same=1 1 1 1 1 1 1 1\n") << c.what;
    EXPECT_TRUE(scratch_names(dir.path()).empty()) << c.what;
  }
}

// Stands in for write in the call table. The errno set here supplies the "No space left on device"
// part of the expected message.
ssize_t failing_write(int, const void *, size_t) {
  errno = ENOSPC;
  return -1;
}

// Takes the place of the record's read function, and its EIO gives the "Input/output error" text.
ssize_t failing_read(streaminf *, void *, char *, size_t) {
  errno = EIO;
  return -1;
}

TEST(MakeUnpipe, FailuresEndTheProgramAndLeaveNoScratchFile) {
  const struct {
    const char *what;
    const char *datapath;
    std::function<void()> before;  // after the data were opened
    std::string err;
  } cases[] = {
      {"data path directory missing", "datapath=@/missing/", [] {},
       "Opening scratch file in make_unpipe(): No such file or directory\n"
       "prog: Unable to create scratch file to buffer a pipe\n"},
      {"scratch write fails", "datapath=@/",
       [] {
         // Starts from the real calls so that only write fails. The table is changed in the forked
         // child, so the parent and the later cases keep the real one.
         static rux::services::syscall_table t = rux::services::real_syscalls();
         t.write = failing_write;
         rux::services::syscalls() = t;
       },
       "make_unpipe: No space left on device\nprog: make_unpipe: write failed for tag \"in\" \n"},
      {"pipe read fails", "datapath=@/",
       [] { tag_info("in", TAG_INQUIRE)->read_func = failing_read; },
       "make_unpipe: Input/output error\nprog: make unpipe read failed for tag \"in\" \n"},
  };
  for (const auto &c : cases) {
    temp_dir dir;
    const child_result r = with_args(
        {c.datapath},
        [&] {
          stdin_from_pipe(kPipedHistory + bytes_pattern(20000));
          tag_info("in", TAG_IN);
          // One byte is read while everything still works, so the data are open before the failure
          // is put in place and the error can come only from make_unpipe.
          next_bytes(1);
          c.before();
          make_unpipe("in");
          // Would appear in the captured error output and break the exact comparison below, which
          // proves that make_unpipe does not return after a failure.
          std::fprintf(stderr, "went on\n");
        },
        "", dir.path());
    EXPECT_EQ(r.status, 23) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_TRUE(scratch_names(dir.path()).empty()) << c.what;
  }
}

TEST(MakeUnpipe, MisuseStopsTheProgram) {
  const struct {
    const char *what;
    std::function<void()> call;
    const char *err;
  } cases[] = {
      {"no tag", [] { make_unpipe(nullptr); },
       "prog: make_unpipe: assertion failed: tag != nullptr\n"},
      {"no tag through the binding",
       [] {
         // Six zero bytes passed through the binding must end in the same assertion as a null tag
         // given directly.
         const char none[6] = {0, 0, 0, 0, 0, 0};
         make_unpipe_(none, sizeof none);
       },
       "prog: make_unpipe: assertion failed: tag != nullptr\n"},
      {"an output's tag",
       [] {
         // Opens the tag as an output first, so that the check of the entry type is the one that
         // fails.
         tag_info("out", TAG_OUT);
         make_unpipe("out");
       },
       "prog: make_unpipe: assertion failed: r->entrytype == STREAMIN\n"},
  };
  for (const auto &c : cases) {
    const child_result r = with_args({}, c.call);
    // The failed assertion aborts the child, and a death by signal is reported as 128 plus its
    // number, 134 for SIGABRT on Linux.
    EXPECT_EQ(r.status, 128 + SIGABRT) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

}  // namespace
