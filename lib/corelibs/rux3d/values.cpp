// The contents of the companions: header values by key or by whole record,
// one key's values out of and into records in memory, grid values by window,
// and whole grids copied.  Byte positions in the header data are 64-bit, so
// data beyond 2 GiB are reached and never wrap.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rux3d.h"
#include "rux3d/companion.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"

using rux::detail::guarded;

namespace {

// Where one key lives in a header record of tag's header format dataset.
struct key_place {
  std::string hff;  // the companion's tag
  std::string fmt;  // the key's data format
  int record = 0;  // bytes of one header record
  int first = 0;  // the key's first byte in a record
  int size = 0;  // the key's bytes
};

int place_of(const char *tag, int key, key_place &place) {
  const rux3d::companion hff = rux3d::header_format(tag);
  if (hff.code != 0) return hff.code;
  std::string fmt(RUX3D_TEXT_SIZE, '\0');
  if (const int code = rux_get_key_fmt_n(tag, &key, &fmt[0], fmt.size())) return code;
  int record = 0, first = 0, next = 0;
  if (const int code = rux_get_header_bytes(tag, &record)) return code;
  if (const int code = rux_get_key_first_byte(tag, &key, &first)) return code;
  const int after = key + 1;
  if (const int code = rux_get_key_first_byte(tag, &after, &next)) return code;
  place = {hff.tag, fmt.c_str(), record, first, next - first};
  return 0;
}

int64_t byte_of(const key_place &p, int record_number, int i) {
  return (static_cast<int64_t>(record_number) + i - 1) * p.record + p.first;
}

[[noreturn]] void transfer_failed(int64_t at) {
  ruxerr("sseek error seek_byte=%lld\n", static_cast<long long>(at));
}

void seek_to(const std::string &tag, int64_t at) {
  if (at < 0 || sseek_l_l(tag.c_str(), at, SEEK_SET) != at) transfer_failed(at);
}

void check_count(const char *where, int n, const void *values) {
  if (n < 0) ruxerr("%s: %d values asked for\n", where, n);
  RUX_REQUIRE(values != nullptr || n == 0);
}

// The key of n records, one seek and one transfer each; transfer(offset)
// moves the key's value at offset in the caller's values.
template <class Transfer>
void record_by_record(const key_place &p, int record_number, int n, Transfer transfer) {
  for (int i = 0; i < n; ++i) {
    const int64_t at = byte_of(p, record_number, i);
    seek_to(p.hff, at);
    if (transfer(static_cast<size_t>(i) * p.size) != p.size) transfer_failed(at);
  }
}

int put_val_by_index_impl(const char *tag, int record_number, int key, int n, const char *values) {
  check_count("rux_put_val_by_index", n, values);
  key_place p;
  if (const int code = place_of(tag, key, p)) return code;
  // The first write records its format in the companion's history; whole
  // records go on in that format however later keys were coded.
  streaminf *c = tag_info(p.hff.c_str(), TAG_INQUIRE);
  const bool recorded = c != nullptr && c->ready_out != 0;
  const int recorded_format = recorded ? c->format_num : -1;
  record_by_record(p, record_number, n, [&](size_t offset) {
    return srite2(p.hff.c_str(), values + offset, p.size, p.fmt.c_str());
  });
  if (recorded) c->format_num = recorded_format;
  return 0;
}

// Formats that code each 4-byte value where it stands: a run of whole
// records decodes to the same key bytes as the key read alone.
bool codes_in_place(const std::string &fmt) {
  return fmt == "xdr_float" || fmt == "xdr_int" || fmt == "native_float";
}

constexpr int64_t kSpanBytes = 1 << 20;

// Reads the key from a run of records at a time: one seek and one read for
// many records instead of one of each per record.
void get_spans(const key_place &p, int record_number, int n, char *values) {
  const int per_span = static_cast<int>(std::max<int64_t>(1, kSpanBytes / p.record));
  std::vector<char> span;
  for (int i = 0; i < n; i += per_span) {
    const int m = std::min(per_span, n - i);
    const int64_t start = byte_of(p, record_number, i) - p.first;
    // Up to the end of the last record's key, so that a key at the very end
    // of the data is read however the record goes on.
    const int bytes = (m - 1) * p.record + p.first + p.size;
    span.resize(static_cast<size_t>(bytes));
    if (start < 0) transfer_failed(start + p.first);
    seek_to(p.hff, start);
    const int got = sreed2(p.hff.c_str(), span.data(), bytes, p.fmt.c_str());
    for (int j = 0; j < m; ++j) {
      const int64_t from = static_cast<int64_t>(j) * p.record + p.first;
      if (from + p.size > got) transfer_failed(start + from);
      std::memcpy(values + static_cast<size_t>(i + j) * p.size, span.data() + from, p.size);
    }
  }
}

int get_val_by_index_impl(const char *tag, int record_number, int key, int n, char *values) {
  check_count("rux_get_val_by_index", n, values);
  key_place p;
  if (const int code = place_of(tag, key, p)) return code;
  if (n > 1 && codes_in_place(p.fmt) && p.record > 0 && p.record % 4 == 0) {
    get_spans(p, record_number, n, values);
    return 0;
  }
  record_by_record(p, record_number, n, [&](size_t offset) {
    return sreed2(p.hff.c_str(), values + offset, p.size, p.fmt.c_str());
  });
  return 0;
}

int by_name(const char *tag, const char *name, int *key) {
  RUX_REQUIRE(name != nullptr);
  return rux_get_key_index(tag, name, key);
}

// Bytes of n whole records, moved in one call where an int holds them.
int64_t records_bytes(const char *where, int n, int record) {
  if (n < 0) ruxerr("%s: %d header records asked for\n", where, n);
  return static_cast<int64_t>(n) * record;
}

int put_val_headers_impl(const char *tag, int n, const char *values) {
  const rux3d::companion hff = rux3d::header_format(tag);
  if (hff.code != 0) return hff.code;
  int record = 0;
  if (const int code = rux_get_header_bytes(tag, &record)) return code;
  const int64_t bytes = records_bytes("rux_put_val_headers", n, record);
  RUX_REQUIRE(values != nullptr || bytes == 0);
  const int64_t put = bytes <= INT_MAX
                          ? srite(hff.tag.c_str(), values, static_cast<int>(bytes))
                          : srite_big(hff.tag.c_str(), values, static_cast<size_t>(bytes));
  if (put != bytes) ruxerr("rux_put_val_headers: srite error \n");
  return 0;
}

int get_val_headers_impl(const char *tag, int record_number, int n, char *values) {
  const rux3d::companion hff = rux3d::header_format(tag);
  if (hff.code != 0) return hff.code;
  int record = 0;
  if (const int code = rux_get_header_bytes(tag, &record)) return code;
  const int64_t bytes = records_bytes("rux_get_val_headers", n, record);
  RUX_REQUIRE(values != nullptr || bytes == 0);
  const int64_t at = (static_cast<int64_t>(record_number) - 1) * record;
  if (record_number < 1 || (record > 0 && sseek_block(hff.tag.c_str(), record_number - 1, record,
                                                      SEEK_SET) != record_number - 1))
    ruxerr("rux_get_val_headers: sseek error seek_byte=%lld\n", static_cast<long long>(at));
  const int64_t got = bytes <= INT_MAX
                          ? sreed(hff.tag.c_str(), values, static_cast<int>(bytes))
                          : sreed_big(hff.tag.c_str(), values, static_cast<size_t>(bytes));
  if (got != bytes) ruxerr("rux_get_val_headers: sreed error \n");
  return 0;
}

// One key between n records in memory and n values side by side.
enum class direction { extract, insert };

int move_in_memory(const char *tag, int key, int n, char *values, char *all_values, direction d) {
  key_place p;
  if (const int code = place_of(tag, key, p)) return code;
  RUX_REQUIRE(n <= 0 || (values != nullptr && all_values != nullptr));
  for (int i = 0; i < n; ++i) {
    char *record_key = all_values + static_cast<size_t>(i) * p.record + p.first;
    char *value = values + static_cast<size_t>(i) * p.size;
    if (d == direction::extract) std::memcpy(value, record_key, p.size);
    else std::memcpy(record_key, value, p.size);
  }
  return 0;
}

// A grid without data (a regular grid): its values are the cell numbers.
bool regular_grid(const std::string &grid_tag) {
  const streaminf *g = tag_info(grid_tag.c_str(), TAG_IN);
  return g->dataname == nullptr || rux3d::names_none(g->dataname);
}

constexpr int kGridValueBytes = 4;

int grid_window(int mode, const char *tag, int n_dim_grid, const int *n_grid, const int *n_wind,
                const int *f_wind, const int *j_wind, int *header_numbers) {
  const rux3d::companion gff = rux3d::grid_format(tag);
  if (gff.code != 0) return gff.code;
  if (mode != 1 && regular_grid(gff.tag)) mode = 0;
  // The window arrays start at grid axis 2.
  const int axes = n_dim_grid - 1;
  return rux_window(mode, gff.tag.c_str(), &axes, n_grid, n_wind, f_wind, j_wind, kGridValueBytes,
                    header_numbers);
}

constexpr int kGridPiece = 65536;

int copy_grid_impl(const char *intag, const char *outtag) {
  const rux3d::companion in = rux3d::grid_format(intag);
  if (in.code != 0) return 1;
  const rux3d::companion out = rux3d::grid_format(outtag);
  if (out.code != 0) return -1;
  int axes = 0;
  if (rux_get_number_grid_axes(intag, &axes) != 0) return -1;
  int64_t bytes = kGridValueBytes;
  std::string label(RUX3D_TEXT_SIZE, '\0');
  for (int i = 1; i <= axes; ++i) {
    int n = 1;
    float o = 0, d = 1;
    if (rux_get_grid_axis_par_n(intag, &i, &n, &o, &d, &label[0], label.size()) != 0) return -1;
    if (n < 0 || __builtin_mul_overflow(bytes, static_cast<int64_t>(n), &bytes))
      ruxerr("rux_copy_grid(): grid axis %d of %s has length %d; the grid cannot be copied\n", i,
             intag, n);
  }
  copy_history(in.tag.c_str(), out.tag.c_str());
  // A regular grid has no values to copy: the copy is regular too.
  if (regular_grid(in.tag)) return rux_set_regular_grid(outtag);
  // The whole grid, wherever earlier windows left either position.
  if (sseek(in.tag.c_str(), 0, SEEK_SET) != 0)
    ruxerr("rux_copy_grid(): trouble reading in grid values \n"
           "the grid of %s cannot be positioned at its start\n",
           intag);
  if (sseek(out.tag.c_str(), 0, SEEK_SET) != 0)
    ruxerr("rux_copy_grid(): trouble writing out grid values \n"
           "the grid of %s cannot be positioned at its start\n",
           outtag);
  std::vector<char> piece(static_cast<size_t>(std::min<int64_t>(kGridPiece, bytes)));
  for (int64_t left = bytes; left > 0;) {
    const int now = static_cast<int>(std::min<int64_t>(kGridPiece, left));
    if (sreed(in.tag.c_str(), piece.data(), now) != now)
      ruxerr("rux_copy_grid(): trouble reading in grid values \n");
    if (srite(out.tag.c_str(), piece.data(), now) != now)
      ruxerr("rux_copy_grid(): trouble writing out grid values \n");
    left -= now;
  }
  return 0;
}

}  // namespace

