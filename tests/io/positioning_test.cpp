// Positioning by tag: byte and block seeks, long moves split into steps that
// fit 32 bits, the position as blocks, failures reported as warnings, the
// refusals, and the binding entry points.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_child.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/syscalls.h"
#include "support/child.h"

namespace {

using rux::test::bytes_pattern;
using rux::test::child_result;
using rux::test::next_bytes;
using rux::test::run_io;
using rux::test::stdin_from_pipe;
using rux::test::temp_dir;

// ---- An lseek that logs its moves and fails on request -------------------------
// Lives in the child that installs it.

enum class lseek_failure { none, every, long_steps };

struct lseek_plan {
  lseek_failure fail = lseek_failure::none;
  std::string calls;  // "offset/whence " per call
};

// A function-local static gives logged_lseek, a plain function that can hold no captures, a place
// for its state. LongMovesGoInStepsThatFitAnInt clears calls between seeks so that each one is
// logged alone.
lseek_plan &plan() {
  static lseek_plan p;
  return p;
}

// The call is logged before the failure is decided, so refused moves show in the log too. A
// failure keeps to the lseek contract: errno is set and -1 comes back.
off_t logged_lseek(int fd, off_t offset, int whence) {
  plan().calls += std::to_string(offset) + "/" + std::to_string(whence) + " ";
  // Matches only a full-size step, with which a move too long for an int begins. The position
  // query 0/1 passes, so under long_steps a long seek still learns where it stands and then fails
  // at its first move.
  const bool long_step = offset == INT32_MAX || offset == -INT32_MAX;
  if (plan().fail == lseek_failure::every ||
      (plan().fail == lseek_failure::long_steps && long_step)) {
    errno = EIO;
    return -1;
  }
  return rux::services::real_syscalls().lseek(fd, offset, whence);
}

// Starting from a copy of the real table replaces lseek alone, so the tests can still read bytes
// at the position they moved to.
rux::services::syscall_table logged_table() {
  rux::services::syscall_table t = rux::services::real_syscalls();
  t.lseek = logged_lseek;
  return t;
}

// An input dataset "in" whose history (on standard input, a regular file)
// names a data file in dir.
class Positioning : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string data = bytes_pattern(6000);
  std::string history;

  // The history is built here because it must name the file by the path of this test's own
  // directory.
  void SetUp() override {
    dir.write("d.dat", data);
    history = "in=" + dir.path() + "/d.dat\n";
  }

  child_result run(const std::function<void()> &body, const std::vector<std::string> &words = {}) {
    return run_io(dir, words, body, history);
  }
};

