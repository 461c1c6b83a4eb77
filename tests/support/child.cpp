#include "support/child.h"

#include <fcntl.h>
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

std::string slurp_fd(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Output goes to unlinked temporary files, not pipes, so a child that
// prints a lot can never block on a full pipe.
int scratch_fd(const std::string &contents = "") {
  char name[] = "/tmp/rux-child-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  if (!contents.empty() &&
      ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
    throw std::runtime_error("write failed");
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

child_result run(const std::function<void()> &in_child, const std::string &stdin_text) {
  std::fflush(nullptr);
  const int in = scratch_fd(stdin_text);
  const int out = scratch_fd();
  const int err = scratch_fd();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    in_child();
    std::fflush(nullptr);
    ::_exit(0);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  child_result r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = slurp_fd(out);
  r.err = slurp_fd(err);
  ::close(in);
  ::close(out);
  ::close(err);
  return r;
}

}  // namespace

child_result run_in_child(const std::function<void()> &body, const std::string &stdin_text) {
  return run(
      [&] {
        body();
        std::fflush(nullptr);
        std::exit(0);
      },
      stdin_text);
}

child_result run_program(const std::vector<std::string> &argv, const std::string &cwd,
                         const std::string &stdin_text, const std::vector<std::string> &extra_env) {
  return run(
      [&] {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        for (const auto &e : extra_env) ::putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
      },
      stdin_text);
}

temp_dir::temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/rux-test-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::write(const std::string &name, const std::string &contents) const {
  const std::string full = path_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream(full, std::ios::binary) << contents;
  return full;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace rux::test