extern "C" {

int rux_put_val_by_index(const char *tag_history, const int *record_number, const int *key_index,
                         const int *n_values, const void *values) {
  return guarded("rux_put_val_by_index", [&] {
    return put_val_by_index_impl(tag_history, *record_number, *key_index, *n_values,
                                 static_cast<const char *>(values));
  });
}

int rux_get_val_by_index(const char *tag_history, const int *record_number, const int *key_index,
                         const int *n_values, void *values) {
  return guarded("rux_get_val_by_index", [&] {
    return get_val_by_index_impl(tag_history, *record_number, *key_index, *n_values,
                                 static_cast<char *>(values));
  });
}

int rux_put_val_by_name(const char *tag_history, const int *record_number, const char *key_name,
                        const int *n_values, const void *values) {
  return guarded("rux_put_val_by_name", [&] {
    int key = 0;
    if (const int code = by_name(tag_history, key_name, &key)) return code;
    return put_val_by_index_impl(tag_history, *record_number, key, *n_values,
                                 static_cast<const char *>(values));
  });
}

int rux_get_val_by_name(const char *tag_history, const int *record_number, const char *key_name,
                        const int *n_values, void *values) {
  return guarded("rux_get_val_by_name", [&] {
    int key = 0;
    if (const int code = by_name(tag_history, key_name, &key)) return code;
    return get_val_by_index_impl(tag_history, *record_number, key, *n_values,
                                 static_cast<char *>(values));
  });
}

int rux_put_val_headers(const char *tag_history, const int *record_number, const int *n_headers,
                        const void *header_values) {
  (void)record_number;  // records follow one another in the order of the calls
  return guarded("rux_put_val_headers", [&] {
    return put_val_headers_impl(tag_history, *n_headers, static_cast<const char *>(header_values));
  });
}

int rux_get_val_headers(const char *tag_history, const int *record_number, const int *n_headers,
                        void *header_values) {
  return guarded("rux_get_val_headers", [&] {
    return get_val_headers_impl(tag_history, *record_number, *n_headers,
                                static_cast<char *>(header_values));
  });
}

int rux_extract_val_by_index(const char *tag_history, const int *key_index, const int *n_values,
                             void *values, const void *all_values) {
  return guarded("rux_extract_val_by_index", [&] {
    return move_in_memory(tag_history, *key_index, *n_values, static_cast<char *>(values),
                          const_cast<char *>(static_cast<const char *>(all_values)),
                          direction::extract);
  });
}

int rux_insert_val_by_index(const char *tag_history, const int *key_index, const int *n_values,
                            const void *values, void *all_values) {
  return guarded("rux_insert_val_by_index", [&] {
    return move_in_memory(tag_history, *key_index, *n_values,
                          const_cast<char *>(static_cast<const char *>(values)),
                          static_cast<char *>(all_values), direction::insert);
  });
}

int rux_copy_grid(const char *intag, const char *outtag) {
  return guarded("rux_copy_grid", [&] { return copy_grid_impl(intag, outtag); });
}

int rux_put_grid_window(const char *tag_history, const int *n_dim_grid, const int *n_grid,
                        const int *n_wind, const int *f_wind, const int *j_wind,
                        const int *header_numbers) {
  return guarded("rux_put_grid_window", [&] {
    return grid_window(1, tag_history, *n_dim_grid, n_grid, n_wind, f_wind, j_wind,
                       const_cast<int *>(header_numbers));
  });
}

int rux_get_grid_window(const char *tag_history, const int *n_dim_grid, const int *n_grid,
                        const int *n_wind, const int *f_wind, const int *j_wind,
                        int *header_numbers) {
  return guarded("rux_get_grid_window", [&] {
    return grid_window(-1, tag_history, *n_dim_grid, n_grid, n_wind, f_wind, j_wind,
                       header_numbers);
  });
}

}  // extern "C"
