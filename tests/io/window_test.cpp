// Windows of a cube through both engines: the transfers they make (counted
// at the back end), what they refuse, how they fail, seeks beyond an int of
// units, the bound of the gather buffer, and the index conversions.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_child.h"
#include "io/window_support.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/syscalls.h"
#include "support/child.h"

namespace {

using rux::test::child_result;
using rux::test::counting_floats;
using rux::test::cut_window;
using rux::test::data_name_in;
using rux::test::difference;
using rux::test::engine;
using rux::test::log_transfers;
using rux::test::move_window;
using rux::test::paste_window;
using rux::test::read_file;
using rux::test::run_io;
using rux::test::temp_dir;
using rux::test::transfers;
using rux::test::window_shape;

// Runs windows through both engines in child processes and compares results, transfer logs,
// messages and files with values worked out from the window's shape. The fixture writes a cube
// file, runs a body that calls move_window, and finds the output's data through its history;
// cut_window and paste_window supply the expected bytes. Logs and moved values live in the child,
// so bodies print what the parent must check. The later tests go below the engines, to the plans
// that compress_it makes and window_it carries out, and to the conversions between a linear index
// and coordinates.
const window_shape kWorked = {{10, 20, 30}, {10, 5, 3}, {0, 2, 4}, {1, 1, 2}, 4};
const window_shape kWholeCube = {{10, 20, 30}, {10, 20, 30}, {0, 0, 0}, {1, 1, 1}, 4};
// A column is 1000 elements or 4000 bytes, of which the window takes every other element: 500
// pieces of 4 bytes, 8 bytes apart. The one-axis shape below has the same pieces but no second
// axis, and that alone changes how the newer engine reads it.
const window_shape kEverySecond = {{1000, 10}, {500, 10}, {0, 0}, {2, 1}, 4};
const window_shape kEverySecondOneAxis = {{1000}, {500}, {0}, {2}, 4};

// The input in reads the cube file cube.dat of dir, bytes unchanged; the
// output w writes its data, bytes unchanged, to w@ in dir.
class Windows : public ::testing::Test {
 protected:
  temp_dir dir;
  std::string cube;

  // keep cuts off only the file; the member cube still holds all the bytes. A test can thus offer
  // a file that ends too early and still know what a full one would contain.
  void write_cube(const window_shape &s, size_t keep = SIZE_MAX) {
    cube = counting_floats(s.cube_elements());
    dir.write("cube.dat", cube.substr(0, keep));
  }

  child_result run(const std::function<void()> &body) {
    return run_io(
        dir, {},
        [&] {
          // The format of w is set ahead of the body, so it is in place before the body opens w or
          // writes to it.
          set_format("w", "native_float");
          body();
        },
        "in=" + dir.path() + "/cube.dat\ndata_format=\"native_float\"\n");
  }

