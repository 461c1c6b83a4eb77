// Start-up and close of module rux.
#include <optional>
#include <string>
#include <string_view>

#include "rux.hpp"
#include "ruxlib.h"
#include "ruxstream.h"

namespace rux {

void rux_init(std::optional<std::string_view> source) {
  initpar_();
  noieeeinterupt();
  if (source) {
    const size_t end = source->find_last_not_of(' ');
    // A source that is empty or all blanks gives npos and so an empty name; doc is still called,
    // since only the presence of source is tested.
    const std::string name(end == std::string_view::npos ? std::string_view()
                                                         : source->substr(0, end + 1));
    doc(name.c_str());
  }
}

void rux_close() { hclose(); }

}  // namespace rux
