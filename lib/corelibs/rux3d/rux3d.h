/* 3-D datasets: a dataset (tag) with two companion datasets, the header
 * format dataset (trace-header keys, header axes, one header record per
 * trace) and the grid format dataset (grid axes, one header record number
 * per grid cell), named in the dataset's history by hff= and gff=.
 *
 * Result codes: 0 success, 1 unknown tag, 2 no such companion (none named,
 * or named "-1"), 3 unknown key name, -1 a missing entry or an unknown key
 * type.  Integer arguments are passed by address.  Axis and key numbers
 * count from 1.  Text results go into the caller's buffer: the plain forms
 * need room for RUX3D_TEXT_SIZE characters, the _n forms are told the room
 * (NUL included); a text that does not fit ends the process. */
#ifndef RUX3D_H
#define RUX3D_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exported from librux.so: the library is built with hidden visibility. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

enum { RUX3D_TEXT_SIZE = 4096 };

/* ---- Set-up, close and companions --------------------------------------------- */

/* Opens the companions of in (hff_in=/gff_in= on the command line win over
 * the history's hff=/gff=); call it first.  A companion already known ends
 * the process. */
void init_3d(void);
/* Closes the history of out.  When out goes to a pipe, its companions are
 * handed to the next program through sockets, waiting at most timeout=
 * seconds (default 5) for it to connect. */
void rux_3d_close(void);
/* 0 when the tag's history is not a pipe or socket; 1 for out on one, -1 for
 * another tag on one; 1 for an unknown tag. */
int rux_tag_is_pipe(const char *tag);
/* The companion's tag, newly allocated (release with free), or a result
 * code (then *tag_header is untouched).  Asking for an output's companion
 * creates it: named hff=/gff= on the command line, else after the history
 * (a.H gives a.H@@ and a.H@@@@). */
int rux_get_header_format_tag(const char *tag_history, char **tag_header);
int rux_get_grid_format_tag(const char *tag_history, char **tag_grid);
/* The same into a caller's buffer. */
int fget_header_format_tag(const char *tag_history, char *tag_header);
int fget_grid_format_tag(const char *tag_history, char *tag_grid);
int fget_header_format_tag_n(const char *tag_history, char *tag_header, size_t capacity);
int fget_grid_format_tag_n(const char *tag_history, char *tag_grid, size_t capacity);
/* Records the companion's name in the history (hff=/gff=) and opens it as
 * an output (a scratch dataset for in-out and scratch tags); the grid's
 * data format is xdr_int.  An input tag ends the process; 1 for an unknown
 * tag, else 0. */
int rux_put_header_format_tag(const char *tag_history, const char *tag_header);
int rux_put_grid_format_tag(const char *tag_history, const char *tag_grid);
/* The grid has no data: each cell's value is its own number. */
int rux_set_regular_grid(const char *tag_history);
/* gff="-1" or hff="-1" in the tag's history; the tag has no such companion
 * from then on.  0. */
int rux_set_no_grid(const char *tag_history);
int rux_set_no_headers(const char *tag_history);
/* tag_out's data pointer (in=) names tag_in's data; -1 when either tag is
 * unknown or tag_in has no data name, else 0. */
int rux_copy_data_pointer(const char *tag_in, const char *tag_out);
/* Copies keys, header axes and the header data pointer (hff), or the grid
 * axes and the grid data pointer (gff), from tag_in to tag_out; each data
 * pointer with its data format.  The first nonzero result code is
 * returned. */
int rux_copy_hff(const char *tag_in, const char *tag_out);
int rux_copy_gff(const char *tag_in, const char *tag_out);

/* ---- Keys ------------------------------------------------------------------------ */

/* Number of trace-header keys; set before any rux_put_key. */
int rux_put_number_keys(const char *tag_history, const int *n_keys);
/* *n_keys, or a result code with *n_keys 0. */
int rux_get_number_keys(const char *tag_history, int *n_keys);
/* key_type "scalar_float" or "scalar_int" (4 bytes each); key_fmt a data
 * format name.  A bad index or type ends the process. */
int rux_put_key(const char *tag_history, const char *key_name, const char *key_type,
                const char *key_fmt, const int *key_index);
