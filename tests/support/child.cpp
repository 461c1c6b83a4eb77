/*
 * Runs test bodies and whole programs in forked children and returns what they printed and how
 * they ended. Single runs share one path: standard input is prepared, the child is forked, its two
 * output pipes are drained until they close, and only then is it waited for. A fed run gives the
 * child a live pipe as input instead, and a chain links programs by pipes while their captured
 * output goes to files. Buffered output is flushed before forking, so a child cannot print the
 * parent's text again. The remaining helpers make temporary directories, set up a captured command
 * line and compare key=value lines printed by a child.
 */
#include "support/child.h"

#include "ruxlib.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rux::test {
namespace {

// stdin comes from an unlinked temporary file, so the child never waits
// on the parent to feed it.
int stdin_fd(const std::string &contents) {
  // mkstemp replaces the X characters in place, so the name must be a writable array and not a
  // string literal.
  char name[] = "/tmp/rux-child-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  // The contents must go out in one write, and a short count is treated as a failure. Empty
  // contents skip the write, which lets run_chain use the same function to get empty output files.
  if (!contents.empty() &&
      ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
    throw std::runtime_error("write failed");
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Reads both pipes until both are closed, so a child that prints a lot never
// blocks on a full pipe.
void drain(int out, int err, child_result &r) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string *sinks[2] = {&r.out, &r.err};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    // The timeout of -1 waits without limit, so drain returns only when both pipes have ended. A
    // signal that interrupts the wait just repeats it.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // Any event leads to a read, also a hang-up without data, since read then returns 0 and
      // marks the end of that pipe.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores entries with a negative descriptor, so the finished pipe drops out while
        // the other is still read. Closing the descriptor stays with the caller.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

child_result run(const std::function<void()> &in_child, const std::string &stdin_text) {
  std::fflush(nullptr);
  const int in = stdin_fd(stdin_text);
  int out[2], err[2];
  // The copies dup2 makes on 0, 1 and 2 do not inherit close-on-exec, so they survive an exec
  // while the original pipe ends disappear.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    in_child();
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(in);
  ::close(out[1]);
  ::close(err[1]);
  child_result r;
  // The parent's write ends must be closed by now, or the pipes would never report their end.
  // Draining comes before waiting because a child blocked on a full pipe could not exit.
  drain(out[0], err[0], r);
  ::close(out[0]);
  ::close(err[0]);
  int wstatus = 0;
  rusage usage{};
  while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  // wait4 gives the usage of this one child, and Linux counts ru_maxrss in kilobytes.
  r.max_rss_kb = usage.ru_maxrss;
  // An exit status is passed on as it is, for example 23, and a signal is shown as 128 plus its
  // number, so SIGABRT (6) gives 134.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

}  // namespace

child_result run_fed(const std::function<void()> &body,
                     const std::function<void(int, pid_t)> &feed) {
  std::fflush(nullptr);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Only the feeder holds the write end: the child sees the end of its
    // input when the feed is over.
    ::close(in[1]);
    body();
    std::fflush(nullptr);
    std::exit(0);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // A child that ended early must not kill the feeder with SIGPIPE.
  struct sigaction ignore {
  }, saved{};
  // Set after the fork, so the child keeps the usual handling of SIGPIPE. A write by the feeder to
  // a child that has gone then fails with EPIPE instead of ending the test program.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  // The feeder gets the child's pid, so it can wait until the child blocks in a read or write
  // before going on. The descriptor still belongs to run_fed, which closes it afterwards, and
  // output is collected only once the feed has returned.
  feed(in[1], pid);
  ::close(in[1]);
  ::sigaction(SIGPIPE, &saved, nullptr);
  child_result r;
  drain(out[0], err[0], r);
  ::close(out[0]);
  ::close(err[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

static bool wait_until_in_call(pid_t pid, long call_number) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // With a pause of one millisecond per try, this gives up after about 30 seconds and returns
  // false.
  for (int tries = 0; tries < 30000; ++tries) {
    std::ifstream stat(proc + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state follows the parenthesised command name.
    const size_t close = line.rfind(')');
    // The command name may itself contain parentheses, so the last one is searched for. In "12 (a)
    // b) S 1" the state is the S two places after it.
    const char state =
        close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    // A child that is a zombie or dead will make no further call, so waiting on would be
    // pointless.
    if (state == 'Z' || state == 'X') return false;
    std::ifstream call(proc + "/syscall");
    std::string number;
    // The first word of the syscall entry is the number of the call the process is blocked in.
    // Requiring the sleeping state as well ensures that the child is really waiting there.
    if (state == 'S' && call >> number && number == std::to_string(call_number)) return true;
    ::usleep(1000);
  }
  return false;
}

bool wait_until_reading(pid_t pid) { return wait_until_in_call(pid, SYS_read); }

bool wait_until_writing(pid_t pid) { return wait_until_in_call(pid, SYS_write); }

// Makes descriptor fd a new terminal.
static void terminal_on(int fd) {
  // The controlling side stays open for the child's life, so the terminal
  // never hangs up under it.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // Each setup failure in a child has its own exit status: 124 for a terminal, 126 for the working
  // directory of a program, 127 for a failed exec.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(124);
  const char *name = ::ptsname(master);
  const int terminal = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  if (terminal < 0 || ::dup2(terminal, fd) < 0) ::_exit(124);
  ::close(terminal);
}

// Replaces descriptor 0 of the calling process and ends that process on failure, so it belongs in
// a child.
void stdin_from_terminal() { terminal_on(0); }

child_result run_in_child(const std::function<void()> &body, const std::string &stdin_text) {
  return run(
      [&] {
        body();
        std::fflush(nullptr);
        // Unlike _exit this runs exit handlers and static destructors, as at the end of a normal
        // program. A body that simply returns is reported with status 0.
        std::exit(0);
      },
      stdin_text);
}

child_result run_program(const std::vector<std::string> &argv, const program_options &options) {
  return run(
      [&] {
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        if (options.stdin_terminal) stdin_from_terminal();
        if (options.stdout_terminal) terminal_on(1);
        // putenv keeps the pointer instead of copying the text. The strings belong to options,
        // which outlives the exec.
        for (const auto &e : options.extra_env) ::putenv(const_cast<char *>(e.c_str()));
        // Comes after the terminal setup, so a given path wins over stdout_terminal when both are
        // set.
        if (!options.stdout_path.empty()) {
          const int fd = ::open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(125);
          ::close(fd);
        }
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        // execv needs the closing null pointer and does not search PATH. argv must therefore start
        // with a path, and a relative one is resolved after the change to cwd.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
      },
      options.stdin_text);
}

child_result run_program(const std::vector<std::string> &argv, const std::string &cwd,
                         const std::string &stdin_text, const std::vector<std::string> &extra_env) {
  program_options options;
  options.cwd = cwd;
  options.stdin_text = stdin_text;
  options.extra_env = extra_env;
  return run_program(argv, options);
}

namespace {

// An unlinked temporary file's whole contents, read from its start.
std::string contents_of(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buf[4096];
  // The child wrote through the same open file and moved its shared offset, hence the rewind
  // before this loop. The loop ends at a read of 0 bytes.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("read failed");
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

[[noreturn]] void exec_in(const std::vector<std::string> &argv, const std::string &cwd) {
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

int wait_for(pid_t pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

std::vector<child_result> run_chain(const std::vector<std::vector<std::string>> &programs,
                                    const std::string &cwd) {
  std::fflush(nullptr);
  const size_t n = programs.size();
  // Outputs go to files, so no program can block on the parent.
  std::vector<int> outs(n), errs(n);
  for (size_t i = 0; i < n; ++i) {
    outs[i] = stdin_fd("");
    errs[i] = stdin_fd("");
  }
  int previous = stdin_fd("");  // the first program reads nothing
  std::vector<pid_t> pids;
  for (size_t i = 0; i < n; ++i) {
    int link[2] = {-1, -1};
    // Only neighbours are linked: three programs need two pipes, and the last one writes to its
    // output file.
    if (i + 1 < n && ::pipe2(link, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::dup2(previous, 0);
      ::dup2(i + 1 < n ? link[1] : outs[i], 1);
      ::dup2(errs[i], 2);
      exec_in(programs[i], cwd);
    }
    pids.push_back(pid);
    ::close(previous);
    if (i + 1 < n) {
      ::close(link[1]);
      // The read end becomes the next program's input. The parent closes its own copies along the
      // way, so a reader sees the end of its input once the writer is done.
      previous = link[0];
    }
  }
  std::vector<child_result> results(n);
  for (size_t i = 0; i < n; ++i) {
    results[i].status = wait_for(pids[i]);
    // The output of every earlier program went into the next one, so only the last result has out
    // filled. Error output is kept for each.
    if (i + 1 == n) results[i].out = contents_of(outs[i]);
    results[i].err = contents_of(errs[i]);
    ::close(outs[i]);
    ::close(errs[i]);
  }
  return results;
}

pipeline_result run_pipeline(const std::vector<std::string> &writer,
                             const std::vector<std::string> &reader, const std::string &cwd) {
  const std::vector<child_result> r = run_chain({writer, reader}, cwd);
  return {r[0], r[1]};
}

temp_dir::temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/rux-test-XXXXXX";
  // mkdtemp writes the final name into pattern, which is why path_ is set only afterwards.
  if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::write(const std::string &name, const std::string &contents) const {
  const std::string full = path_ + "/" + name;
  // The name may contain directories: "a/b.dat" first creates a below the temporary directory.
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  // The unnamed stream is closed at the end of this statement, so the contents are written out
  // before the path is returned.
  std::ofstream(full, std::ios::binary) << contents;
  return full;
}

std::string read_file(const std::string &path) {
  // A file that cannot be opened gives an empty string, the same result as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void capture_command_line(const std::vector<std::string> &args, const std::string &program) {
  // The captured words must outlive everything that may read them.
  static std::vector<std::string> words;
  static std::vector<char *> argv;
  words.assign(1, program);
  words.insert(words.end(), args.begin(), args.end());
  argv.clear();
  // Pointers are taken only once words is complete, because adding to the vector could move the
  // strings. A second call replaces the words and so invalidates the pointers handed out before.
  for (auto &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  initpar(static_cast<int>(words.size()), argv.data());
}

void report(const std::string &key, const std::string &value) {
  std::printf("%s=%s\n", key.c_str(), value.c_str());
  // Flushed at once, so lines already reported still reach the parent if the child aborts later.
  std::fflush(stdout);
}

void report(const std::string &key, long long value) { report(key, std::to_string(value)); }

void expect_reports(const child_result &r,
                    const std::vector<std::pair<std::string, std::string>> &expected) {
  std::map<std::string, std::string> got;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first equals sign, so a value may contain more of them: "a=b=c" is key a with
    // value "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      ADD_FAILURE() << "not a report line: " << line;
      continue;
    }
    // When a key is reported twice, the later value replaces the earlier one.
    got[line.substr(0, equals)] = line.substr(equals + 1);
  }
  for (const auto &e : expected) {
    const auto found = got.find(e.first);
    if (found == got.end()) {
      ADD_FAILURE() << "no report for " << e.first;
      continue;
    }
    EXPECT_EQ(found->second, e.second) << "check " << e.first;
    // Matched keys are removed, so whatever is left at the end was reported without being expected
    // and fails the test too.
    got.erase(found);
  }
  for (const auto &extra : got) ADD_FAILURE() << "unexpected report " << extra.first;
}

child_result run_with_command_line(const command_line_setup &setup,
                                   const std::function<void()> &body) {
  return run_in_child(
      [&] {
        std::vector<std::string> args = setup.args;
        for (std::string &w : args)
          for (size_t at; (at = w.find('@')) != std::string::npos;) w.replace(at, 1, setup.at_dir);
        // The command line is captured before the change of directory, so initpar still runs in
        // the directory inherited from the parent.
        capture_command_line(args);
        if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0) std::_Exit(125);
        body();
      },
      setup.stdin_text);
}

}  // namespace rux::test
