/* Stream registry: one record per tag (in, out, or an auxiliary name), with
 * its history (header) stream, its data name and its data back end. */
#ifndef RUXSTREAM_H
#define RUXSTREAM_H

#include <stddef.h>
#include <stdio.h>

#include "fastpar.h"
#include "io_func_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exported from librux.so: the library is built with hidden visibility. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* The data name of data that follow their history in its own stream (a
 * pipe, a socket or a terminal), as the in= entry spells it. */
#define RUX_FOLLOW_HDR "follow_hdr"

/* How a caller asks for a tag. */
typedef enum {
  TAG_OUT = 0,
  TAG_IN = 1,
  TAG_INOUT = 2,
  TAG_SOCKET = 3,
  TAG_INQUIRE = 4, /* look up only; never creates a record */
  TAG_SCR = 5
} tagtype;

/* What kind of stream a record is. */
typedef enum {
  STREAMIN = 0,
  STREAMOUT = 1,
  STREAMINOUT = 2,
  STREAMSOCKOUT = 3,
  STREAMSCR = 4
} strtype;

/* Which back end serves a record's data. */
typedef enum {
  FD_IO = 0,
  FILE_IO = 1,
  CM_SDA_IO = 2, /* reserved */
  CM_REG_IO = 3, /* reserved */
  MULTI_FD_IO = 4
} IOtyp;

typedef struct _streamh {
  struct _streamh *next;
  struct _streamh *prev;
  char *tagname;
  strtype entrytype;
  int valid;
  char *headername;
  FILE *headfile;
  char *headerformatfile;
  char *gridformatfile;
  char *distribformatfile;
  char **tag_sect; /* reserved */
  char **mach_sect; /* reserved */
  char *headerbuf;
  int hdrlen;
  hash_item **hetch_queue;
  int hqlen;
  hash_item **tetch_queue;
  int tqlen;
  int backseekable;
  int header_title;
  int header_outname;
  int ready_out;
  char *dataname;
  IOtyp iotype;
  void *ioinf;
  PF_OPEN open_func;
  PF_CLOSE close_func;
  PF_READ read_func;
  PF_WRITE write_func;
  PF_SEEK seek_func;
  PF_SIZE size_func;
  FILE *streamfile;
  int streamfd;
  int format_num;
  int isapipe;
  int sockfd;
  int n_key;
  int *key_bytes;
} streaminf;

/* ---- Registry ---------------------------------------------------------------- */

/* The record of tag, created and opened on first use (TAG_INQUIRE only looks
 * up and answers null for an unknown tag).  A record whose opener failed is
 * returned too, with valid == 0. */
streaminf *tag_info(const char *tag, tagtype type);
/* A new, unlinked record with its header name worked out. */
streaminf *ruxstr_new(const char *tag, tagtype type);
streaminf *ruxstr_head(void);
void ruxstr_addend(streaminf *record);
void ruxstr_addstart(streaminf *record);
/* Unlinks (does not free). */
void ruxstr_del(streaminf *record);
/* The first record whose data stream is open on fd; fatal when none. */
streaminf *fd_info(int fd);
/* Describes the record on stderr. */
void print_streaminf(streaminf *record);
void debug_tag(const char *tag);

/* ---- Output headers ---------------------------------------------------------- */

void ruxstr_out_head(streaminf *record);
/* Copies the history of input from into output to, then its in= line. */
void ruxstr_copyh(streaminf *from, streaminf *to);
void write_title(streaminf *record);
/* Fills buffer (4096 characters) with the title text; returns buffer. */
char *maketitle(char *buffer);
void write_outname(streaminf *record);
/* Finishes the header before the first data byte. */
void ruxstr_ready_out(streaminf *record);
void ruxstr_hclose(streaminf *record);
/* Closes the header of out; returns 0. */
int hclose(void);
/* Closes the header of tag if it exists; returns 0. */
int auxhclose(const char *tag);
/* The header stream of out. */
FILE *rux_head(void);
/* Copies into name (RUX_HEADERNAME_SIZE characters) the header's name in the
 * current directory, else the stored header name; returns 0. */
