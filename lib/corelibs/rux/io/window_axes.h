// What both window engines share: the check of one axis of a window, the
// byte size of a cube, and stepping through the coordinates of a window in
// window order.  Index arithmetic is 64-bit, since a product of int axis
// lengths passes 2^31 - 1 long before a 64-bit offset runs out.
#ifndef RUX_IO_WINDOW_AXES_H
#define RUX_IO_WINDOW_AXES_H

#include <cstdint>
#include <vector>

namespace rux::io {

// At least one element, from element f_wind >= 0 every j_wind >= 1, the
// last one inside the axis.
inline bool window_axis_valid(int n_cube, int n_wind, int f_wind, int j_wind) {
  return n_wind >= 1 && f_wind >= 0 && j_wind >= 1 &&
         f_wind + static_cast<int64_t>(n_wind - 1) * j_wind <= static_cast<int64_t>(n_cube) - 1;
}

// esize times the product of the axis lengths, or -1 when it passes
// INT64_MAX (no offset could reach the far end of the cube).
inline int64_t cube_bytes(int ndim, const int *n_cube, int esize) {
  int64_t bytes = esize;
  for (int i = 0; i < ndim; ++i)
    if (__builtin_mul_overflow(bytes, static_cast<int64_t>(n_cube[i]), &bytes)) return -1;
  return bytes;
}

// Some axes of a window, walked element by element in window order (first
// axis fastest); offset() is the linear index of the current element in the
// cube those axes span.
class window_walk {
 public:
  struct axis {
    int64_t n_cube, n_wind, f_wind, j_wind;
  };

  explicit window_walk(std::vector<axis> axes) : axes_(std::move(axes)), at_(axes_.size(), 0) {
    int64_t stride = 1;
    for (const axis &a : axes_) {
      strides_.push_back(stride);
      stride *= a.n_cube;
      offset_ += a.f_wind * strides_.back();
    }
  }

  int64_t offset() const { return offset_; }

  // Number of window elements (1 for no axes).
  int64_t count() const {
    int64_t n = 1;
    for (const axis &a : axes_) n *= a.n_wind;
    return n;
  }

  // Moves to the next element; false after the last one (and back at the first).
  bool next() {
    for (size_t k = 0; k < axes_.size(); ++k) {
      const axis &a = axes_[k];
      if (++at_[k] < a.n_wind) {
        offset_ += a.j_wind * strides_[k];
        return true;
      }
      offset_ -= (a.n_wind - 1) * a.j_wind * strides_[k];
      at_[k] = 0;
    }
    return false;
  }

 private:
  std::vector<axis> axes_;
  std::vector<int64_t> at_;
  std::vector<int64_t> strides_;
  int64_t offset_ = 0;
};

}  // namespace rux::io

#endif
