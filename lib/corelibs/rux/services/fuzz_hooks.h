// What only the fuzz build (RUX_FUZZING) has: the fatal path unwinds back
// into the fuzz target instead of ending the process, and the state that
// lives for the process (pending message, tables, pools) can be reset
// between inputs.  The normal library ends the process as always.
#ifndef RUX_SERVICES_FUZZ_HOOKS_H
#define RUX_SERVICES_FUZZ_HOOKS_H

#ifdef RUX_FUZZING

namespace rux::fuzz {

// Thrown by the fatal path once its message is out; status is the exit
// status the process would have ended with.
struct fatal_unwind {
  int status;
};

void reset_errors();  // the pending message of a fatal report
void reset_scanner();  // the stack of texts being scanned
void reset_command_line();  // the command-line table, rebuilt on next use
void reset_tables();  // every parameter table, and the store counter
void reset_pool();  // the pool of table entries and tokens
void reset_peers();  // names that histories gave, and live histories

// The one place opensock2 may connect to in this build: a Unix-domain
// socket at this path, served by the fuzz target itself (null: nowhere).
// Any other address in a fuzzed history is simply not reached: no name
// lookups, no network.  Defined with opensock2 (streams/sockets.cpp).
void allow_unix_peer(const char *path);

}  // namespace rux::fuzz

#endif

#endif
