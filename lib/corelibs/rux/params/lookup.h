// Internal C++ face of the parameter lookups, for the rest of the library.
#ifndef RUX_PARAMS_LOOKUP_H
#define RUX_PARAMS_LOOKUP_H

#include <optional>
#include <string_view>

#include "fastpar.h"

namespace rux::params {

// The value of the winning entry of a name list in table q; nullopt when no
// name is found or the winner has no value.  The view lives as long as the
// table.
std::optional<std::string_view> find_value(hash_item **q, int qlen, std::string_view names);

// The same for the command-line table (built on first use).
std::optional<std::string_view> getch_value(std::string_view names);

}  // namespace rux::params

#endif
