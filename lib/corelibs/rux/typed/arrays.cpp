// Whole-array dataset writes and reads of module rux: array shapes turned
// into byte counts and calls of srite and sreed.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/data_access.h"
#include "rux.hpp"
#include "ruxlib.h"
#include "ruxstream.h"

namespace rux {
namespace {

// The 2- to 5-axis writes hold their tag in a field of this width.
constexpr size_t kWriteTagField = 80;

// Bytes of adjacent traces handed to srite in one call.
constexpr std::int64_t kTraceRunBytes = 1 << 20;

// Counts per axis as the caller gave them; an empty entry stands for the full extent of its axis,
// which take_counts fills in.
template <size_t N>
using dims_t = std::array<std::optional<int>, N>;

// The tag up to its first NUL, cut to field characters, trailing blanks removed.
std::string tag_text(const std::optional<std::string_view> &file, const char *fallback,
                     size_t field) {
  // Only an absent name falls back; a name that is present but blank comes out as an empty tag.
  if (!file) return fallback;
  // Without a NUL, find gives npos, the largest size_t, so the minimum falls to the length or the
  // field. A field of SIZE_MAX means no cut.
  std::string_view t = file->substr(0, std::min({file->find('\0'), file->size(), field}));
  const size_t end = t.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view() : t.substr(0, end + 1));
}

// Lets a one-axis array go through the same templates as the others: its size becomes extent[0]
// and its stride, counted in elements, stays as it is. The elements are not copied.
template <class T, size_t N>
strided_nd<T, N> as_nd(const strided<T> &v) {
  return strided_nd<T, N>(v.data, {static_cast<std::ptrdiff_t>(v.size)}, {v.stride});
}

// How many elements of each axis take part, and the element size counted.
template <size_t N>
struct counts {
  // After take_counts each n[k] lies between 0 and the extent of axis k, and esize between 0 and
  // sizeof(T); the loops and buffers below rely on it.
  std::array<std::int64_t, N> n;
  std::int64_t esize;
};

// The caller's dims and esize, checked so that no call reaches past the
// array or its temporary.
template <class T, size_t N>
counts<N> take_counts(const char *who, const strided_nd<T, N> &a, const dims_t<N> &dims,
                      const std::optional<int> &esize) {
  counts<N> c{};
  for (size_t k = 0; k < N; ++k) {
    const std::int64_t extent = std::max<std::int64_t>(a.extent[k], 0);
    // A given dim may be smaller than the extent, as 5 for an axis of 10, but not larger. A
    // negative extent was raised to 0 above, so it admits 0 alone.
    c.n[k] = dims[k] ? *dims[k] : extent;
    if (c.n[k] < 0 || c.n[k] > extent)
      ruxerr("%s: dim%zu=%lld lies outside 0 to %lld, the array's extent\n", who, k + 1,
             static_cast<long long>(c.n[k]), static_cast<long long>(extent));
  }
  // An esize of 0 is accepted: it makes the byte count 0, and the caller then returns without
  // moving data.
  c.esize = esize ? *esize : static_cast<std::int64_t>(sizeof(T));
  if (c.esize < 0 || c.esize > static_cast<std::int64_t>(sizeof(T)))
    ruxerr("%s: esize=%lld lies outside 0 to %zu, the size of one element\n", who,
           static_cast<long long>(c.esize), sizeof(T));
  return c;
}

// The byte count of one call over the first `axes` counts.
template <size_t N>
int call_bytes(const char *who, const counts<N> &c, size_t axes) {
  // The product is formed in 64 bits because it can exceed the int that srite and sreed take: 1000
  // x 1000 x 600 floats make 2,400,000,000 bytes, above INT_MAX at 2,147,483,647.
  std::int64_t bytes = c.esize;
  bool over = false;
  for (size_t k = 0; k < axes; ++k) over = over || __builtin_mul_overflow(bytes, c.n[k], &bytes);
  if (over || bytes > INT_MAX)
    ruxerr("%s: one call would move more than the %d bytes a call can move\n", who, INT_MAX);
  return static_cast<int>(bytes);
}

// Steps odometer through the index space of axes 2..N (axis 2 fastest);
// false once every index has been visited.
template <size_t N>
bool next_trace(std::array<std::int64_t, N> &j, const std::array<std::int64_t, N> &n) {
  // Works like the carry of a counter and leaves j[0] alone, as axis 1 is covered by the write
  // itself. With counts 2 and 2 on axes 2 and 3, (j[1], j[2]) runs (0,0), (1,0), (0,1), (1,1), and
  // the next step returns false. With one axis the loop has no turns, so a single trace is
  // written.
  for (size_t k = 1; k < N; ++k) {
    if (++j[k] < n[k]) return true;
    j[k] = 0;
  }
  return false;
}

// Each index of axes 2 to N gives one trace of c.n[0] elements, found through the strides, so
// counts below the extents pick the leading part of each axis: at the default esize, dims 5 and 2
// on a 10 x 4 array send the first five elements of columns 1 and 2.
template <class T, size_t N>
void write_array(const char *who, const strided_nd<const T, N> &a,
                 const std::optional<std::string_view> &file, size_t tag_field,
                 const dims_t<N> &dims, const std::optional<int> &esize) {
  const counts<N> c = take_counts(who, a, dims, esize);
  const std::string tag = tag_text(file, "out", tag_field);
  // Has to come before the loop, which writes its first trace before it looks at the counts of
  // axes 2 to N.
  for (size_t k = 1; k < N; ++k)
    if (c.n[k] < 1) return;
  // Only axis 1 enters, so the INT_MAX limit holds per trace and the whole array may be larger.
  const int bytes = call_bytes(who, c, 1);
  // A call of 0 bytes does nothing at all: skipping it leaves the stream
  // unopened exactly as the call would.
  if (bytes == 0) return;
  const bool adjacent = a.stride[0] == 1;
  // Whole traces that follow one another in memory along axis 2 go to
  // srite together, the same bytes in far fewer calls (and system calls),
  // unless the format frames each call's bytes on file.
  std::int64_t run = 1;
  // stride[1] is compared with the count, not the extent: with dim1=5 on columns of 10 there are
  // gaps between the traces, and they go out one by one. tag_info is asked only after the return
  // for 0 bytes, which must leave the stream unopened and also keeps the divisor from being 0.
  // Traces of 1000 floats have 4000 bytes and give run = 262; a trace longer than kTraceRunBytes
  // gives 0, raised to 1.
  if constexpr (N > 1)
    if (adjacent && c.esize == static_cast<std::int64_t>(sizeof(T)) && a.stride[1] == c.n[0] &&
        !io::file_bytes_follow_calls(tag_info(tag.c_str(), TAG_OUT)->format_num))
      run = std::max<std::int64_t>(1, kTraceRunBytes / bytes);
  std::vector<T> column(adjacent ? 0 : static_cast<size_t>(c.n[0]));
  std::array<std::int64_t, N> j{};
  for (;;) {
    // Taken from j before j[1] is moved on below, so that it addresses the first trace of the
    // group.
    const T *start = a.data;
    for (size_t k = 1; k < N; ++k) start += j[k] * a.stride[k];
    if (!adjacent) {
      for (size_t i = 0; i < column.size(); ++i)
        column[i] = start[static_cast<std::ptrdiff_t>(i) * a.stride[0]];
      // run is 1 here, as grouping requires adjacent elements, so column never has to hold more
      // than one trace.
      start = column.data();
    }
    std::int64_t traces = 1;
    if constexpr (N > 1) {
      // A group ends with axis 2 at the latest, because only stride[1] was checked and the next
      // step of axis 3 may lead elsewhere.
      traces = std::min(run, c.n[1] - j[1]);
      // Leaves j[1] on the last trace of the group; next_trace adds the final 1. With 600 traces
      // and run = 262 the groups start at 0, 262 and 524 and hold 262, 262 and 76 traces.
      j[1] += traces - 1;
    }
    // The product fits an int: with several traces it is at most kTraceRunBytes, and otherwise it
    // is bytes itself, which call_bytes has checked.
    srite(tag.c_str(), start, bytes * static_cast<int>(traces));
    if (!next_trace(j, c.n)) return;
  }
}

// True when the elements lie in column order without gaps, so that one read can land directly in
// the array: a 10 x 4 array needs strides 1 and 10. A false answer costs only the detour through a
// temporary.
template <class T, size_t N>
bool one_block(const strided_nd<T, N> &a) {
  std::ptrdiff_t step = 1;
  for (size_t k = 0; k < N; ++k) {
    if (a.stride[k] != step) return false;
    step *= std::max<std::ptrdiff_t>(a.extent[k], 0);
  }
  return true;
}

// Visits every element of the array in column order.
template <class T, size_t N, class Visit>
void each_element(const strided_nd<T, N> &a, Visit visit) {
  std::array<std::int64_t, N> extent{}, j{};
  for (size_t k = 0; k < N; ++k) {
    extent[k] = std::max<std::ptrdiff_t>(a.extent[k], 0);
    // An empty axis has to be caught here, since the loop visits an element before it tests an
    // index.
    if (extent[k] == 0) return;
  }
  for (;;) {
    std::ptrdiff_t at = 0;
    for (size_t k = 0; k < N; ++k) at += j[k] * a.stride[k];
    visit(a.data[at]);
    // Carries from axis 1 upwards: an index that reaches its extent returns to 0 and the next one
    // is stepped. When the last axis wraps too, k equals N and the visit is complete.
    size_t k = 0;
    while (k < N && ++j[k] == extent[k]) j[k++] = 0;
    if (k == N) return;
  }
}

// Fills the array with one sreed call. The counts only set the number of bytes, which go in from
// the first element on in column order: at the default esize, dims 5 and 2 on a 10 x 4 array fill
// the ten elements of column 1.
template <class T, size_t N>
void read_array(const char *who, const strided_nd<T, N> &a,
                const std::optional<std::string_view> &file, const dims_t<N> &dims,
                const std::optional<int> &esize) {
  const counts<N> c = take_counts(who, a, dims, esize);
  // All axes enter, so everything read here has to fit INT_MAX bytes, while a write is limited per
  // trace.
  const int bytes = call_bytes(who, c, N);
  const std::string tag = tag_text(file, "in", SIZE_MAX);
  // sreed of 0 bytes returns before touching the stream.
  if (bytes == 0) return;
  // A whole array is asked for: fewer bytes mean the data are not what the
  // caller was told, and zeros or old values would pass for samples.
  const auto read_whole = [&](void *into) {
    const int got = sreed(tag.c_str(), into, bytes);
    if (got != bytes)
      ruxerr("%s(): the data of tag %s are short: %d bytes of %d\n", who, tag.c_str(), got, bytes);
  };
  if (one_block(a)) {
    read_whole(a.data);
    return;
  }
  // Gathers the present values of the whole array first: the buffer then has room for any
  // permitted count, and elements beyond the bytes read get their old values back in the final
  // copy.
  std::vector<T> block;
  each_element(a, [&](T &e) { block.push_back(e); });
  read_whole(block.data());
  size_t i = 0;
  // The same visiting order as in the gathering, so block[i] returns to the element it came from.
  each_element(a, [&](T &e) { e = block[i++]; });
}

}  // namespace