  std::string written() { return read_file(data_name_in(read_file(dir.path() + "/w"))); }
};

// Window values that differ from everything in the cube.
std::string window_values(const window_shape &s) {
  std::string v = counting_floats(s.window_elements());
  // Flipping bits turns the bytes of element 0 from zeros into 0x5a. Without this, a first element
  // that was never written would look just like the zeros expected around the window.
  for (char &c : v) c = static_cast<char>(c ^ 0x5a);
  return v;
}

// Builds long expected logs from a rule: ten items of "r4000@" with offset 4000 * i give "r4000@0
// r4000@4000 " and so on up to 36000.
std::string repeated(int n, const std::function<std::string(int)> &item) {
  std::string text;
  for (int i = 0; i < n; ++i) text += item(i);
  return text;
}

// In kWorked the window starts at element 2 * 10 + 4 * 200 = 820, which is byte 3280. Its first
// axis is whole, so 10 * 5 elements lie together and make one 200-byte block. The third axis steps
// by 2 planes of 200 elements, or 1600 bytes, giving 3280, 4880 and 6480. The buffered read takes
// all 6000 elements, 24000 bytes, in one go.
TEST_F(Windows, WorkedExamplesMakeTheirCountedTransfers) {
  const struct {
    const char *what;
    engine e;
    bool write;
    window_shape s;
    std::string transfers;
  } cases[] = {
      {"a scattered read is one read of the cube, picked apart", engine::rux_window, false, kWorked,
       "r24000@0 "},
      {"a write is one block per looped step", engine::rux_window, true, kWorked,
       "w200@3280 w200@4880 w200@6480 "},
      {"the whole cube is read in one transfer", engine::rux_window, false, kWholeCube,
       "r24000@0 "},
      {"the whole cube is written in one transfer", engine::rux_window, true, kWholeCube,
       "w24000@0 "},
      {"the whole cube is read in one transfer (newer engine)", engine::newer, false, kWholeCube,
       "r24000@0 "},
      {"the whole cube is written in one transfer (newer engine)", engine::newer, true, kWholeCube,
       "w24000@0 "},
      {"every second element gathered from whole stretches", engine::newer, false, kEverySecond,
       repeated(10, [](int i) { return "r4000@" + std::to_string(4000 * i) + " "; })},
      {"one axis is read element by element, not gathered", engine::newer, false,
       kEverySecondOneAxis,
       repeated(500, [](int i) { return "r4@" + std::to_string(8 * i) + " "; })},
  };
  for (const auto &c : cases) {
    // Write cases need this as well: the size of cube sets the length of the zero background that
    // the expected file is pasted into.
    write_cube(c.s);
    ::unlink((dir.path() + "/w").c_str());
    const std::string values = window_values(c.s);
    const child_result r = run([&] {
      std::string moved = c.write ? values : std::string(values.size(), '\0');
      // Logging has to be installed before the window moves, and in the same child, since the log
      // and the replaced functions belong to that process.
      log_transfers(c.write ? "w" : "in", c.write ? TAG_OUT : TAG_IN);
      const int rc = move_window(c.e, c.write, c.write ? "w" : "in", c.s, &moved[0]);
      // Only a read can be judged here, by comparing with the window cut from the cube in memory.
      // For a write this is simply true, and the parent checks the file afterwards.
      const bool read_right = c.write || moved == cut_window(cube, c.s);
      std::printf("%d %s| %s", rc, read_right ? "right" : "wrong", transfers().calls.c_str());
    });
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "0 right| " + c.transfers) << c.what;
    if (c.write) {
      // Nothing but the window was written; the file ends with its last element.
      const std::string file =
          paste_window(std::string(cube.size(), '\0'), c.s, values)
              .substr(0, static_cast<size_t>(c.s.cube_index(c.s.window_elements() - 1) + 1) *
                             c.s.esize);
      EXPECT_EQ(difference(written(), file), "") << c.what;
    }
  }
}

// In the second case the window starts at (1, 1) of a 3 by 2 cube, index 1 + 1 * 3 = 4, stored as
// 5. In the third the indices are 1, 3, 9 and 11, stored as 2, 4, 10 and 12 in every other int
// because esize is 8.
TEST(WindowIndices, ModeZeroNumbersTheWindowFromOneWithoutTouchingData) {
  const struct {
    window_shape s;
    std::vector<int> expected;  // every int of values afterwards
  } cases[] = {
      {{{3, 2}, {3, 2}, {0, 0}, {1, 1}, 4}, {1, 2, 3, 4, 5, 6}},
      {{{3, 2}, {2, 1}, {1, 1}, {1, 1}, 4}, {5, 6}},
      // Entries esize bytes apart; the bytes between keep what they held.
      {{{4, 3}, {2, 2}, {1, 0}, {2, 2}, 8}, {2, -1, 4, -1, 10, -1, 12, -1}},
  };
  for (const auto &c : cases) {
    // -1 is no valid number here, so places that mode 0 leaves alone remain visible.
    std::vector<int> values(c.expected.size(), -1);
    const int ndim = c.s.ndim();
    EXPECT_EQ(rux_window(0, "grid", &ndim, c.s.n_cube.data(), c.s.n_wind.data(), c.s.f_wind.data(),
                         c.s.j_wind.data(), c.s.esize, values.data()),
              0);
    EXPECT_EQ(values, c.expected);
  }
  // An inquiry that finds nothing shows that the tag only served as a name and no stream was made
  // for it.
  EXPECT_EQ(tag_info("grid", TAG_INQUIRE), nullptr);
}

