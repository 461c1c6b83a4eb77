// Runs code or a program in a child process and collects what it printed and
// how it ended: the way fatal paths (which end the process) are tested.
#ifndef RUX_TESTS_SUPPORT_CHILD_H
#define RUX_TESTS_SUPPORT_CHILD_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rux::test {

struct child_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
  long max_rss_kb = 0;  // the child's peak resident memory
};

// Forks; the child runs body with stdout and stderr on pipes that the parent
// drains (and stdin from stdin_text), then exits 0 if body returns.
child_result run_in_child(const std::function<void()> &body, const std::string &stdin_text = "");

// Runs body in a child whose standard input is a pipe that feed writes to
// while the child runs (feed gets the pipe's write end and the child's
// pid); the pipe is closed when feed returns.
child_result run_fed(const std::function<void()> &body,
                     const std::function<void(int, pid_t)> &feed);

// Waits, 30 s at most, until process pid sleeps in a read system call;
// false when it ended or never got there.
bool wait_until_reading(pid_t pid);
// The same for a write system call (a writer held by a full pipe).
bool wait_until_writing(pid_t pid);

struct program_options {
  std::string cwd;  // empty: this directory
  std::string stdin_text;  // what the program reads
  std::vector<std::string> extra_env;  // "NAME=value" entries added
  std::string stdout_path;  // non-empty: stdout goes to this file
  bool stdin_terminal = false;  // stdin a terminal instead of stdin_text
  bool stdout_terminal = false;  // stdout a terminal (what goes there is not kept)
};

// Makes standard input a new pseudo-terminal, as for a program started by
// hand; meant for a child.  Ends the child with 124 when no terminal can be
// had.
void stdin_from_terminal();

// Runs argv[0] with these arguments.
child_result run_program(const std::vector<std::string> &argv, const program_options &options = {});
child_result run_program(const std::vector<std::string> &argv, const std::string &cwd,
                         const std::string &stdin_text = "",
                         const std::vector<std::string> &extra_env = {});

struct pipeline_result {
  child_result writer;  // its out is empty: its standard output is the pipe
  child_result reader;
};

// Runs `writer | reader` in cwd: two programs forked and executed, the
// writer's standard output a pipe into the reader's standard input.
pipeline_result run_pipeline(const std::vector<std::string> &writer,
                             const std::vector<std::string> &reader, const std::string &cwd);

// Runs `first | ... | last` in cwd: each program's standard output a pipe
// into the next one's standard input; the first reads nothing.  The results
// in the same order; only the last has a standard output of its own.
std::vector<child_result> run_chain(const std::vector<std::vector<std::string>> &programs,
                                    const std::string &cwd);

// A child reports each of its checks as one "key=value" line; the parent
// compares them key by key, so a failure names the check that failed.
void report(const std::string &key, const std::string &value);
void report(const std::string &key, long long value);

// Expects exactly these reports in the child's standard output, in any
// order; a missing, extra or differing key is a failure naming that key.
void expect_reports(const child_result &r,
                    const std::vector<std::pair<std::string, std::string>> &expected);

// A fresh directory under the test temporary directory, removed at exit of
// the owning object.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  const std::string &path() const { return path_; }
  // Writes a file (relative to the directory) and returns its full path.
  std::string write(const std::string &name, const std::string &contents) const;

 private:
  std::string path_;
};

std::string read_file(const std::string &path);

// Captures the command line "program args..." (as initpar does) for the
// rest of the process: meant for a child that runs one scenario.
void capture_command_line(const std::vector<std::string> &args,
                          const std::string &program = "prog");

// How a child started with a command line is set up.
struct command_line_setup {
  std::vector<std::string> args;  // after "prog"; each '@' stands for at_dir
  std::string at_dir;
  std::string cwd;  // non-empty: the child works in this directory
  std::string stdin_text;
};

// Runs body in a child whose command line is captured from the setup.
child_result run_with_command_line(const command_line_setup &setup,
                                   const std::function<void()> &body);

// A bash prefix making descriptor 5 the write end of a pipe (a FIFO in the
// working directory) whose only reader has closed it: a write there fails
// with EPIPE at once, as to a pipeline's reader that has exited.
inline constexpr const char *kPipeWithoutReader =
    "rm -f out.pipe && mkfifo out.pipe && exec 3<>out.pipe 5>out.pipe 3<&- && ";

}  // namespace rux::test

#endif
