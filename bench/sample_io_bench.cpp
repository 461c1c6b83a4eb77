// Sample I/O beside its floor.  srite and sreed move a dataset's data as a
// program does (the same buffer handed over call after call), and beside
// them, on the same data, a floor does only what no implementation can
// avoid: a byte swap (XDR formats) or a copy (native formats) and
// write(2)/read(2) in the library's calls: up to 1 MiB per call, one at
// least per srite or sreed (nothing is kept between calls), coded writes
// staged 64 KiB at a time.  Each side reads back the file it has just
// written, so the page cache is warm.  Floor and library take turns in
// slices of a few MiB, so load from elsewhere falls on both alike.
// Prints the throughput of both and the ratio library/floor per case (in
// wall time, and in CPU time beside it) with the target of each row: reads
// of native formats 0.90, everything else 0.85 unless TARGET is given.
// Exits 1 when a wall-time ratio is below its target, or, with
// RUX_BENCH_SMOKE set in the environment, only when library and floor
// files or values differ.
//
// usage: bench_sample_io [TARGET] [--dir DIR] [--sizes MIB,...] [--slice MIB]
#include <fcntl.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ruxlib.h"
#include "ruxstream.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kStaging = 65536;  // a coded write's piece
constexpr size_t kLargestCall = kMiB;
constexpr size_t kCallSizes[] = {4096, kMiB};

struct format_case {
  const char *name;
  bool swapped;  // stored big-endian, so the floor swaps bytes
};
constexpr format_case kFormats[] = {
    {"xdr_float", true}, {"xdr_int", true}, {"native_float", false}};

struct options {
  double target = 0;  // 0: each row's own
  std::string base = "/tmp";
  std::vector<size_t> sizes_mib = {4096};
  size_t slice_mib = 1;
};

[[noreturn]] void usage(const char *why) {
  std::fprintf(stderr,
               "bench_sample_io: %s\n"
               "usage: bench_sample_io [TARGET] [--dir DIR] [--sizes MIB,...] [--slice MIB]\n"
               "  TARGET  lowest ratio library/floor accepted (default: 0.90 for reads of\n"
               "          native formats, 0.85 for the others)\n",
               why);
  std::exit(2);
}

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "bench_sample_io: %s\n", what.c_str());
  std::exit(3);
}

options parse(int argc, char **argv) {
  options o;
  char *end;
  int first = 1;
  if (argc > 1 && std::strncmp(argv[1], "--", 2) != 0) {
    o.target = std::strtod(argv[1], &end);
    if (*end != '\0' || o.target <= 0) usage("the target is a positive number");
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    if (i + 1 == argc) usage(("no value after " + word).c_str());
    const char *value = argv[++i];
    if (word == "--dir") {
      o.base = value;
    } else if (word == "--slice") {
      o.slice_mib = std::strtoul(value, &end, 10);
      if (*end != '\0' || o.slice_mib == 0) usage("--slice takes a positive count of MiB");
    } else if (word == "--sizes") {
      o.sizes_mib.clear();
      for (const char *p = value; *p != '\0';) {
        const unsigned long mib = std::strtoul(p, &end, 10);
        if (end == p || mib == 0 || (*end != ',' && *end != '\0')) usage("bad --sizes");
        o.sizes_mib.push_back(mib);
        p = *end == ',' ? end + 1 : end;
      }
    } else {
      usage(("unknown option " + word).c_str());
    }
  }
  return o;
}

// ---- The floor ---------------------------------------------------------------

__attribute__((target("avx2"))) void swap_avx2(char *to, const char *from, size_t bytes) {
  const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  for (size_t at = 0; at < bytes; at += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + at), _mm256_shuffle_epi8(v, reverse));
  }
}

void swap_plain(char *to, const char *from, size_t bytes) {
  for (size_t at = 0; at < bytes; at += 4) {
    std::uint32_t w;
    std::memcpy(&w, from + at, 4);
    w = __builtin_bswap32(w);
    std::memcpy(to + at, &w, 4);
  }
}

// bytes (a multiple of 32) converted.
void convert(bool swapped, char *to, const char *from, size_t bytes) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (!swapped) std::memcpy(to, from, bytes);
  else if (avx2) swap_avx2(to, from, bytes);
  else swap_plain(to, from, bytes);
}

// The floor's side of a case: its own file, reached by one descriptor.
class floor_side {
 public:
  floor_side(const std::string &path, bool swapped, bool writing)
      : fd_(::open(path.c_str(),
                   writing ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC,
                   0666)),
        swapped_(swapped),
        path_(path) {
    if (fd_ < 0) fail("cannot open " + path);
  }
  ~floor_side() { ::close(fd_); }
  floor_side(const floor_side &) = delete;
  floor_side &operator=(const floor_side &) = delete;

