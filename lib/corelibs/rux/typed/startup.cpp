// Start-up and close of module rux.
#include <optional>
#include <string>
#include <string_view>

#include "ruxlib.h"
#include "ruxstream.h"
#include "rux.hpp"

namespace rux {
namespace {

std::optional<std::string> &doc_source() {
  static std::optional<std::string> source;
  return source;
}

}  // namespace

namespace detail {
const std::optional<std::string> &self_doc_source() { return doc_source(); }
}  // namespace detail

void rux_init(std::optional<std::string_view> source) {
  initpar_();
  noieeeinterupt();
  if (source) {
    // Kept for the self-documentation; nothing is shown or written yet.
    const size_t end = source->find_last_not_of(' ');
    doc_source() = std::string(end == std::string_view::npos ? std::string_view()
                                                             : source->substr(0, end + 1));
  }
}

void rux_close() { hclose(); }

}  // namespace rux
