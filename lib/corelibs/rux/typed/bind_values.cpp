// Binding entry points of header values and grid values: numbers and arrays
// come by address, tags and key names blank-padded.
#include <cstddef>

#include "rux3d.h"
#include "typed/binding.h"

using rux::binding::on_tag;
using rux::binding::on_two;

extern "C" {

// The numbers go on as addresses because rux_put_val_by_index itself takes pointers; nothing is
// read from them here. values is untyped, so its element type must already suit the key: no check
// is made at this level.
int rux_put_val_by_index_(const char *tag_history, const int *record_number, const int *key_index,
                          const int *n_values, const void *values, size_t history_len) {
  // on_tag makes a C string of the tag and its length and hands it to the lambda, whose result
  // becomes the return value.
  return on_tag("rux_put_val_by_index_", tag_history, history_len, [&](const char *tag) {
    return rux_put_val_by_index(tag, record_number, key_index, n_values, values);
  });
}
// Two-underscore spelling. It calls the one-underscore entry, so messages carry that entry's name.
int rux_put_val_by_index__(const char *tag_history, const int *record_number, const int *key_index,
                           const int *n_values, const void *values, size_t history_len) {
  return rux_put_val_by_index_(tag_history, record_number, key_index, n_values, values,
                               history_len);
}

// Counterpart of the put entry: the same arguments, but values is where the result is stored. The
// caller must provide room for the n_values elements it asks for.
int rux_get_val_by_index_(const char *tag_history, const int *record_number, const int *key_index,
                          const int *n_values, void *values, size_t history_len) {
  return on_tag("rux_get_val_by_index_", tag_history, history_len, [&](const char *tag) {
    return rux_get_val_by_index(tag, record_number, key_index, n_values, values);
  });
}
// Two-underscore spelling of the get by index.
int rux_get_val_by_index__(const char *tag_history, const int *record_number, const int *key_index,
                           const int *n_values, void *values, size_t history_len) {
  return rux_get_val_by_index_(tag_history, record_number, key_index, n_values, values,
                               history_len);
}

// The key is chosen by name, which adds a second string. The lengths stand at the end in the order
// of the strings, history_len before name_len, although record_number lies between the strings
// themselves.
int rux_put_val_by_name_(const char *tag_history, const int *record_number, const char *key_name,
                         const int *n_values, const void *values, size_t history_len,
                         size_t name_len) {
  // on_two converts both strings, so the pairs must be given as tag with history_len and key_name
  // with name_len.
  return on_two("rux_put_val_by_name_", tag_history, history_len, key_name, name_len,
                [&](const char *tag, const char *name) {
                  // The call uses the converted name, not key_name: the raw argument is
                  // blank-padded and need not end in a NUL.
                  return rux_put_val_by_name(tag, record_number, name, n_values, values);
                });
}
// Two-underscore spelling; both lengths must be forwarded in the same order.
int rux_put_val_by_name__(const char *tag_history, const int *record_number, const char *key_name,
                          const int *n_values, const void *values, size_t history_len,
                          size_t name_len) {
  return rux_put_val_by_name_(tag_history, record_number, key_name, n_values, values, history_len,
                              name_len);
}

// Reads into values by key name. As with the put by name, the converted tag and name replace the
// raw arguments while the numbers pass through as addresses.
int rux_get_val_by_name_(const char *tag_history, const int *record_number, const char *key_name,
                         const int *n_values, void *values, size_t history_len, size_t name_len) {
  return on_two("rux_get_val_by_name_", tag_history, history_len, key_name, name_len,
                [&](const char *tag, const char *name) {
                  return rux_get_val_by_name(tag, record_number, name, n_values, values);
                });
}
// Two-underscore spelling of the get by name.
int rux_get_val_by_name__(const char *tag_history, const int *record_number, const char *key_name,
                          const int *n_values, void *values, size_t history_len, size_t name_len) {
  return rux_get_val_by_name_(tag_history, record_number, key_name, n_values, values, history_len,
                              name_len);
}

// Takes whole headers instead of one key, so there is no key argument and the count is n_headers,
// not a number of values. header_values is read as one untyped block.
int rux_put_val_headers_(const char *tag_history, const int *record_number, const int *n_headers,
                         const void *header_values, size_t history_len) {
  return on_tag("rux_put_val_headers_", tag_history, history_len, [&](const char *tag) {
    return rux_put_val_headers(tag, record_number, n_headers, header_values);
  });
}
// Two-underscore spelling of the header put.
int rux_put_val_headers__(const char *tag_history, const int *record_number, const int *n_headers,
                          const void *header_values, size_t history_len) {
  return rux_put_val_headers_(tag_history, record_number, n_headers, header_values, history_len);
}

// header_values is filled here, so its room must cover n_headers complete headers; the size of the
// buffer is not passed and cannot be checked at this level.
int rux_get_val_headers_(const char *tag_history, const int *record_number, const int *n_headers,
                         void *header_values, size_t history_len) {
  return on_tag("rux_get_val_headers_", tag_history, history_len, [&](const char *tag) {
    return rux_get_val_headers(tag, record_number, n_headers, header_values);
  });
}
// Two-underscore spelling of the header get.
int rux_get_val_headers__(const char *tag_history, const int *record_number, const int *n_headers,
                          void *header_values, size_t history_len) {
  return rux_get_val_headers_(tag_history, record_number, n_headers, header_values, history_len);
}

// Works between two arrays of the caller, from all_values into values. No record number is taken.
// Mind the order: the destination comes before the source.
int rux_extract_val_by_index_(const char *tag_history, const int *key_index, const int *n_values,
                              void *values, const void *all_values, size_t history_len) {
  return on_tag("rux_extract_val_by_index_", tag_history, history_len, [&](const char *tag) {
    return rux_extract_val_by_index(tag, key_index, n_values, values, all_values);
  });
}
// Two-underscore spelling of the extraction.
int rux_extract_val_by_index__(const char *tag_history, const int *key_index, const int *n_values,
                               void *values, const void *all_values, size_t history_len) {
  return rux_extract_val_by_index_(tag_history, key_index, n_values, values, all_values,
                                   history_len);
}

// The reverse of the extraction: values is the source and all_values is changed. The position of
// the two arrays is the same in both entries, just the direction differs.
int rux_insert_val_by_index_(const char *tag_history, const int *key_index, const int *n_values,
                             const void *values, void *all_values, size_t history_len) {
  return on_tag("rux_insert_val_by_index_", tag_history, history_len, [&](const char *tag) {
    return rux_insert_val_by_index(tag, key_index, n_values, values, all_values);
  });
}
// Two-underscore spelling of the insertion.
int rux_insert_val_by_index__(const char *tag_history, const int *key_index, const int *n_values,
                              const void *values, void *all_values, size_t history_len) {
  return rux_insert_val_by_index_(tag_history, key_index, n_values, values, all_values,
                                  history_len);
}

// Both arguments are tags, input first, with their lengths in the same order.
int rux_copy_grid_(const char *intag, const char *outtag, size_t intag_len, size_t outtag_len) {
  // rux_copy_grid takes just the two strings, so it is passed directly with no lambda around it.
  return on_two("rux_copy_grid_", intag, intag_len, outtag, outtag_len, rux_copy_grid);
}
// Two-underscore spelling of the grid copy.
int rux_copy_grid__(const char *intag, const char *outtag, size_t intag_len, size_t outtag_len) {
  return rux_copy_grid_(intag, outtag, intag_len, outtag_len);
}

// The grid description is passed on as addresses without being read: n_dim_grid holds a single
// count, the others are arrays. header_numbers is input here.
int rux_put_grid_window_(const char *tag_history, const int *n_dim_grid, const int *n_grid,
                         const int *n_wind, const int *f_wind, const int *j_wind,
                         const int *header_numbers, size_t history_len) {
  return on_tag("rux_put_grid_window_", tag_history, history_len, [&](const char *tag) {
    return rux_put_grid_window(tag, n_dim_grid, n_grid, n_wind, f_wind, j_wind, header_numbers);
  });
}
// Two-underscore spelling of the window put. Six int pointers stand in a row, so the compiler
// would not notice two of them swapped.
int rux_put_grid_window__(const char *tag_history, const int *n_dim_grid, const int *n_grid,
                          const int *n_wind, const int *f_wind, const int *j_wind,
                          const int *header_numbers, size_t history_len) {
  return rux_put_grid_window_(tag_history, n_dim_grid, n_grid, n_wind, f_wind, j_wind,
                              header_numbers, history_len);
}

// Same arguments as the window put, but header_numbers is not const: it receives the result and
// must have room for the whole window. For a window of 10 by 20 that is 200 numbers.
int rux_get_grid_window_(const char *tag_history, const int *n_dim_grid, const int *n_grid,
                         const int *n_wind, const int *f_wind, const int *j_wind,
                         int *header_numbers, size_t history_len) {
  return on_tag("rux_get_grid_window_", tag_history, history_len, [&](const char *tag) {
    return rux_get_grid_window(tag, n_dim_grid, n_grid, n_wind, f_wind, j_wind, header_numbers);
  });
}
// Two-underscore spelling of the window get; keep its argument order in line with the entry above.
int rux_get_grid_window__(const char *tag_history, const int *n_dim_grid, const int *n_grid,
                          const int *n_wind, const int *f_wind, const int *j_wind,
                          int *header_numbers, size_t history_len) {
  return rux_get_grid_window_(tag_history, n_dim_grid, n_grid, n_wind, f_wind, j_wind,
                              header_numbers, history_len);
}

}  // extern "C"