// An axis fits when fw + (nw - 1) * jw is below its length. With 20 places, fw=15 and nw=5 end at
// 19 and pass, while fw=16 ends at 20 and is refused; fw=24 with three steps of 3 ends at 30 of
// 30. The engines differ in their answers: rux_window warns and returns -2, numbering axes from 1,
// while compress_it ends the program and numbers them from 0.
TEST_F(Windows, InvalidWindowsAreRefused) {
  const std::string illegal = "Illegal window axis=";
  const struct {
    const char *what;
    window_shape s;
    const char *warning;  // rux_window's; empty: accepted
    std::string fatal;  // compress_it's; empty: accepted
  } cases[] = {
      {"last element on the last place of the axis",
       {{10, 20, 30}, {10, 5, 3}, {0, 15, 25}, {1, 1, 2}},
       "",
       ""},
      {"last element one beyond the axis",
       {{10, 20, 30}, {10, 5, 3}, {0, 16, 4}, {1, 1, 2}},
       "Invalid window parameters (in) iax=2 ng=20 nw=5 fw=16 jw=1 \n",
       illegal + "1 ncube=20 nw=5 fw=16 jw=1 \n"},
      {"strided beyond the axis",
       {{10, 20, 30}, {10, 5, 3}, {0, 0, 24}, {1, 1, 3}},
       "Invalid window parameters (in) iax=3 ng=30 nw=3 fw=24 jw=3 \n",
       illegal + "2 ncube=30 nw=3 fw=24 jw=3 \n"},
      {"no elements",
       {{10, 20, 30}, {0, 5, 3}, {0, 0, 0}, {1, 1, 1}},
       "Invalid window parameters (in) iax=1 ng=10 nw=0 fw=0 jw=1 \n",
       illegal + "0 ncube=10 nw=0 fw=0 jw=1 \n"},
      {"negative first element",
       {{10, 20, 30}, {1, 5, 3}, {-1, 0, 0}, {1, 1, 1}},
       "Invalid window parameters (in) iax=1 ng=10 nw=1 fw=-1 jw=1 \n",
       illegal + "0 ncube=10 nw=1 fw=-1 jw=1 \n"},
      {"step 0",
       {{10, 20, 30}, {2, 5, 3}, {0, 0, 0}, {0, 1, 1}},
       "Invalid window parameters (in) iax=1 ng=10 nw=2 fw=0 jw=0 \n",
       illegal + "0 ncube=10 nw=2 fw=0 jw=0 \n"},
      {"no axes",
       {{}, {}, {}, {}},
       "Invalid number of axes (in) ndim=0 \n",
       "compress_it(): 0 axes; a window has 1 to 9\n"},
      {"ten axes: rux_window takes them, a plan has room for nine",
       {std::vector<int>(10, 1), std::vector<int>(10, 1), std::vector<int>(10, 0),
        std::vector<int>(10, 1)},
       "",
       "compress_it(): 10 axes; a window has 1 to 9\n"},
      {"element size 0",
       {{10}, {1}, {0}, {1}, 0},
       "Invalid element size (in) esize=0 \n",
       "compress_it(): element size 0 is not positive\n"},
  };
  write_cube(kWholeCube);
  for (const auto &c : cases) {
    // A window with an axis of length 0 has no elements, so at least one is allocated to keep
    // &values[0] valid. With no axes at all the product is already 1.
    std::string values(static_cast<size_t>(std::max<int64_t>(c.s.window_elements(), 1)) * 4, '\0');
    const child_result old = run([&] {
      std::printf("%d\n", move_window(engine::rux_window, false, "in", c.s, &values[0]));
    });
    // The warning goes to both stdout and stderr, and on stdout it comes before the printed
    // result.
    EXPECT_EQ(old.out, c.warning + std::string(*c.warning ? "-2\n" : "0\n")) << c.what;
    EXPECT_EQ(old.err, c.warning) << c.what;
    const child_result newer =
        run([&] { std::printf("%d\n", move_window(engine::newer, false, "in", c.s, &values[0])); });
    if (c.fatal.empty()) {
      EXPECT_EQ(newer.status, 0) << c.what;
      EXPECT_EQ(newer.out, "0\n") << c.what;
    } else {
      EXPECT_EQ(newer.status, 23) << c.what;
      EXPECT_EQ(newer.err, "prog: " + c.fatal) << c.what;
      // The fatal message also goes to both streams. No result follows it, because the program
      // ends inside move_window.
      EXPECT_EQ(newer.out, "prog: " + c.fatal) << c.what;
    }
  }
}

