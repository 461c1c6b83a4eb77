// The command-line table: every captured argument (and its par= files),
// built on first use, plus the strings added after it.
#include <cstring>
#include <optional>
#include <string_view>

#include "fastpar.h"
#include "params/job_status.h"
#include "params/lookup.h"
#include "ruxlib.h"
#include "services/fuzz_hooks.h"

namespace {

hash_item **getch_queue = nullptr;
bool first_invoke = true;

hash_item **command_line_table() {
  if (first_invoke) {
    getch_queue = new_queue(GETCH_QUEUE_SIZE);
    // Cleared before storing: a lookup made while an argument fails (the
    // error report's own) sees the arguments so far instead of rebuilding.
    first_invoke = false;
    rux::params::enable_error_report();
    if (ruxxargv != nullptr) {
      for (int i = 1; i < ruxxargc; ++i)
        getpar_string_store(getch_queue, GETCH_QUEUE_SIZE, ruxxargv[i]);
    }
  }
  return getch_queue;
}

MIXED as_mixed(void *ptr) {
  MIXED m;
  m.v = ptr;
  return m;
}

}  // namespace

#ifdef RUX_FUZZING
void rux::fuzz::reset_command_line() {
  getch_queue = nullptr;
  first_invoke = true;
}
#endif

namespace rux::params {

std::optional<std::string_view> getch_value(std::string_view names) {
  return find_value(command_line_table(), GETCH_QUEUE_SIZE, names);
}

decoded getch_quietly(const char *names, const char *type, void *ptr, size_t capacity) {
  return decode_quietly(command_line_table(), GETCH_QUEUE_SIZE, names, type, as_mixed(ptr),
                        capacity);
}

}  // namespace rux::params

extern "C" {

int getch(const char *tag, const char *type, void *ptr) {
  return getpar_decode(command_line_table(), GETCH_QUEUE_SIZE, tag, type, as_mixed(ptr));
}

int getch_cap(const char *tag, const char *type, void *ptr, size_t capacity) {
  return getpar_decode_cap(command_line_table(), GETCH_QUEUE_SIZE, tag, type, as_mixed(ptr),
                           capacity);
}

int getch_add_string(const char *string) {
  hash_item **q = command_line_table();
  if (string == nullptr) return 0;
  // The table points into the string it stores, so it keeps its own copy.
  const size_t length = std::strlen(string);
  auto *copy = static_cast<char *>(suballoc(static_cast<int>(length + 1)));
  std::memcpy(copy, string, length + 1);
  getpar_string_store(q, GETCH_QUEUE_SIZE, copy);
  return 0;
}

}  // extern "C"
