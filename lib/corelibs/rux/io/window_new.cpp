// The newer window engine: compress_it turns a window into a plan (one
// contiguous block per combination of the looped axes), window_it carries
// it out.  A read of small scattered pieces along the first looped axis
// reads that axis whole into wind_buf and gathers the pieces from it.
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

// Also the longest axis compress_it_impl plans to read whole and the largest gather block
// check_plan accepts, so buffer and limits change together.
constexpr int64_t kWindBufSize = 5'000'000;
constexpr int64_t kIntMax = INT_MAX;
// Pieces up to this size are worth gathering out of a whole axis.
constexpr int64_t kGatherPieceMost = 99;
constexpr int64_t kGatherCountLeast = 6;

// The gather buffer of every call, made on first use.
char *wind_buf() {
  static std::vector<char> buffer(static_cast<size_t>(kWindBufSize));
  return buffer.data();
}

// Length-1 axes are dropped, leading axes taken whole are fused into block, and the rest are
// looped over; for a read, the first looped axis may become a gather. Example: ncube {1000, 50},
// nwind {100, 50}, fwind {5, 0}, jwind {2, 1}, esize 4, type 0 gives nit 100, bit 4, jit 2, fit 5
// and block 4000, with the 50-long axis looped at stride 4000: 50 reads instead of 5000.
void compress_it_impl(int ndim, const int *ncube, const int *nwind, const int *fwind,
                      const int *jwind, int esize, wind *comp, int type) {
  RUX_REQUIRE(comp != nullptr);
  if (ndim < 1 || ndim > RUX_WIND_AXES)
    ruxerr("compress_it(): %d axes; a window has 1 to %d\n", ndim, RUX_WIND_AXES);
  RUX_REQUIRE(ncube != nullptr && nwind != nullptr && fwind != nullptr && jwind != nullptr);
  if (esize < 1) ruxerr("compress_it(): element size %d is not positive\n", esize);
  for (int i = 0; i < ndim; ++i)
    if (!rux::io::window_axis_valid(ncube[i], nwind[i], fwind[i], jwind[i]))
      ruxerr("Illegal window axis=%d ncube=%d nw=%d fw=%d jw=%d \n", i, ncube[i], nwind[i],
             fwind[i], jwind[i]);
  // Past this check no product below can overflow: a valid axis has nwind no larger than ncube, so
  // block, stride and total stay within the cube's byte size.
  if (rux::io::cube_bytes(ndim, ncube, esize) < 0)
    ruxerr("compress_it(): the cube holds more bytes than a 64-bit offset reaches\n");

  // Axes of length 1 move nothing.
  std::vector<int> kept;
  int64_t total = esize;
  for (int i = 0; i < ndim; ++i) {
    if (ncube[i] >= 2) kept.push_back(i);
    total *= nwind[i];
  }
  int64_t block = esize;
  size_t merged = 0;
  while (merged < kept.size()) {
    const int i = kept[merged];
    // Only an axis taken whole can join the block, and on such an axis the validity check already
    // forces fwind 0 and jwind 1. The INT_MAX limit is there because window_it_impl passes the
    // block size on as an int.
    if (nwind[i] != ncube[i] || block * ncube[i] > kIntMax) break;
    block *= ncube[i];
    ++merged;
  }
  std::vector<int> looped(kept.begin() + static_cast<std::ptrdiff_t>(merged), kept.end());

  comp->jit = 0;
  comp->fit = 0;
  // A negative nit marks a plan without a gather: each block goes straight to or from the caller's
  // buffer.
  comp->nit = -1;
  comp->bit = 0;
  // The gather reads its axis whole into wind_buf: an axis that does not
  // fit there is read piece by piece instead.
  if (type == 0 && !looped.empty()) {
    const int i = looped.front();
    const int64_t whole_axis = block * ncube[i];
    // total is the byte size of the whole window: 6 pieces of 4 bytes from a lone 1000-long axis
    // want 24 bytes, so its 4000 are not read whole.
    if (block <= kGatherPieceMost && whole_axis < total && nwind[i] >= kGatherCountLeast &&
        whole_axis <= kWindBufSize) {
      comp->nit = nwind[i];
      comp->bit = static_cast<int>(block);
      comp->jit = jwind[i];
      comp->fit = fwind[i];
      block = whole_axis;
      looped.erase(looped.begin());
    }
  }
  comp->block = block;
  // A looped axis steps over everything before it: the merged block, or the entire gathered axis.
  // The dropped length-1 axes would only multiply by 1.
  int64_t stride = block;
  for (int k = 0; k < RUX_WIND_AXES; ++k) {
    const bool used = static_cast<size_t>(k) < looped.size();
    const int i = used ? looped[static_cast<size_t>(k)] : 0;
    // Unused slots get one element at offset 0, so window_it_impl can loop over all RUX_WIND_AXES
    // slots without knowing how many are real.
    comp->nc[k] = used ? ncube[i] : 1;
    comp->nw[k] = used ? nwind[i] : 1;
    comp->jw[k] = used ? jwind[i] : 1;
    comp->fw[k] = used ? fwind[i] : 0;
    comp->bs[k] = stride;
    if (used) stride *= ncube[i];
  }
}