  // Native data go from the caller's buffer; swapped ones are staged.
  void write(const char *call_buffer, size_t call, size_t bytes) {
    alignas(64) static char staging[kStaging];
    const size_t piece = std::min(call, swapped_ ? kStaging : kLargestCall);
    for (size_t done = 0; done < bytes; done += call)
      for (size_t at = 0; at < call; at += piece) {
        const char *from = call_buffer + at;
        if (swapped_) {
          convert(true, staging, from, piece);
          from = staging;
        }
        if (::write(fd_, from, piece) != static_cast<ssize_t>(piece))
          fail("short write on " + path_);
      }
  }

  // Read into a staging buffer of the call's size, then swapped or copied
  // into the caller's.
  void read(char *call_buffer, size_t call, size_t bytes) {
    const size_t piece = std::min(call, kLargestCall);
    if (staging_.size() < piece) staging_.resize(piece);
    for (size_t done = 0; done < bytes; done += call)
      for (size_t at = 0; at < call; at += piece) {
        if (::read(fd_, staging_.data(), piece) != static_cast<ssize_t>(piece))
          fail("short read on " + path_);
        convert(swapped_, call_buffer + at, staging_.data(), piece);
      }
  }

 private:
  int fd_;
  bool swapped_;
  std::string path_;
  std::vector<char> staging_;
};

// ---- The library ---------------------------------------------------------------

void library_write(const std::string &tag, const char *call_buffer, size_t call, size_t bytes) {
  for (size_t done = 0; done < bytes; done += call)
    if (srite(tag.c_str(), call_buffer, static_cast<int>(call)) != static_cast<int>(call))
      fail("short srite for " + tag);
}

void library_read(const std::string &tag, char *call_buffer, size_t call, size_t bytes) {
  for (size_t done = 0; done < bytes; done += call)
    if (sreed(tag.c_str(), call_buffer, static_cast<int>(call)) != static_cast<int>(call))
      fail("short sreed for " + tag);
}

// ---- Running and reporting ---------------------------------------------------

double clock_seconds(clockid_t id) {
  timespec t{};
  ::clock_gettime(id, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One side's times: the wall time of each slice, and the CPU time this
// thread got over all of them.  A slice in which the process lost the CPU to
// another stands out as slow, so the median slice tells the speed of the
// code; CPU time tells it too, as long as nothing blocks.
struct tally {
  std::vector<double> slices;
  double wall = 0;
  double cpu = 0;
  template <class Work>
  void time(Work &&work, bool is_slice = false) {
    const double w0 = clock_seconds(CLOCK_MONOTONIC), c0 = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
    work();
    cpu += clock_seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
    const double w = clock_seconds(CLOCK_MONOTONIC) - w0;
    wall += w;
    if (is_slice) slices.push_back(w);
  }
  double median_slice() const {
    std::vector<double> s = slices;
    std::nth_element(s.begin(), s.begin() + static_cast<long>(s.size() / 2), s.end());
    return s[s.size() / 2];
  }
};

// Floor and library take turns slice by slice, each going first every other
// slice, so a burst of load from elsewhere falls on both alike.
template <class Floor, class Library>
void alternate(size_t total, size_t slice, tally &floor, tally &library, Floor &&floor_slice,
               Library &&library_slice) {
  for (size_t done = 0, k = 0; done < total; done += slice, ++k) {
    const size_t bytes = std::min(slice, total - done);
    if (k % 2 == 0) floor.time([&] { floor_slice(bytes); }, true);
    library.time([&] { library_slice(bytes); }, true);
    if (k % 2 == 1) floor.time([&] { floor_slice(bytes); }, true);
  }
}

bool same_files(const std::string &a, const std::string &b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat sa {
  }, sb{};
  bool same = fa >= 0 && fb >= 0 && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 &&
              sa.st_size == sb.st_size;
  if (same && sa.st_size > 0) {
    const size_t n = static_cast<size_t>(sa.st_size);
    void *ma = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fa, 0);
    void *mb = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fb, 0);
    same = ma != MAP_FAILED && mb != MAP_FAILED && std::memcmp(ma, mb, n) == 0;
    if (ma != MAP_FAILED) ::munmap(ma, n);
    if (mb != MAP_FAILED) ::munmap(mb, n);
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

std::string size_text(size_t bytes) {
  if (bytes >= 1024 * kMiB && bytes % (1024 * kMiB) == 0)
    return std::to_string(bytes / (1024 * kMiB)) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes / 1024) + " KiB";
}

struct row {
  std::string text;
  double ratio;
  double target;
};

row report(const char *op, const format_case &f, size_t call, size_t total, size_t slice,
           const tally &library, const tally &floor, double target) {
  const double gb = static_cast<double>(slice) / 1e9;
  const double ratio = floor.median_slice() / library.median_slice();
  char line[200];
  std::snprintf(line, sizeof line,
                "| %-5s | %-12s | %-5s | %-7s | %7.2f | %7.2f | %5.2f | %5.2f | %5.2f | %6.2f |%s",
                op, f.name, size_text(call).c_str(), size_text(total).c_str(),
                gb / library.median_slice(), gb / floor.median_slice(), ratio,
                floor.wall / library.wall, floor.cpu / library.cpu, target,
                ratio < target ? " below" : "");
  return {line, ratio, target};
}

}  // namespace

