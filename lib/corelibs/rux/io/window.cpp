// rux_window: moves a window of a cube between a tag's data and the
// caller's array in as few and as large transfers as it can.  Leading axes
// merge into one contiguous piece; when reading, a stretch of up to
// 5,000,000 bytes is read whole and the window's elements are picked out of
// it; the remaining axes are looped, one positioned transfer per step.
// Also h2c and c2h, the index conversions windows are described with.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/data_access.h"
#include "io/window_axes.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"

namespace {

using rux::io::window_walk;

constexpr int64_t kWorkBufferSize = 5'000'000;
constexpr int64_t kIntMax = INT_MAX;

enum : int { kWrite = 1, kRead = -1, kIndices = 0 };

struct window_args {
  int mode;
  const char *tag;
  int ndim;
  const int *n_cube, *n_wind, *f_wind, *j_wind;
  int esize;
};

// How the axes are used.  Axes before first_buffered (or before first_loop
// when nothing is buffered) merge into the contiguous piece; the axes from
// first_buffered up to first_loop are read whole into the work buffer; the
// axes from first_loop on are looped.
struct window_plan {
  int64_t block = 0;  // bytes per transfer
  int first_buffered = -1;
  int first_loop = 0;
  int64_t seek_unit = 0;  // bytes
  int64_t seek_first = 0;  // in seek units
  int64_t units_per_step = 1;  // seek units per step of the looped index
  int64_t copy_size = 0;  // bytes per buffered element
};

window_walk walk_over(const window_args &a, int from, int to) {
  std::vector<window_walk::axis> axes;
  for (int i = from; i < to; ++i)
    axes.push_back({a.n_cube[i], a.n_wind[i], a.f_wind[i], a.j_wind[i]});
  return window_walk(std::move(axes));
}

window_plan plan_window(const window_args &a) {
  window_plan p;
  p.block = a.esize;
  p.first_loop = a.ndim;
  if (a.mode == kIndices) {
    p.first_loop = 0;
    return p;
  }
  int last_relevant = 0;
  for (int i = 0; i < a.ndim; ++i)
    if (a.n_wind[i] >= 2) last_relevant = i;
  const bool reading = a.mode == kRead;
  bool seeks_on_axis = false;
  // The products below stay under 2^62: every factor is an int or a block
  // that was checked against 2^31 - 1 before it grew.
  for (int i = 0; i < a.ndim; ++i) {
    const int64_t n_cube = a.n_cube[i];
    const int64_t piece = a.n_wind[i] * p.block;
    const bool buffering = p.first_buffered >= 0;
    // From here on the previous block is the seek unit of this axis.
    const auto seek_on_this_axis = [&] {
      seeks_on_axis = true;
      p.seek_unit = p.block;
      p.seek_first = a.f_wind[i];
      p.units_per_step = n_cube;
      p.block = piece;
      p.first_loop = i + 1;
    };
    if (piece > kIntMax || i > last_relevant) {
      p.first_loop = i;
      break;
    }
    if (a.n_wind[i] == n_cube) {
      if (buffering && n_cube * p.block > kWorkBufferSize) {
        p.first_loop = i;
        break;
      }
      p.block = piece;
      continue;
    }
    if (a.j_wind[i] == 1) {
      if (!reading || (!buffering && n_cube * piece > kWorkBufferSize)) {
        seek_on_this_axis();
        break;
      }
      if (buffering && n_cube * p.block > kWorkBufferSize) {
        p.first_loop = i;
        break;
      }
      if (!buffering) p.first_buffered = i;
      p.block *= n_cube;
      continue;
    }
    if (!reading || n_cube * p.block > kWorkBufferSize) {
      p.first_loop = i;
      break;
    }
    if (!buffering) p.first_buffered = i;
    p.block *= n_cube;
  }
  if (!seeks_on_axis) {
    p.seek_unit = p.block;
    p.seek_first = 0;
    p.units_per_step = 1;
  }
  if (p.first_buffered >= 0) {
    p.copy_size = a.esize;
    for (int i = 0; i < p.first_buffered; ++i) p.copy_size *= a.n_wind[i];
  }
  return p;
}

// What a failed positioning shows before its warning: the big unit, the
// position it started from, the target and the distance moved, in bytes.
void seek_error_dump(int64_t big, int64_t current, int64_t target_bytes, int64_t distance) {
  std::fprintf(stderr,
               "ruxwindow, SEEK ERROR: big_block=%d cur=%17.12g \n seek_to_off=%17.12g  "
               "block_distance=%17.12g \n",
               static_cast<int>(std::min(big, kIntMax)), static_cast<double>(current),
               static_cast<double>(target_bytes), static_cast<double>(distance));
}

// Positions at target seek units for the step whose looped index is pos.
bool position(const window_args &a, const window_plan &p, int64_t target, int64_t pos) {
  if (target <= kIntMax) {
    if (sseek_block_d(a.tag, static_cast<int>(target), static_cast<int>(p.seek_unit), 0) >= 0)
      return true;
    // An absolute move: its distance counts from byte 0, and the device that
    // just failed is not asked for its position (shown as -1).
    seek_error_dump(p.seek_unit * p.units_per_step, -1, target * p.seek_unit, target * p.seek_unit);
    ruxwarn(-1, "trouble seeking(2) %d blocks of size %d in tag %s\n", static_cast<int>(target),
            static_cast<int>(p.seek_unit), a.tag);
    return false;
  }
  // Beyond an int of seek units: whole steps of the looped index first (pos
  // fits an int, the looped cube was checked), then the start element.
  const int64_t big = p.seek_unit * p.units_per_step;
  if (big > kIntMax) {
    ruxwarn(-1, "can not handle seek, blocks are to large \n");
    return false;
  }
  const int64_t current = sseek_l_l(a.tag, 0, SEEK_CUR);
  const int64_t target_bytes = target * p.seek_unit;
  if (sseek_block_d(a.tag, static_cast<int>(pos), static_cast<int>(big), 0) < 0) {
    ruxwarn(-1, "trouble seeking %d blocks of size %d in tag %s\n", static_cast<int>(pos),
            static_cast<int>(big), a.tag);
    return false;
  }
  if (sseek_block_d(a.tag, static_cast<int>(p.seek_first), static_cast<int>(p.seek_unit), 1) >= 0)
    return true;
  seek_error_dump(big, current, target_bytes, target_bytes - current);
  ruxwarn(-1, "trouble seeking(2) %d blocks of size %d in tag %s\n", static_cast<int>(p.seek_first),
          static_cast<int>(p.seek_unit), a.tag);
  return false;
}

int store_indices(const window_args &a, char *values) {
  window_walk all = walk_over(a, 0, a.ndim);
  do {
    const int index = static_cast<int>(all.offset() + 1);
    std::memcpy(values, &index, sizeof index);
    values += a.esize;
  } while (all.next());
  return 0;
}

int transfer(const window_args &a, const window_plan &p, window_walk &steps, char *values) {
  std::vector<char> buffer;
  if (p.first_buffered >= 0) buffer.resize(static_cast<size_t>(p.block));
  const int64_t nsteps = steps.count();
  for (int64_t s = 0; s < nsteps; ++s, steps.next()) {
    const int64_t pos = steps.offset();
    const int64_t target = p.seek_first + pos * p.units_per_step;
    if (!position(a, p, target, pos)) return -1;
    if (p.first_buffered < 0) {
      const size_t block = static_cast<size_t>(p.block);
      if (a.mode == kWrite && srite_big(a.tag, values, block) != p.block)
        return ruxwarn(-1, "srite error to tag %s \n", a.tag);
      if (a.mode == kRead && sreed_big(a.tag, values, block) != p.block)
        return ruxwarn(-1, "sreed error from tag %s \n", a.tag);
      values += block;
      continue;
    }
    window_walk picked = walk_over(a, p.first_buffered, p.first_loop);
    const int got = sreed(a.tag, buffer.data(), static_cast<int>(p.block));
    if (got != p.block) {
      std::fprintf(stderr, "mode=%d i %d, nloop=%d  nloop_buf=%d \n", a.mode, static_cast<int>(s),
                   static_cast<int>(nsteps), static_cast<int>(picked.count()));
      std::fprintf(stderr, "pos %d of elem %d  beg=%d\n", static_cast<int>(pos),
                   static_cast<int>(p.units_per_step), static_cast<int>(p.seek_first));
      std::fprintf(stderr, "seeking %d of size %d \n", static_cast<int>(target),
                   static_cast<int>(p.seek_unit));
      std::fprintf(stderr, "reading %d got=%d \n", static_cast<int>(p.block), got);
      return ruxwarn(-1, "sreed  buffer error for tag %s \n", a.tag);
    }
    const size_t piece = static_cast<size_t>(p.copy_size);
    do {
      std::memcpy(values, buffer.data() + picked.offset() * p.copy_size, piece);
      values += piece;
    } while (picked.next());
  }
  return 0;
}

int rux_window_impl(const window_args &a, void *values) {
  RUX_REQUIRE(a.mode == kWrite || a.mode == kRead || a.mode == kIndices);
  RUX_REQUIRE(a.tag != nullptr && values != nullptr);
  if (a.ndim < 1) return ruxwarn(-2, "Invalid number of axes (%s) ndim=%d \n", a.tag, a.ndim);
  RUX_REQUIRE(a.n_cube != nullptr && a.n_wind != nullptr && a.f_wind != nullptr &&
              a.j_wind != nullptr);
  // Mode 0 stores an int per element.
  const int least_esize = a.mode == kIndices ? static_cast<int>(sizeof(int)) : 1;
  if (a.esize < least_esize)
    return ruxwarn(-2, "Invalid element size (%s) esize=%d \n", a.tag, a.esize);
  for (int i = 0; i < a.ndim; ++i) {
    if (!rux::io::window_axis_valid(a.n_cube[i], a.n_wind[i], a.f_wind[i], a.j_wind[i]))
      return ruxwarn(-2, "Invalid window parameters (%s) iax=%d ng=%d nw=%d fw=%d jw=%d \n", a.tag,
                     i + 1, a.n_cube[i], a.n_wind[i], a.f_wind[i], a.j_wind[i]);
  }
  if (rux::io::cube_bytes(a.ndim, a.n_cube, a.esize) < 0)
    return ruxwarn(-2, "THE NUMBER OF ELEMENTS IS TO BIG TO BE HANDLED \n");

  const window_plan p = plan_window(a);
  int64_t looped_cube = 1;
  for (int i = p.first_loop; i < a.ndim; ++i) {
    looped_cube *= a.n_cube[i];
    if (looped_cube > kIntMax)
      return ruxwarn(-2, "THE NUMBER OF ELEMENTS IS TO BIG TO BE HANDLED \n");
  }
  char *into = static_cast<char *>(values);
  if (a.mode == kIndices) return store_indices(a, into);

  if (a.mode == kWrite) rux::io::output_for_data(a.tag);
  else tag_info(a.tag, TAG_IN);
  window_walk steps = walk_over(a, p.first_loop, a.ndim);
  return transfer(a, p, steps, into);
}

void h2c_impl(int hindex, const int *n, int ndim, int *cindex) {
  RUX_REQUIRE(hindex >= 0);
  RUX_REQUIRE(ndim <= 0 || (n != nullptr && cindex != nullptr));
  // Once the product passes hindex every further coordinate is 0, so the
  // product never needs to grow past it.
  int64_t below = 1;
  for (int i = 0; i < ndim; ++i) {
    RUX_REQUIRE(n[i] >= 1);
    cindex[i] = below > hindex ? 0 : static_cast<int>((hindex / below) % n[i]);
    if (below <= hindex) below *= n[i];
  }
}

void c2h_impl(int *hindex, const int *n, int ndim, const int *cindex) {
  RUX_REQUIRE(hindex != nullptr);
  RUX_REQUIRE(ndim <= 0 || (n != nullptr && cindex != nullptr));
  // Capped at 2^32: a non-zero coordinate times that passes an int anyway,
  // and the cap keeps every product below 2^63.
  constexpr int64_t kCap = int64_t{1} << 32;
  int64_t h = 0;
  int64_t below = 1;
  for (int i = 0; i < ndim; ++i) {
    RUX_REQUIRE(n[i] >= 1 && cindex[i] >= 0);
    h += cindex[i] * below;
    if (h > kIntMax) ruxerr("c2h(): the index of these coordinates passes 2147483647\n");
    below = below * n[i] > kCap ? kCap : below * n[i];
  }
  *hindex = static_cast<int>(h);
}

}  // namespace

