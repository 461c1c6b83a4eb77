// The programs' own documentation: registered line by line before start-up,
// so that a program run bare from a terminal shows it through the pager,
// and printed by --help (or -h), as every command-line tool does.  The man
// pages are made from the --help text at build time (apps/common/man_page.cpp).
#ifndef RUX_APPS_SELF_DOCUMENTATION_H
#define RUX_APPS_SELF_DOCUMENTATION_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ruxlib.h"

namespace rux::apps {

// What every program built on the library understands about sockets and
// how long it waits on each peer.
constexpr std::string_view kSocketDocumentation = R"(
SOCKETS, PIPES AND HOW LONG THEY WAIT
    stdin= and stdout= (or head=) may name a socket: host:port[:token]
    connects, :port[:token] listens (on loopback unless listen_address=
    gives an address, or any), unix:path and ::path do the same on a
    Unix-domain socket.  With a token the listener takes only the peer
    that sends it first.
      connecting  30 tries, 1 s apart, each waiting up to timeout= s
                  (default 5) for an answer: at most 30 x timeout + 29 s
                  (179 s by default) when the host drops packets, about
                  29 s when every try is refused
      listening   30 s for the peer
      connect_timeout=S   instead of both: at most S s in all
      pipe        the writer waits up to timeout= s for its reader to
                  confirm the history, then writes the data anyway;
                  isoutstream=1 waits for nothing
      data        once data flow over TCP, a peer whose host answers
                  nothing for peer_timeout= s (default 6 x timeout, 30 s)
                  ends the program with a message naming it; a slow peer
                  whose host still answers is waited for
)";

inline void register_documentation(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    rux_add_doc_line(std::string(text.substr(0, end)).c_str());
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

// --help and -h print the documentation on standard output, --version the
// program's and the library's version; either ends the program with status
// 0 before the library reads a parameter.  Parameters are name=value, so no
// such word can be one.
inline void answer_help_and_version(const char *program, std::string_view documentation, int argc,
                                    char **argv) {
  for (int k = 1; k < argc; ++k) {
    const bool help = std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0;
    const bool version = std::strcmp(argv[k], "--version") == 0;
    if (!help && !version) continue;
    if (help) std::fwrite(documentation.data(), 1, documentation.size(), stdout);
    else std::printf("%s (rux) %s\n", program, rux_version());
    std::exit(std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1);
  }
}

// What every program does first: answer --help and --version, then
// register its documentation for the bare run from a terminal.
inline void document_program(const char *program, std::string_view documentation, int argc,
                             char **argv) {
  const std::string whole = std::string(documentation) + std::string(kSocketDocumentation);
  answer_help_and_version(program, whole, argc, argv);
  register_documentation(whole);
}

}  // namespace rux::apps

#endif