int rux_headername(const char *tag, char *name);

/* ---- Input headers ----------------------------------------------------------- */

void ruxstr_in_head(streaminf *record);
/* Reads the history text up to its end mark (byte 4). */
void readhdr(streaminf *record);
/* Finds the data name and format of an input whose history was read. */
void open_instream(streaminf *record);
/* 1 when noheader= on the command line begins with y. */
int noheader(void);

/* ---- In-out, scratch and socket-output headers --------------------------------
 * Every entry written to an in-out or scratch history is also entered in the
 * record's own table, so the program reads back what it wrote. */

/* An existing history read and then extended at its end, or a new one. */
void ruxstr_inout_head(streaminf *record);
/* A history created empty (an existing one is truncated). */
void ruxstr_scr_head(streaminf *record);
/* A listening TCP socket; headername becomes "host:port\n" and the history
 * stream stays null until a connection on sockfd is accepted. */
void ruxstr_socket_head(streaminf *record);
/* Names the data of an in-out or scratch record (its history's in=, else as
 * a new output), then init_io. */
void open_inoutstream(streaminf *record);
/* Names the data of a scratch or in-out record afresh, then init_io. */
void open_scrstream(streaminf *record);
/* The data of a socket-output record follow its history: "follow_hdr". */
void open_socketstream(streaminf *record);

/* ---- Data naming --------------------------------------------------------------- */

enum { RUX_PATH_SIZE = 4096, RUX_HEADERNAME_SIZE = 256 };

/* Fills buffer (RUX_PATH_SIZE characters) with the data path; returns it. */
char *datapath(char *buffer);
/* Reads a .datapath file into buffer and closes the file. */
void readpath(FILE *file, char *buffer);
void open_outstream(streaminf *record);
void outname(streaminf *record);
/* The ;-joined data file names for a path and base (newly allocated). */
char *makenames(const char *path, const char *base, int random);
/* out (at least strlen(in) + 7 bytes) := in and six characters that make a
 * name no file has; no file is left behind.  Returns 0. */
int mkrandom_string(const char *in, char *out);
/* The part after the last '/' (points into name). */
const char *rux_tail(const char *name);
/* Absolute form of name (newly allocated). */
char *expand_name(const char *name);
/* In place: prefixes the current directory to a relative name, cut to
 * maxlen - 1 characters; returns the number of characters cut off. */
int fullnm(char *name, int maxlen);
/* The variable name of a $name (newly allocated), or null. */
char *envhead(const char *name);
/* name with a leading $variable replaced by its value (newly allocated). */
char *expand_info(const char *name, streaminf *record);
char *expandnm(const char *name, const char *tag);
/* The name under which fd is listed in the current directory, into maxlen
 * bytes of room (its NUL among them): its length, 0 when not listed, -1 on
 * failure or when the name does not fit. */
int findnm(int fd, char *name, int maxlen);
/* The base name of tag's header file (see its contract in the naming code). */
int get_data_name(const char *tag, char *name);

/* ---- Stream lookups and history writers on a record ------------------------------ */

int ruxstrpar(streaminf *info, const char *tag, const char *type, void *val);
int ruxstrpar_cap(streaminf *info, const char *tag, const char *type, void *val, size_t capacity);
int ruxstrput(streaminf *info, const char *name, const char *type, const void *val);
int ruxstrputlast(streaminf *info, const char *name, const char *type, const void *val);

/* ---- Sockets and pipes ------------------------------------------------------------ */

/* 1 when fd cannot be positioned (pipe, socket, terminal). */
int isapipe(int fd);
/* A listening socket (Unix-domain path, or TCP port; port "0" is rewritten
 * with the chosen number, so port needs room for 6 characters). */
int opensock1(char *port, int unixdom);
/* A connected socket, or -1 when refused. */
int opensock2(const char *host, const char *port);
/* One accepted connection, or -1 (secs > 0 bounds the wait). */
int socklisten(int sock, int secs);
void strput(int fd, const char *text);
void strget(int fd, char *buffer, int cnt, const char *what);
void syncout(streaminf *record);
void syncin(streaminf *record);
/* An input whose data come through a pipe (known once its data stream is
 * open) gets the rest of them copied to a nameless scratch file on the
 * first data path prefix, which then serves them, positionable, from
 * position 0.  Any other input is left alone.  Returns 0. */
