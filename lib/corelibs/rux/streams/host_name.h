// The room a host name from gethostname is kept in, wherever one is read:
// 255 characters and the NUL, far more than the 64 Linux allows, so every
// reader keeps the same name.
#ifndef RUX_STREAMS_HOST_NAME_H
#define RUX_STREAMS_HOST_NAME_H

#include <cstddef>

namespace rux::streams {

constexpr std::size_t kHostNameSize = 256;

}  // namespace rux::streams

#endif