/* Index of the key of that exact name; 3 (and *key_index 0) when none. */
int rux_get_key_index(const char *tag_history, const char *key_name, int *key_index);
int rux_get_key_name(const char *tag_history, const int *key_index, char *key_name);
int rux_get_key_type(const char *tag_history, const int *key_index, char *key_type);
int rux_get_key_fmt(const char *tag_history, const int *key_index, char *key_fmt);
int rux_get_key_name_n(const char *tag_history, const int *key_index, char *key_name,
                       size_t capacity);
int rux_get_key_type_n(const char *tag_history, const int *key_index, char *key_type,
                       size_t capacity);
int rux_get_key_fmt_n(const char *tag_history, const int *key_index, char *key_fmt,
                      size_t capacity);
/* Byte offset of the key in a header record (0 for key 1; the record size
 * for one past the last key). */
int rux_get_key_first_byte(const char *tag_history, const int *key_index, int *key_byte);
/* Size of one header record in bytes. */
int rux_get_header_bytes(const char *tag_history, int *n_bytes);

/* ---- Axes -------------------------------------------------------------------------
 * Data axes live in the dataset's history (n1, o1, d1, label1, ...), header
 * axes in the header format history (from axis 2; axis 1 is the keys), grid
 * axes in the grid format history (n2_grid, ...; from axis 2).  An axis
 * without entries reads as n 1, o 0, d 1 and an empty label. */

int rux_put_data_axis_par(const char *tag_history, const int *i_axis, const int *n, const float *o,
                          const float *d, const char *label);
int rux_put_header_axis_par(const char *tag_history, const int *i_axis, const int *n,
                            const float *o, const float *d, const char *label);
int rux_put_grid_axis_par(const char *tag_history, const int *i_axis, const int *n, const float *o,
                          const float *d, const char *label);
int rux_get_data_axis_par(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                          char *label);
int rux_get_header_axis_par(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                            char *label);
int rux_get_grid_axis_par(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                          char *label);
int rux_get_data_axis_par_n(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                            char *label, size_t capacity);
int rux_get_header_axis_par_n(const char *tag_history, const int *i_axis, int *n, float *o,
                              float *d, char *label, size_t capacity);
int rux_get_grid_axis_par_n(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                            char *label, size_t capacity);
/* The highest axis whose length is not 1 (1 when there is none); the data
 * axes need n1 as one integer, else the process ends. */
int rux_get_number_data_axes(const char *tag_history, int *n_axis);
int rux_get_number_header_axes(const char *tag_history, int *n_axis);
int rux_get_number_grid_axes(const char *tag_history, int *n_axis);

/* ---- Copies ------------------------------------------------------------------------ */

/* Number of keys and every key description of tag_in, put for tag_out; 1
 * when a key has no name, else the first nonzero result code, else 0. */
int rux_copy_header_keys(const char *tag_in, const char *tag_out);

/* ---- Header values and grid values --------------------------------------------
 * Header record r (from 1) is bytes (r - 1) * B to r * B - 1 of the header
 * format data, B being rux_get_header_bytes; byte positions are 64-bit.
 * One key's values move with the key's own format (its hdrfmt), whole
 * records with the header format dataset's format: the one its history
 * records, set by the first write (a key's format when that write is by
 * key).  A failed seek or a
 * short transfer ends the process; lookups return their result codes. */

/* n_values values of key key_index for records record_number,
 * record_number + 1, ...; values holds them side by side. */
int rux_put_val_by_index(const char *tag_history, const int *record_number, const int *key_index,
                         const int *n_values, const void *values);
int rux_get_val_by_index(const char *tag_history, const int *record_number, const int *key_index,
                         const int *n_values, void *values);
/* The same with the key named; 3 (and nothing moved) for an unknown name. */
int rux_put_val_by_name(const char *tag_history, const int *record_number, const char *key_name,
                        const int *n_values, const void *values);
int rux_get_val_by_name(const char *tag_history, const int *record_number, const char *key_name,
                        const int *n_values, void *values);
/* n_headers whole records.  Writing goes on where the last write ended
 * (record_number is not used); reading starts at record record_number. */
int rux_put_val_headers(const char *tag_history, const int *record_number, const int *n_headers,
                        const void *header_values);
int rux_get_val_headers(const char *tag_history, const int *record_number, const int *n_headers,
                        void *header_values);
/* One key between n_values whole records in memory (all_values) and its
 * n_values values side by side (values); no file is touched. */
int rux_extract_val_by_index(const char *tag_history, const int *key_index, const int *n_values,
                             void *values, const void *all_values);
