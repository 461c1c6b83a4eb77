/* Public C interface of the rux dataset library: start-up and argument
 * capture, fatal errors and memory services, parameter lookups.  Callable
 * from C, C++ and (through the trailing-underscore entry points) Fortran. */
#ifndef RUXLIB_H
#define RUXLIB_H

#include <stddef.h>
#include <stdio.h>

#include "fastpar.h"
#include "rux_file_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exported from librux.so: the library is built with hidden visibility. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#if defined(__GNUC__)
#define RUX_NORETURN __attribute__((noreturn))
#define RUX_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define RUX_NORETURN
#define RUX_PRINTF(fmt, first)
#endif

/* ---- Version ----------------------------------------------------------- */

/* The library's version, "major.minor" (static text; never null). */
const char *rux_version(void);
/* Binding form: the version blank-padded into buffer; returns 0. */
int rux_version_(char *buffer, size_t buffer_len);

/* ---- Captured command line ------------------------------------------- */

/* Number of entries in ruxxargv: the program plus its arguments. */
extern int ruxxargc;
/* Entry 0 is the program as invoked, then the arguments; null-terminated.
 * Null until the command line was captured. */
extern char **ruxxargv;

/* Captures the process's command line (each word cut to 255 characters,
 * trailing blanks removed) and hands it to initpar. */
void finitpar(void);
/* Stores argc/argv as they are, without copying; argv must outlive the process. */
void initpar(int argc, char **argv);
/* Start without a command line: one entry, null. */
void initpar_f(void);

/* ---- Fatal errors and warnings ----------------------------------------- */

/* Prints "<program>: " and the message to stderr, then the same to stdout,
 * and exits with status 23.  The format carries its own line end. */
RUX_NORETURN void ruxerr(const char *format, ...) RUX_PRINTF(1, 2);
/* ruxerr("%s\n", message). */
RUX_NORETURN void erexit(const char *message);
/* Prints the message (no prefix) to stderr and stdout; returns warn. */
int ruxwarn(int warn, const char *format, ...) RUX_PRINTF(2, 3);
/* Ends the process with this status, reporting nothing. */
RUX_NORETURN void fexit(int status);

/* ---- Memory ------------------------------------------------------------ */

/* size bytes, not cleared; exhaustion is fatal.  Never null. */
void *alloc(int size);
/* count bytes, or null for a count of 0; exhaustion is fatal. */
void *fsbrk(unsigned count);
void *ifsbrk(unsigned count);
/* Allocates length bytes (rounded up to 8) and returns its 1-based offset
 * from base, counted in bytes; 1 when no memory could be had or when the
 * block lies out of reach of a 32-bit offset (nothing is kept then). */
int fortalloc(char *base, int length);
/* Releases a block obtained through fortalloc (by its address); returns 0. */
int fortfree(void *block);

/* ---- Program name and arguments ---------------------------------------- */

/* Copies the program name (after the last '/') into buffer; returns 0.
 * The buffer must hold the name and its NUL. */
int rux_prog(char *buffer);
/* Copies argument index (0 = program as invoked) into buffer and returns 0,
 * or returns 1 when there is no such argument. */
int ruxarg(int index, char *buffer);
/* Bounded forms: copy at most capacity-1 characters and a NUL. */
int rux_prog_n(char *buffer, size_t capacity);
int ruxarg_n(int index, char *buffer, size_t capacity);
/* No effect; returns 0. */
int noieeeinterupt(void);
/* The low 32 bits of an address. */
int ruxloc(const void *address);

/* ---- Self-documentation ----------------------------------------------------
 * A program run with no arguments and standard input on a terminal shows
 * its documentation through a pager on standard error and ends with status
 * 1.  Search path of documentation sources: "/opt/RUX/ruxlib/ruxlib_base",
 * "/usr/local/RUX/src/", then the elements of RUX_DOC_PATH. */

/* One registered documentation line. */
typedef struct _rux_self_doc {
  char *line; /* owned copy, without line end */
  struct _rux_self_doc *next; /* null at the end */
} rux_self_doc;

/* 0 when the program is to run normally; otherwise shows the documentation
 * and does not return: the registered lines (through PAGER), else name as
 * the text itself when it begins with slash-star, '#', '!', 'c' or 'C',
 * else the head of the source file name, up to its end mark, through
 * "more".  A null name shows only registered lines. */
