// .datapath files: the first line's path and the host lines after it
// (words of any length, missing '=', blanks and NULs anywhere), as the data
// path of a program that was given none; then the data file names made
// from that path (prefixes, their sizes and the number of files given on
// the command line).  Names are only made, no file is.
//
// Input: the .datapath file, a NUL, then command-line words separated by
// NULs (only nfiles=, dirsize= and filesize= words are taken).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "ruxlib.h"
#include "ruxstream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace rux::fuzz_support;
  const std::vector<std::string> parts = fields(data, size, 6);
  // Only the file in the working directory is read: no DATAPATH, and a
  // home without one.
  ::unsetenv("DATAPATH");
  ::setenv("HOME", scratch_path("home").c_str(), 1);
  write_file(".datapath", parts[0]);
  std::vector<std::string> words;
  for (std::size_t k = 1; k < parts.size(); ++k)
    for (const char *taken : {"nfiles=", "dirsize=", "filesize="})
      if (parts[k].rfind(taken, 0) == 0) words.push_back(parts[k]);
  set_command_line(words);
  run_input([] {
    char path[RUX_PATH_SIZE];
    datapath(path);
    std::free(makenames(path, "base.H", 0));
  });
  return 0;
}
