// The programs' own documentation: registered line by line before start-up,
// so that a program run bare from a terminal shows it through the pager.
#ifndef RUX_APPS_SELF_DOCUMENTATION_H
#define RUX_APPS_SELF_DOCUMENTATION_H

#include <string>
#include <string_view>

#include "ruxlib.h"

namespace rux::apps {

inline void register_documentation(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    rux_add_doc_line(std::string(text.substr(0, end)).c_str());
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

}  // namespace rux::apps

#endif