int rux_insert_val_by_index(const char *tag_history, const int *key_index, const int *n_values,
                            const void *values, void *all_values);
/* The grid history and grid values of intag into outtag's grid; a regular
 * grid stays regular.  1 when intag has no grid, -1 when outtag has none or
 * an axis cannot be read, else 0. */
int rux_copy_grid(const char *intag, const char *outtag);
/* A window of the grid (rux_window's rules over grid axes 2 .. n_dim_grid;
 * the arrays start at axis 2), as 4-byte header record numbers in window
 * order.  A regular grid yields each cell's number (from 1) without reading
 * a file.  rux_window's result, or the companion's result code. */
int rux_put_grid_window(const char *tag_history, const int *n_dim_grid, const int *n_grid,
                        const int *n_wind, const int *f_wind, const int *j_wind,
                        const int *header_numbers);
int rux_get_grid_window(const char *tag_history, const int *n_dim_grid, const int *n_grid,
                        const int *n_wind, const int *f_wind, const int *j_wind,
                        int *header_numbers);

/* ---- Trace reordering ---------------------------------------------------------
 * Output trace j (from 0) of tagout is input trace order[j] (from 1) of
 * tagin; traces are tsize bytes, moved through sseek_block, sreed and
 * srite, so the formats of both tags apply (xdr_byte input cannot be
 * positioned by trace and is refused).  Failures end the process; what was
 * written before stays.  Return 0. */

/* Reads in output order, runs of neighbouring input traces in one call;
 * writes up to 10,000 traces at a time. */
int rux_reorder_data(const char *tagin, const char *tagout, int n2h, int tsize, const int *order);
/* Batches of megabyte * 500,000 bytes (at least one trace), each read in
 * input order, so the reads of a batch go forward through the input. */
int rux_reorder_data_fast(const char *tagin, const char *tagout, int n2h, int tsize,
                          const int *order, int megabyte);
/* Reads nread traces from input trace new_trace (from 1) into buffer from
 * trace slot iold (from 0) on; -1 after a warning when the seek or the read
 * fails, else 0. */
int read_block(const char *tagin, char *buffer, int iold, int tsize, int nread, int new_trace);

/* ---- Binding entry points ----------------------------------------------------------
 * Under one and two trailing underscores; strings blank-padded, their
 * lengths after all other arguments.  A string whose first four bytes are
 * NUL stands for "no string".  Text results are cut to the caller's length
 * and padded with blanks. */

void init_3d_(void);
void init_3d__(void);
void rux_3d_close_(void);
void rux_3d_close__(void);
int rux_tag_is_pipe_(const char *tag, size_t tag_len);
int rux_tag_is_pipe__(const char *tag, size_t tag_len);
int rux_get_header_format_tag_(const char *tag_history, char *tag_header, size_t history_len,
                               size_t header_len);
int rux_get_header_format_tag__(const char *tag_history, char *tag_header, size_t history_len,
                                size_t header_len);
int rux_get_grid_format_tag_(const char *tag_history, char *tag_grid, size_t history_len,
                             size_t grid_len);
int rux_get_grid_format_tag__(const char *tag_history, char *tag_grid, size_t history_len,
                              size_t grid_len);
int rux_put_header_format_tag_(const char *tag_history, const char *tag_header, size_t history_len,
                               size_t header_len);
int rux_put_header_format_tag__(const char *tag_history, const char *tag_header, size_t history_len,
                                size_t header_len);
int rux_put_grid_format_tag_(const char *tag_history, const char *tag_grid, size_t history_len,
                             size_t grid_len);
int rux_put_grid_format_tag__(const char *tag_history, const char *tag_grid, size_t history_len,
                              size_t grid_len);
int rux_set_regular_grid_(const char *tag_history, size_t history_len);
int rux_set_regular_grid__(const char *tag_history, size_t history_len);
int rux_set_no_grid_(const char *tag_history, size_t history_len);
int rux_set_no_grid__(const char *tag_history, size_t history_len);
int rux_set_no_headers_(const char *tag_history, size_t history_len);
int rux_set_no_headers__(const char *tag_history, size_t history_len);
int rux_copy_data_pointer_(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len);
int rux_copy_data_pointer__(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len);
int rux_copy_hff_(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len);
int rux_copy_hff__(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len);
int rux_copy_gff_(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len);
int rux_copy_gff__(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len);
int rux_copy_header_keys_(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len);
int rux_copy_header_keys__(const char *tag_in, const char *tag_out, size_t in_len, size_t out_len);