TEST_F(Positioning, BlockSeeksTurnAbsoluteMovesIntoRelativeOnes) {
  const child_result r = run([&] {
    tag_info("in", TAG_IN);
    std::printf("sseek=%d ", sseek("in", 5000, 0));
    // Installed after the sseek, so the log holds the block seek's calls only. The target is 3 *
    // 1000 = 3000 and the query answers 5000, hence one relative move of -2000.
    rux::services::scoped_syscalls seam(logged_table());
    std::printf("blocks=%g ", sseek_block_d("in", 3, 1000, 0));
    std::printf("calls=%s", plan().calls.c_str());
    std::printf("next=%s\n", next_bytes(3).c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sseek=5000 blocks=3 calls=0/1 -2000/1 next=" + data.substr(3000, 3) + "\n");
}

TEST_F(Positioning, PositionBetweenBlockBoundaries) {
  const child_result r = run([&] {
    tag_info("in", TAG_IN);
    // 2500 is the middle of a block of 1000, which makes the fraction visible: file_position
    // splits it into 2 and 500, sseek_block_d gives 2.5 and sseek_block drops the half. One block
    // back is 1500, reported as 1.
    sseek("in", 2500, 0);
    int blocks = -7, remainder = -7;
    const int status = file_position("in", 1000, &blocks, &remainder);
    std::printf("file_position=%d blocks=%d remainder=%d ", status, blocks, remainder);
    std::printf("d=%g ", sseek_block_d("in", 0, 1000, 1));
    std::printf("i=%d ", sseek_block("in", 0, 1000, 1));
    std::printf("back=%d ", sseek_block("in", -1, 1000, 1));
    std::printf("from_end=%d ", sseek("in", 0, 2));
    std::printf("l_l=%lld ", static_cast<long long>(sseek_l_l("in", 7, 0)));
    std::printf("sseekable=%d\n", sseekable("in"));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "file_position=0 blocks=2 remainder=500 d=2.5 i=2 back=1 from_end=6000 l_l=7 "
                   "sseekable=0\n");
}

// The data file is sparse: nothing big is ever written.
TEST_F(Positioning, LongMovesGoInStepsThatFitAnInt) {
  const int64_t mark_at = 3'000'000'000;
  {
    // Opened without O_TRUNC, so the pattern at the start survives; the later reads of "abc" and
    // "efg" rely on it.
    const int fd = ::open((dir.path() + "/d.dat").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // These four bytes make the file 3000000004 bytes long, the size from which the last seek
    // counts.
    ASSERT_EQ(::pwrite(fd, "MARK", 4, mark_at), 4);
    ::close(fd);
  }
  const child_result r = run([&] {
    tag_info("in", TAG_IN);
    rux::services::scoped_syscalls seam(logged_table());
    std::printf("forward=%g: ", sseek_block_d("in", 3, 1000000000, 0));
    std::printf("%s", plan().calls.c_str());
    std::printf("[%s] ", next_bytes(4).c_str());
    plan().calls.clear();
    // Reading MARK left the position at 3000000004, so the way back to 0 is -2147483647 and then
    // -852516357, four more than the last forward step.
    std::printf("back=%g: ", sseek_block_d("in", 0, 1, 0));
    std::printf("%s", plan().calls.c_str());
    std::printf("[%s] ", next_bytes(3).c_str());
    plan().calls.clear();
    // Only the first step counts from the end.
    std::printf("from_end=%g: ", sseek_block_d("in", -3, 1000000000, 2));
    std::printf("%s", plan().calls.c_str());
    // 3000000000 bytes before the end is byte 4, so the read gives "efg" and the result is 4 /
    // 1000000000 = 4e-09.
    std::printf("[%s]\n", next_bytes(3).c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "forward=3: 0/1 2147483647/1 852516353/1 [MARK] "
                   "back=0: 0/1 -2147483647/1 -852516357/1 [abc] "
                   "from_end=4e-09: 0/1 -2147483647/2 -852516353/1 [efg]\n");
}

// Status 1 marks a reduced count. The expected figures take off as many whole blocks as fit in
// 2147483647 bytes until the count fits an int. For 5000000001 in blocks of 2 that is 1073741823
// blocks, leaving 2500000000 - 1073741823 = 1426258177; the remainder 1 is not touched.
TEST_F(Positioning, BlockCountsBeyondAnIntAreReduced) {
  const struct {
    int64_t position;
    int block_size;
    const char *expected;  // result blocks remainder
  } cases[] = {
      {2147483647, 1, "0 2147483647 0"}, {2147483648, 1, "1 1 0"},
      {3000000000, 1, "1 852516353 0"},  {5000000000, 1, "1 705032706 0"},  // two reductions needed
      {5000000001, 2, "1 1426258177 1"}, {5000000999, 1000, "0 5000000 999"},
  };
  const child_result r = run([&] {
    tag_info("in", TAG_IN);
    for (const auto &c : cases) {
      sseek_l_l("in", c.position, 0);  // past the end of a file opened for reading
      int blocks = -7, remainder = -7;
      const int status = file_position("in", c.block_size, &blocks, &remainder);
      std::printf("%d %d %d\n", status, blocks, remainder);
    }
    // Neither does a block seek answer with more blocks than an int holds.
    sseek_l_l("in", 3000000000, 0);
    // sseek_block returns nothing but the count and so cannot mark a reduced one; 3000000000
    // blocks of one byte give a warning and -1.
    std::printf("%d\n", sseek_block("in", 0, 1, 1));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string too_many =
      "sseek_block(): tag in stands at 3000000000 blocks, more than an int holds\n";
  std::string expected;
  for (const auto &c : cases) expected += std::string(c.expected) + "\n";
  EXPECT_EQ(r.out, expected + too_many + "-1\n");
  EXPECT_EQ(r.err, too_many);
}

TEST_F(Positioning, BackEndFailuresAreReportedAndReturned) {
  const std::string eio = "fd_seek: Input/output error\n";
  const struct {
    const char *what;
    lseek_failure fail;
    // Each call turns its result into text, so that int, 64-bit and double results fit one table.
    std::string (*call)();
    std::string out;  // the result, then what ruxwarn printed
    std::string err;
  } cases[] = {
      {"sseek", lseek_failure::every, [] { return std::to_string(sseek("in", 10, 0)); }, "-1", eio},
      {"sseek_l_l", lseek_failure::every, [] { return std::to_string(sseek_l_l("in", 10, 1)); },
       "-1", eio},
      {"file_position", lseek_failure::every,
       [] {
         // Both values must still be -7 afterwards: a failing file_position leaves its outputs
         // alone, and the status is the only sign of the failure.
         int blocks = -7, remainder = -7;
         const int status = file_position("in", 10, &blocks, &remainder);
         return std::to_string(status) + " " + std::to_string(blocks) + " " +
                std::to_string(remainder);
       },
       "-1 -7 -7", eio},
      {"no current position", lseek_failure::every,
       [] { return std::to_string(sseek_block("in", 1, 10, 0)); },
       "SEEK ERROR: trouble obtaining current position\n-1",
       eio + "SEEK ERROR: trouble obtaining current position\n"},
      {"long step", lseek_failure::long_steps,
       [] { return std::to_string(sseek_block_d("in", 3, 1000000000, 0)); },
       "SEEK ERROR: tag=in offset=2147483647 whence=1 \n        current_pos=0 "
       "blocksize=1000000000 \n -1.000000",
       eio + "SEEK ERROR: tag=in offset=2147483647 whence=1 \n        current_pos=0 "
             "blocksize=1000000000 \n "},
  };
  for (const auto &c : cases) {
    const child_result r = run([&] {
      tag_info("in", TAG_IN);
      sseek("in", 0, 1);  // opened before the seam fails
      plan().fail = c.fail;
      rux::services::scoped_syscalls seam(logged_table());
      // Run before anything is printed, so a warning on standard output comes ahead of the result,
      // the order in which the cases spell it.
      const std::string result = c.call();
      std::printf("%s", result.c_str());
    });
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

// Data following a piped history: forward moves read and drop, backward
// ones fail in the back end.
TEST(PositioningOnAPipe, ForwardOnly) {
  temp_dir dir;
  const std::string data = bytes_pattern(1000);
  const child_result r = run_io(dir, {}, [&] {
    // History, end mark and data share one pipe. Positions count from the first byte after the end
    // mark, not from the start of the pipe.
    stdin_from_pipe("in=stdin\n\n\f\f\x04" + data);
    tag_info("in", TAG_IN);
    // The flag is known once the data are open; asking does not open them.
    std::printf("before=%d ", sseekable("in"));
    std::printf("open=%d ", tag_info("in", TAG_INQUIRE)->ioinf != nullptr);
    next_bytes(400);
    std::printf("after=%d\n", sseekable("in"));
    std::fflush(stdout);
    // Block 0 lies 400 bytes back, which a pipe cannot do, so the answer is -1. The stream stays
    // at 400 and remains usable, as the next seek shows.
    std::printf("%g\n", sseek_block_d("in", 0, 4, 0));
    std::fflush(stdout);
    // From 400 this drops 200 bytes. Reading three more gives 603, and one block of 100 further is
    // 703, reported as 7 whole blocks.
    std::printf("forward=%d ", sseek("in", 600, 0));
    std::printf("[%s] ", next_bytes(3).c_str());
    std::printf("blocks=%d ", sseek_block("in", 1, 100, 1));
    std::printf("[%s] ", next_bytes(2).c_str());
    std::fflush(stdout);
    std::printf("back=%d\n", sseek("in", 10, 0));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string warning =
      "SEEK ERROR(2): tag=in offset=-400 whence=1  \n                  block=4 curent "
      "position=400 \n \n";
  EXPECT_EQ(r.out, "before=0 open=0 after=1\n" + warning + "-1\nforward=600 [" +
                       data.substr(600, 3) + "] blocks=7 [" + data.substr(703, 2) + "] back=-1\n");
  EXPECT_EQ(r.err, "backwards relative seek on stream device \n" + warning +
                       "backwards absolute seek on stream device \n");
}

TEST(PositioningRefusals, EndTheProgramNamingFunctionAndTag) {
  temp_dir dir;
  const std::string usable = "in=" + dir.write("d.dat", "0123456789") + "\n";
  const std::string missing = "in=" + dir.path() + "/missing.dat\n";
  // Four leading NULs stand for a missing string in the binding. The "in" behind them must not be
  // picked up as the tag.
  const char no_string[8] = {0, 0, 0, 0, 'i', 'n', ' ', ' '};
  const struct {
    const char *what;
    const std::string &history;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"null tag", usable, [] { sseek(nullptr, 0, 0); }, "sseek(): no tag given\n"},
      {"null tag through the binding", usable,
       [&] {
         const int zero = 0;
         sseek_(no_string, &zero, &zero, sizeof no_string);
       },
       "sseek(): no tag given\n"},
      {"null tag, sseekable", usable, [] { sseekable(nullptr); }, "sseekable(): no tag given\n"},
      {"unknown tag", usable, [] { sseek_l_l("nope", 0, 0); }, "sseek_l_l(): unknown tag nope\n"},
      {"unknown tag, sseekable", usable, [] { sseekable("nope"); },
       "sseekable(): unknown tag nope\n"},
      {"unknown tag, file_position", usable,
       [] {
         int b, rem;
         file_position("nope", 10, &b, &rem);
       },
       "file_position(): unknown tag nope\n"},
      {"block size 0", usable, [] { sseek_block_d("in", 1, 0, 0); },
       "sseek_block_d(): block size 0 of tag in is not positive\n"},
      {"block size -1", usable, [] { sseek_block("in", 1, -1, 0); },
       "sseek_block(): block size -1 of tag in is not positive\n"},
      {"block size 0, file_position", usable,
       [] {
         int b, rem;
         file_position("in", 0, &b, &rem);
       },
       "file_position(): block size 0 of tag in is not positive\n"},
      {"data cannot be opened", missing, [] { sseek("in", 0, 0); }, "sseek(): invalid tag in\n"},
      {"data cannot be opened, blocks", missing, [] { sseek_block_d("in", 0, 4, 1); },
       "sseek(): invalid tag in\n"},
  };
  for (const auto &c : cases) {
    const child_result r = run_io(
        dir, {},
        [&] {
          // This succeeds even when the data file is missing, because the file is needed only once
          // a seek opens it; the refusal therefore comes from the call under test.
          tag_info("in", TAG_IN);
          c.call();
          // Printed only if the call returns, and then the exact comparison of r.out fails.
          std::printf("went on\n");
        },
        c.history);
    EXPECT_EQ(r.status, 23) << c.what;
    EXPECT_EQ(r.out, "prog: " + c.message) << c.what;
    const std::string tail = "prog: " + c.message;
    // Only the end of standard error is compared, since other text may come before the message.
    // The min keeps the start of substr in range when err is shorter than the expected tail.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail) << c.what;
  }
}

TEST_F(Positioning, BindingEntryPointsTakeBlankPaddedTagsAndReferences) {
  const child_result r = run([&] {
    tag_info("in", TAG_IN);
    // No NUL ends this tag. The length passed by value as the last argument bounds it, and the
    // blanks must be trimmed to find "in".
    const char tag[8] = {'i', 'n', ' ', ' ', ' ', ' ', ' ', ' '};
    const int to = 2500, set = 0, here = 0, current = 1, block = 1000, one = 1;
    std::printf("sseek_=%d ", sseek_(tag, &to, &set, sizeof tag));
    int blocks = 0, remainder = 0;
    std::printf("file_position_=%d ", file_position_(tag, &block, &blocks, &remainder, sizeof tag));
    std::printf("%d %d ", blocks, remainder);
    // At 2500, moving zero blocks reports 2; one block further is 3500, reported as 3.
    std::printf("sseek_block_=%d ", sseek_block_(tag, &here, &block, &current, sizeof tag));
    std::printf("sseek_block__=%d ", sseek_block__(tag, &one, &block, &current, sizeof tag));
    std::printf("sseekable_=%d\n", sseekable_(tag, sizeof tag));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "sseek_=2500 file_position_=0 2 500 sseek_block_=2 sseek_block__=3 sseekable_=0\n");
}

}  // namespace
