// Binding entry points of the data naming.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "typed/binding.h"

using rux::binding::fill_padded;
using rux::binding::in_string;
using rux::binding::out_string;
using rux::binding::trimmed;

extern "C" {

int datapath_(char *buffer, size_t buffer_len) {
  return rux::detail::guarded("datapath_", [&] {
    // datapath needs its full buffer and leaves it as it was when no source
    // answers, so it starts from the caller's text.
    std::string path(RUX_PATH_SIZE, '\0');
    const std::string_view current = trimmed(buffer, buffer_len);
    std::memcpy(&path[0], current.data(), std::min(current.size(), path.size() - 1));
    datapath(&path[0]);
    const size_t length = std::strlen(path.c_str());
    // A cut path would name another place: refuse instead.
    if (length > buffer_len)
      ruxerr("datapath_(): the data path of %zu characters does not fit in %zu\n", length,
             buffer_len);
    fill_padded(buffer, buffer_len, std::string_view(path.c_str(), length));
    return static_cast<int>(length);
  });
}

int mkrandom_string_(const char *in, char *out, size_t in_len, size_t out_len) {
  return rux::detail::guarded("mkrandom_string_", [&] {
    const in_string name(in, in_len);
    if (name.is_null()) ruxerr("mkrandom_string_(): no name given\n");
    const size_t needed = std::strlen(name.get()) + 6;
    if (needed > out_len)
      ruxerr("mkrandom_string_(): %s and six characters do not fit in %zu characters\n", name.get(),
             out_len);
    out_string result(out, out_len);
    const int status = mkrandom_string(name.get(), result.data());
    result.commit();
    return status;
  });
}

}  // extern "C"
