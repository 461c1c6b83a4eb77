// slice and snap: a dataset that grows by one slice (or one trace) per
// call.  Its history carries the shape (n1, n2, n3, esize) from call to call
// and from run to run; the count of slices is rewritten in place as the
// history's last line.
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>

#include "fastpar.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/misuse_check.h"

namespace {

struct shape {
  int n1 = 0, n2 = 0, n3 = 0, esize = 0;
};

shape shape_in_history(streaminf *r, bool required) {
  shape s;
  const struct {
    const char *name;
    int *value;
  } entries[] = {{"n1", &s.n1}, {"n2", &s.n2}, {"n3", &s.n3}, {"esize", &s.esize}};
  for (const auto &e : entries) {
    // One number each: a list there is refused instead of written past it.
    if (ruxstrpar_cap(r, e.name, "d", e.value, 1) == 0 && required)
      ruxerr("slice(): %s required in existing header for tag \"%s\"\n", e.name, r->tagname);
  }
  return s;
}

// A new dataset records its fixed shape; it holds no slice yet.
shape start_dataset(streaminf *r, int esize, int n1, int n2) {
  shape s;
  s.n1 = n1;
  s.esize = esize;
  ruxstrput(r, "n1", "d", &n1);
  ruxstrput(r, "esize", "d", &esize);
  if (n2 == 1) {
    const int one = 1;
    ruxstrput(r, "n3", "d", &one);
    s.n3 = 1;
  } else {
    ruxstrput(r, "n2", "d", &n2);
    s.n2 = n2;
  }
  return s;
}

// The count a history carries, grown by the slice being added; a count
// that is no count, or has no room for one more, would record a wrong shape.
int one_more(int count, const char *entry, const char *name) {
  if (count < 0 || count == INT_MAX)
    ruxerr("slice(): %s=%d in the header of tag \"%s\" cannot count one more slice\n", entry, count,
           name);
  return count + 1;
}

int slice_impl(const char *name, int esize, int n1, int n2, const void *data) {
  RUX_REQUIRE(name != nullptr && data != nullptr);
  if (esize < 1 || n1 < 1 || n2 < 1)
    ruxerr("slice(): esize=%d n1=%d n2=%d for tag \"%s\": each must be at least 1\n", esize, n1, n2,
           name);
  streaminf *r = tag_info(name, TAG_INOUT);
  if (r->valid == 0) ruxerr("slice(): invalid in/out tag %s\n", name);
  if (n1 == 1) {
    n1 = n2;
    n2 = 1;
  }
  shape now;
  if (r->ready_out != 0) {
    now = shape_in_history(r, false);
  } else if (r->headerbuf != nullptr) {
    now = shape_in_history(r, true);
    ruxstr_ready_out(r);
  } else {
    now = start_dataset(r, esize, n1, n2);
    ruxstr_ready_out(r);
  }
  if (n1 != now.n1)
    ruxerr("slice(): n1=%d doesn't match earlier n1=%d for tag \"%s\"\n", n1, now.n1, name);
  if (esize != now.esize)
    ruxerr("slice(): esize=%d doesn't match earlier esize=%d, tag \"%s\"\n", esize, now.esize,
           name);
  int64_t bytes = static_cast<int64_t>(esize) * n1;
  if (n2 == 1) {
    const int traces = one_more(now.n2, "n2", name);
    ruxstrputlast(r, "n2", "d", &traces);
  } else {
    if (n2 != now.n2)
      ruxerr("slice(): n2=%d doesn't match earlier n2=%d for tag \"%s\"\n", n2, now.n2, name);
    if (__builtin_mul_overflow(bytes, static_cast<int64_t>(n2), &bytes))
      ruxerr("slice(): a slice of %d x %d elements of %d bytes is too large, tag \"%s\"\n", n1, n2,
             esize, name);
    const int slices = one_more(now.n3, "n3", name);
    ruxstrputlast(r, "n3", "d", &slices);
  }
  if (sseek_l_l(name, 0, SEEK_END) < 0)
    ruxerr("slice(): cannot reach the end of the data of tag \"%s\"\n", name);
  const int64_t written = srite_big(name, data, static_cast<size_t>(bytes));
  if (written != bytes)
    ruxerr("slice(): wrote %lld of %lld bytes to tag \"%s\"\n", static_cast<long long>(written),
           static_cast<long long>(bytes), name);
  return 0;
}

int snap_impl(const char *name, int n1, int n2, const void *data) {
  RUX_REQUIRE(name != nullptr);
  char value[RUX_PATH_SIZE];
  const char *history = getch_cap(name, "s", value, sizeof value) > 0 ? value : name;
  struct stat st;
  if (::stat(history, &st) == 0) slice_impl(name, 4, n1, n2, data);
  return 0;
}

}  // namespace

extern "C" {

int slice(const char *name, int esize, int n1, int n2, const void *data) {
  return rux::detail::guarded("slice", [&] { return slice_impl(name, esize, n1, n2, data); });
}

int snap(const char *name, int n1, int n2, const void *data) {
  return rux::detail::guarded("snap", [&] { return snap_impl(name, n1, n2, data); });
}

}  // extern "C"
