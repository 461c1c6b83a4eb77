// For random cubes of 1 to 5 axes and random valid windows, both window
// engines read exactly what a plain in-memory cut of the cube gives, and a
// window written changes exactly the window's elements of the data.  Some
// cubes pass the 5,000,000 bytes that bound the engines' read buffers.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_child.h"
#include "io/window_support.h"
#include "ruxlib.h"
#include "support/child.h"

namespace {

using rux::test::child_result;
using rux::test::cut_window;
using rux::test::data_name_in;
using rux::test::difference;
using rux::test::engine;
using rux::test::move_window;
using rux::test::paste_window;
using rux::test::read_file;
using rux::test::run_io;
using rux::test::temp_dir;
using rux::test::window_shape;

// Draws cubes and windows from one seeded generator and compares both engines with cuts and pastes
// made in memory. The parent draws a cube, its windows and its bytes before starting one child per
// cube. That child reads each window through both engines and prints a verdict, then writes the
// cube twice and lets each engine change one window of its own copy. The parent checks the printed
// lines and then the two data files.
constexpr int kReadsPerCube = 4;
constexpr int64_t kLargeWindowMost = 200000;  // elements: keeps element-wise plans quick

class random_cubes {
 public:
  // A fixed seed repeats the same cubes from run to run, but the standard leaves the
  // distribution's algorithm open, so another standard library may draw others. An added or
  // removed draw changes what follows it.
  explicit random_cubes(unsigned seed) : gen_(seed) {}

  // Both ends are included, and lo must not exceed hi.
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }

  std::string bytes(size_t n) {
    std::string b(n, '\0');
    for (char &c : b) c = static_cast<char>(between(0, 255));
    return b;
  }

  window_shape small_cube() {
    window_shape s;
    const int ndim = between(1, 5);
    // Shorter axes from three on keep the cube small: five axes of 8 are 32768 elements, two of 40
    // are 1600.
    const int longest = ndim <= 2 ? 40 : 8;
    for (int i = 0; i < ndim; ++i) s.n_cube.push_back(between(1, longest));
    const int sizes[] = {1, 2, 3, 4, 8, 12};
    s.esize = sizes[between(0, 5)];
    return s;
  }

  // 5.5 to 12 million bytes.
  window_shape large_cube() {
    window_shape s;
    s.esize = between(0, 1) != 0 ? 4 : 8;
    const int ndim = between(2, 4);
    s.n_cube.push_back(between(1000, 3000));
    // What is left for the other axes, in elements. For 8,000,000 bytes, esize 4 and a first axis
    // of 2000 it is 1000; a second axis of 25 leaves 40, which the last axis takes. The lower
    // bound of 1 below keeps axes and divisor positive.
    int64_t rest = between(5'500'000, 12'000'000) / (s.esize * s.n_cube[0]);
    for (int i = 1; i < ndim; ++i) {
      const int n = i + 1 == ndim ? static_cast<int>(rest) : between(1, 40);
      s.n_cube.push_back(std::max(n, 1));
      rest = std::max<int64_t>(rest / s.n_cube.back(), 1);
    }
    return s;
  }

  window_shape window_of(const window_shape &cube, int64_t most) {
    window_shape s = cube;
    s.n_wind.clear();
    s.f_wind.clear();
    s.j_wind.clear();
    for (int n : cube.n_cube) {
      // About one axis in four is taken whole, so that leading whole axes, which an engine can
      // merge into one block, come up often.
      if (between(0, 3) == 0) {
        s.n_wind.push_back(n);
        s.f_wind.push_back(0);
        s.j_wind.push_back(1);
        continue;
      }
      const int j = between(1, std::min(4, n));
      const int f = between(0, n - 1);
      s.j_wind.push_back(j);
      s.f_wind.push_back(f);
      // The upper bound is the largest count that still fits: with n=10, f=2 and j=3 it is 7 / 3 +
      // 1 = 3, for places 2, 5 and 8.
      s.n_wind.push_back(between(1, (n - 1 - f) / j + 1));
    }
    // Halving a count keeps the window valid, since it keeps the front part of the same places. A
    // draw that hits an axis of 1 changes nothing and the loop draws again.
    while (s.window_elements() > most) {
      const int i = between(0, s.ndim() - 1);
      s.n_wind[static_cast<size_t>(i)] = std::max(1, s.n_wind[static_cast<size_t>(i)] / 2);
    }
    return s;
  }

