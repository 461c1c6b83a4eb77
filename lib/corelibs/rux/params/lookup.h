// Internal C++ face of the parameter lookups, for the rest of the library.
#ifndef RUX_PARAMS_LOOKUP_H
#define RUX_PARAMS_LOOKUP_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fastpar.h"

namespace rux::params {

// The scanner's token buffer, its NUL included: a token of a scanned text
// (a value with its quotes, a name with its '=') has at most one less.
inline constexpr size_t kTokenLimit = 8192;

// The value of the winning entry of a name list in table q; nullopt when no
// name is found or the winner has no value.  The view lives as long as the
// table.
std::optional<std::string_view> find_value(hash_item **q, int qlen, std::string_view names);

// The same for the command-line table (built on first use).
std::optional<std::string_view> getch_value(std::string_view names);

// A lookup that never ends the process: what the fatal lookups would refuse
// (more values than room, a text longer than its room) comes back as
// too_many with the refusal's text, and nothing is stored then.
enum class decode_status { absent, found, too_many };
struct decoded {
  decode_status status = decode_status::absent;
  int count = 0;  // the fatal lookup's result when not too_many
  std::string refusal;  // for too_many: the message the fatal lookup ends with
};
decoded decode_quietly(hash_item **q, int qlen, const char *names, const char *type, MIXED val,
                       size_t capacity);

// Gives back a table made by new_queue whose last user is gone (a closed
// tag's history): its buckets and the entries and texts its scans stored.
void release_queue(hash_item **q);

// Pool memory of one table: what suballoc hands out while the table is
// scanned, released with the table.
struct pool_arena;
pool_arena *new_arena();
void release_arena(pool_arena *arena);

// The arena of a table made by new_queue; null for any other table.
pool_arena *queue_arena(hash_item **q);

// While in scope, suballoc takes from arena (null: no change).
class arena_scope {
 public:
  explicit arena_scope(pool_arena *arena);
  arena_scope(const arena_scope &) = delete;
  arena_scope &operator=(const arena_scope &) = delete;
  ~arena_scope();

 private:
  pool_arena *previous_;
};

// The same for the command-line table.
decoded getch_quietly(const char *names, const char *type, void *ptr, size_t capacity);

}  // namespace rux::params

#endif