int doc(const char *name);
/* Appends a copy of line to the registered documentation; returns 0. */
int rux_add_doc_line(const char *line);
/* Shows the registered lines through $PAGER (default "more") writing to
 * standard error, then ends the process with status 1. */
RUX_NORETURN void page_doc(void);
/* A new record linked at the end of the registered lines; never null. */
rux_self_doc *get_last_doc_line(void);
/* Directory index (from 0) of the search path, or null past its end.  The
 * text stays valid until the next call of get_doc_path or find_doc. */
const char *get_doc_path(int index);
/* The documentation source to open for name: the first existing file
 * directory/relative-name along the search path, else name itself.  A
 * result other than name stays valid until the next call. */
const char *find_doc(const char *name);

/* Binding entry points: the text blank-padded. */
int doc_(const char *name, size_t name_len);
int rux_add_doc_line_(const char *line, size_t line_len);
int rux_add_doc_line__(const char *line, size_t line_len);

/* ---- Plain files --------------------------------------------------------- */

/* Opens name: mode 0 read, 1 create (0664, truncating) then read-write,
 * 2 read-write (falling back to mode 1).  Returns the descriptor; failure
 * is fatal. */
int file(const char *name, int mode);
/* Size of an open descriptor, -1 when fstat fails. */
rux_file_size_t fsize(int fd);
/* 1 when path is a regular file. */
int isordinary(const char *path);
/* 1 when fd is an open regular file. */
int fdordinary(int fd);
/* 1 when the stream's descriptor no longer refers to an open file. */
int isclosed(FILE *stream);

/* ---- Data formats -------------------------------------------------------- */

/* The data formats by number (a stream's format_num), in the order of
 * their names; RUX_FORMAT_COUNT is the number of names. */
enum {
  RUX_XDR_FLOAT = 0,
  RUX_XDR_INT = 1,
  RUX_XDR_BYTE = 2,
  RUX_NATIVE_FLOAT = 3,
  RUX_NATIVE_BYTE = 4,
  RUX_VPLOT = 5,
  RUX_TMC_FLOAT = 6,
  RUX_TMC_BYTE = 7,
  RUX_FORMAT_COUNT = 8
};
/* Index of the exactly matching format name, or -1. */
int get_format_num(const char *name);
/* A copy (from alloc; the caller frees it) of the name of format num;
 * num outside 0 .. RUX_FORMAT_COUNT-1 is fatal. */
char *get_format_name(int num);

/* ---- Sample I/O ---------------------------------------------------------
 * Byte transfers between memory and a tag's data, coded by the stream's
 * data format; the data stream is opened on first use, and the first write
 * to an output finishes its history before any data byte.  Counts are
 * bytes; a short read count is the end of the data.  xdr_float and xdr_int
 * code whole 4-byte values and move the last 1 to 3 bytes of a count that
 * is not a multiple of 4 unchanged.  xdr_byte writes each piece of at most
 * 4092 bytes as one XDR opaque item and reads whole items: a read must end
 * where an item ends. */

int sreed(const char *tag, void *buf, int nbytes);
/* Decodes with the named format; the stream keeps its own. */
int sreed2(const char *tag, void *buf, int nbytes, const char *format);
/* No conversion, whatever the format (and no shortcut for 0 bytes). */
int sreed_raw(const char *tag, void *buf, int nbytes);
/* Any count, in pieces of at most 2,000,000 bytes; stops at the first
 * short piece. */
int64_t sreed_big(const char *tag, void *buf, size_t nbytes);
int srite(const char *tag, const void *buf, int nbytes);
/* Codes with the named format, which becomes the stream's. */
int srite2(const char *tag, const void *buf, int nbytes, const char *format);
int srite_raw(const char *tag, const void *buf, int nbytes);
int64_t srite_big(const char *tag, const void *buf, size_t nbytes);
/* A copy (from alloc) of the name of the format of tag, opened as input. */
char *get_format(const char *tag);
/* Sets the format of an output tag by name; an unknown name is fatal.
 * Returns 0. */
int set_format(const char *tag, const char *format);
int set_output_data_format(const char *format);

/* Binding entry points: tag and format blank-padded. */
int sreed_(const char *tag, void *buf, const int *nbytes, size_t tag_len);
int srite_(const char *tag, const void *buf, const int *nbytes, size_t tag_len);
int sreed2_(const char *tag, void *buf, const int *nbytes, const char *format, size_t tag_len,
            size_t format_len);
int srite2_(const char *tag, const void *buf, const int *nbytes, const char *format, size_t tag_len,
            size_t format_len);

/* ---- Parallel reads ---------------------------------------------------------
 * For callers that read one input from several threads or processes: the
 * library tells where samples lie in its data files, the caller reads them
 * with pread(2) (explicit offsets, so no position is shared with anyone)
 * and decodes them itself: xdr_float and xdr_int are big-endian 4-byte
 * words, the native formats the bytes as they are. */

/* Where samples [first, first + count) of esize bytes each of input tag
 * lie: piece k is length[k] bytes from byte offset[k] of descriptor fd[k]
 * (the library's own, open until the tag is closed: dup(2) it to keep it
 * longer), in data order, over one file or several.  The pieces stop where
 * the data end, so they may hold fewer bytes than asked.  Fills at most max
 * pieces and returns how many the range needs (call again with more room
 * when that is above max); 0 for count 0; -1 when the data do not lie in
 * files that can be read at an offset (a pipe, a socket, a terminal, no
 * data, xdr_byte coding) or first or count is negative: read those through
 * sreed.  Opens the data on first use, and holds the library's lock while
 * it looks. */
int rux_data_extents(const char *tag, int64_t first, int64_t count, int esize, int max, int *fd,
                     int64_t *offset, int64_t *length);

/* The library's process-wide lock (recursive).  The library itself is
 * single-threaded: a program that calls it from several threads holds this
 * lock around every call, as rux_data_extents does around its own work.
 * Reading the bytes it returned needs no lock. */
void rux_lock(void);
void rux_unlock(void);

/* ---- Positioning ----------------------------------------------------------
 * The tag must already be known (a null or unknown tag, and a block size
 * of 0 or less, end the process); the data stream is opened on first use.
 * Positions count bytes from the start of the data; whence is 0 (from the
 * start), 1 (from the current position) or 2 (from the end, offset 0). */

/* 1 when the tag's data (input) or history (output) pass through a pipe or
 * socket, else 0.  Does not open the data, and an input's data are known to
 * come through a pipe only once they are open. */
int sseekable(const char *tag);
/* The new position in bytes, or -1. */
int sseek(const char *tag, int offset, int whence);
int64_t sseek_l_l(const char *tag, int64_t offset, int whence);
/* Moves by offset blocks of block_size bytes (long moves in steps of at
 * most 2^31 - 1 bytes); the new position in blocks, a fraction between
 * block boundaries, or -1.0 after a warning. */
double sseek_block_d(const char *tag, int offset, int block_size, int whence);
/* sseek_block_d truncated toward zero; -1 after a warning when the
 * position is more blocks than an int holds. */
int sseek_block(const char *tag, int offset, int block_size, int whence);
/* The position as whole blocks and the bytes beyond them; 0, or 1 when the
 * block count was too large for an int and reduced by multiples of
 * (2^31 - 1) / block_size, or negative when the position is unknown (then
 * nothing is stored). */
int file_position(const char *tag, int block_size, int *blocks, int *remainder);

/* ---- Windows and slices -----------------------------------------------------
 * A tag's data hold a cube of ndim axes of lengths n_cube[0..ndim-1], the
 * first axis fastest, of esize-byte elements from byte 0.  A window takes
 * on each axis n_wind elements, the first at f_wind (0-based), then every
 * j_wind-th; the caller's array holds the window's elements densely, first
 * axis fastest.  A window is valid when on every axis n_wind >= 1,
 * f_wind >= 0, j_wind >= 1 and f_wind + (n_wind - 1) * j_wind < n_cube. */

/* mode 1 writes the window from values, -1 reads it into values, 0 reads
 * nothing and stores, for each window element in window order, its 1-based
 * linear index in the cube as an int, esize (at least 4) bytes apart.
 * Returns 0; -1 when a seek or transfer failed (the window may be partly
 * moved); -2, after a warning, for an invalid window, element size or axis
 * count, or a window too large to index with 32-bit counts. */
int rux_window(int mode, const char *tag, const int *n_dim_cube, const int *n_cube,
               const int *n_wind, const int *f_wind, const int *j_wind, int esize, void *values);
/* rux_window with mode 1 and -1. */
int srite_window(const char *tag, const int *n_dim_cube, const int *n_cube, const int *n_wind,
                 const int *f_wind, const int *j_wind, int esize, const void *values);
int sreed_window(const char *tag, const int *n_dim_cube, const int *n_cube, const int *n_wind,
                 const int *f_wind, const int *j_wind, int esize, void *values);

/* Axes a plan of the newer engine loops over, at most. */
enum { RUX_WIND_AXES = 9 };

/* The transfer plan of the newer window engine: one transfer of block
 * bytes for each combination of the looped axes; unused axes have
 * nc = nw = jw = 1 and fw = 0.  With nit >= 0 a read gathers nit pieces of
 * bit bytes, jit pieces apart from piece fit, out of each block. */
typedef struct _wind {
  int64_t nc[RUX_WIND_AXES]; /* cube length of each looped axis */
  int64_t nw[RUX_WIND_AXES]; /* window count */
  int64_t jw[RUX_WIND_AXES]; /* step, in elements */
  int64_t fw[RUX_WIND_AXES]; /* first element */
  int64_t block; /* bytes per transfer */
  int jit; /* gather step, in pieces */
  int fit; /* first piece gathered */
  int nit; /* pieces gathered per transfer; -1: no gather */
  int bit; /* bytes per gathered piece */
  int64_t bs[RUX_WIND_AXES]; /* bytes between neighbouring elements */
} wind;

/* Fills comp for a window of a cube (type 1 for writing, 0 for reading).
 * An invalid window, an axis count outside 1..RUX_WIND_AXES or an element
 * size below 1 ends the process. */
void compress_it(int ndim, const int *ncube, const int *nwind, const int *fwind, const int *jwind,
                 int esize, wind *comp, int type);
/* Carries out the plan: write 1 writes from buffer, 0 reads into it.
 * Returns 0, or 1 after a message when a seek or transfer failed. */
int window_it(const char *tag, const wind *pars, int write, void *buffer);
/* compress_it and window_it; 0, or 1 when a seek or transfer failed. */
int srite_window_new(const char *tag, int ndim, const int *n_cube, const int *n_wind,
                     const int *f_wind, const int *j_wind, int esize, const void *values);
int sreed_window_new(const char *tag, int ndim, const int *n_cube, const int *n_wind,
                     const int *f_wind, const int *j_wind, int esize, void *values);

/* Linear index to coordinates over axes n[0..ndim-1], first axis fastest:
 * cindex[i] = (hindex / (n[0]*...*n[i-1])) mod n[i].  hindex >= 0. */
void h2c(int hindex, const int *n, int ndim, int *cindex);
/* Coordinates to linear index (0 for ndim 0); an index beyond 2^31 - 1
 * ends the process. */
void c2h(int *hindex, const int *n, int ndim, const int *cindex);

/* Appends a slice of n1 x n2 elements of esize bytes to the in-out dataset
 * name, whose history carries n1, n2, n3 and esize; n1 = 1 is one trace of
 * n2 elements.  A slice that does not match the dataset ends the process.
 * Returns 0. */
int slice(const char *name, int esize, int n1, int n2, const void *data);
/* slice(name, 4, ...) when the history file of name (the command-line
 * parameter name, else name itself) exists; else nothing.  Returns 0. */
int snap(const char *name, int n1, int n2, const void *data);

/* Binding entry points: the tag blank-padded, everything by reference.
 * slice_ copies the tag back into the caller's buffer. */
int srite_window_(const char *tag, const int *n_dim_cube, const int *n_cube, const int *n_wind,
                  const int *f_wind, const int *j_wind, const int *esize, const void *values,
                  size_t tag_len);
int srite_window__(const char *tag, const int *n_dim_cube, const int *n_cube, const int *n_wind,
                   const int *f_wind, const int *j_wind, const int *esize, const void *values,
                   size_t tag_len);
int sreed_window_(const char *tag, const int *n_dim_cube, const int *n_cube, const int *n_wind,
                  const int *f_wind, const int *j_wind, const int *esize, void *values,
                  size_t tag_len);
int sreed_window__(const char *tag, const int *n_dim_cube, const int *n_cube, const int *n_wind,
                   const int *f_wind, const int *j_wind, const int *esize, void *values,
                   size_t tag_len);
int slice_(char *name, const int *esize, const int *n1, const int *n2, const void *data,
           size_t name_len);
int snap_(const char *name, const int *n1, const int *n2, const void *data, size_t name_len);

/* ---- Typed-layer helpers with a C surface ------------------------------ */