// ---- Real members -------------------------------------------------------------

void rux_write_1d(strided<const float> array, std::optional<std::string_view> file,
                  std::optional<int> dim, std::optional<int> esize) {
  // A single axis has no further traces to step through: one srite call writes it, and the tag is
  // not cut to kWriteTagField.
  write_array<float, 1>("rux_write_1d", as_nd<const float, 1>(array), file, SIZE_MAX, {dim}, esize);
}

void rux_write_2d(strided_nd<const float, 2> array, std::optional<std::string_view> file,
                  std::optional<int> dim1, std::optional<int> dim2, std::optional<int> esize) {
  write_array<float, 2>("rux_write_2d", array, file, kWriteTagField, {dim1, dim2}, esize);
}

void rux_write_3d(strided_nd<const float, 3> array, std::optional<std::string_view> file,
                  std::optional<int> dim1, std::optional<int> dim2, std::optional<int> dim3,
                  std::optional<int> esize) {
  write_array<float, 3>("rux_write_3d", array, file, kWriteTagField, {dim1, dim2, dim3}, esize);
}

void rux_write_4d(strided_nd<const float, 4> array, std::optional<std::string_view> file,
                  std::optional<int> dim1, std::optional<int> dim2, std::optional<int> dim3,
                  std::optional<int> dim4, std::optional<int> esize) {
  write_array<float, 4>("rux_write_4d", array, file, kWriteTagField, {dim1, dim2, dim3, dim4},
                        esize);
}

