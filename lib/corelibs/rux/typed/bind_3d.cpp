// Binding entry points of the 3-D extension, each under one and two
// trailing underscores.  Integers already come by address; only the strings
// need converting.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "rux3d.h"
#include "rux3d/companion.h"
#include "ruxlib.h"
#include "services/boundary.h"
#include "typed/binding.h"

using rux::binding::in_string;
using rux::binding::on_tag;
using rux::binding::on_two;
using rux::binding::out_string;
using rux::detail::guarded;

namespace {

// One output string: the getter's whole text, cut to the caller's length
// and padded with blanks.
template <class Call>
int with_output(const char *where, const char *tag, size_t tag_len, char *text, size_t text_len,
                Call call) {
  // Conversion, getter and copy all run inside guarded, so that an error in any of them, also in
  // setting up the strings, arises under its cover and the name in where.
  return guarded(where, [&] {
    const in_string t(tag, tag_len);
    out_string result(text, text_len);
    // The getter fills a string of its own and needs to know nothing of the caller's length.
    std::string value;
    const int code = call(t.get(), value);
    if (code == 0) {
      // Longer text is cut without a change of the code returned: "latitude" for a length of 5
      // gives kept = 5 and "latit", with the NUL at index 5. The buffer of result therefore needs
      // room for text_len + 1 characters.
      const size_t kept = std::min(value.size(), text_len);
      std::memcpy(result.data(), value.data(), kept);
      result.data()[kept] = '\0';
    }
    // Runs after a failed call too, but then nothing from value has been copied into result.
    result.commit();
    return code;
  });
}

// Brings a lookup that returns a struct into the shape with_output expects: a code as the result
// and the text through a reference. On a nonzero code name is left as it was, and with_output does
// not use it then.
int companion_name(rux3d::companion (*find)(const char *), const char *tag, std::string &name) {
  const rux3d::companion c = find(tag);
  if (c.code == 0) name = c.tag;
  return c.code;
}

}  // namespace

