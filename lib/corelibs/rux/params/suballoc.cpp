// Pool memory for table entries and scanned tokens: thousands of tiny,
// never-freed pieces, so they share blocks instead of each costing a malloc.
#include <climits>
#include <cstddef>
#include <cstdlib>

#include "params/lookup.h"
#include "ruxlib.h"
#include "services/fuzz_hooks.h"

namespace {

constexpr long long kSmallBlock = 4096;

// Each allocation of a pool is chained to the previous one, so the pool
// keeps owning what it handed out even when a caller drops a piece (leak
// checkers then see process-lifetime memory, not lost memory).
struct pool_link {
  pool_link *previous;
};

}  // namespace

namespace rux::params {

struct pool_arena {
  pool_link *newest = nullptr;
  char *cursor = nullptr;
  long long left = 0;
};

}  // namespace rux::params

namespace {

using rux::params::pool_arena;

// The process's pool (the command line's table, and whatever no table's
// scan asked for), and the one suballoc takes from now.
pool_arena process_pool;
pool_arena *current = &process_pool;

char *owned_alloc(pool_arena &arena, long long bytes, int requested) {
  if (bytes > INT_MAX - static_cast<long long>(sizeof(pool_link)))
    ruxerr("alloc(rux):can't allocate %d bytes\n", requested);
  const int total = static_cast<int>(bytes + static_cast<long long>(sizeof(pool_link)));
  auto *link = static_cast<pool_link *>(alloc(total));
  link->previous = arena.newest;
  arena.newest = link;
  return reinterpret_cast<char *>(link + 1);
}

void release(pool_arena &arena) {
  while (arena.newest != nullptr) {
    pool_link *previous = arena.newest->previous;
    std::free(arena.newest);
    arena.newest = previous;
  }
  arena.cursor = nullptr;
  arena.left = 0;
}

}  // namespace

namespace rux::params {

pool_arena *new_arena() { return new pool_arena; }

void release_arena(pool_arena *arena) {
  if (arena == nullptr) return;
  if (current == arena) current = &process_pool;
  release(*arena);
  delete arena;
}

arena_scope::arena_scope(pool_arena *arena) : previous_(current) {
  if (arena != nullptr) current = arena;
}

arena_scope::~arena_scope() { current = previous_; }

}  // namespace rux::params

#ifdef RUX_FUZZING
void rux::fuzz::reset_pool() {
  release(process_pool);
  current = &process_pool;
}
#endif

extern "C" void *suballoc(int size) {
  pool_arena &arena = *current;
  const long long rounded = (static_cast<long long>(size > 0 ? size : 0) + 7) / 8 * 8;
  if (rounded > kSmallBlock) return owned_alloc(arena, rounded, size);
  if (rounded > arena.left) {
    // The rest of the old block is abandoned: pieces never straddle blocks.
    arena.cursor = owned_alloc(arena, kSmallBlock, size);
    arena.left = kSmallBlock;
  }
  char *piece = arena.cursor;
  arena.cursor += rounded;
  arena.left -= rounded;
  return piece;
}
