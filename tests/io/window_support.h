// Window tests: cubes described axis by axis, the window cut out of a cube
// in memory (the plain reference both engines must agree with), and a back
// end wrapper that logs every transfer with the position it starts at.
#ifndef RUX_TESTS_IO_WINDOW_SUPPORT_H
#define RUX_TESTS_IO_WINDOW_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ruxlib.h"
#include "ruxstream.h"

namespace rux::test {

struct window_shape {
  std::vector<int> n_cube, n_wind, f_wind, j_wind;
  int esize = 4;

  int ndim() const { return static_cast<int>(n_cube.size()); }
  int64_t cube_elements() const {
    int64_t n = 1;
    for (int v : n_cube) n *= v;
    return n;
  }
  int64_t window_elements() const {
    int64_t n = 1;
    for (int v : n_wind) n *= v;
    return n;
  }
  // Cube index of window element w (first axis fastest), by division.
  int64_t cube_index(int64_t w) const {
    int64_t index = 0, stride = 1;
    for (int i = 0; i < ndim(); ++i) {
      const int64_t c = w % n_wind[i];
      w /= n_wind[i];
      index += (f_wind[i] + c * j_wind[i]) * stride;
      stride *= n_cube[i];
    }
    return index;
  }
};

// The window's bytes cut out of the cube's bytes.
inline std::string cut_window(const std::string &cube, const window_shape &s) {
  std::string out;
  const size_t e = static_cast<size_t>(s.esize);
  for (int64_t w = 0; w < s.window_elements(); ++w)
    out.append(cube, static_cast<size_t>(s.cube_index(w)) * e, e);
  return out;
}

// The cube's bytes with the window's elements replaced by values.
inline std::string paste_window(std::string cube, const window_shape &s,
                                const std::string &values) {
  const size_t e = static_cast<size_t>(s.esize);
  for (int64_t w = 0; w < s.window_elements(); ++w)
    cube.replace(static_cast<size_t>(s.cube_index(w)) * e, e, values, static_cast<size_t>(w) * e,
                 e);
  return cube;
}

// "" when the two are equal, else where they first differ (whole files
// make unreadable failure messages).
inline std::string difference(const std::string &got, const std::string &expected) {
  if (got == expected) return "";
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return std::to_string(got.size()) + " bytes, expected " + std::to_string(expected.size()) +
         "; first difference at byte " + std::to_string(at);
}

// Floats 0, 1, 2, ... in memory order.
inline std::string counting_floats(int64_t n) {
  std::string bytes(static_cast<size_t>(n) * sizeof(float), '\0');
  for (int64_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(i);
    std::memcpy(&bytes[static_cast<size_t>(i) * sizeof f], &f, sizeof f);
  }
  return bytes;
}

// ---- Transfers logged at the record's back end ("r24000@0 w200@3280 ") --------
// Lives in the child that installs it.

struct transfer_log {
  PF_READ read = nullptr;
  PF_WRITE write = nullptr;
  PF_SEEK seek = nullptr;
  std::string calls;
};

inline transfer_log &transfers() {
  static transfer_log log;
  return log;
}

inline std::string logged_at(streaminf *r, void *state) {
  return "@" + std::to_string(transfers().seek(r, state, 0, SEEK_CUR)) + " ";
}

inline ssize_t logged_read(streaminf *r, void *state, char *buffer, size_t n) {
  transfers().calls += "r" + std::to_string(n) + logged_at(r, state);
  return transfers().read(r, state, buffer, n);
}

inline ssize_t logged_write(streaminf *r, void *state, char *buffer, size_t n) {
  transfers().calls += "w" + std::to_string(n) + logged_at(r, state);
  return transfers().write(r, state, buffer, n);
}

// Opens the tag's data and logs its transfers from now on.
inline void log_transfers(const char *tag, tagtype type) {
  streaminf *r = tag_info(tag, type);
  if (r->ioinf == nullptr) r->open_func(r, &r->ioinf);
  transfer_log &log = transfers();
  log.read = r->read_func;
  log.write = r->write_func;
  log.seek = r->seek_func;
  r->read_func = logged_read;
  r->write_func = logged_write;
}

// Calls the chosen engine on the chosen direction.
enum class engine { rux_window, newer };

inline int move_window(engine e, bool write, const char *tag, const window_shape &s, void *values) {
  const int ndim = s.ndim();
  if (e == engine::rux_window)
    return write ? srite_window(tag, &ndim, s.n_cube.data(), s.n_wind.data(), s.f_wind.data(),
                                s.j_wind.data(), s.esize, values)
                 : sreed_window(tag, &ndim, s.n_cube.data(), s.n_wind.data(), s.f_wind.data(),
                                s.j_wind.data(), s.esize, values);
  return write ? srite_window_new(tag, ndim, s.n_cube.data(), s.n_wind.data(), s.f_wind.data(),
                                  s.j_wind.data(), s.esize, values)
               : sreed_window_new(tag, ndim, s.n_cube.data(), s.n_wind.data(), s.f_wind.data(),
                                  s.j_wind.data(), s.esize, values);
}

}  // namespace rux::test

#endif
