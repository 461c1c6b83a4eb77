// The program's name and arguments as captured at start-up.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ruxlib.h"

extern "C" {
int ruxxargc = 0;
char **ruxxargv = nullptr;
}

namespace {

// "/usr/bin/prog" gives "prog"; without captured arguments the name is empty, never null.
const char *program_name() {
  if (ruxxargv == nullptr || ruxxargv[0] == nullptr) return "";
  const char *slash = std::strrchr(ruxxargv[0], '/');
  return slash != nullptr ? slash + 1 : ruxxargv[0];
}

// Cuts text to fit and still ends it with NUL: capacity 5 turns "filter" into "filt". Capacity 0
// writes nothing.
void copy_bounded(char *buffer, size_t capacity, const char *text) {
  if (capacity == 0) return;
  const size_t n = std::min(std::strlen(text), capacity - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

}  // namespace

extern "C" {

// Nothing bounds this copy: the buffer must have room for the whole name and its NUL.
int rux_prog(char *buffer) {
  const char *name = program_name();
  std::memcpy(buffer, name, std::strlen(name) + 1);
  return 0;
}

int rux_prog_n(char *buffer, size_t capacity) {
  copy_bounded(buffer, capacity, program_name());
  return 0;
}

int ruxarg(int index, char *buffer) {
  if (index < 0 || index >= ruxxargc || ruxxargv == nullptr || ruxxargv[index] == nullptr) return 1;
  std::memcpy(buffer, ruxxargv[index], std::strlen(ruxxargv[index]) + 1);
  return 0;
}

// Answers 1 and leaves the buffer untouched when there is no such argument; a cut argument still
// answers 0.
int ruxarg_n(int index, char *buffer, size_t capacity) {
  if (index < 0 || index >= ruxxargc || ruxxargv == nullptr || ruxxargv[index] == nullptr) return 1;
  copy_bounded(buffer, capacity, ruxxargv[index]);
  return 0;
}

int noieeeinterupt(void) { return 0; }

// Keeps the low 32 bits of the address: 0x100000010 gives 16.
int ruxloc(const void *address) {
  return static_cast<int>(static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
}

}  // extern "C"
