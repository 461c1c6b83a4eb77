// Axis descriptions of a 3-D dataset: data axes in its own history, header
// axes in the header format history, grid axes in the grid format history.
#include <string>

#include "rux3d.h"
#include "rux3d/companion.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"

using rux::detail::guarded;

namespace {

// Where one set of axes is described and how its entries are named.
struct axis_set {
  // A printf format for auxputhead: its conversions must keep the order and types of the arguments
  // put_axis passes, with the axis number repeated before each of the four values.
  const char *line;  // the written line, filled with i, n, i, o, i, d, i, label
  const char *suffix;  // of every entry name
  rux3d::companion (*companion)(const char *tag);  // null: the dataset's own history
  const char *first_axis_refused;  // null: axis 1 is allowed
};

// Axis 2 with n 50, o 0, d 0.5 and label x is written as n2=50 o2=0 d2=0.5 label2="x".
const axis_set kData{"\t \tn%d=%d o%d=%g d%d=%g label%d=\"%s\" \n", "", nullptr, nullptr};
const axis_set kHeader{"\t \tn%d=%d o%d=%g d%d=%g label%d=\"%s\"\n", "", rux3d::header_format,
                       "rux_put_header_axis_par i_axis == 1 is not legal --- Use "
                       "rux_put_number_keys"};
// The suffix stands both inside the line and as a field of its own; the two must agree, or
// get_axis would look for names that put_axis never wrote.
const axis_set kGrid{"\t \tn%d_grid=%d o%d_grid=%g d%d_grid=%g label%d_grid=\"%s\"\n", "_grid",
                     rux3d::grid_format, "rux_put_grid_axis_par i_axis == 1 is not legal"};

// The tag whose history holds the axes, or a result code.
rux3d::companion holder(const axis_set &set, const char *tag) {
  // Code 0 tells the callers that the tag can be used; they hand any other code back before
  // touching a history.
  if (set.companion == nullptr) return {0, tag};
  return set.companion(tag);
}

// Stem "n" and axis 2 give "n2" for data and header axes, "n2_grid" for grid axes.
std::string entry(const char *stem, int i, const axis_set &set) {
  return stem + std::to_string(i) + set.suffix;
}

int put_axis(const axis_set &set, const char *tag, int i, int n, float o, float d,
             const char *label) {
  // Tested before holder runs, so a refused axis 1 is reported before any companion is asked for.
  if (set.first_axis_refused != nullptr && i == 1) ruxerr("%s\n", set.first_axis_refused);
  const rux3d::companion h = holder(set, tag);
  if (h.code != 0) return h.code;
  auxputhead(h.tag.c_str(), set.line, i, n, i, static_cast<double>(o), i, static_cast<double>(d), i,
             label);
  return 0;
}

int get_axis(const axis_set &set, const char *tag, int i, int *n, float *o, float *d,
             std::string &label) {
  const rux3d::companion h = holder(set, tag);
  if (h.code != 0) return h.code;
  const char *from = h.tag.c_str();
  // Filled with NULs to its full size, which is also the room passed to the label lookup below.
  std::string text(RUX3D_TEXT_SIZE, '\0');
  int found = 0;
  // A negative result is passed on at once, leaving outputs already fetched in place; 0 means the
  // entry is missing and the default is set. An axis with no entries thus reads as n 1, o 0, d 1
  // and an empty label.
  if ((found = auxpar_cap(entry("n", i, set).c_str(), "d", n, from, 1)) < 0) return found;
  if (found == 0) *n = 1;
  if ((found = auxpar_cap(entry("o", i, set).c_str(), "f", o, from, 1)) < 0) return found;
  if (found == 0) *o = 0;
  if ((found = auxpar_cap(entry("d", i, set).c_str(), "f", d, from, 1)) < 0) return found;
  if (found == 0) *d = 1;
  if ((found = auxpar_cap(entry("label", i, set).c_str(), "s", &text[0], from, text.size())) < 0)
    return found;
  // Rebuilt from the C string so that the label ends at its first NUL; assigning text itself would
  // keep all RUX3D_TEXT_SIZE characters.
  label = found == 0 ? std::string() : std::string(text.c_str());
  return 0;
}

// Variant for a caller's character buffer: label is written only when the whole fetch returned 0,
// while n, o and d may already have changed on a failure.
int get_axis(const axis_set &set, const char *tag, int i, int *n, float *o, float *d, char *label,
             size_t capacity) {
  std::string text;
  const int code = get_axis(set, tag, i, n, o, d, text);
  if (code == 0) rux3d::copy_out(text, label, capacity, "label");
  return code;
}

const axis_set &set_of(rux3d::axis_kind kind) {
  switch (kind) {
    case rux3d::axis_kind::data: return kData;
    case rux3d::axis_kind::header: return kHeader;
    case rux3d::axis_kind::grid: break;
  }
  // Reached by the grid case, and by any value outside the enumerators.
  return kGrid;
}

// The highest axis from first on whose length is not 1; 1 when none.
int count_axes(const axis_set &set, const char *tag, int *n_axis) {
  const rux3d::companion h = holder(set, tag);
  if (h.code != 0) return h.code;
  const char *from = h.tag.c_str();
  // Only the dataset's own history must hold n1. Asking with room for two values lets a list show
  // up as a count other than 1, just as a missing n1 does.
  if (set.companion == nullptr) {
    int n1[2] = {0, 0};
    if (auxpar_cap("n1", "d", n1, from, 2) != 1)
      ruxerr("invalid ruxlib3d dataset,%s, n1 must exist and by a single integer \n", tag);
  }
  int highest = 1;
  // The scan ends at the first axis without an n entry, so a gap hides the axes behind it. With
  // n2=1, n3=5, n4=1 and no n5 the result is 3: axes of length 1 are passed over but do not stop
  // the scan.
  for (int i = 2, n = 0; auxpar_cap(entry("n", i, set).c_str(), "d", &n, from, 1) > 0; ++i)
    if (n != 1) highest = i;
  *n_axis = highest;
  return 0;
}

}  // namespace

