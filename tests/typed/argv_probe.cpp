// Captures its own command line and prints what the library kept.  With
// PROBE_DOC_SOURCE set it starts through rux_init with that source instead;
// with PROBE_MEMORY_ROOM it first limits its address space to what it uses
// and that many more bytes.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "rux.hpp"
#include "ruxlib.h"

int main(int argc, char **argv) {
  if (const char *room = std::getenv("PROBE_MEMORY_ROOM")) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * 4096 + std::strtoul(room, nullptr, 10);
    const rlimit as{limit, limit};
    setrlimit(RLIMIT_AS, &as);
  }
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