void rux_write_5d(strided_nd<const float, 5> array, std::optional<std::string_view> file,
                  std::optional<int> dim1, std::optional<int> dim2, std::optional<int> dim3,
                  std::optional<int> dim4, std::optional<int> dim5, std::optional<int> esize) {
  write_array<float, 5>("rux_write_5d", array, file, kWriteTagField, {dim1, dim2, dim3, dim4, dim5},
                        esize);
}

void rux_read_1d(strided<float> array, std::optional<std::string_view> file, std::optional<int> dim,
                 std::optional<int> esize) {
  read_array<float, 1>("rux_read_1d", as_nd<float, 1>(array), file, {dim}, esize);
}

void rux_read_2d(strided_nd<float, 2> array, std::optional<std::string_view> file,
                 std::optional<int> dim1, std::optional<int> dim2, std::optional<int> esize) {
  read_array<float, 2>("rux_read_2d", array, file, {dim1, dim2}, esize);
}

void rux_read_3d(strided_nd<float, 3> array, std::optional<std::string_view> file,
                 std::optional<int> dim1, std::optional<int> dim2, std::optional<int> dim3,
                 std::optional<int> esize) {
  read_array<float, 3>("rux_read_3d", array, file, {dim1, dim2, dim3}, esize);
}

void rux_read_4d(strided_nd<float, 4> array, std::optional<std::string_view> file,
                 std::optional<int> dim1, std::optional<int> dim2, std::optional<int> dim3,
                 std::optional<int> dim4, std::optional<int> esize) {
  read_array<float, 4>("rux_read_4d", array, file, {dim1, dim2, dim3, dim4}, esize);
}