/* Removes every blank from the first length bytes, keeping the length:
 * non-blanks move to the front, the freed tail becomes blanks. */
void strip_blanks(char *string, size_t length);
/* 1 when the command line (or its par= files) defines name, else 0. */
int exist_file(const char *name);

/* ---- Job status ----------------------------------------------------------
 * Reports to a controller named on the command line (rux.jobid,
 * rux.mach_label, rux.master_ip, rux.master_port); without any of them
 * nothing is sent and every report returns 0.  rux.par_job=0 switches
 * reporting off.  Each report is one 1024-byte message over a new TCP
 * connection, answered by 5 bytes.  Failures of ordinary reports are fatal;
 * an error report gives up and returns 1 instead. */

/* Sends "status:jobid:label:extra"; 0 when delivered or not reporting. */
int rux_send_msg(const char *status, const char *extra);
/* "error"; called by ruxerr, never ends the process. */
int rux_err_prog(void);
/* "exit". */
int rux_exit_prog(void);
/* "progress" with the text. */
int rux_progress_prog(const char *text);
/* "record", only with rux.begin_par=1; otherwise 0. */
int rux_begin_prog(void);
/* "finish", only with rux.end_par=1; otherwise 0. */
int rux_end_prog(void);
/* Writes "msg finished=i of n" and a newline to stderr; with isend 1 also
 * sends it as progress and returns that result, otherwise 0. */
int rux_prog_stat(const char *msg, int i, int n, int isend);

/* Binding entry points, under one and two trailing underscores. */
int rux_begin_prog_(void);
int rux_begin_prog__(void);
int rux_end_prog_(void);
int rux_end_prog__(void);
int rux_progress_prog_(const char *text, size_t text_len);
int rux_progress_prog__(const char *text, size_t text_len);
int rux_prog_stat_(const char *msg, const int *i, const int *n, const int *isend, size_t msg_len);
int rux_prog_stat__(const char *msg, const int *i, const int *n, const int *isend, size_t msg_len);

/* ---- Binding entry points ------------------------------------------------
 * Every argument by reference; the hidden lengths of the character arguments
 * follow all other arguments, in order.  A string whose first four bytes are
 * NUL stands for "no string". */

void initpar_(void);
RUX_NORETURN void ruxerr_(const char *message, size_t message_len);
RUX_NORETURN void erexit_(const char *message, size_t message_len);
int ruxwarn_(const int *warn, const char *format, size_t format_len);
RUX_NORETURN void exit_(const int *status);
void *fsbrk_(const int *count);
int fortalloc_(char *base, const int *length);
int fortfree_(void *block);
int rux_prog_(char *buffer, size_t buffer_len);
int rux_prog__(char *buffer, size_t buffer_len);
int ruxarg_(const int *index, char *buffer, size_t buffer_len);
int noieeeinterupt_(void);
int ruxloc_(const void *address);

/* Command-line lookup; for type "s" the value is a blank-padded buffer of
 * value_len characters, filled and padded (a value that does not fit is
 * fatal).  For other types value_len is not passed and not read, and the
 * value holds one number: more values than that are fatal, nothing written
 * (the _cap_ forms below take an array and its element count). */
int getch_(const char *name, const char *type, void *value, size_t name_len, size_t type_len,
           size_t value_len);
int getch_add_string_(const char *string, size_t string_len);
int getch_add_string__(const char *string, size_t string_len);
/* As getch_, searching the history of in, the command line then in, the
 * command line then in's second table. */
int hetch_(const char *name, const char *type, void *value, size_t name_len, size_t type_len,
           size_t value_len);
int fetch_(const char *name, const char *type, void *value, size_t name_len, size_t type_len,
           size_t value_len);
int tetch_(const char *name, const char *type, void *value, size_t name_len, size_t type_len,
           size_t value_len);
/* History of tag.  For type "s" len3 is the value's length (the found text
 * is written NUL-terminated, not padded, and must fit) and len4 the tag's;
 * otherwise len3 is the tag's. */
int auxpar_(const char *name, const char *type, void *value, const char *tag, size_t name_len,
            size_t type_len, size_t len3, size_t len4);
/* As the forms above, the value an array of *capacity numbers (for type
 * "s", capacity is not read). */
int getch_cap_(const char *name, const char *type, void *value, const int *capacity,
               size_t name_len, size_t type_len, size_t value_len);
int hetch_cap_(const char *name, const char *type, void *value, const int *capacity,
               size_t name_len, size_t type_len, size_t value_len);