// 65536 * 65536 is 2^32 elements, more than an int can count. A single int is enough as the
// target, since both calls must be refused before anything is stored.
TEST(WindowIndices, TooManyLoopedElementsForAnIntAreRefused) {
  const child_result r = rux::test::run_in_child([] {
    const int ndim = 2, n_cube[] = {65536, 65536}, f[] = {0, 0}, j[] = {1, 1};
    int value;
    std::printf("%d\n", rux_window(0, "grid", &ndim, n_cube, n_cube, f, j, 4, &value));
    // The same oversized window with esize 2 reports only the element size, so that check comes
    // before the count.
    std::printf("%d\n", rux_window(0, "grid", &ndim, n_cube, n_cube, f, j, 2, &value));
  });
  const std::string too_big = "THE NUMBER OF ELEMENTS IS TO BIG TO BE HANDLED \n";
  // Mode 0 stores ints: smaller elements cannot hold them.
  const std::string small = "Invalid element size (grid) esize=2 \n";
  EXPECT_EQ(r.out, too_big + "-2\n" + small + "-2\n");
  EXPECT_EQ(r.err, too_big + small);
}

// ---- Failures --------------------------------------------------------------------

struct seam_plan {
  bool fail_lseek = false;
  bool writes_stall = false;  // every write moves 0 bytes
};

seam_plan &seam() {
  static seam_plan p;
  return p;
}

// Starts from the real table and replaces only lseek and write, so opening and reading work as
// usual. Both replacements pass the call on unless the plan says otherwise.
rux::services::syscall_table failing_table() {
  rux::services::syscall_table t = rux::services::real_syscalls();
  t.lseek = [](int fd, off_t offset, int whence) -> off_t {
    if (seam().fail_lseek) {
      errno = EIO;
      return -1;
    }
    return ::lseek(fd, offset, whence);
  };
  t.write = [](int fd, const void *buffer, size_t count) -> ssize_t {
    return seam().writes_stall ? 0 : ::write(fd, buffer, count);
  };
  return t;
}

