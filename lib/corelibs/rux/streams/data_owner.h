// Which dataset a data file belongs to.  The naming rule gives histories of
// one name the same data file wherever they lie; every output data file
// therefore carries the identity of the history it was written for (the
// extended attribute user.rux.history: the history's path, host, device and
// inode; on a file system without user attributes, the same in the hidden
// file .<data name>.owner beside it), and a writer takes a fresh name rather
// than one whose file belongs to another history that still exists.
#ifndef RUX_STREAMS_DATA_OWNER_H
#define RUX_STREAMS_DATA_OWNER_H

#include <optional>
#include <string>

#include "ruxstream.h"

namespace rux::streams {

// The names to give output r's data: each of the ';'-joined names the
// naming rule made stays, unless its file belongs to another dataset; such
// a name becomes the rule's name and six characters, standard error saying
// so in one line.  Every name handed out may be replaced again at opening.
std::string unowned_names(const streaminf *r, const std::string &names);

// Opens output data file `piece` of r (as the data name spells it) for
// writing from its start, recording r's history as its owner; -1 with
// errno set when it cannot be opened.  Where others can write the file's
// directory, a link there is not followed.  A name that unowned_names
// handed out whose file another dataset took since is replaced in `piece`.
int open_output_data(const streaminf *r, std::string &piece);

// Creates, empty and claimed for r's history, every data file of r that
// does not exist; files that exist are left as they are (their bytes may
// have been written by other means, before the history), and a file that
// cannot be made is left to the first write, as before.
void create_missing_data(const streaminf *r);

// Removes data file path and the record kept beside it, if any.
void remove_data_file(const std::string &path);

// `piece` with a leading $variable expanded, or none when the variable is
// set nowhere (expanding it would end the process).
std::optional<std::string> expanded_if_known(const std::string &piece);

}  // namespace rux::streams

#endif