int fetch_cap_(const char *name, const char *type, void *value, const int *capacity,
               size_t name_len, size_t type_len, size_t value_len);
int tetch_cap_(const char *name, const char *type, void *value, const int *capacity,
               size_t name_len, size_t type_len, size_t value_len);
int auxpar_cap_(const char *name, const char *type, void *value, const char *tag,
                const int *capacity, size_t name_len, size_t type_len, size_t len3, size_t len4);
int getch_cap__(const char *name, const char *type, void *value, const int *capacity,
                size_t name_len, size_t type_len, size_t value_len);
int hetch_cap__(const char *name, const char *type, void *value, const int *capacity,
                size_t name_len, size_t type_len, size_t value_len);
int fetch_cap__(const char *name, const char *type, void *value, const int *capacity,
                size_t name_len, size_t type_len, size_t value_len);
int tetch_cap__(const char *name, const char *type, void *value, const int *capacity,
                size_t name_len, size_t type_len, size_t value_len);
int auxpar_cap__(const char *name, const char *type, void *value, const char *tag,
                 const int *capacity, size_t name_len, size_t type_len, size_t len3, size_t len4);

/* History writers.  For type "s" the value is a blank-padded string whose
 * length follows the type's (and precedes the tag's). */
int putch_(const char *name, const char *type, const void *value, size_t name_len, size_t type_len,
           size_t value_len);
int auxputch_(const char *name, const char *type, const void *value, const char *tag,
              size_t name_len, size_t type_len, size_t len3, size_t len4);
/* putch with the value passed unchanged. */
int puthed_(const char *name, const char *type, const void *value, size_t name_len,
            size_t type_len);
int putlin_(const char *line, size_t line_len);
/* The line, trimmed, and an empty line to the history of tag. */
int auxputlin_(const char *tag, const char *line, size_t tag_len, size_t line_len);
int hclose_(void);
/* Fills buffer with the data path, blank-padded; returns the path's length. */
int datapath_(char *buffer, size_t buffer_len);
/* The descriptor of the data stream of out or in, -1 when there is none. */
int output_(void);
int input_(void);
int mkrandom_string_(const char *in, char *out, size_t in_len, size_t out_len);
/* Auxiliary datasets.  The openers return the data stream's descriptor, -1
 * when there is none.  grab_history_ copies at most the buffer's length,
 * whatever nmax says; the rest of the buffer keeps its blank-padded text. */
int auxin_(const char *tag, size_t tag_len);
int auxout_(const char *tag, size_t tag_len);
int auxinout_(const char *tag, size_t tag_len);
int auxscr_(const char *tag, size_t tag_len);
int auxtmp_(const char *tag, size_t tag_len);
int auxsocketout_(const char *tag, size_t tag_len);
int auxclose_(const char *tag, size_t tag_len);
int tag_exists_(const char *tag, size_t tag_len);
int aux_unlink_(const char *tag, size_t tag_len);
int aux_unlink__(const char *tag, size_t tag_len);
void grab_history_(const char *tag, char *buffer, const int *nmax, int *nsize, size_t tag_len,
                   size_t buffer_len);
void grab_history__(const char *tag, char *buffer, const int *nmax, int *nsize, size_t tag_len,
                    size_t buffer_len);
int copy_history_(const char *from, const char *to, size_t from_len, size_t to_len);
int copy_history__(const char *from, const char *to, size_t from_len, size_t to_len);
/* Parallel reads: everything by reference, the tag blank-padded. */
int rux_data_extents_(const char *tag, const int64_t *first, const int64_t *count, const int *esize,
                      const int *max, int *fd, int64_t *offset, int64_t *length, size_t tag_len);
void rux_lock_(void);
void rux_unlock_(void);
/* Positioning, and make_unpipe (declared with the pipes). */
int sseekable_(const char *tag, size_t tag_len);
int sseek_(const char *tag, const int *offset, const int *whence, size_t tag_len);
int sseek_block_(const char *tag, const int *offset, const int *block_size, const int *whence,
                 size_t tag_len);
int sseek_block__(const char *tag, const int *offset, const int *block_size, const int *whence,
                  size_t tag_len);
int file_position_(const char *tag, const int *block_size, int *blocks, int *remainder,
                   size_t tag_len);
int make_unpipe_(const char *tag, size_t tag_len);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* RUXLIB_H */