int rux_put_number_keys_(const char *tag_history, const int *n_keys, size_t history_len);
int rux_put_number_keys__(const char *tag_history, const int *n_keys, size_t history_len);
int rux_get_number_keys_(const char *tag_history, int *n_keys, size_t history_len);
int rux_get_number_keys__(const char *tag_history, int *n_keys, size_t history_len);
int rux_put_key_(const char *tag_history, const char *key_name, const char *key_type,
                 const char *key_fmt, const int *key_index, size_t history_len, size_t name_len,
                 size_t type_len, size_t fmt_len);
int rux_put_key__(const char *tag_history, const char *key_name, const char *key_type,
                  const char *key_fmt, const int *key_index, size_t history_len, size_t name_len,
                  size_t type_len, size_t fmt_len);
int rux_get_key_index_(const char *tag_history, const char *key_name, int *key_index,
                       size_t history_len, size_t name_len);
int rux_get_key_index__(const char *tag_history, const char *key_name, int *key_index,
                        size_t history_len, size_t name_len);
int rux_get_key_name_(const char *tag_history, const int *key_index, char *key_name,
                      size_t history_len, size_t name_len);
int rux_get_key_name__(const char *tag_history, const int *key_index, char *key_name,
                       size_t history_len, size_t name_len);
int rux_get_key_type_(const char *tag_history, const int *key_index, char *key_type,
                      size_t history_len, size_t type_len);
int rux_get_key_type__(const char *tag_history, const int *key_index, char *key_type,
                       size_t history_len, size_t type_len);
int rux_get_key_fmt_(const char *tag_history, const int *key_index, char *key_fmt,
                     size_t history_len, size_t fmt_len);
int rux_get_key_fmt__(const char *tag_history, const int *key_index, char *key_fmt,
                      size_t history_len, size_t fmt_len);
int rux_get_key_first_byte_(const char *tag_history, const int *key_index, int *key_byte,
                            size_t history_len);
int rux_get_key_first_byte__(const char *tag_history, const int *key_index, int *key_byte,
                             size_t history_len);
int rux_get_header_bytes_(const char *tag_history, int *n_bytes, size_t history_len);
int rux_get_header_bytes__(const char *tag_history, int *n_bytes, size_t history_len);

int rux_put_data_axis_par_(const char *tag_history, const int *i_axis, const int *n, const float *o,
                           const float *d, const char *label, size_t history_len, size_t label_len);
int rux_put_data_axis_par__(const char *tag_history, const int *i_axis, const int *n,
                            const float *o, const float *d, const char *label, size_t history_len,
                            size_t label_len);
int rux_put_header_axis_par_(const char *tag_history, const int *i_axis, const int *n,
                             const float *o, const float *d, const char *label, size_t history_len,
                             size_t label_len);
int rux_put_header_axis_par__(const char *tag_history, const int *i_axis, const int *n,
                              const float *o, const float *d, const char *label, size_t history_len,
                              size_t label_len);
int rux_put_grid_axis_par_(const char *tag_history, const int *i_axis, const int *n, const float *o,
                           const float *d, const char *label, size_t history_len, size_t label_len);
int rux_put_grid_axis_par__(const char *tag_history, const int *i_axis, const int *n,
                            const float *o, const float *d, const char *label, size_t history_len,
                            size_t label_len);
int rux_get_data_axis_par_(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                           char *label, size_t history_len, size_t label_len);
int rux_get_data_axis_par__(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                            char *label, size_t history_len, size_t label_len);
int rux_get_header_axis_par_(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                             char *label, size_t history_len, size_t label_len);
int rux_get_header_axis_par__(const char *tag_history, const int *i_axis, int *n, float *o,
                              float *d, char *label, size_t history_len, size_t label_len);
int rux_get_grid_axis_par_(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                           char *label, size_t history_len, size_t label_len);
int rux_get_grid_axis_par__(const char *tag_history, const int *i_axis, int *n, float *o, float *d,
                            char *label, size_t history_len, size_t label_len);