namespace rux3d {

// Runs outside guarded, unlike the C entries below, so an exception from get_axis reaches the C++
// caller.
int axis_par(axis_kind kind, const char *tag_history, int i_axis, int *n, float *o, float *d,
             std::string &label) {
  return get_axis(set_of(kind), tag_history, i_axis, n, o, d, label);
}

}  // namespace rux3d

extern "C" {

// The numbers come by pointer and are dereferenced unchecked, so i_axis, n, o and d must not be
// null.
int rux_put_data_axis_par(const char *tag_history, const int *i_axis, const int *n, const float *o,
                          const float *d, const char *label) {
  return guarded("rux_put_data_axis_par",
                 [&] { return put_axis(kData, tag_history, *i_axis, *n, *o, *d, label); });
}

int rux_put_header_axis_par(const char *tag_history, const int *i_axis, const int *n,
                            const float *o, const float *d, const char *label) {
  return guarded("rux_put_header_axis_par",
                 [&] { return put_axis(kHeader, tag_history, *i_axis, *n, *o, *d, label); });
}

int rux_put_grid_axis_par(const char *tag_history, const int *i_axis, const int *n, const float *o,
                          const float *d, const char *label) {
  return guarded("rux_put_grid_axis_par",
                 [&] { return put_axis(kGrid, tag_history, *i_axis, *n, *o, *d, label); });
}

// Assumes a label buffer of at least RUX3D_TEXT_SIZE characters; a caller with a smaller one must
// use the _n form and give its real capacity.
int rux_get_data_axis_par(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                          char *label) {
  return rux_get_data_axis_par_n(tag_history, i_axis, n, o, d, label, RUX3D_TEXT_SIZE);
}

int rux_get_header_axis_par(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                            char *label) {
  return rux_get_header_axis_par_n(tag_history, i_axis, n, o, d, label, RUX3D_TEXT_SIZE);
}

int rux_get_grid_axis_par(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                          char *label) {
  return rux_get_grid_axis_par_n(tag_history, i_axis, n, o, d, label, RUX3D_TEXT_SIZE);
}

int rux_get_data_axis_par_n(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                            char *label, size_t capacity) {
  return guarded("rux_get_data_axis_par",
                 [&] { return get_axis(kData, tag_history, *i_axis, n, o, d, label, capacity); });
}

int rux_get_header_axis_par_n(const char *tag_history, const int *i_axis, int *n, float *o,
                              float *d, char *label, size_t capacity) {
  return guarded("rux_get_header_axis_par",
                 [&] { return get_axis(kHeader, tag_history, *i_axis, n, o, d, label, capacity); });
}

int rux_get_grid_axis_par_n(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                            char *label, size_t capacity) {
  return guarded("rux_get_grid_axis_par",
                 [&] { return get_axis(kGrid, tag_history, *i_axis, n, o, d, label, capacity); });
}

// n_axis is set only when the result is 0.
int rux_get_number_data_axes(const char *tag_history, int *n_axis) {
  return guarded("rux_get_number_data_axes",
                 [&] { return count_axes(kData, tag_history, n_axis); });
}

// With no n1 check here, a header history without an n2 entry simply counts as 1 axis.
int rux_get_number_header_axes(const char *tag_history, int *n_axis) {
  return guarded("rux_get_number_header_axes",
                 [&] { return count_axes(kHeader, tag_history, n_axis); });
}

int rux_get_number_grid_axes(const char *tag_history, int *n_axis) {
  return guarded("rux_get_number_grid_axes",
                 [&] { return count_axes(kGrid, tag_history, n_axis); });
}

}  // extern "C"
