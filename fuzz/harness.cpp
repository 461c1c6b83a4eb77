#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/fuzz_hooks.h"

namespace rux::fuzz_support {
namespace {

std::vector<std::string> words;
std::vector<char *> argv;

pid_t creator = 0;
// A copy the exit handler can use after the string below is destroyed.
char made_dir[32];
void remove_scratch_dir();

// A private scratch directory, made on first use.  Inputs name their files
// relative to it, so their work runs there; the fuzzer's own files (corpus,
// artifacts) stay relative to where it was started.
const std::string &scratch_dir() {
  static const std::string path = [] {
    // Memory-backed where there is one: rewriting a file on a disk file
    // system may wait for the disk, thousands of times a second.
    char in_memory[] = "/dev/shm/rux-fuzz-XXXXXX";
    char on_disk[] = "/tmp/rux-fuzz-XXXXXX";
    const char *name = ::mkdtemp(in_memory);
    if (name == nullptr) name = ::mkdtemp(on_disk);
    if (name == nullptr) {
      std::perror("rux fuzz: scratch directory");
      std::abort();
    }
    creator = ::getpid();
    std::snprintf(made_dir, sizeof made_dir, "%s", name);
    std::atexit(remove_scratch_dir);
    return std::string(name);
  }();
  return path;
}

void remove_files_in(const std::string &dir) {
  if (DIR *d = ::opendir(dir.c_str())) {
    while (const dirent *e = ::readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
        std::remove((dir + "/" + e->d_name).c_str());  // files, and directories left empty
    ::closedir(d);
  }
}

// Only the process that made the directory removes it: children forked to
// run one input each share it and end long before.
void remove_scratch_dir() {
  if (::getpid() != creator) return;
  const std::string dir = made_dir;
  remove_files_in(dir);
  ::rmdir(dir.c_str());
}

// Runs work in the scratch directory and comes back.  The way back stays
// open for the whole run: thousands of inputs a second each pay for every
// system call here.
int way_back() {
  static const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return back;
}

template <class Work>
void in_scratch_dir(Work &&work) {
  const int back = way_back();
  if (back < 0 || ::chdir(scratch_dir().c_str()) != 0) {
    std::perror("rux fuzz: scratch directory");
    std::abort();
  }
  work();
  if (::fchdir(back) != 0) std::abort();
}

#ifdef RUX_FUZZING
std::set<int> open_descriptors() {
  std::set<int> fds;
  DIR *d = ::opendir("/proc/self/fd");
  if (d == nullptr) return fds;
  const int own = ::dirfd(d);
  while (const dirent *e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (e->d_name[0] != '.' && fd != own) fds.insert(fd);
  }
  ::closedir(d);
  return fds;
}

// Closes every record (its history, data and sockets) and every descriptor
// the input left open, then drops the tables and pools.
void reset_library(const std::set<int> &before) {
  // The fatal path's state first: a close below may fail fatally too, and
  // reports as in a fresh run.
  rux::fuzz::reset_errors();
  // A close failing fatally still releases its record.
  while (streaminf *r = ruxstr_head()) {
    try {
      auxclose(r->tagname);
    } catch (const rux::fuzz::fatal_unwind &) {
    }
  }
  // Only what the input opened: the sanitizers' symbolizer and the
  // interpreter open their own descriptors between inputs, and a symbolizer
  // whose pipe is closed leaves every later report without names (and the
  // leak suppressions, which match names, without effect).
  for (const int fd : open_descriptors())
    if (before.count(fd) == 0) ::close(fd);
  rux::fuzz::reset_errors();
  rux::fuzz::reset_scanner();
  rux::fuzz::reset_command_line();
  rux::fuzz::reset_tables();
  rux::fuzz::reset_pool();
  rux::fuzz::reset_peers();
}
#endif

}  // namespace

void make_scratch_dir() { scratch_dir(); }

void clear_scratch_dir() { remove_files_in(scratch_dir()); }

std::string scratch_path(const char *name) { return scratch_dir() + "/" + name; }

void write_file(const char *name, std::string_view contents) {
  const std::string path = scratch_path(name);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(contents.data(), 1, contents.size(), f) != contents.size() ||
      std::fclose(f) != 0) {
    std::perror(name);
    std::abort();
  }
}

void set_command_line(const std::vector<std::string> &new_words) {
  words.assign(1, "prog");
  words.insert(words.end(), new_words.begin(), new_words.end());
  argv.clear();
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  initpar(static_cast<int>(words.size()), argv.data());
}

std::vector<std::string> fields(const std::uint8_t *data, std::size_t size,
                                std::size_t max_fields) {
  const std::string_view all(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() + 1 < max_fields) {
    const std::size_t nul = all.find('\0', start);
    if (nul == std::string_view::npos) break;
    out.emplace_back(all.substr(start, nul - start));
    start = nul + 1;
  }
  out.emplace_back(all.substr(start));
  return out;
}

void run_input(const std::function<void()> &work) {
#ifdef RUX_FUZZING
  way_back();  // among the descriptors open before
  const std::set<int> before = open_descriptors();
  in_scratch_dir([&] {
    try {
      work();
    } catch (const rux::fuzz::fatal_unwind &) {
    }
  });
  reset_library(before);
#else
  in_scratch_dir(work);
#endif
}

}  // namespace rux::fuzz_support
