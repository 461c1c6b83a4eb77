/* Parameter database: hashed name=value tables, the scanner that fills them
 * and the typed lookups that decode values out of them. */
#ifndef FASTPAR_H
#define FASTPAR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exported from librux.so: the library is built with hidden visibility. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* One name=value entry of a table.  tag holds exactly tlen bytes (not
 * necessarily NUL-terminated); val is NUL-terminated, or null for a name
 * given without a value.  timestamp orders all stores in all tables. */
typedef struct hash_dummy {
  struct hash_dummy *next;
  char *tag;
  int tlen;
  char *val;
  int vlen;
  int timestamp;
} hash_item;

/* Destination of a decoded value; the type letter chooses the member. */
typedef union {
  int *i; /* d, i, 1, l */
  float *f; /* f, r */
  double *g; /* g */
  char *s; /* s */
  long long *m; /* m */
  void *v;
} MIXED;

/* Sizes of the tables the library builds. */
enum {
  GETCH_QUEUE_SIZE = 1023, /* command line */
  HETCH_QUEUE_SIZE = 4095, /* a history text */
  NEW_STREAM_QUEUE_SIZE = 251
};

/* ---- Tables ---------------------------------------------------------------- */

/* Hash of the first min(len, 10) bytes. */
int getpar_hash(const char *array, int len);
/* The entry named by the tlen bytes at tag, or null. */
hash_item *getpar_hash_lookup(hash_item **q, int qlen, const char *tag, int tlen);
/* Stores the pair (pointers kept, not copied); a stored name is replaced. */
void getpar_hash_store(hash_item **q, int qlen, char *tag, char *val, int tlen, int vlen);
/* A new table of len empty buckets; never released. */
hash_item **new_queue(int len);
/* Pool memory in multiples of 8 bytes, never released. */
void *suballoc(int size);
/* The store counter: the stamp the next store will get. */
int getpar_store_counter(void);

/* ---- Scanner --------------------------------------------------------------- */

/* Pushes a NUL-terminated text; dealloc != 0 gives it to the library.
 * The text is scanned from a private copy and never modified. */
void getpar_push_input(char *buffer, int dealloc);
/* Drops the current text; 0 when a previous one is current again, 1 when
 * the stack is empty. */
int getpar_pop_input(void);
/* Scans on; 1 with a pair ready in getpar_current_pair, 0 when exhausted. */
int getpar_lexscan(void);
/* The scanner's current pair (the last one getpar_lexscan completed). */
void getpar_current_pair(char **tag, int *tlen, char **val, int *vlen);
/* Reads parameter file val and pushes its text. */
void getpar_stack_par(const char *val);
/* Scans the pushed text (and every par= file it names) into q. */
void getpar_scan(hash_item **q, int qlen);
/* Stores one command-line word into q; the table keeps pointers into it. */
void getpar_string_store(hash_item **q, int qsize, char *string);

/* ---- Decoding and lookups -------------------------------------------------- *
 * Results: the number of values stored (1 for a string), 0 when the name is
 * absent or was given without a value; the destination is then unchanged.
 * A name list holds alternatives separated by spaces; the latest stored wins.
 *
 * The plain forms trust the destination to hold every value the text yields.
 * The _cap forms are given its capacity: elements for numeric types, bytes
 * (the terminating NUL included) for "s".  A value that would not fit is
 * fatal and nothing is written. */

int getpar_decode(hash_item **q, int qlen, const char *tag, const char *type, MIXED val);
int getpar_decode_cap(hash_item **q, int qlen, const char *tag, const char *type, MIXED val,
                      size_t capacity);

/* Command line and its par= files. */
int getch(const char *tag, const char *type, void *ptr);
int getch_cap(const char *tag, const char *type, void *ptr, size_t capacity);
/* Adds one name=value word after the real arguments (copied); returns 0. */
int getch_add_string(const char *string);

/* Standard input dataset's history (tag in). */
int hetch(const char *tag, const char *type, void *val);
int hetch_cap(const char *tag, const char *type, void *val, size_t capacity);
/* Command line first, then the history of in. */
int fetch(const char *name, const char *type, void *val);
int fetch_cap(const char *name, const char *type, void *val, size_t capacity);
/* History of the dataset tag, opened as input. */
int auxpar(const char *name, const char *type, void *val, const char *tag);
int auxpar_cap(const char *name, const char *type, void *val, const char *tag, size_t capacity);
/* Command line first, then the second table of in. */
int tetch(const char *tag, const char *type, void *ptr);
int tetch_cap(const char *tag, const char *type, void *ptr, size_t capacity);

/* ---- History writing ---------------------------------------------------------- *
 * Entries "\t\tname=value\n", the value formatted by its type letter. */

/* To the history of out; returns 0. */
int putch(const char *name, const char *type, const void *val);
/* To the history of tag (opened as output); returns 0. */
int auxputch(const char *name, const char *type, const void *val, const char *tag);
/* One entry line and its NUL into string (room for RUX_ENTRY_LINE_SIZE). */
void putch_format(char *string, const char *name, const char *type, const void *ptr);
/* Bounded form: writes at most capacity bytes (NUL included); returns the
 * length the whole line needs, so a result >= capacity means it was cut. */
size_t putch_format_n(char *string, size_t capacity, const char *name, const char *type,
                      const void *ptr);
/* "\t%s\n" to the history of out; returns 0. */
int putlin(const char *line);
/* The formatted text and a newline to the history of tag; returns 0. */
int auxputhead(const char *tag, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

enum { RUX_ENTRY_LINE_SIZE = 16374 };

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* FASTPAR_H */