// Here a failure is returned, not fatal: rux_window gives -1 and the newer engine 1, and the child
// still ends with status 0. The warnings of rux_window appear on both streams and its seek and
// buffer details on stderr alone; the newer engine writes only to stderr.
TEST_F(Windows, FailedSeeksAndTransfersAreReportedAndReturned) {
  const std::string eio = "fd_seek: Input/output error\n";
  const std::string no_position = "SEEK ERROR: trouble obtaining current position\n";
  const struct {
    const char *what;
    engine e;
    bool write;
    window_shape s;
    // 20000 bytes leave the cube short. In kEverySecond they hold five full stretches of 4000, so
    // the sixth fails at file position 20000, when 5 * 500 elements, or 10000 bytes, are already
    // in the buffer.
    size_t file_bytes;  // of the cube, for reads
    seam_plan plan;
    std::string stdout_text;  // then the result
    std::string stderr_text;
    int result;
  } cases[] = {
      {"a short read of the buffered stretch",
       engine::rux_window,
       false,
       kWorked,
       20000,
       {},
       "sreed  buffer error for tag in \n",
       "mode=-1 i 0, nloop=1  nloop_buf=15 \npos 0 of elem 1  beg=0\nseeking 0 of size 24000 \n"
       "reading 24000 got=20000 \nsreed  buffer error for tag in \n",
       -1},
      {"a short read of a merged block",
       engine::rux_window,
       false,
       kWholeCube,
       20000,
       {},
       "sreed error from tag in \n",
       "sreed error from tag in \n",
       -1},
      {"a failing seek",
       engine::rux_window,
       false,
       kWorked,
       24000,
       {true, false},
       no_position + "trouble seeking(2) 0 blocks of size 24000 in tag in\n",
       eio + no_position +
           "ruxwindow, SEEK ERROR: big_block=24000 cur=               -1 \n"
           " seek_to_off=                0  block_distance=                0 \n"
           "trouble seeking(2) 0 blocks of size 24000 in tag in\n",
       -1},
      {"a write that moves nothing",
       engine::rux_window,
       true,
       kWorked,
       24000,
       {false, true},
       "srite error to tag w \n",
       "srite error to tag w \n",
       -1},
      {"a short read (newer engine)",
       engine::newer,
       false,
       kWholeCube,
       20000,
       {},
       "",
       "problem 1 \nTrouble reading tag=in file_pos=0 buffer=0\n",
       1},
      {"a short read of a gathered stretch",
       engine::newer,
       false,
       kEverySecond,
       20000,
       {},
       "",
       "problem 2 \nTrouble reading tag=in file_pos=20000 buffer=10000\n",
       1},
      {"a failing seek (newer engine)",
       engine::newer,
       false,
       kWorked,
       24000,
       {true, false},
       "",
       eio + "Trouble seeking tag=in to=3280 \n",
       1},
      {"a write that moves nothing (newer engine)",
       engine::newer,
       true,
       kWorked,
       24000,
       {false, true},
       "",
       "Trouble writing tag=w file_pos=3280 buffer=0\n",
       1},
  };
  for (const auto &c : cases) {
    write_cube(c.s, c.file_bytes);
    const child_result r = run([&] {
      const char *tag = c.write ? "w" : "in";
      std::string values = window_values(c.s);
      // Reads open their data before seeks can fail.
      if (!c.write) sseek(tag_info(tag, TAG_IN)->tagname, 0, 1);
      seam() = c.plan;
      // Must be a named object: it lives until the body ends, and so covers the whole of
      // move_window.
      rux::services::scoped_syscalls installed(failing_table());
      std::printf("%d\n", move_window(c.e, c.write, tag, c.s, &values[0]));
    });
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.stdout_text + std::to_string(c.result) + "\n") << c.what;
    EXPECT_EQ(r.err, c.stderr_text) << c.what;
  }
}

// ---- Seeks beyond an int of seek units -------------------------------------------