extern "C" {

// There are no strings here, hence nothing to convert: both spellings call the library function
// directly.
void init_3d_(void) { init_3d(); }
void init_3d__(void) { init_3d(); }
void rux_3d_close_(void) { rux_3d_close(); }
void rux_3d_close__(void) { rux_3d_close(); }

// The pattern of the entry points with strings: Fortran passes the length of each string by value
// behind all the other arguments, in the order of the strings, and the text itself need not end in
// a NUL. The trailing lengths must therefore keep the order of the strings, or one text would be
// taken with the length of another.
int rux_tag_is_pipe_(const char *tag, size_t tag_len) {
  return on_tag("rux_tag_is_pipe_", tag, tag_len, rux_tag_is_pipe);
}
// Some Fortran compilers add a second underscore to names that already contain one. This form only
// forwards, so both spellings run under the name with one underscore.
int rux_tag_is_pipe__(const char *tag, size_t tag_len) { return rux_tag_is_pipe_(tag, tag_len); }

// tag_header is the output that with_output fills, and header_len is the room the caller has for
// it; history_len belongs to the input tag. The code returned is that of the lookup.
int rux_get_header_format_tag_(const char *tag_history, char *tag_header, size_t history_len,
                               size_t header_len) {
  return with_output("rux_get_header_format_tag_", tag_history, history_len, tag_header, header_len,
                     [](const char *tag, std::string &name) {
                       // The lambda fixes which companion is looked up; the grid getter below
                       // differs in this argument and its names alone.
                       return companion_name(rux3d::header_format, tag, name);
                     });
}
int rux_get_header_format_tag__(const char *tag_history, char *tag_header, size_t history_len,
                                size_t header_len) {
  return rux_get_header_format_tag_(tag_history, tag_header, history_len, header_len);
}

int rux_get_grid_format_tag_(const char *tag_history, char *tag_grid, size_t history_len,
                             size_t grid_len) {
  return with_output("rux_get_grid_format_tag_", tag_history, history_len, tag_grid, grid_len,
                     [](const char *tag, std::string &name) {
                       return companion_name(rux3d::grid_format, tag, name);
                     });
}
int rux_get_grid_format_tag__(const char *tag_history, char *tag_grid, size_t history_len,
                              size_t grid_len) {
  return rux_get_grid_format_tag_(tag_history, tag_grid, history_len, grid_len);
}

// Both strings are inputs here, so on_two converts the pair and the library function gets the
// history tag first. No text goes back to the caller.
int rux_put_header_format_tag_(const char *tag_history, const char *tag_header, size_t history_len,
                               size_t header_len) {
  return on_two("rux_put_header_format_tag_", tag_history, history_len, tag_header, header_len,
                rux_put_header_format_tag);
}
int rux_put_header_format_tag__(const char *tag_history, const char *tag_header, size_t history_len,
                                size_t header_len) {
  return rux_put_header_format_tag_(tag_history, tag_header, history_len, header_len);
}

int rux_put_grid_format_tag_(const char *tag_history, const char *tag_grid, size_t history_len,
                             size_t grid_len) {
  return on_two("rux_put_grid_format_tag_", tag_history, history_len, tag_grid, grid_len,
                rux_put_grid_format_tag);
}
int rux_put_grid_format_tag__(const char *tag_history, const char *tag_grid, size_t history_len,
                              size_t grid_len) {
  return rux_put_grid_format_tag_(tag_history, tag_grid, history_len, grid_len);
}

int rux_set_regular_grid_(const char *tag_history, size_t history_len) {
  return on_tag("rux_set_regular_grid_", tag_history, history_len, rux_set_regular_grid);
}
int rux_set_regular_grid__(const char *tag_history, size_t history_len) {
  return rux_set_regular_grid_(tag_history, history_len);
}

int rux_set_no_grid_(const char *tag_history, size_t history_len) {
  return on_tag("rux_set_no_grid_", tag_history, history_len, rux_set_no_grid);
}
int rux_set_no_grid__(const char *tag_history, size_t history_len) {
  return rux_set_no_grid_(tag_history, history_len);
}

int rux_set_no_headers_(const char *tag_history, size_t history_len) {
  return on_tag("rux_set_no_headers_", tag_history, history_len, rux_set_no_headers);
}
int rux_set_no_headers__(const char *tag_history, size_t history_len) {
  return rux_set_no_headers_(tag_history, history_len);
}

// The tag copied from comes first and the tag copied to second, in the strings as in their
// lengths; the three copy entry points below keep the same order.
int rux_copy_data_pointer_(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len) {
  return on_two("rux_copy_data_pointer_", tag_in, in_len, tag_out, out_len, rux_copy_data_pointer);
}
int rux_copy_data_pointer__(const char *tag_in, const char *tag_out, size_t in_len,
                            size_t out_len) {
  return rux_copy_data_pointer_(tag_in, tag_out, in_len, out_len);
}

int rux_copy_hff_(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len) {
  return on_two("rux_copy_hff_", tag_in, in_len, tag_out, out_len, rux_copy_hff);
}
int rux_copy_hff__(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len) {
  return rux_copy_hff_(tag_in, tag_out, in_len, out_len);
}

int rux_copy_gff_(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len) {
  return on_two("rux_copy_gff_", tag_in, in_len, tag_out, out_len, rux_copy_gff);
}
int rux_copy_gff__(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len) {
  return rux_copy_gff_(tag_in, tag_out, in_len, out_len);
}

int rux_copy_header_keys_(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len) {
  return on_two("rux_copy_header_keys_", tag_in, in_len, tag_out, out_len, rux_copy_header_keys);
}
int rux_copy_header_keys__(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len) {
  return rux_copy_header_keys_(tag_in, tag_out, in_len, out_len);
}

// ---- Keys ---------------------------------------------------------------------

int rux_put_number_keys_(const char *tag_history, const int *n_keys, size_t history_len) {
  // on_tag hands its callee the tag alone, so the lambda carries n_keys along. The address goes on
  // unchanged and is not read here.
  return on_tag("rux_put_number_keys_", tag_history, history_len,
                [&](const char *tag) { return rux_put_number_keys(tag, n_keys); });
}
int rux_put_number_keys__(const char *tag_history, const int *n_keys, size_t history_len) {
  return rux_put_number_keys_(tag_history, n_keys, history_len);
}

int rux_get_number_keys_(const char *tag_history, int *n_keys, size_t history_len) {
  // The library function gets the address of the caller's own integer, so there is no result here
  // to hand back besides the code.
  return on_tag("rux_get_number_keys_", tag_history, history_len,
                [&](const char *tag) { return rux_get_number_keys(tag, n_keys); });
}
int rux_get_number_keys__(const char *tag_history, int *n_keys, size_t history_len) {
  return rux_get_number_keys_(tag_history, n_keys, history_len);
}

int rux_put_key_(const char *tag_history, const char *key_name, const char *key_type,
                 const char *key_fmt, const int *key_index, size_t history_len, size_t name_len,
                 size_t type_len, size_t fmt_len) {
  // Four strings are more than on_two takes, so the conversion is spelled out. The in_string
  // objects are made inside guarded and live until rux_put_key has returned, which keeps them in
  // place while the call uses their text.
  return guarded("rux_put_key_", [&] {
    const in_string tag(tag_history, history_len), name(key_name, name_len),
        type(key_type, type_len), fmt(key_fmt, fmt_len);
    return rux_put_key(tag.get(), name.get(), type.get(), fmt.get(), key_index);
  });
}
int rux_put_key__(const char *tag_history, const char *key_name, const char *key_type,
                  const char *key_fmt, const int *key_index, size_t history_len, size_t name_len,
                  size_t type_len, size_t fmt_len) {
  return rux_put_key_(tag_history, key_name, key_type, key_fmt, key_index, history_len, name_len,
                      type_len, fmt_len);
}

int rux_get_key_index_(const char *tag_history, const char *key_name, int *key_index,
                       size_t history_len, size_t name_len) {
  // key_index is an integer going out, not a string: it has no length among the trailing arguments
  // and travels in the lambda, while on_two converts the two texts.
  return on_two(
      "rux_get_key_index_", tag_history, history_len, key_name, name_len,
      [&](const char *tag, const char *name) { return rux_get_key_index(tag, name, key_index); });
}
int rux_get_key_index__(const char *tag_history, const char *key_name, int *key_index,
                        size_t history_len, size_t name_len) {
  return rux_get_key_index_(tag_history, key_name, key_index, history_len, name_len);
}

// The index comes by address, as Fortran arguments do by default. It is read before key_text can
// look at the tag, so it has to be a valid address in every call, also in one that ends with an
// error code.
int rux_get_key_name_(const char *tag_history, const int *key_index, char *key_name,
                      size_t history_len, size_t name_len) {
  return with_output("rux_get_key_name_", tag_history, history_len, key_name, name_len,
                     [&](const char *tag, std::string &text) {
                       // key_field selects which text of the key comes back; the getters for name,
                       // type and fmt are otherwise alike. key_text delivers a std::string of
                       // whatever length the text has, and the cut to name_len is left to
                       // with_output.
                       return rux3d::key_text(tag, *key_index, rux3d::key_field::name, text);
                     });
}
int rux_get_key_name__(const char *tag_history, const int *key_index, char *key_name,
                       size_t history_len, size_t name_len) {
  return rux_get_key_name_(tag_history, key_index, key_name, history_len, name_len);
}

int rux_get_key_type_(const char *tag_history, const int *key_index, char *key_type,
                      size_t history_len, size_t type_len) {
  return with_output("rux_get_key_type_", tag_history, history_len, key_type, type_len,
                     [&](const char *tag, std::string &text) {
                       return rux3d::key_text(tag, *key_index, rux3d::key_field::type, text);
                     });
}
int rux_get_key_type__(const char *tag_history, const int *key_index, char *key_type,
                       size_t history_len, size_t type_len) {
  return rux_get_key_type_(tag_history, key_index, key_type, history_len, type_len);
}

int rux_get_key_fmt_(const char *tag_history, const int *key_index, char *key_fmt,
                     size_t history_len, size_t fmt_len) {
  return with_output("rux_get_key_fmt_", tag_history, history_len, key_fmt, fmt_len,
                     [&](const char *tag, std::string &text) {
                       return rux3d::key_text(tag, *key_index, rux3d::key_field::fmt, text);
                     });
}
int rux_get_key_fmt__(const char *tag_history, const int *key_index, char *key_fmt,
                      size_t history_len, size_t fmt_len) {
  return rux_get_key_fmt_(tag_history, key_index, key_fmt, history_len, fmt_len);
}

int rux_get_key_first_byte_(const char *tag_history, const int *key_index, int *key_byte,
                            size_t history_len) {
  // Both integers go on as addresses, the index as input and key_byte as the place for the result;
  // unlike in the text getters, nothing is dereferenced here.
  return on_tag("rux_get_key_first_byte_", tag_history, history_len,
                [&](const char *tag) { return rux_get_key_first_byte(tag, key_index, key_byte); });
}
int rux_get_key_first_byte__(const char *tag_history, const int *key_index, int *key_byte,
                             size_t history_len) {
  return rux_get_key_first_byte_(tag_history, key_index, key_byte, history_len);
}

int rux_get_header_bytes_(const char *tag_history, int *n_bytes, size_t history_len) {
  return on_tag("rux_get_header_bytes_", tag_history, history_len,
                [&](const char *tag) { return rux_get_header_bytes(tag, n_bytes); });
}
int rux_get_header_bytes__(const char *tag_history, int *n_bytes, size_t history_len) {
  return rux_get_header_bytes_(tag_history, n_bytes, history_len);
}

// ---- Axes -----------------------------------------------------------------------
// Three families of three entry points each, alike but for the name called.

#define RUX3D_PUT_AXIS(name)                                                              \
  int name##_(const char *tag_history, const int *i_axis, const int *n, const float *o,   \
              const float *d, const char *label, size_t history_len, size_t label_len) {  \
    return on_two(#name "_", tag_history, history_len, label, label_len,                  \
                  [&](const char *tag, const char *text) {                                \
                    return name(tag, i_axis, n, o, d, text != nullptr ? text : "");       \
                  });                                                                     \
  }                                                                                       \
  int name##__(const char *tag_history, const int *i_axis, const int *n, const float *o,  \
               const float *d, const char *label, size_t history_len, size_t label_len) { \
    return name##_(tag_history, i_axis, n, o, d, label, history_len, label_len);          \
  }

