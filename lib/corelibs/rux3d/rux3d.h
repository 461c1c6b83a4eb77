/* 3-D datasets: operations on the traces of a dataset. */
#ifndef RUX3D_H
#define RUX3D_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Trace reordering ---------------------------------------------------------
 * Output trace j (from 0) of tagout is input trace order[j] (from 1) of
 * tagin; traces are tsize bytes, moved through sseek_block, sreed and
 * srite, so the formats of both tags apply (xdr_byte input cannot be
 * positioned by trace and is refused).  Failures end the process; what was
 * written before stays.  Return 0. */

/* Reads in output order, runs of neighbouring input traces in one call;
 * writes up to 10,000 traces at a time. */
int rux_reorder_data(const char *tagin, const char *tagout, int n2h, int tsize,
                     const int *order);
/* Batches of megabyte * 500,000 bytes (at least one trace), each read in
 * input order, so the reads of a batch go forward through the input. */
int rux_reorder_data_fast(const char *tagin, const char *tagout, int n2h, int tsize,
                          const int *order, int megabyte);
/* Reads nread traces from input trace new_trace (from 1) into buffer from
 * trace slot iold (from 0) on; -1 after a warning when the seek or the read
 * fails, else 0. */
int read_block(const char *tagin, char *buffer, int iold, int tsize, int nread, int new_trace);

/* Binding entry points: every argument by address, the tags blank-padded
 * with their lengths after all other arguments. */
int rux_reorder_data_(const char *tagin, const char *tagout, const int *n2h, const int *tsize,
                      const int *order, size_t tagin_len, size_t tagout_len);
int rux_reorder_data__(const char *tagin, const char *tagout, const int *n2h, const int *tsize,
                       const int *order, size_t tagin_len, size_t tagout_len);
int rux_reorder_data_fast_(const char *tagin, const char *tagout, const int *n2h,
                           const int *tsize, const int *order, const int *megabyte,
                           size_t tagin_len, size_t tagout_len);

#ifdef __cplusplus
}
#endif

#endif /* RUX3D_H */
