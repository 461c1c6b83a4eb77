// The byte that ends a history read from a stream: a writer puts it after
// the history (behind two form feeds, or behind a handshake mark), a reader
// stops at it.  Both sides take it from here.
#ifndef RUX_STREAMS_END_MARK_H
#define RUX_STREAMS_END_MARK_H

namespace rux::streams {

constexpr char kEndOfHeader = 4;

}  // namespace rux::streams

#endif