// The label is the only string going back, so it alone passes through with_output; n, o and d go
// on as the caller's own addresses. kind tells the one shared function axis_par which family of
// axes is meant, so the three getters differ in name and kind only. *i_axis is read here and has
// to be a valid address. The name given to with_output is put together from the argument and an
// underscore, as in "rux_get_data_axis_par_".
#define RUX3D_GET_AXIS(name, kind)                                                                 \
  int name##_(const char *tag_history, const int *i_axis, int *n, float *o, float *d, char *label, \
              size_t history_len, size_t label_len) {                                              \
    return with_output(#name "_", tag_history, history_len, label, label_len,                      \
                       [&](const char *tag, std::string &text) {                                   \
                         return rux3d::axis_par(kind, tag, *i_axis, n, o, d, text);                \
                       });                                                                         \
  }                                                                                                \
  int name##__(const char *tag_history, const int *i_axis, int *n, float *o, float *d,             \
               char *label, size_t history_len, size_t label_len) {                                \
    return name##_(tag_history, i_axis, n, o, d, label, history_len, label_len);                   \
  }

// The argument serves twice: pasted with underscores it names the entry points, and alone it is
// the library function called in the lambda. It therefore has to be spelled exactly as the library
// declares that function.
#define RUX3D_COUNT_AXES(name)                                             \
  int name##_(const char *tag_history, int *n_axis, size_t history_len) {  \
    return on_tag(#name "_", tag_history, history_len,                     \
                  [&](const char *tag) { return name(tag, n_axis); });     \
  }                                                                        \
  int name##__(const char *tag_history, int *n_axis, size_t history_len) { \
    return name##_(tag_history, n_axis, history_len);                      \
  }

// Each line expands to two complete functions, with one and two underscores, so no semicolon
// follows; the nine lines make eighteen entry points. They have to stand inside the extern "C"
// block, or their names would be mangled and Fortran callers would not link. In the put family a
// null label text is replaced by an empty one before the library function is called.
RUX3D_PUT_AXIS(rux_put_data_axis_par)
RUX3D_PUT_AXIS(rux_put_header_axis_par)
RUX3D_PUT_AXIS(rux_put_grid_axis_par)
RUX3D_GET_AXIS(rux_get_data_axis_par, rux3d::axis_kind::data)
RUX3D_GET_AXIS(rux_get_header_axis_par, rux3d::axis_kind::header)
RUX3D_GET_AXIS(rux_get_grid_axis_par, rux3d::axis_kind::grid)
RUX3D_COUNT_AXES(rux_get_number_data_axes)
RUX3D_COUNT_AXES(rux_get_number_header_axes)
RUX3D_COUNT_AXES(rux_get_number_grid_axes)

}  // extern "C"
