// The floor of the converter's peer benchmark: what reading the five text
// matrices costs at least.  Each file is memory-mapped and every value in it
// parsed with fast_float into a float, which is folded into a checksum and
// otherwise dropped: no matrix, no list-directed rules, nothing written.
//
//   parse_floor n1 n2     (text files under Dat/ in the working directory)
//
// Exits 1 when a file cannot be read, holds something that is not a number
// or holds other than n1 * n2 values.
#include <fast_float/fast_float.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *const kInputs[] = {"Dat/wgstack-2DPEF.txt", "Dat/wgPEF1.txt", "Dat/wgPEF2.txt",
                               "Dat/wgPEF11.txt", "Dat/wgPEF12.txt"};

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

[[noreturn]] void fail(const char *path, const char *what) {
  std::fprintf(stderr, "parse_floor: %s: %s\n", path, what);
  std::exit(1);
}

// The values in [p, end), counted; their bits are added to sum.
long long parse(const char *path, const char *p, const char *end, std::uint32_t &sum) {
  long long count = 0;
  for (;;) {
    while (p < end && is_separator(*p)) ++p;
    if (p == end) return count;
    float value;
    // fast_float knows only E exponents; a D one is rewritten in a copy.
    const char *start = p + (*p == '+');
    auto r = fast_float::from_chars(start, end, value);
    if (r.ec == std::errc() && r.ptr < end && (*r.ptr == 'd' || *r.ptr == 'D')) {
      const char *stop = r.ptr;
      while (stop < end && !is_separator(*stop)) ++stop;
      char copy[64];
      const std::size_t n = static_cast<std::size_t>(stop - start);
      if (n > sizeof copy) fail(path, "value too long");
      std::memcpy(copy, start, n);
      copy[r.ptr - start] = 'e';
      const auto again = fast_float::from_chars(copy, copy + n, value);
      r = {start + (again.ptr - copy), again.ec};
    }
    if (r.ec != std::errc() || (r.ptr < end && !is_separator(*r.ptr))) fail(path, "not a number");
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    sum += bits;
    ++count;
    p = r.ptr;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: parse_floor n1 n2\n");
    return 2;
  }
  const long long values = std::atoll(argv[1]) * std::atoll(argv[2]);
  std::uint32_t sum = 0;
  for (const char *path : kInputs) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) fail(path, std::strerror(errno));
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    const char *text = nullptr;
    if (size > 0) {
      void *m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (m == MAP_FAILED) fail(path, std::strerror(errno));
      text = static_cast<const char *>(m);
    }
    if (parse(path, text, text + size, sum) != values) fail(path, "not n1 * n2 values");
    if (size > 0) ::munmap(const_cast<char *>(text), size);
    ::close(fd);
  }
  // Printed so that no value can be left unparsed.
  std::printf("%08x\n", static_cast<unsigned>(sum));
  return 0;
}