int make_unpipe(const char *tag);

/* ---- Back-end choice --------------------------------------------------------------- */

/* Chooses and installs the data back end from the record's data name. */
void init_io(streaminf *record);
/* Install the descriptor or the stdio back end's six operations. */
void init_fd_io(streaminf *record);
void init_file_io(streaminf *record);

/* Descriptor back end: one data file through a descriptor. */
void fd_open(streaminf *info, void **state);
void fd_close(streaminf *info, void *state);
ssize_t fd_read(streaminf *info, void *state, char *buffer, size_t nbytes);
ssize_t fd_write(streaminf *info, void *state, char *buffer, size_t nbytes);
rux_file_size_t fd_seek(streaminf *info, void *state, rux_off_t offset, int whence);
rux_file_size_t fd_size(streaminf *info, void *state);

/* stdio back end: data sharing a stream with standard input or output or
 * with the history itself. */
void file_open(streaminf *info, void **state);
void file_close(streaminf *info, void *state);
ssize_t file_read(streaminf *info, void *state, char *buffer, size_t nbytes);
ssize_t file_write(streaminf *info, void *state, char *buffer, size_t nbytes);
rux_file_size_t file_seek(streaminf *info, void *state, rux_off_t offset, int whence);
rux_file_size_t file_size(streaminf *info, void *state);

/* Multi-file back end: a data name of several files joined by ';' (at most
 * 1000) is one data set, the concatenation of each file's share.  Writes go
 * on in the next file when a disk or quota is full, and the data name then
 * lists the files that hold data. */
void init_multifd_io(streaminf *record);
void multifd_open(streaminf *info, void **state);
void multifd_close(streaminf *info, void *state);
ssize_t multifd_read(streaminf *info, void *state, char *buffer, size_t nbytes);
ssize_t multifd_write(streaminf *info, void *state, char *buffer, size_t nbytes);
rux_file_size_t multifd_seek(streaminf *info, void *state, rux_off_t offset, int whence);
rux_file_size_t multifd_size(streaminf *info, void *state);

/* ---- Data streams of in and out ------------------------------------------------------ */

/* The data stream of out, opened if needed (and its header prepared for the
 * data); null when it cannot be opened. */
FILE *output(void);
/* The data stream of in, opened if needed; null when there is none. */
FILE *input(void);

/* ---- Auxiliary datasets ---------------------------------------------------------------
 * The opening operations create the tag on first use, asked for as the name
 * says; a tag first used another way ends the process.  They return the data
 * stream (opened if needed), null when there is none. */

FILE *auxin(const char *tag);
FILE *auxout(const char *tag);
/* Read and written in place. */
FILE *auxinout(const char *tag);
/* Scratch dataset. */
FILE *auxscr(const char *tag);
/* auxscr, then the dataset's files are removed while they stay open. */
FILE *auxtmp(const char *tag);
/* Socket output: the stream as it is, since its connection comes later. */
FILE *auxsockout(const char *tag);
/* Closes the tag's history and data and forgets the tag (a later use opens
 * it afresh); an output history gets no closing entries.  Returns 0, also
 * for an unknown tag. */
int auxclose(const char *tag);
/* Removes the tag's data files and its history file; an unknown tag ends
 * the process.  Returns 0. */
int aux_unlink(const char *tag);
/* 1 when the tag is known or its history file can be read, else 0; creates
 * nothing. */
int tag_exists(const char *tag);
/* Copies min(history length, nmax) characters of the history of tag (opened
 * as input) into buffer as strncpy does, adding no terminator; *nsize gets
 * the count. */
void grab_history(const char *tag, char *buffer, int nmax, int *nsize);
/* Copies the history of input from into output to, which must not have its
 * title yet, then to's title and in= line.  Returns 0. */
int copy_history(const char *from, const char *to);
/* 1 when standard input is not a terminal, else 0. */
int redin(void);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* RUXSTREAM_H */
