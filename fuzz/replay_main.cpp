// Replays fuzz inputs as ordinary test cases: each file of the given
// directories through the target, in a child process of its own with a
// time bound.  A clean end is status 0 or one of the library's fatal
// statuses (23, or 2 from the scanner); a signal, a sanitizer report (a
// leak included: status RUX_SANITIZER_EXIT_STATUS under the suite's
// options) or a timeout fails the replay.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

constexpr unsigned kSecondsPerInput = 10;

std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> files;
  DIR *d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (const dirent *e = ::readdir(d))
    if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
  ::closedir(d);
  std::sort(files.begin(), files.end());
  return files;
}

// How the input ended in its child: empty when cleanly.
std::string replay(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The library's messages are expected; only the outcome counts.
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "r", stdin);
    ::alarm(kSecondsPerInput);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    std::exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "could not run it";
  if (WIFSIGNALED(status))
    return WTERMSIG(status) == SIGALRM ? "took more than 10 s"
                                       : "ended by signal " + std::to_string(WTERMSIG(status));
  const int code = WEXITSTATUS(status);
  if (code == 0 || code == 2 || code == 23) return "";
  if (code == RUX_SANITIZER_EXIT_STATUS)
    return "a sanitizer report (exit status " + std::to_string(code) + ", see above)";
  return "exit status " + std::to_string(code);
}

}  // namespace

int main(int argc, char **argv) {
  rux::fuzz_support::make_scratch_dir();
  int replayed = 0;
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const std::string &path : files_in(argv[i])) {
      ++replayed;
      const std::string problem = replay(path);
      if (!problem.empty()) {
        ++failed;
        std::fprintf(stderr, "FAILED %s: %s\n", path.c_str(), problem.c_str());
      }
    }
  }
  std::printf("%d inputs replayed, %d failed\n", replayed, failed);
  return failed == 0 && replayed > 0 ? 0 : 1;
}
