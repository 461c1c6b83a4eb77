// Module rux: the typed access layer for C++ programs.  Text arguments are
// fixed-length blank-padded buffers (text_ref); optional arguments are
// std::optional, tested for presence, never for value.
#ifndef RUX_HPP
#define RUX_HPP

#include <array>
#include <complex>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ruxlib.h"

// Exported from librux.so: the library is built with hidden visibility.
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace rux {

// A caller's fixed-length, blank-padded text buffer.
struct text_ref {
  char *data;
  size_t size;

  text_ref(char *d, size_t n) : data(d), size(n) {}
  template <size_t N>
  text_ref(char (&buffer)[N]) : data(buffer), size(N) {}  // NOLINT: implicit by design
  text_ref(std::string &s) : data(&s[0]), size(s.size()) {}  // NOLINT
};

// A caller's one-dimensional array, any stride (in elements).  The typed
// fetches and writes copy through a contiguous block when the stride is not 1.
template <class T>
struct strided {
  T *data;
  size_t size;
  std::ptrdiff_t stride;

  strided(T *d, size_t n, std::ptrdiff_t s = 1) : data(d), size(n), stride(s) {}
  template <size_t N>
  strided(T (&array)[N]) : data(array), size(N), stride(1) {}  // NOLINT: implicit by design
  strided(std::vector<std::remove_const_t<T>> &v)  // NOLINT
      : data(v.data()), size(v.size()), stride(1) {}
  template <class U = T, std::enable_if_t<std::is_const_v<U>, int> = 0>
  strided(const std::vector<std::remove_const_t<T>> &v)  // NOLINT
      : data(v.data()), size(v.size()), stride(1) {}
  // A read-only view of a writable array.
  template <class U = T, std::enable_if_t<std::is_const_v<U>, int> = 0>
  strided(const strided<std::remove_const_t<T>> &v)  // NOLINT
      : data(v.data), size(v.size), stride(v.stride) {}

  T &operator[](size_t i) const { return data[static_cast<std::ptrdiff_t>(i) * stride]; }
};

// A caller's array of N axes, axis 1 fastest (column order): extents and
// steps in elements.  Given extents only, the array is one contiguous block;
// a section of a larger array keeps its parent's steps (every other row of
// a 4 x 3 block: extents {2, 3}, steps {2, 4}).  A negative extent counts
// as 0.
template <class T, size_t N>
struct strided_nd {
  using index = std::array<std::ptrdiff_t, N>;

  T *data;
  index extent;
  index stride;

  strided_nd(T *d, const index &e) : data(d), extent(e), stride(column_steps(e)) {}
  strided_nd(T *d, const index &e, const index &s) : data(d), extent(e), stride(s) {}
  // A read-only view of a writable array.
  template <class U = T, std::enable_if_t<std::is_const_v<U>, int> = 0>
  strided_nd(const strided_nd<std::remove_const_t<T>, N> &v)  // NOLINT: implicit by design
      : data(v.data), extent(v.extent), stride(v.stride) {}

  // Element (i1, i2, ...), counting from 0.
  T &operator[](const index &i) const {
    std::ptrdiff_t at = 0;
    for (size_t k = 0; k < N; ++k) at += i[k] * stride[k];
    return data[at];
  }

  static index column_steps(const index &e) {
    index s{};
    std::ptrdiff_t step = 1;
    for (size_t k = 0; k < N; ++k) {
      s[k] = step;
      step *= e[k] > 0 ? e[k] : 0;
    }
    return s;
  }
};

// ---- Start-up and close -----------------------------------------------------

// Captures the command line.  With a source (trailing blanks removed) the
// program documents itself: doc(source) shows the documentation and ends the
// process when the program runs bare from a terminal.
void rux_init(std::optional<std::string_view> source = std::nullopt);
// Closes the header of out.
void rux_close();

// ---- Echo switches read by the typed fetches -------------------------------

// Echoes off until set_yes_putch.
void set_no_putch();
void set_yes_putch();
// Echoes go to the history of tag (cut to 256 characters) from now on.
void set_alternate_putch(std::string_view tag);
// True unless set_no_putch is in force.
bool echoes_on();
// The tag echoes go to: the alternate tag (trailing blanks removed) once
// set_alternate_putch was called, else "out".
std::string echo_tag();

// ---- Typed parameter fetch ---------------------------------------------------
// Each member fills its value or ends the process ("missing ... value: ").
// Numbers are looked up with room for exactly one value (an array: its
// size); a list that yields more is fatal.  Texts: the value found is copied
// with a NUL behind it when there is room (the rest of the buffer is kept); a
// default is copied blank-padded or cut to the buffer; a text longer than the
// buffer is fatal.  The command-line families echo what they fetched.

// Command line; echo "From par: name".
void from_param_int(std::string_view name, int &value, std::optional<int> def = std::nullopt);
void from_param_real(std::string_view name, float &value, std::optional<float> def = std::nullopt);
void from_param_bool(std::string_view name, bool &value, std::optional<bool> def = std::nullopt);
void from_param_char(std::string_view name, text_ref value,
                     std::optional<std::string_view> def = std::nullopt);
void from_param_int_array(std::string_view name, strided<int> value,
                          std::optional<strided<const int>> def = std::nullopt);
void from_param_real_array(std::string_view name, strided<float> value,
                           std::optional<strided<const float>> def = std::nullopt);

// As from_param_*; the real members echo under the letter "f".
void from_par_int(std::string_view name, int &value, std::optional<int> def = std::nullopt);
void from_par_real(std::string_view name, float &value, std::optional<float> def = std::nullopt);
void from_par_bool(std::string_view name, bool &value, std::optional<bool> def = std::nullopt);
void from_par_char(std::string_view name, text_ref value,
                   std::optional<std::string_view> def = std::nullopt);
void from_par_int_array(std::string_view name, strided<int> value,
                        std::optional<strided<const int>> def = std::nullopt);
void from_par_real_array(std::string_view name, strided<float> value,
                         std::optional<strided<const float>> def = std::nullopt);

// Command line, then the history of in; echo "From either: name".
void from_either_int(std::string_view name, int &value, std::optional<int> def = std::nullopt);
void from_either_real(std::string_view name, float &value, std::optional<float> def = std::nullopt);
void from_either_bool(std::string_view name, bool &value, std::optional<bool> def = std::nullopt);
void from_either_char(std::string_view name, text_ref value,
                      std::optional<std::string_view> def = std::nullopt);

// History of in; no echo.
void from_history_int(std::string_view name, int &value, std::optional<int> def = std::nullopt);
void from_history_real(std::string_view name, float &value,
                       std::optional<float> def = std::nullopt);
void from_history_char(std::string_view name, text_ref value,
                       std::optional<std::string_view> def = std::nullopt);
void from_history_int_array(std::string_view name, strided<int> value,
                            std::optional<strided<const int>> def = std::nullopt);
void from_history_real_array(std::string_view name, strided<float> value,
                             std::optional<strided<const float>> def = std::nullopt);

// Command line, then the second table of in; no echo.
void from_old_int(std::string_view name, int &value, std::optional<int> def = std::nullopt);
void from_old_real(std::string_view name, float &value, std::optional<float> def = std::nullopt);

// History of the dataset file (opened as input); no echo.
void from_aux_int(std::string_view file, std::string_view name, int &value,
                  std::optional<int> def = std::nullopt);
void from_aux_real(std::string_view file, std::string_view name, float &value,
                   std::optional<float> def = std::nullopt);
void from_aux_bool(std::string_view file, std::string_view name, bool &value,
                   std::optional<bool> def = std::nullopt);
void from_aux_char(std::string_view file, std::string_view name, text_ref value,
                   std::optional<std::string_view> def = std::nullopt);
void from_aux_int_array(std::string_view file, std::string_view name, strided<int> value,
                        std::optional<strided<const int>> def = std::nullopt);
void from_aux_real_array(std::string_view file, std::string_view name, strided<float> value,
                         std::optional<strided<const float>> def = std::nullopt);

// flag true: value1 from the history of in (required), value2 from the
// command line or in's second table (def2); false: the roles swap.  The
// second value is echoed under the plain name into out.
void from_conj_int(bool flag, std::string_view name, int &value1, std::optional<int> def1,
                   int &value2, std::optional<int> def2 = std::nullopt);
void from_conj_real(bool flag, std::string_view name, float &value1, std::optional<float> def1,
                    float &value2, std::optional<float> def2 = std::nullopt);

// ---- Typed history writes ------------------------------------------------------
// Without a file the entry goes to out, unless echoes are off; with a file
// it goes to that tag's history whatever the switch.

void to_history_int(std::string_view name, int value,
                    std::optional<std::string_view> file = std::nullopt);
void to_history_real(std::string_view name, float value,
                     std::optional<std::string_view> file = std::nullopt);
void to_history_bool(std::string_view name, bool value,
                     std::optional<std::string_view> file = std::nullopt);
// The value is taken up to its first NUL, trailing blanks removed.
void to_history_char(std::string_view name, std::string_view value,
                     std::optional<std::string_view> file = std::nullopt);

// One line "name=v1,v2,..." (values as 0.dddddd E+xx, every blank removed)
// into the history of tag (default out), whatever the echo switch.
void to_history_real_array(std::string_view name, strided<const float> value,
                           std::optional<std::string_view> tag = std::nullopt);
// Up to 20 values: one line, 8 blanks, name, "=v1,v2,..."; more: one entry
// per element, name1, name2, ...  Into tag (default out), whatever the switch.
void to_history_int_array(std::string_view name, strided<const int> value,
                          std::optional<std::string_view> tag = std::nullopt);

// ---- Array dataset read and write -------------------------------------------
// A write sends dim2*...*dimN traces of dim1 elements to srite, one call
// each, in column order; a read is one sreed of dim1*...*dimN*esize bytes
// filling the array in memory order; data shorter than that are fatal.
// Defaults: each dim the array's extent on that axis (0 when
// negative), esize the element's size (4 real, 8 complex), tag "out" for
// writes and "in" for reads.  The 2- to 5-axis writes cut the tag to 80
// characters.  Sections are copied through a contiguous temporary.  A dim
// outside 0 to its extent, an esize outside 0 to the element's size, or a
// call of more than 2^31-1 bytes is fatal: it would run past the array.
using complex = std::complex<float>;

void rux_write_1d(strided<const float> array, std::optional<std::string_view> file = std::nullopt,
                  std::optional<int> dim = std::nullopt, std::optional<int> esize = std::nullopt);
void rux_write_2d(strided_nd<const float, 2> array,
                  std::optional<std::string_view> file = std::nullopt,
                  std::optional<int> dim1 = std::nullopt, std::optional<int> dim2 = std::nullopt,
                  std::optional<int> esize = std::nullopt);
void rux_write_3d(strided_nd<const float, 3> array,
                  std::optional<std::string_view> file = std::nullopt,
                  std::optional<int> dim1 = std::nullopt, std::optional<int> dim2 = std::nullopt,
                  std::optional<int> dim3 = std::nullopt, std::optional<int> esize = std::nullopt);
void rux_write_4d(strided_nd<const float, 4> array,
                  std::optional<std::string_view> file = std::nullopt,
                  std::optional<int> dim1 = std::nullopt, std::optional<int> dim2 = std::nullopt,
                  std::optional<int> dim3 = std::nullopt, std::optional<int> dim4 = std::nullopt,
                  std::optional<int> esize = std::nullopt);
void rux_write_5d(strided_nd<const float, 5> array,
                  std::optional<std::string_view> file = std::nullopt,
                  std::optional<int> dim1 = std::nullopt, std::optional<int> dim2 = std::nullopt,
                  std::optional<int> dim3 = std::nullopt, std::optional<int> dim4 = std::nullopt,
                  std::optional<int> dim5 = std::nullopt, std::optional<int> esize = std::nullopt);

void rux_write_complex_1d(strided<const complex> array,
                          std::optional<std::string_view> file = std::nullopt,
                          std::optional<int> dim = std::nullopt,
                          std::optional<int> esize = std::nullopt);
void rux_write_complex_2d(strided_nd<const complex, 2> array,
                          std::optional<std::string_view> file = std::nullopt,
                          std::optional<int> dim1 = std::nullopt,
                          std::optional<int> dim2 = std::nullopt,
                          std::optional<int> esize = std::nullopt);
void rux_write_complex_3d(strided_nd<const complex, 3> array,
                          std::optional<std::string_view> file = std::nullopt,
                          std::optional<int> dim1 = std::nullopt,
                          std::optional<int> dim2 = std::nullopt,
                          std::optional<int> dim3 = std::nullopt,
                          std::optional<int> esize = std::nullopt);
void rux_write_complex_4d(strided_nd<const complex, 4> array,
                          std::optional<std::string_view> file = std::nullopt,
                          std::optional<int> dim1 = std::nullopt,
                          std::optional<int> dim2 = std::nullopt,
                          std::optional<int> dim3 = std::nullopt,
                          std::optional<int> dim4 = std::nullopt,
                          std::optional<int> esize = std::nullopt);
void rux_write_complex_5d(
    strided_nd<const complex, 5> array, std::optional<std::string_view> file = std::nullopt,
    std::optional<int> dim1 = std::nullopt, std::optional<int> dim2 = std::nullopt,
    std::optional<int> dim3 = std::nullopt, std::optional<int> dim4 = std::nullopt,
    std::optional<int> dim5 = std::nullopt, std::optional<int> esize = std::nullopt);

void rux_read_1d(strided<float> array, std::optional<std::string_view> file = std::nullopt,
                 std::optional<int> dim = std::nullopt, std::optional<int> esize = std::nullopt);
void rux_read_2d(strided_nd<float, 2> array, std::optional<std::string_view> file = std::nullopt,
                 std::optional<int> dim1 = std::nullopt, std::optional<int> dim2 = std::nullopt,
                 std::optional<int> esize = std::nullopt);
void rux_read_3d(strided_nd<float, 3> array, std::optional<std::string_view> file = std::nullopt,
                 std::optional<int> dim1 = std::nullopt, std::optional<int> dim2 = std::nullopt,
                 std::optional<int> dim3 = std::nullopt, std::optional<int> esize = std::nullopt);
void rux_read_4d(strided_nd<float, 4> array, std::optional<std::string_view> file = std::nullopt,
                 std::optional<int> dim1 = std::nullopt, std::optional<int> dim2 = std::nullopt,
                 std::optional<int> dim3 = std::nullopt, std::optional<int> dim4 = std::nullopt,
                 std::optional<int> esize = std::nullopt);
void rux_read_5d(strided_nd<float, 5> array, std::optional<std::string_view> file = std::nullopt,
                 std::optional<int> dim1 = std::nullopt, std::optional<int> dim2 = std::nullopt,
                 std::optional<int> dim3 = std::nullopt, std::optional<int> dim4 = std::nullopt,
                 std::optional<int> dim5 = std::nullopt, std::optional<int> esize = std::nullopt);

void rux_read_complex_1d(strided<complex> array,
                         std::optional<std::string_view> file = std::nullopt,
                         std::optional<int> dim = std::nullopt,
                         std::optional<int> esize = std::nullopt);
void rux_read_complex_2d(strided_nd<complex, 2> array,
                         std::optional<std::string_view> file = std::nullopt,
                         std::optional<int> dim1 = std::nullopt,
                         std::optional<int> dim2 = std::nullopt,
                         std::optional<int> esize = std::nullopt);
void rux_read_complex_3d(strided_nd<complex, 3> array,
                         std::optional<std::string_view> file = std::nullopt,
                         std::optional<int> dim1 = std::nullopt,
                         std::optional<int> dim2 = std::nullopt,
                         std::optional<int> dim3 = std::nullopt,
                         std::optional<int> esize = std::nullopt);
void rux_read_complex_4d(strided_nd<complex, 4> array,
                         std::optional<std::string_view> file = std::nullopt,
                         std::optional<int> dim1 = std::nullopt,
                         std::optional<int> dim2 = std::nullopt,
                         std::optional<int> dim3 = std::nullopt,
                         std::optional<int> dim4 = std::nullopt,
                         std::optional<int> esize = std::nullopt);
void rux_read_complex_5d(
    strided_nd<complex, 5> array, std::optional<std::string_view> file = std::nullopt,
    std::optional<int> dim1 = std::nullopt, std::optional<int> dim2 = std::nullopt,
    std::optional<int> dim3 = std::nullopt, std::optional<int> dim4 = std::nullopt,
    std::optional<int> dim5 = std::nullopt, std::optional<int> esize = std::nullopt);

// ---- Dimension queries ---------------------------------------------------------
// Axis sizes n1, n2, ... and the sample size esize from a history.  An
// optional output is filled only when given.  The sample size found must be
// 4 without an esize argument, else equal to it; members marked "48" take
// 48 as "4 or 8" and count an 8 as two reals (the first axis doubles).
// Every failure ends the process with its message.

// Number of grid axes of file (default "in", cut to 80 characters).
int number_grid_axes(std::optional<std::string_view> file = std::nullopt);
// Number of data axes of file (default "in").
int rux_dimension(std::optional<std::string_view> file = std::nullopt);
// var (default "n") followed by i; i from 0 to 99.
std::string axisname(int i, std::optional<std::string_view> var = std::nullopt);
// History of in; n2..n4 default to 1.  "48".  With compress true the axes
// beyond the first fold into n2 (or into n1 when n2 is not given).
void from_history_dim(int &n1, int *n2 = nullptr, int *n3 = nullptr, int *n4 = nullptr,
                      std::optional<int> esize = std::nullopt,
                      std::optional<bool> compress = std::nullopt);
// n(i) from n<i> of in's history, 1 when missing.  "48".
void from_history_dim_array(strided<int> n, std::optional<int> esize = std::nullopt);
// History of the dataset file; n2, n3 default to 1.
void from_aux_dim(std::string_view file, int &n1, int *n2 = nullptr, int *n3 = nullptr,
                  std::optional<int> esize = std::nullopt);
// As from_history_dim_array on the dataset file.  "48".
void from_aux_dim_array(std::string_view file, strided<int> n,
                        std::optional<int> esize = std::nullopt);
// Command line, then in's history, each value echoed "From either: name";
// every size asked for must be found.
void from_either_dim(int &n1, int *n2 = nullptr, int *n3 = nullptr,
                     std::optional<int> esize = std::nullopt);

// ---- Helpers ---------------------------------------------------------------

// Removes every blank, keeping the length: the freed tail becomes blanks.
void strip_blanks(text_ref string);
// True when the command line defines name (a parameter, not a file).
bool exist_file(std::string_view name);

}  // namespace rux

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif
