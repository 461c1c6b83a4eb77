// Internal face of the scanner for the layers that hand it texts.
#ifndef RUX_PARAMS_SCANNER_H
#define RUX_PARAMS_SCANNER_H

#include <string>

namespace rux::params {

// Names the text pushed last ("the history \"x.H\" of tag \"in\""), so that
// a token the scanner cannot take is reported with where it stands.
void name_current_text(std::string source);

}  // namespace rux::params

#endif
