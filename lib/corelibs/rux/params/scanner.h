// Internal face of the scanner for the layers that hand it texts.
#ifndef RUX_PARAMS_SCANNER_H
#define RUX_PARAMS_SCANNER_H

#include <string>

namespace rux::params {

// Names the text pushed last ("the history \"x.H\" of tag \"in\""), so that
// a token the scanner cannot take is reported with where it stands.
void name_current_text(std::string source);

// Marks the text pushed last as a history (or a text a history gave): the
// par= files it names are read only when they are regular files in
// directory, an absolute path with every link resolved, and passed over
// with a warning otherwise; an empty directory lets it read none.  The
// files it reads are held to the same directory.
void confine_par_files(std::string directory);

}  // namespace rux::params

#endif
