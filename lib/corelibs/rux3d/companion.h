// The two companions of a 3-D dataset, as the other 3-D modules reach them.
#ifndef RUX3D_COMPANION_H
#define RUX3D_COMPANION_H

#include <cstddef>
#include <string>
#include <string_view>

namespace rux3d {

// A companion's tag, or the result code that stands instead of it.
struct companion {
  int code;
  std::string tag;  // meaningful when code is 0
};

// A companion named "-1" (or anything beginning so) is no companion, and a
// grid so named is regular.
inline bool names_none(std::string_view name) { return name.substr(0, 2) == "-1"; }

companion header_format(const char *tag_history);
companion grid_format(const char *tag_history);

// Copies text into a caller's buffer of capacity bytes (NUL included); a
// text that does not fit ends the process, naming what it is.
void copy_out(const std::string &text, char *buffer, size_t capacity, const char *what);

// The text results of the getters, whole: the public forms copy them into
// the caller's buffer, the binding entry points cut them to the caller's
// length.  The result codes are the getters' own; text is set on 0 only.
enum class key_field { name, type, fmt };
int key_text(const char *tag_history, int key_index, key_field field, std::string &text);

enum class axis_kind { data, header, grid };
int axis_par(axis_kind kind, const char *tag_history, int i_axis, int *n, float *o, float *d,
             std::string &label);

}  // namespace rux3d

#endif