void rux_read_5d(strided_nd<float, 5> array, std::optional<std::string_view> file,
                 std::optional<int> dim1, std::optional<int> dim2, std::optional<int> dim3,
                 std::optional<int> dim4, std::optional<int> dim5, std::optional<int> esize) {
  read_array<float, 5>("rux_read_5d", array, file, {dim1, dim2, dim3, dim4, dim5}, esize);
}

// ---- Complex members ---------------------------------------------------------

void rux_write_complex_1d(strided<const complex> array, std::optional<std::string_view> file,
                          std::optional<int> dim, std::optional<int> esize) {
  // The dims count complex elements here, and an absent esize stands for sizeof(complex).
  write_array<complex, 1>("rux_write_complex_1d", as_nd<const complex, 1>(array), file, SIZE_MAX,
                          {dim}, esize);
}

void rux_write_complex_2d(strided_nd<const complex, 2> array, std::optional<std::string_view> file,
                          std::optional<int> dim1, std::optional<int> dim2,
                          std::optional<int> esize) {
  write_array<complex, 2>("rux_write_complex_2d", array, file, kWriteTagField, {dim1, dim2}, esize);
}

void rux_write_complex_3d(strided_nd<const complex, 3> array, std::optional<std::string_view> file,
                          std::optional<int> dim1, std::optional<int> dim2, std::optional<int> dim3,
                          std::optional<int> esize) {
  write_array<complex, 3>("rux_write_complex_3d", array, file, kWriteTagField, {dim1, dim2, dim3},
                          esize);
}

void rux_write_complex_4d(strided_nd<const complex, 4> array, std::optional<std::string_view> file,
                          std::optional<int> dim1, std::optional<int> dim2, std::optional<int> dim3,
                          std::optional<int> dim4, std::optional<int> esize) {
  write_array<complex, 4>("rux_write_complex_4d", array, file, kWriteTagField,
                          {dim1, dim2, dim3, dim4}, esize);
}

void rux_write_complex_5d(strided_nd<const complex, 5> array, std::optional<std::string_view> file,
                          std::optional<int> dim1, std::optional<int> dim2, std::optional<int> dim3,
                          std::optional<int> dim4, std::optional<int> dim5,
                          std::optional<int> esize) {
  write_array<complex, 5>("rux_write_complex_5d", array, file, kWriteTagField,
                          {dim1, dim2, dim3, dim4, dim5}, esize);
}

void rux_read_complex_1d(strided<complex> array, std::optional<std::string_view> file,
                         std::optional<int> dim, std::optional<int> esize) {
  read_array<complex, 1>("rux_read_complex_1d", as_nd<complex, 1>(array), file, {dim}, esize);
}

void rux_read_complex_2d(strided_nd<complex, 2> array, std::optional<std::string_view> file,
                         std::optional<int> dim1, std::optional<int> dim2,
                         std::optional<int> esize) {
  read_array<complex, 2>("rux_read_complex_2d", array, file, {dim1, dim2}, esize);
}

void rux_read_complex_3d(strided_nd<complex, 3> array, std::optional<std::string_view> file,
                         std::optional<int> dim1, std::optional<int> dim2, std::optional<int> dim3,
                         std::optional<int> esize) {
  read_array<complex, 3>("rux_read_complex_3d", array, file, {dim1, dim2, dim3}, esize);
}

void rux_read_complex_4d(strided_nd<complex, 4> array, std::optional<std::string_view> file,
                         std::optional<int> dim1, std::optional<int> dim2, std::optional<int> dim3,
                         std::optional<int> dim4, std::optional<int> esize) {
  read_array<complex, 4>("rux_read_complex_4d", array, file, {dim1, dim2, dim3, dim4}, esize);
}

void rux_read_complex_5d(strided_nd<complex, 5> array, std::optional<std::string_view> file,
                         std::optional<int> dim1, std::optional<int> dim2, std::optional<int> dim3,
                         std::optional<int> dim4, std::optional<int> dim5,
                         std::optional<int> esize) {
  read_array<complex, 5>("rux_read_complex_5d", array, file, {dim1, dim2, dim3, dim4, dim5}, esize);
}

}  // namespace rux
