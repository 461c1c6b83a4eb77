// Coding of 32-bit samples (xdr_float, xdr_int) between memory and an XDR
// memory stream.  xdr_vector is the codec of record; where a byte swap has
// been found to give the same bytes on this host, the samples are swapped
// straight into or out of the stream's buffer instead, one value at a time
// being what makes xdr_vector slow.
#ifndef RUX_IO_XDR_CODEC_H
#define RUX_IO_XDR_CODEC_H

#include <rpc/xdr.h>

namespace rux::io {

enum class sample_kind { xdr_float, xdr_int };

// Codes `values` samples between memory and x at its position, encoding or
// decoding as x was created for, and advances x past them.  memory may have
// any alignment.  False when x has no room or a coder fails.
bool code_samples(XDR *x, char *memory, u_int values, sample_kind kind);

// The same through xdr_vector alone.
bool code_samples_by_vector(XDR *x, char *memory, u_int values, sample_kind kind);

// Which way code_samples goes.  byte_swap is taken only where it agrees
// with xdr_vector on this host (checked once, on special values of both
// kinds); tests force either to compare them.
enum class sample_codec { byte_swap, vector };
sample_codec &sample_codec_in_use();

// Whether the byte swap codes every value of the check as xdr_vector does.
bool byte_swap_agrees_with_vector();

}  // namespace rux::io

#endif