int rux_get_number_data_axes_(const char *tag_history, int *n_axis, size_t history_len);
int rux_get_number_data_axes__(const char *tag_history, int *n_axis, size_t history_len);
int rux_get_number_header_axes_(const char *tag_history, int *n_axis, size_t history_len);
int rux_get_number_header_axes__(const char *tag_history, int *n_axis, size_t history_len);
int rux_get_number_grid_axes_(const char *tag_history, int *n_axis, size_t history_len);
int rux_get_number_grid_axes__(const char *tag_history, int *n_axis, size_t history_len);

int rux_put_val_by_index_(const char *tag_history, const int *record_number, const int *key_index,
                          const int *n_values, const void *values, size_t history_len);
int rux_put_val_by_index__(const char *tag_history, const int *record_number, const int *key_index,
                           const int *n_values, const void *values, size_t history_len);
int rux_get_val_by_index_(const char *tag_history, const int *record_number, const int *key_index,
                          const int *n_values, void *values, size_t history_len);
int rux_get_val_by_index__(const char *tag_history, const int *record_number, const int *key_index,
                           const int *n_values, void *values, size_t history_len);
int rux_put_val_by_name_(const char *tag_history, const int *record_number, const char *key_name,
                         const int *n_values, const void *values, size_t history_len,
                         size_t name_len);
int rux_put_val_by_name__(const char *tag_history, const int *record_number, const char *key_name,
                          const int *n_values, const void *values, size_t history_len,
                          size_t name_len);
int rux_get_val_by_name_(const char *tag_history, const int *record_number, const char *key_name,
                         const int *n_values, void *values, size_t history_len, size_t name_len);
int rux_get_val_by_name__(const char *tag_history, const int *record_number, const char *key_name,
                          const int *n_values, void *values, size_t history_len, size_t name_len);
int rux_put_val_headers_(const char *tag_history, const int *record_number, const int *n_headers,
                         const void *header_values, size_t history_len);
int rux_put_val_headers__(const char *tag_history, const int *record_number, const int *n_headers,
                          const void *header_values, size_t history_len);
int rux_get_val_headers_(const char *tag_history, const int *record_number, const int *n_headers,
                         void *header_values, size_t history_len);
int rux_get_val_headers__(const char *tag_history, const int *record_number, const int *n_headers,
                          void *header_values, size_t history_len);
int rux_extract_val_by_index_(const char *tag_history, const int *key_index, const int *n_values,
                              void *values, const void *all_values, size_t history_len);
int rux_extract_val_by_index__(const char *tag_history, const int *key_index, const int *n_values,
                               void *values, const void *all_values, size_t history_len);
int rux_insert_val_by_index_(const char *tag_history, const int *key_index, const int *n_values,
                             const void *values, void *all_values, size_t history_len);
int rux_insert_val_by_index__(const char *tag_history, const int *key_index, const int *n_values,
                              const void *values, void *all_values, size_t history_len);
int rux_copy_grid_(const char *intag, const char *outtag, size_t intag_len, size_t outtag_len);
int rux_copy_grid__(const char *intag, const char *outtag, size_t intag_len, size_t outtag_len);
int rux_put_grid_window_(const char *tag_history, const int *n_dim_grid, const int *n_grid,
                         const int *n_wind, const int *f_wind, const int *j_wind,
                         const int *header_numbers, size_t history_len);
int rux_put_grid_window__(const char *tag_history, const int *n_dim_grid, const int *n_grid,
                          const int *n_wind, const int *f_wind, const int *j_wind,
                          const int *header_numbers, size_t history_len);
int rux_get_grid_window_(const char *tag_history, const int *n_dim_grid, const int *n_grid,
                         const int *n_wind, const int *f_wind, const int *j_wind,
                         int *header_numbers, size_t history_len);
int rux_get_grid_window__(const char *tag_history, const int *n_dim_grid, const int *n_grid,
                          const int *n_wind, const int *f_wind, const int *j_wind,
                          int *header_numbers, size_t history_len);

int rux_reorder_data_(const char *tagin, const char *tagout, const int *n2h, const int *tsize,
                      const int *order, size_t tagin_len, size_t tagout_len);
int rux_reorder_data__(const char *tagin, const char *tagout, const int *n2h, const int *tsize,
                       const int *order, size_t tagin_len, size_t tagout_len);
int rux_reorder_data_fast_(const char *tagin, const char *tagout, const int *n2h, const int *tsize,
                           const int *order, const int *megabyte, size_t tagin_len,
                           size_t tagout_len);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* RUX3D_H */