int main(int argc, char **argv) {
  const options o = parse(argc, argv);
  std::string dir = o.base + "/rux-sample-bench-XXXXXX";
  if (::mkdtemp(&dir[0]) == nullptr) fail("cannot make a directory under " + o.base);
  if (::chdir(dir.c_str()) != 0) fail("cannot enter " + dir);

  // The library's command line: the data path, and each reading tag named
  // after the history its writing tag left.
  const size_t cases = o.sizes_mib.size() * std::size(kFormats) * std::size(kCallSizes);
  const auto write_tag = [](size_t c) { return "w" + std::to_string(c); };
  const auto read_tag = [](size_t c) { return "r" + std::to_string(c); };
  std::vector<std::string> words = {"bench_sample_io", "datapath=" + dir + "/"};
  for (size_t c = 0; c < cases; ++c) words.push_back(read_tag(c) + "=" + dir + "/" + write_tag(c));
  std::vector<char *> library_argv;
  for (std::string &w : words) library_argv.push_back(&w[0]);
  library_argv.push_back(nullptr);
  initpar(static_cast<int>(words.size()), library_argv.data());

  // Random bit patterns: NaNs, infinities and denormals among them.
  std::vector<char> source(kMiB), back(kMiB);
  std::mt19937 random(12345);
  for (size_t i = 0; i < source.size(); i += 4) {
    const std::uint32_t w = random();
    std::memcpy(&source[i], &w, 4);
  }

  std::printf(
      "Floor and library in turn, slice by slice (%s each); GB/s (1e9 bytes per second) and\n"
      "ratio library/floor from the median slice; beside it the ratios of the summed wall\n"
      "times and of the CPU time the process got.  Data in %s\n\n",
      size_text(o.slice_mib * kMiB).c_str(), dir.c_str());
  std::printf("| op    | format       | call  | data    | library |   floor | ratio |  wall |   "
              "cpu | target |\n");
  std::printf("|-------|--------------|-------|---------|---------|---------|-------|-------|------"
              "-|--------|\n");
  std::fflush(stdout);
  std::vector<row> rows;
  size_t c = 0;
  for (size_t mib : o.sizes_mib)
    for (const format_case &f : kFormats)
      for (size_t call : kCallSizes) {
        const size_t total = mib * kMiB;
        const size_t slice = std::max(call, o.slice_mib * kMiB);
        const std::string floor_file = dir + "/floor";
        const std::string wtag = write_tag(c), rtag = read_tag(c);
        tally wl, wf, rl, rf;
        {
          std::unique_ptr<floor_side> fs;
          wf.time([&] { fs = std::make_unique<floor_side>(floor_file, f.swapped, true); });
          wl.time([&] { set_format(wtag.c_str(), f.name); });
          alternate(
              total, slice, wf, wl, [&](size_t bytes) { fs->write(source.data(), call, bytes); },
              [&](size_t bytes) { library_write(wtag, source.data(), call, bytes); });
          wf.time([&] { fs.reset(); });
        }
        const std::string library_file = tag_info(wtag.c_str(), TAG_INQUIRE)->dataname;
        wl.time([&] { auxclose(wtag.c_str()); });
        if (!same_files(library_file, floor_file))
          fail(std::string("srite and the floor wrote different files for ") + f.name);

        {
          std::unique_ptr<floor_side> fs;
          rf.time([&] { fs = std::make_unique<floor_side>(floor_file, f.swapped, false); });
          rl.time([&] { tag_info(rtag.c_str(), TAG_IN); });
          std::vector<char> floor_back(call);
          alternate(
              total, slice, rf, rl, [&](size_t bytes) { fs->read(floor_back.data(), call, bytes); },
              [&](size_t bytes) { library_read(rtag, back.data(), call, bytes); });
          rf.time([&] { fs.reset(); });
          rl.time([&] { auxclose(rtag.c_str()); });
          if (std::memcmp(floor_back.data(), source.data(), call) != 0)
            fail(std::string("the floor read back other values for ") + f.name);
          if (std::memcmp(back.data(), source.data(), call) != 0)
            fail(std::string("sreed read back other values for ") + f.name);
        }
        ::unlink(library_file.c_str());
        ::unlink(floor_file.c_str());
        const double write_target = o.target > 0 ? o.target : 0.85;
        const double read_target = o.target > 0 ? o.target : f.swapped ? 0.85 : 0.90;
        for (const row &r : {report("write", f, call, total, slice, wl, wf, write_target),
                             report("read", f, call, total, slice, rl, rf, read_target)}) {
          std::printf("%s\n", r.text.c_str());
          std::fflush(stdout);
          rows.push_back(r);
        }
        ++c;
      }

  std::filesystem::remove_all(dir);
  const auto below =
      std::count_if(rows.begin(), rows.end(), [&](const row &r) { return r.ratio < r.target; });
  std::printf("\n%zu cases, %ld below their target ratio\n", rows.size(), static_cast<long>(below));
  if (std::getenv("RUX_BENCH_SMOKE") != nullptr) {
    std::printf("smoke run: target not enforced\n");
    return 0;
  }
  return below == 0 ? 0 : 1;
}