// A plan from elsewhere must not make the gather read or pick beyond
// wind_buf.
void check_plan(const wind *p) {
  if (p->block < 1 || p->block > kIntMax)
    ruxerr("window_it(): a block of %.0f bytes\n", static_cast<double>(p->block));
  if (p->nit < 0) return;
  const int64_t last_piece_end = p->bit * (static_cast<int64_t>(p->nit - 1) * p->jit + p->fit + 1);
  if (p->block > kWindBufSize || p->bit < 1 || p->nit < 1 || p->jit < 0 || p->fit < 0 ||
      last_piece_end > p->block)
    ruxerr("window_it(): a gather of %d pieces of %d bytes out of %.0f does not fit the %d-byte "
           "window buffer\n",
           p->nit, p->bit, static_cast<double>(p->block), static_cast<int>(kWindBufSize));
}

int trouble_moving(const char *what, const char *tag, int64_t file_pos, int64_t buffer_pos) {
  std::fprintf(stderr, "Trouble %s tag=%s file_pos=%g buffer=%g\n", what, tag,
               static_cast<double>(file_pos), static_cast<double>(buffer_pos));
  return 1;
}

// Moves one block per combination of the looped axes, keeping the caller's buffer packed in window
// order. Returns 0 when done and 1 at the first failed seek or short transfer, by which time
// earlier blocks have already been moved.
int window_it_impl(const char *tag, const wind *pars, int write, void *buffer) {
  RUX_REQUIRE(tag != nullptr && pars != nullptr && buffer != nullptr);
  check_plan(pars);
  for (int k = 0; k < RUX_WIND_AXES; ++k)
    if (pars->nw[k] <= 0) return 0;
  if (write != 0) rux::io::output_for_data(tag);
  else tag_info(tag, TAG_IN);

  char *into = static_cast<char *>(buffer);
  const int block = static_cast<int>(pars->block);
  int64_t at[RUX_WIND_AXES] = {};
  int64_t pos = 0;
  for (;;) {
    int64_t file_pos = 0;
    for (int k = 0; k < RUX_WIND_AXES; ++k)
      file_pos += (at[k] * pars->jw[k] + pars->fw[k]) * pars->bs[k];
    if (sseek_l_l(tag, file_pos, 0) != file_pos) {
      std::fprintf(stderr, "Trouble seeking tag=%s to=%g \n", tag, static_cast<double>(file_pos));
      return 1;
    }
    if (write != 0) {
      if (srite(tag, into + pos, block) != block)
        return trouble_moving("writing", tag, file_pos, pos);
      pos += block;
    } else if (pars->nit < 0) {
      if (sreed(tag, into + pos, block) != block) {
        std::fprintf(stderr, "problem 1 \n");
        return trouble_moving("reading", tag, file_pos, pos);
      }
      pos += block;
    } else {
      char *gathered = wind_buf();
      if (sreed(tag, gathered, block) != block) {
        std::fprintf(stderr, "problem 2 \n");
        return trouble_moving("reading", tag, file_pos, pos);
      }
      const size_t bit = static_cast<size_t>(pars->bit);
      // Piece w starts at element w * jit + fit of the axis: with bit 4, jit 2, fit 5, pieces come
      // from bytes 20, 28, 36 and land at 0, 4, 8 past pos.
      for (int64_t w = 0; w < pars->nit; ++w)
        std::memcpy(into + pos + w * pars->bit, gathered + pars->bit * (w * pars->jit + pars->fit),
                    bit);
      pos += static_cast<int64_t>(pars->nit) * pars->bit;
    }
    // Counts like an odometer: an axis reaching its nw wraps to 0 and carries into the next. With
    // nw {2, 3} and the rest 1 that makes 6 blocks, and a carry out of the last axis ends the
    // walk.
    int k = 0;
    while (k < RUX_WIND_AXES && ++at[k] == pars->nw[k]) at[k++] = 0;
    if (k == RUX_WIND_AXES) return 0;
  }
}

int window_new(const char *tag, int ndim, const int *n_cube, const int *n_wind, const int *f_wind,
               const int *j_wind, int esize, void *values, int write) {
  wind plan;
  // write doubles as type, so a gather is planned only when reading.
  compress_it_impl(ndim, n_cube, n_wind, f_wind, j_wind, esize, &plan, write);
  return window_it_impl(tag, &plan, write, values);
}

}  // namespace

extern "C" {

void compress_it(int ndim, const int *ncube, const int *nwind, const int *fwind, const int *jwind,
                 int esize, wind *comp, int type) {
  rux::detail::guarded("compress_it", [&] {
    compress_it_impl(ndim, ncube, nwind, fwind, jwind, esize, comp, type);
  });
}

int window_it(const char *tag, const wind *pars, int write, void *buffer) {
  return rux::detail::guarded("window_it",
                              [&] { return window_it_impl(tag, pars, write, buffer); });
}

int srite_window_new(const char *tag, int ndim, const int *n_cube, const int *n_wind,
                     const int *f_wind, const int *j_wind, int esize, const void *values) {
  // Writing only reads from values.
  return rux::detail::guarded("srite_window_new", [&] {
    return window_new(tag, ndim, n_cube, n_wind, f_wind, j_wind, esize, const_cast<void *>(values),
                      1);
  });
}

int sreed_window_new(const char *tag, int ndim, const int *n_cube, const int *n_wind,
                     const int *f_wind, const int *j_wind, int esize, void *values) {
  return rux::detail::guarded("sreed_window_new", [&] {
    return window_new(tag, ndim, n_cube, n_wind, f_wind, j_wind, esize, values, 0);
  });
}

}  // extern "C"
