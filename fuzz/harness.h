// What every fuzz target shares: a private working directory, the command
// line, and one input's run.  The same sources build the libFuzzer targets
// (RUX_FUZZING: the fatal path unwinds back here and the process-wide state
// is reset after each input) and the replay programs of the normal test
// suite (each input in a process of its own, which the fatal path may end).
#ifndef RUX_FUZZ_HARNESS_H
#define RUX_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rux::fuzz_support {

// Writes a file in a private scratch directory, where each input's work
// runs, so that inputs name their files relatively.
void write_file(const char *name, std::string_view contents);

// Removes every file of that directory: for targets whose inputs make files
// of their own (data they write, names they choose), so nothing of one
// input is left for the next and nothing grows from input to input.
void clear_scratch_dir();

// The full name of a file in that directory, for work done outside run_input.
std::string scratch_path(const char *name);

// Makes the scratch directory now, in this process, which then removes it at
// its exit; children forked afterwards share it.
void make_scratch_dir();

// The command line "prog" and words, as the library captures it.  The
// words stay alive until the next call.
void set_command_line(const std::vector<std::string> &words);

// The input cut at NUL bytes into at most max_fields fields (the last one
// takes the rest).
std::vector<std::string> fields(const std::uint8_t *data, std::size_t size, std::size_t max_fields);

// Runs one input's work.  A fatal end is a clean end; what the library
// keeps for the process is released afterwards.
void run_input(const std::function<void()> &work);

}  // namespace rux::fuzz_support

#endif
