// One scenario of the typed layer in a child of its own: the command line,
// the echo switches and the stream registry are process-wide.
#ifndef RUX_TESTS_TYPED_SCENARIO_H
#define RUX_TESTS_TYPED_SCENARIO_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ruxlib.h"
#include "support/child.h"
#include "support/history_text.h"

namespace rux::test {

struct scenario {
  std::vector<std::string> args = {};  // after "prog"; "@" stands for the directory
  std::string stdin_text = "";  // the history of in
  std::vector<std::pair<std::string, std::string>> files = {};  // written before the run
};

struct scenario_result {
  int status;
  std::string out;  // standard output (the history of out on a pipe), titles masked
  std::string err;
  std::string log;  // the history of the tag log, titles masked; empty when never opened
};

// Runs body in a child whose command line is "prog datapath=<dir>/" and the
// scenario's words, working in a fresh directory that holds its files.
inline scenario_result run_scenario(const scenario &s, void (*body)()) {
  const temp_dir dir;
  for (const auto &f : s.files) dir.write(f.first, f.second);
  std::vector<std::string> args = {"datapath=" + dir.path() + "/"};
  args.insert(args.end(), s.args.begin(), s.args.end());
  const child_result r = run_with_command_line({args, dir.path(), dir.path(), s.stdin_text}, body);
  const std::string log = dir.path() + "/log";
  return {r.status, masked(r.out), r.err,
          std::filesystem::exists(log) ? masked(read_file(log)) : std::string()};
}

// The start of the history of out on a pipe: title, then the in= line of
// data that would follow the history.
inline std::string piped_head() {
  return title_of("prog") + "\t\truxstr_ready_out() : sets next in=\"stdin\"\n";
}

// A fatal message as both streams show it.
inline std::string fatal(const std::string &message) { return "prog: " + message + "\n"; }

}  // namespace rux::test

#endif
