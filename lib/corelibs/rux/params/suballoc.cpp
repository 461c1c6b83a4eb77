// Pool memory for table entries and scanned tokens: thousands of tiny,
// never-freed pieces, so they share blocks instead of each costing a malloc.
#include <climits>
#include <cstddef>
#include <cstdlib>

#include "ruxlib.h"
#include "services/fuzz_hooks.h"

namespace {

constexpr long long kSmallBlock = 4096;

// Each allocation of the pool is chained to the previous one, so the pool
// keeps owning what it handed out even when a caller drops a piece (leak
// checkers then see process-lifetime memory, not lost memory).
struct pool_link {
  pool_link *previous;
};
pool_link *newest = nullptr;

char *owned_alloc(long long bytes, int requested) {
  if (bytes > INT_MAX - static_cast<long long>(sizeof(pool_link)))
    ruxerr("alloc(rux):can't allocate %d bytes\n", requested);
  const int total = static_cast<int>(bytes + static_cast<long long>(sizeof(pool_link)));
  auto *link = static_cast<pool_link *>(alloc(total));
  link->previous = newest;
  newest = link;
  return reinterpret_cast<char *>(link + 1);
}

char *block_cursor = nullptr;
long long block_left = 0;

}  // namespace

#ifdef RUX_FUZZING
void rux::fuzz::reset_pool() {
  while (newest != nullptr) {
    pool_link *previous = newest->previous;
    std::free(newest);
    newest = previous;
  }
  block_cursor = nullptr;
  block_left = 0;
}
#endif

extern "C" void *suballoc(int size) {
  const long long rounded = (static_cast<long long>(size > 0 ? size : 0) + 7) / 8 * 8;
  if (rounded > kSmallBlock) return owned_alloc(rounded, size);
  if (rounded > block_left) {
    // The rest of the old block is abandoned: pieces never straddle blocks.
    block_cursor = owned_alloc(kSmallBlock, size);
    block_left = kSmallBlock;
  }
  char *piece = block_cursor;
  block_cursor += rounded;
  block_left -= rounded;
  return piece;
}