// The data file is sparse: two single bytes are written three gigabytes in.
TEST_F(Windows, SeeksBeyondAnIntOfUnitsGoInWholeStepsThenUnits) {
  // The first element is at 1 + 999999990 * 3 = 2999999971 and the next 3 bytes on. Both offsets
  // are beyond 2147483647, although every number in the shape fits an int.
  const window_shape far = {{3, 1000000000}, {1, 2}, {1, 999999990}, {1, 1}, 1};
  const child_result r = run([&] {
    char values[] = "AB";
    log_transfers("w", TAG_OUT);
    const int rc = move_window(engine::rux_window, true, "w", far, values);
    std::printf("%d %s", rc, transfers().calls.c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 w1@2999999971 w1@2999999974 ");
  const int fd = ::open(data_name_in(read_file(dir.path() + "/w")).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char got[4] = {};
  // Four bytes cover both written ones and the gap of two between them. The expected string is
  // given its length because it contains zero bytes.
  EXPECT_EQ(::pread(fd, got, 4, 2999999971), 4);
  ::close(fd);
  EXPECT_EQ(std::string(got, 4), std::string("A\0\0B", 4));
}

TEST_F(Windows, AStepOfMoreThanAnIntOfBytesCannotBeSought) {
  // Seek units of 2048 bytes, 2^20 of them per step: 2^31 bytes a step.
  const window_shape far = {{1 << 20, 1 << 13}, {1, 1}, {0, 4096}, {1, 1}, 2048};
  const child_result r = run([&] {
    std::string values(2048, 'x');
    std::printf("%d\n", move_window(engine::rux_window, true, "w", far, &values[0]));
  });
  const std::string refused = "can not handle seek, blocks are to large \n";
  EXPECT_EQ(r.out, refused + "-1\n");
  EXPECT_EQ(r.err, refused);
}

// ---- Plans of the newer engine -----------------------------------------------------

// "block nit bit jit fit | nc nw jw fw bs" for each looped axis.
std::string plan_text(const wind &p) {
  char text[512];
  int n = std::snprintf(text, sizeof text, "%lld %d %d %d %d |", static_cast<long long>(p.block),
                        p.nit, p.bit, p.jit, p.fit);
  // snprintf returns the length it wanted to write, so n can pass the end of text. The test on n
  // stops the loop before text + n leaves the array or the remaining size wraps around.
  for (int k = 0; k < RUX_WIND_AXES && n < static_cast<int>(sizeof text); ++k)
    if (p.nc[k] != 1 || p.nw[k] != 1 || p.jw[k] != 1 || p.fw[k] != 0)
      n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                         " %lld %lld %lld %lld %lld", static_cast<long long>(p.nc[k]),
                         static_cast<long long>(p.nw[k]), static_cast<long long>(p.jw[k]),
                         static_cast<long long>(p.fw[k]), static_cast<long long>(p.bs[k]));
  return text;
}

// nit is -1 when nothing is gathered. Otherwise nit pieces of bit bytes are picked from a block,
// jit apart and starting at fit: "4000 500 4 2 0" takes 500 pieces of 4 bytes, every second one
// from the first. The buffer holds 5000000 bytes, so 50000 * 96 = 4800000 is gathered, while 60000
// * 96 = 5760000 is looped over in pieces of 96.
TEST(WindowPlans, LeadingWholeAxesMergeAndSmallPiecesAreGatheredWithinTheBuffer) {
  const struct {
    const char *what;
    window_shape s;
    // 0 plans a read and 1 a write. Writing a gathered stretch back whole would also replace the
    // elements between the window's own, so the write plan loops over single elements.
    int type;
    const char *plan;
  } cases[] = {
      {"the whole cube is one block", kWholeCube, 0, "24000 -1 0 0 0 |"},
      {"axes of length 1 move nothing",
       {{1, 10, 1, 20}, {1, 10, 1, 5}, {0, 0, 0, 3}, {1, 1, 1, 1}},
       0,
       "40 -1 0 0 0 | 20 5 1 3 40"},
      {"every second element gathered", kEverySecond, 0, "4000 500 4 2 0 | 10 10 1 0 4000"},
      {"no gather when writing", kEverySecond, 1, "4 -1 0 0 0 | 1000 500 2 0 4 10 10 1 0 4000"},
      {"no gather when the axis is more than the window", kEverySecondOneAxis, 0,
       "4 -1 0 0 0 | 1000 500 2 0 4"},
      {"a gathered axis fills the buffer at most",
       {{50000, 3}, {25000, 3}, {1, 0}, {2, 1}, 96},
       0,
       "4800000 25000 96 2 1 | 3 3 1 0 4800000"},
      {"an axis beyond the buffer is read piece by piece",
       {{60000, 3}, {30000, 3}, {1, 0}, {2, 1}, 96},
       0,
       "96 -1 0 0 0 | 60000 30000 2 1 96 3 3 1 0 5760000"},
  };
  for (const auto &c : cases) {
    // Left uninitialised on purpose of the check: plan_text looks at every axis slot, so
    // compress_it has to fill the unused ones too.
    wind plan;
    compress_it(c.s.ndim(), c.s.n_cube.data(), c.s.n_wind.data(), c.s.f_wind.data(),
                c.s.j_wind.data(), c.s.esize, &plan, c.type);
    EXPECT_EQ(plan_text(plan), c.plan) << c.what;
  }
}

TEST_F(Windows, AnAxisTooLongToGatherIsReadPieceByPiece) {
  const window_shape s = {{60000, 3}, {30000, 3}, {1, 0}, {2, 1}, 96};
  // write_cube would supply 4 bytes per element, and these elements have 96, so the cube is built
  // here at its full 180000 * 96 bytes.
  cube = rux::test::bytes_pattern(static_cast<size_t>(s.cube_elements()) * 96);
  dir.write("cube.dat", cube);
  const child_result r = run([&] {
    std::string values(static_cast<size_t>(s.window_elements()) * 96, '\0');
    log_transfers("in", TAG_IN);
    const int rc = move_window(engine::newer, false, "in", s, &values[0]);
    // The child counts the reads instead of printing a log of 30000 * 3 = 90000 entries. Moving on
    // by one after a match keeps the search from finding the same entry again.
    size_t reads = 0;
    for (size_t at = 0; (at = transfers().calls.find("r96@", at)) != std::string::npos; ++at)
      ++reads;
    std::printf("%d %zu %s\n", rc, reads, values == cut_window(cube, s) ? "right" : "wrong");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 90000 right\n");
}

TEST(WindowPlans, APlanWhoseGatherOverrunsTheBufferEndsTheProcess) {
  const child_result r = rux::test::run_in_child([] {
    rux::test::capture_command_line({});
    wind plan;
    const int n[] = {10}, f[] = {0}, j[] = {1};
    compress_it(1, n, n, f, j, 4, &plan, 0);
    // No plan from compress_it looks like this, so a valid one is altered by hand. The gathered
    // result, 10 * 4 = 40 bytes, would fit values; it is the 6000000-byte stretch to be read that
    // exceeds the buffer.
    plan.block = 6000000;
    plan.nit = 10;
    plan.bit = 4;
    plan.jit = 1;
    char values[40];
    window_it("in", &plan, 0, values);
  });
  const std::string message =
      "prog: window_it(): a gather of 10 pieces of 4 bytes out of 6000000 does not fit the "
      "5000000-byte window buffer\n";
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, message);
}

// ---- Index conversions -------------------------------------------------------------

TEST(WindowIndices, LinearIndicesAndCoordinatesConvertBothWays) {
  const struct {
    int h;
    std::vector<int> n;
    std::vector<int> c;
  } cases[] = {
      {7, {2, 3, 4}, {1, 0, 1}},
      {23, {2, 3, 4}, {1, 2, 3}},
      {0, {5}, {0}},
      // The product of the axis lengths passes an int.
      {2147483646, {2147483647, 5, 7}, {2147483646, 0, 0}},
      {2147483647, {65536, 65536}, {65535, 32767}},
  };
  for (const auto &c : cases) {
    std::vector<int> coords(c.n.size(), -1);
    h2c(c.h, c.n.data(), static_cast<int>(c.n.size()), coords.data());
    EXPECT_EQ(coords, c.c) << c.h;
    int h = -1;
    c2h(&h, c.n.data(), static_cast<int>(c.n.size()), c.c.data());
    EXPECT_EQ(h, c.h);
  }
  int h = -1;
  // Without axes the index is an empty sum. h starts at -1 to show that 0 is really stored, and
  // the null arrays must not be read.
  c2h(&h, nullptr, 0, nullptr);
  EXPECT_EQ(h, 0);
}

TEST(WindowIndices, AnIndexBeyondAnIntEndsTheProcess) {
  const child_result r = rux::test::run_in_child([] {
    rux::test::capture_command_line({});
    // 32768 * 65536 is 2147483648, the first index that no longer fits.
    const int n[] = {65536, 65536}, c[] = {0, 32768};
    int h;
    c2h(&h, n, 2, c);
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: c2h(): the index of these coordinates passes 2147483647\n");
}

}  // namespace
