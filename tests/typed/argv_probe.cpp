// Captures its own command line and prints what the library kept.  With
// PROBE_DOC_SOURCE set it starts through rux_init with that source instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rux.hpp"
#include "ruxlib.h"

int main(int argc, char **argv) {
  if (const char *source = std::getenv("PROBE_DOC_SOURCE")) {
    rux::rux_init(source);
  } else if (argc > 1 && std::strcmp(argv[1], "--no-command-line") == 0) {
    initpar_f();
  } else {
    initpar_();
  }
  std::printf("argc=%d\n", ruxxargc);
  for (int i = 0; i < ruxxargc; ++i) std::printf("[%s]\n", ruxxargv[i] ? ruxxargv[i] : "(null)");
  std::printf("last=%s\n", ruxxargv[ruxxargc] == nullptr ? "null" : "set");
  return 0;
}