extern "C" {

int rux_window(int mode, const char *tag, const int *n_dim_cube, const int *n_cube,
               const int *n_wind, const int *f_wind, const int *j_wind, int esize, void *values) {
  RUX_REQUIRE(n_dim_cube != nullptr);
  return rux::detail::guarded("rux_window", [&] {
    return rux_window_impl({mode, tag, *n_dim_cube, n_cube, n_wind, f_wind, j_wind, esize}, values);
  });
}

int srite_window(const char *tag, const int *n_dim_cube, const int *n_cube, const int *n_wind,
                 const int *f_wind, const int *j_wind, int esize, const void *values) {
  return rux::detail::guarded("srite_window", [&] {
    // Mode 1 only reads from values.
    return rux_window(kWrite, tag, n_dim_cube, n_cube, n_wind, f_wind, j_wind, esize,
                      const_cast<void *>(values));
  });
}

int sreed_window(const char *tag, const int *n_dim_cube, const int *n_cube, const int *n_wind,
                 const int *f_wind, const int *j_wind, int esize, void *values) {
  return rux::detail::guarded("sreed_window", [&] {
    return rux_window(kRead, tag, n_dim_cube, n_cube, n_wind, f_wind, j_wind, esize, values);
  });
}

void h2c(int hindex, const int *n, int ndim, int *cindex) {
  rux::detail::guarded("h2c", [&] { h2c_impl(hindex, n, ndim, cindex); });
}

void c2h(int *hindex, const int *n, int ndim, const int *cindex) {
  rux::detail::guarded("c2h", [&] { c2h_impl(hindex, n, ndim, cindex); });
}

}  // extern "C"