 private:
  std::mt19937 gen_;
};

// An axis reads cube/window@first+step, so 10/3@2+3 means three of ten places, from 2 in steps of
// 3.
std::string shape_text(const window_shape &s) {
  std::string t = "esize " + std::to_string(s.esize) + ":";
  for (int i = 0; i < s.ndim(); ++i)
    t += " " + std::to_string(s.n_cube[static_cast<size_t>(i)]) + "/" +
         std::to_string(s.n_wind[static_cast<size_t>(i)]) + "@" +
         std::to_string(s.f_wind[static_cast<size_t>(i)]) + "+" +
         std::to_string(s.j_wind[static_cast<size_t>(i)]);
  return t;
}

TEST(WindowProperty, BothEnginesAgreeWithAPlainCutOfTheCube) {
  random_cubes rng(20261215);
  for (int t = 0; t < 44; ++t) {
    // Cubes 10, 21, 32 and 43 are the large ones.
    const bool large = t % 11 == 10;
    const window_shape cube = large ? rng.large_cube() : rng.small_cube();
    const int64_t most = large ? kLargeWindowMost : INT64_MAX;
    std::vector<window_shape> reads;
    for (int k = 0; k < kReadsPerCube; ++k) reads.push_back(rng.window_of(cube, most));
    const window_shape writes[2] = {rng.window_of(cube, most), rng.window_of(cube, most)};
    const std::string data = rng.bytes(static_cast<size_t>(cube.cube_elements() * cube.esize));
    std::string values[2];
    for (int w = 0; w < 2; ++w)
      values[w] = rng.bytes(static_cast<size_t>(writes[w].window_elements() * cube.esize));

    temp_dir dir;
    dir.write("cube.dat", data);
    const char *out_tags[2] = {"w1", "w2"};
    const child_result r = run_io(
        dir, {},
        [&] {
          for (const window_shape &s : reads) {
            for (engine e : {engine::rux_window, engine::newer}) {
              std::string got(static_cast<size_t>(s.window_elements() * s.esize), '\0');
              const int rc = move_window(e, false, "in", s, &got[0]);
              std::printf("%d %s\n", rc, got == cut_window(data, s) ? "right" : "wrong");
            }
          }
          for (int w = 0; w < 2; ++w) {
            set_format(out_tags[w], "native_byte");
            // The whole cube is written first, so the window lands on existing data and a stray
            // byte around it shows up in the comparison.
            srite(out_tags[w], data.data(), static_cast<int>(data.size()));
            std::printf("%d\n", move_window(w == 0 ? engine::rux_window : engine::newer, true,
                                            out_tags[w], writes[w], &values[w][0]));
          }
        },
        "in=" + dir.path() + "/cube.dat\ndata_format=\"native_byte\"\n");

    std::string context = "cube " + std::to_string(t) + " reads";
    for (const window_shape &s : reads) context += " [" + shape_text(s) + "]";
    std::string expected;
    // Four windows through two engines give eight lines; the two zeros after them are the results
    // of the writes.
    for (int k = 0; k < 2 * kReadsPerCube; ++k) expected += "0 right\n";
    ASSERT_EQ(r.status, 0) << context << "\n" << r.err;
    EXPECT_EQ(r.out, expected + "0\n0\n") << context;
    for (int w = 0; w < 2; ++w) {
      const std::string file = read_file(data_name_in(read_file(dir.path() + "/" + out_tags[w])));
      EXPECT_EQ(difference(file, paste_window(data, writes[w], values[w])), "")
          << "cube " << t << " write " << shape_text(writes[w]);
    }
  }
}

}  // namespace
