// Binding entry points of trace reordering: numbers come by address, the
// two tags blank-padded.
#include <cstddef>

#include "rux3d.h"
#include "services/boundary.h"
#include "typed/binding.h"

using rux::binding::on_two;

namespace {

// Shared by both spellings of rux_reorder_data. The where argument carries the name of the
// spelling that was called, so the two stay distinguishable. on_two turns the two tags and their
// lengths into the C strings the lambda receives.
int reorder_by_reference(const char *where, const char *tagin, const char *tagout, const int *n2h,
                         const int *tsize, const int *order, size_t tagin_len, size_t tagout_len) {
  return on_two(where, tagin, tagin_len, tagout, tagout_len, [&](const char *in, const char *out) {
    // n2h and tsize are single numbers and are read here; order is an array and goes on as an
    // address.
    return rux_reorder_data(in, out, *n2h, *tsize, order);
  });
}

}  // namespace

extern "C" {

// The tag lengths follow in the order of the tags, input first; swapping them would cut the tags
// at the wrong places.
int rux_reorder_data_(const char *tagin, const char *tagout, const int *n2h, const int *tsize,
                      const int *order, size_t tagin_len, size_t tagout_len) {
  return reorder_by_reference("rux_reorder_data_", tagin, tagout, n2h, tsize, order, tagin_len,
                              tagout_len);
}

// Two-underscore spelling, which passes its own name for where.
int rux_reorder_data__(const char *tagin, const char *tagout, const int *n2h, const int *tsize,
                       const int *order, size_t tagin_len, size_t tagout_len) {
  return reorder_by_reference("rux_reorder_data__", tagin, tagout, n2h, tsize, order, tagin_len,
                              tagout_len);
}

// Has one spelling here, so it calls on_two directly. megabyte comes between order and the
// lengths.
int rux_reorder_data_fast_(const char *tagin, const char *tagout, const int *n2h, const int *tsize,
                           const int *order, const int *megabyte, size_t tagin_len,
                           size_t tagout_len) {
  return on_two("rux_reorder_data_fast_", tagin, tagin_len, tagout, tagout_len,
                [&](const char *in, const char *out) {
                  // megabyte is read by value like n2h and tsize.
                  return rux_reorder_data_fast(in, out, *n2h, *tsize, order, *megabyte);
                });
}

}  // extern "C"
