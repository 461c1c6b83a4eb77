// Where an input's samples lie in its files, for readers that pread them
// outside the library: one file, several, data behind their history, and
// the inputs that cannot be read at an offset.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_child.h"
#include "ruxlib.h"
#include "support/child.h"

namespace {

using rux::test::bytes_pattern;
using rux::test::run_io;
using rux::test::temp_dir;

// Prints the pieces of samples [first, first + count) of tag "t" as
// "bytes@offset" with the bytes that pread finds there, or the result.
void show(int64_t first, int64_t count, int esize, int max = 8) {
  std::vector<int> fd(8, -1);
  std::vector<int64_t> offset(8, -1), length(8, -1);
  const int n =
      rux_data_extents("t", first, count, esize, max, fd.data(), offset.data(), length.data());
  std::printf("%d:", n);
  for (int k = 0; k < std::min(n, max); ++k) {
    std::string bytes(static_cast<size_t>(length[k]), '\0');
    const ssize_t got = ::pread(fd[k], &bytes[0], bytes.size(), offset[k]);
    std::printf(" %s@%lld", got == length[k] ? bytes.c_str() : "short",
                static_cast<long long>(offset[k]));
  }
  std::printf("\n");
}

// A history whose data follow it in the same file.
const std::string kBehind = "\t\tin=\"stdin\"\n\t\tdata_format=\"native_byte\"\n\f\f\x04";

TEST(DataExtents, SampleRangesBecomeByteRangesOfTheFiles) {
  const struct {
    const char *what;
    std::string history;  // "@" is the directory
    std::vector<std::pair<std::string, std::string>> files;
    std::function<void()> ask;
    std::string expected;
  } cases[] = {
      {"one file",
       "\t\tin=\"@/d\"\n\t\tdata_format=\"native_float\"\n",
       {{"d", "aaaabbbbccccdddd"}},
       [] {
         show(1, 2, 4);
         show(0, 0, 4);
         show(3, 5, 4);  // past the end: the part that is there
         show(4, 1, 4);
       },
       "1: bbbbcccc@4\n0:\n1: dddd@12\n0:\n"},
      {"three files, samples across their boundaries",
       "\t\tin=\"@/a;@/b;;@/c\"\n",
       {{"a", "aaaab"}, {"b", ""}, {"c", "bbbcccc"}},
       [] {
         show(0, 3, 4);
         show(1, 1, 4, 1);  // room for one piece of the two it needs
         show(2, 1, 4);
       },
       "2: aaaab@0 bbbcccc@0\n2: b@4\n1: cccc@3\n"},
      {"data behind their history in one file",
       kBehind + "abcdef",
       {},
       [] { show(1, 1, 2); },
       "1: cd@" + std::to_string(kBehind.size() + 2) + "\n"},
      {"xdr_byte items have no place per sample",
       "\t\tin=\"@/d\"\n\t\tdata_format=\"xdr_byte\"\n",
       {{"d", "aaaabbbb"}},
       [] { show(0, 1, 1); },
       "-1:\n"},
      {"a dataset without data", "\t\tin=-1\n", {}, [] { show(0, 1, 4); }, "-1:\n"},
      {"a negative range", "\t\tin=\"@/d\"\n", {{"d", "aaaa"}}, [] { show(-1, 1, 4); }, "-1:\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const temp_dir dir;
    for (const auto &[name, bytes] : c.files) dir.write(name, bytes);
    std::string history = c.history;
    for (size_t at; (at = history.find('@')) != std::string::npos;)
      history.replace(at, 1, dir.path());
    dir.write("t.H", history);
    const auto r = run_io(dir, {"t=" + dir.path() + "/t.H"}, c.ask);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

// A fork while another thread holds the lock waits for it, and the child,
// whose only thread holds nothing, can take the lock.
TEST(LibraryLock, AForkedChildCanTakeItWhoeverHeldIt) {
  const auto r = rux::test::run_in_child([] {
    std::atomic<bool> held{false};
    std::thread holder([&] {
      rux_lock();
      rux_lock();  // recursive
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      rux_unlock();
      rux_unlock();
    });
    while (!held) std::this_thread::yield();
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(5);  // a child that cannot take the lock ends here
      rux_lock();
      rux_unlock();
      _exit(0);
    }
    holder.join();
    int status = -1;
    ::waitpid(child, &status, 0);
    rux_lock();
    rux_unlock();
    std::printf("child %s\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "took it" : "stuck");
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "child took it\n");
}

// The binding form: everything by reference, the tag blank-padded.
TEST(DataExtents, TheBindingFormTakesABlankPaddedTag) {
  const temp_dir dir;
  dir.write("d", "aaaabbbbcccc");
  dir.write("t.H", "\t\tin=\"" + dir.path() + "/d\"\n");
  const auto r = run_io(dir, {"t=" + dir.path() + "/t.H"}, [] {
    const int64_t first = 1, count = 5;
    const int esize = 4, max = 1;
    int fd = -1;
    int64_t offset = -1, length = -1;
    rux_lock_();
    const int n = rux_data_extents_("t   ", &first, &count, &esize, &max, &fd, &offset, &length, 4);
    rux_unlock_();
    std::printf("%d %lld %lld %d\n", n, static_cast<long long>(offset),
                static_cast<long long>(length), fd >= 0);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 4 8 1\n");
}

// Through a pipe the bytes have no offset: the caller reads with sreed.
TEST(DataExtents, DataThroughAPipeHaveNone) {
  const temp_dir dir;
  const auto r = run_io(dir, {}, [] {
    int p[2];
    const std::string text = kBehind + "xy";
    if (::pipe(p) != 0 ||
        ::write(p[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      std::exit(3);
    ::close(p[1]);
    ::dup2(p[0], 0);
    std::vector<int> fd(1);
    std::vector<int64_t> offset(1), length(1);
    std::printf("%d\n",
                rux_data_extents("in", 0, 1, 1, 1, fd.data(), offset.data(), length.data()));
    char b[3] = {};
    std::printf("%d %s\n", sreed("in", b, 2), b);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "-1\n2 xy\n");
}

// A reader in a forked child and one in its parent share no position.
TEST(DataExtents, ForkedReadersEachGetTheirOwnBytes) {
  const temp_dir dir;
  dir.write("d", bytes_pattern(1 << 20));
  dir.write("t.H", "\t\tin=\"" + dir.path() + "/d\"\n\t\tdata_format=\"native_byte\"\n");
  const std::string expected = bytes_pattern(1 << 20);
  const auto r = run_io(dir, {"t=" + dir.path() + "/t.H"}, [&] {
    const auto read_at = [](int64_t first, int64_t count) {
      int fd;
      int64_t offset, length;
      if (rux_data_extents("t", first, count, 1, 1, &fd, &offset, &length) != 1)
        return std::string();
      std::string b(static_cast<size_t>(length), '\0');
      return ::pread(fd, &b[0], b.size(), offset) == length ? b : std::string();
    };
    const std::string first = read_at(0, 1000);
    const pid_t child = ::fork();
    if (child == 0) _exit(read_at(500000, 1000) == expected.substr(500000, 1000) ? 0 : 1);
    int status = -1;
    ::waitpid(child, &status, 0);
    std::printf("child %d, parent %d %d\n", status, first == expected.substr(0, 1000),
                read_at(1000, 1000) == expected.substr(1000, 1000));
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "child 0, parent 1 1\n");
}

}  // namespace
