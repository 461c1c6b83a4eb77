// Dimension queries of module rux: axis sizes and the sample size of a
// dataset, checked against what the caller can handle.
#include <array>
#include <string>
#include <string_view>

#include "rux.hpp"
#include "rux3d.h"
#include "ruxlib.h"

namespace rux {
namespace {

// number_grid_axes keeps its tag to this many characters, as its callers'
// tag fields are; rux_dimension takes the whole name, a path may be longer.
constexpr size_t kTagField = 80;

// The cut to kept characters comes before the blanks are removed. For a tag of blanks only,
// find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is erased and an empty
// tag results.
std::string tag_or_in(std::optional<std::string_view> file, size_t kept = std::string_view::npos) {
  std::string tag(file ? file->substr(0, kept) : std::string_view("in"));
  tag.erase(tag.find_last_not_of(' ') + 1);
  return tag;
}

// 48 means "4 or 8" to the members that know it; an 8 then doubles the
// first axis, so complex samples count as pairs of reals.
void check_esize(int found, std::optional<int> wanted, bool knows_48, int *first_axis) {
  // Without a wanted size only 4 passes, and the first axis is left alone.
  if (!wanted) {
    if (found != 4) erexit("esize /= 4");
    return;
  }
  if (knows_48 && *wanted == 48) {
    // With 48 wanted and 8 found, an axis of 100 complex samples becomes 200 reals; with 4 found
    // it stays 100.
    if (found == 8 && first_axis != nullptr) *first_axis *= 2;
    if (found != 4 && found != 8) erexit("esize /= 4 or 8");
    return;
  }
  // A member that does not know 48 compares it here like any other size, so found sizes of 4 and 8
  // both count as wrong.
  if (found != *wanted) erexit("wrong esize");
}

}  // namespace

int number_grid_axes(std::optional<std::string_view> file) {
  int count = 0;
  const int result = rux_get_number_grid_axes(tag_or_in(file, kTagField).c_str(), &count);
  if (result == 1) erexit("Error: No RUX history file!");
  if (result == 2) erexit("Error: RUX77, NEED RUX90!");
  return count;
}

int rux_dimension(std::optional<std::string_view> file) {
  int count = 0;
  if (rux_get_number_data_axes(tag_or_in(file).c_str(), &count) != 0)
    erexit("Trouble obtaining number of data axes");
  return count;
}

// The index is appended to the trimmed prefix without leading zeros: axisname(3) gives "n3", and a
// prefix "d  " with 12 gives "d12".
std::string axisname(int i, std::optional<std::string_view> var) {
  if (i < 0 || i > 99) ruxerr("axisname: axis number %d is outside 0 to 99\n", i);
  std::string prefix(var ? *var : std::string_view("n"));
  prefix.erase(prefix.find_last_not_of(' ') + 1);
  return prefix + std::to_string(i);
}

void from_history_dim(int &n1, int *n2, int *n3, int *n4, std::optional<int> esize,
                      std::optional<bool> compress) {
  // Slot k holds axis k + 2, which is why the loop below adds 2 to build the names n2 to n4. Null
  // pointers are axes the caller did not ask for, while n1 has no default and must be present.
  const std::array<int *, 3> rest = {n2, n3, n4};
  from_history_int("n1", n1);
  for (size_t k = 0; k < rest.size(); ++k)
    if (rest[k] != nullptr) from_history_int(axisname(static_cast<int>(k) + 2), *rest[k], 1);
  int found = 0;
  from_history_int("esize", found);
  // Runs before any folding, so the doubling for complex samples is applied to n1 exactly once,
  // even when n1 also receives the product of the other axes.
  check_esize(found, esize, true, &n1);
  if (!compress || !*compress) return;
  // The requested axes are reset to 1 first, since the product below starts from the receiver and
  // would otherwise count n2 twice.
  for (int *n : rest)
    if (n != nullptr) *n = 1;
  const int axes = rux_dimension("in");
  // Axes 2 and up fold into n2 when it was requested, otherwise into n1 on top of its own size.
  // With n2=20 and n3=5 in the history, n2 ends as 100 and n3 as 1.
  int &receiver = n2 != nullptr ? *n2 : n1;
  for (int k = 2; k <= axes; ++k) {
    int size = 0;
    // No default is given, so each axis up to the count from rux_dimension must have its size in
    // the history.
    from_history_int(axisname(k), size);
    receiver *= size;
  }
}

void from_history_dim_array(strided<int> n, std::optional<int> esize) {
  // Here the first axis also falls back on 1, unlike n1 in from_history_dim.
  for (size_t i = 0; i < n.size; ++i) from_history_int(axisname(static_cast<int>(i) + 1), n[i], 1);
  int found = 0;
  from_history_int("esize", found);
  // An empty array has no first element to double, so null is passed and only the size check
  // remains.
  check_esize(found, esize, true, n.size > 0 ? &n[0] : nullptr);
}

void from_aux_dim(std::string_view file, int &n1, int *n2, int *n3, std::optional<int> esize) {
  from_aux_int(file, "n1", n1);
  if (n2 != nullptr) from_aux_int(file, "n2", *n2, 1);
  if (n3 != nullptr) from_aux_int(file, "n3", *n3, 1);
  int found = 0;
  from_aux_int(file, "esize", found);
  check_esize(found, esize, false, nullptr);
}

void from_aux_dim_array(std::string_view file, strided<int> n, std::optional<int> esize) {
  for (size_t i = 0; i < n.size; ++i)
    from_aux_int(file, axisname(static_cast<int>(i) + 1), n[i], 1);
  int found = 0;
  from_aux_int(file, "esize", found);
  // The array form accepts 48 and may double the first axis, which from_aux_dim does not.
  check_esize(found, esize, true, n.size > 0 ? &n[0] : nullptr);
}

void from_either_dim(int &n1, int *n2, int *n3, std::optional<int> esize) {
  from_either_int("n1", n1);
  // Unlike the aux form, a requested n2 or n3 has no fallback of 1, so a miss is reported as an
  // error.
  if (n2 != nullptr) from_either_int("n2", *n2);
  if (n3 != nullptr) from_either_int("n3", *n3);
  int found = 0;
  from_either_int("esize", found);
  check_esize(found, esize, false, nullptr);
}

}  // namespace rux
