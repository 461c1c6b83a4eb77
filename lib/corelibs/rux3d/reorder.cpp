// Writing the traces of one tag to another in a given order.  Both variants
// read runs of neighbouring input traces in one call; the fast one sorts
// each batch by input trace first, so that its reads go forward.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "rux3d.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"
#include "services/owned.h"

using rux::detail::guarded;

namespace {

constexpr int kOutputTraces = 10000;
constexpr int64_t kAllowanceUnit = 500000;

// sreed and srite count bytes in an int: no buffer holds more traces than
// one call can move.
int traces_per_call(int tsize) { return INT_MAX / tsize; }

// Room for traces, not cleared: every byte is read in before it is used,
// and clearing a large buffer costs as much as a pass over the data.
rux::services::malloc_ptr<char> trace_buffer(int traces, int tsize) {
  const size_t bytes = std::max<size_t>(1, static_cast<size_t>(traces) * tsize);
  rux::services::malloc_ptr<char> buffer(static_cast<char *>(std::malloc(bytes)));
  if (buffer == nullptr) throw std::bad_alloc();
  return buffer;
}

bool follows(int previous, int next) { return static_cast<int64_t>(previous) + 1 == next; }

// Everything is checked before the first trace moves.
void check_request(const char *where, const char *tagin, const char *tagout, int n2h, int tsize,
                   const int *order) {
  RUX_REQUIRE(tagin != nullptr && tagout != nullptr);
  RUX_REQUIRE(order != nullptr || n2h <= 0);
  if (n2h < 0) ruxerr("%s(): %d output traces asked for\n", where, n2h);
  if (tsize <= 0) ruxerr("%s(): trace size %d is not positive\n", where, tsize);
  for (int j = 0; j < n2h; ++j)
    if (order[j] < 1)
      ruxerr("%s(): output trace %d asks for input trace %d; input traces count from 1\n", where, j,
             order[j]);
  // A trace of xdr_byte data does not start at (t - 1) * tsize on file.
  const streaminf *in = tag_info(tagin, TAG_IN);
  if (in->format_num == get_format_num("xdr_byte"))
    ruxerr("%s(): tag %s holds xdr_byte data, whose traces cannot be reached by position\n", where,
           tagin);
}

int reorder_data_impl(const char *tagin, const char *tagout, int n2h, int tsize, const int *order) {
  check_request("rux_reorder_data", tagin, tagout, n2h, tsize, order);
  const int capacity = std::min(kOutputTraces, traces_per_call(tsize));
  const auto buffer = trace_buffer(std::min(capacity, n2h), tsize);
  int held = 0;
  for (int j = 0; j < n2h;) {
    // The run never takes in the last entry: that one is always read alone.
    int k = j;
    while (k < n2h - 2 && follows(order[k], order[k + 1]) && held + (k + 1 - j) + 1 <= capacity)
      ++k;
    const int run = k - j + 1;
    const int block = order[j] - 1;
    const int at = sseek_block(tagin, block, tsize, SEEK_SET);
    if (at != block)
      ruxerr("trouble seeking to the begining of block, tag %s, ntr=%d, size=%d err=%d \n", tagin,
             block, tsize, at);
    const int want = run * tsize;
    const int got = sreed(tagin, buffer.get() + static_cast<size_t>(held) * tsize, want);
    if (got != want)
      ruxerr("trouble reading in data (err=%d) starting_trace=%d n_bytes=%d \n", got, block, want);
    held += run;
    j = k + 1;
    if (held == capacity || j == n2h) {
      const int bytes = held * tsize;
      if (srite(tagout, buffer.get(), bytes) != bytes)
        ruxerr("trouble writing out data to tag %s \n", tagout);
      held = 0;
    }
  }
  return 0;
}

int batch_size(int n2h, int tsize, int megabyte) {
  const int64_t allowed = static_cast<int64_t>(megabyte) * kAllowanceUnit / tsize;
  // A batch of no traces would never finish.
  const int64_t batch = std::max<int64_t>(1, std::min<int64_t>(n2h, allowed));
  return static_cast<int>(std::min<int64_t>(batch, traces_per_call(tsize)));
}

int reorder_data_fast_impl(const char *tagin, const char *tagout, int n2h, int tsize,
                           const int *order, int megabyte) {
  check_request("rux_reorder_data_fast", tagin, tagout, n2h, tsize, order);
  if (n2h == 0) return 0;
  const int batch = batch_size(n2h, tsize, megabyte);
  const size_t trace_bytes = static_cast<size_t>(tsize);
  const auto input_order = trace_buffer(batch, tsize);
  const auto output_order = trace_buffer(batch, tsize);
  // (input trace, position in the batch)
  std::vector<std::pair<int, int>> pairs(static_cast<size_t>(batch));

  for (int start = 0; start < n2h; start += batch) {
    const int n = std::min(batch, n2h - start);
    for (int i = 0; i < n; ++i) pairs[i] = {order[start + i], i};
    // Equal input traces are equal bytes, so their relative order is free.
    std::sort(pairs.begin(), pairs.begin() + n);

    for (int first = 0; first < n;) {
      int last = first;
      while (last + 1 < n && follows(pairs[last].first, pairs[last + 1].first)) ++last;
      if (read_block(tagin, input_order.get(), first, tsize, last - first + 1,
                     pairs[first].first) != 0)
        ruxerr("trouble reading in block \n");
      first = last + 1;
    }
    for (int rank = 0; rank < n; ++rank)
      std::memcpy(output_order.get() + static_cast<size_t>(pairs[rank].second) * trace_bytes,
                  input_order.get() + static_cast<size_t>(rank) * trace_bytes, trace_bytes);

    const int bytes = n * tsize;
    if (srite(tagout, output_order.get(), bytes) != bytes)
      ruxerr("trouble writing out %d bytes to %s \n", bytes, tagout);
  }
  return 0;
}

int read_block_impl(const char *tagin, char *buffer, int iold, int tsize, int nread,
                    int new_trace) {
  RUX_REQUIRE(tagin != nullptr && buffer != nullptr);
  RUX_REQUIRE(iold >= 0 && tsize > 0 && nread >= 0);
  const int64_t want = static_cast<int64_t>(nread) * tsize;
  if (want > INT_MAX)
    return ruxwarn(-1, "read_block(): %d traces of %d bytes are more than one read can take\n",
                   nread, tsize);
  // Trace 0 and below have no block to seek to.
  const int block = new_trace >= 1 ? new_trace - 1 : -1;
  if (block < 0 || sseek_block(tagin, block, tsize, SEEK_SET) != block)
    return ruxwarn(-1, "trouble seeking to trace %d for trace read %d \n", new_trace, nread);
  const int got = sreed(tagin, buffer + static_cast<size_t>(iold) * tsize, static_cast<int>(want));
  if (got != want)
    return ruxwarn(-1, "trouble reading %d bytes from %s read=%d \n", static_cast<int>(want), tagin,
                   got);
  return 0;
}

}  // namespace

extern "C" {

int rux_reorder_data(const char *tagin, const char *tagout, int n2h, int tsize, const int *order) {
  return guarded("rux_reorder_data",
                 [&] { return reorder_data_impl(tagin, tagout, n2h, tsize, order); });
}

int rux_reorder_data_fast(const char *tagin, const char *tagout, int n2h, int tsize,
                          const int *order, int megabyte) {
  return guarded("rux_reorder_data_fast", [&] {
    return reorder_data_fast_impl(tagin, tagout, n2h, tsize, order, megabyte);
  });
}

int read_block(const char *tagin, char *buffer, int iold, int tsize, int nread, int new_trace) {
  return guarded("read_block",
                 [&] { return read_block_impl(tagin, buffer, iold, tsize, nread, new_trace); });
}

}  // extern "C"
