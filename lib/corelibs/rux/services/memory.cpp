// Allocation that ends the process when memory is exhausted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ruxlib.h"

extern "C" {

void *alloc(int size) {
  // malloc(0) may legitimately answer null; callers expect a usable pointer.
  void *p = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
  if (p == nullptr) ruxerr("alloc(rux):can't allocate %d bytes\n", size);
  return p;
}

void *fsbrk(unsigned count) {
  if (count == 0) return nullptr;
  void *p = std::malloc(count);
  if (p == nullptr) {
    std::perror("fsbrk");
    ruxerr("unable to allocate %d bytes\n", static_cast<int>(count));
  }
  return p;
}

void *ifsbrk(unsigned count) { return fsbrk(count); }

int fortalloc(char *base, int length) {
  if (length < 0) return 1;
  const size_t rounded = (static_cast<size_t>(length) + 7) & ~static_cast<size_t>(7);
  void *block = std::malloc(rounded > 0 ? rounded : 8);
  if (block == nullptr) return 1;
  const intptr_t offset = reinterpret_cast<intptr_t>(block) - reinterpret_cast<intptr_t>(base) + 1;
  // An offset that does not fit 32 bits would point the caller elsewhere:
  // refuse it rather than hand out a wrong index.
  if (offset > INT32_MAX || offset < INT32_MIN || offset == 1) {
    std::free(block);
    return 1;
  }
  return static_cast<int>(offset);
}

int fortfree(void *block) {
  std::free(block);
  return 0;
}

}  // extern "C"
