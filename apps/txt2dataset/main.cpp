// txt2dataset: five text matrices on one grid into five datasets.
#include <sys/mman.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "matrix_reader.h"
#include "number_parameters.h"
#include "owned.h"
#include "rux.hpp"
#include "ruxlib.h"
#include "self_documentation.h"
#include "standard_output.h"

namespace {

constexpr std::string_view kDocumentation = R"(NAME
    txt2dataset - five text matrices on one grid into five 2-D datasets

SYNOPSIS
    txt2dataset n1= o1= d1= n2= o2= d2= [name=value ...] > out.H

DESCRIPTION
    Reads five text files from the directory it runs in, each one matrix
    of numbers with one matrix row per line, and writes each as a dataset
    of 32-bit samples on the grid given: text row i, column j becomes
    sample i of trace j.  Every history records the grid.

    Values are decimal numbers (E or D exponents, inf, nan) separated by
    blanks, tabs or commas; a row may span lines, and the rest of the line
    after its last value is skipped.  3*0.5 is three values 0.5; a null
    value (,,) or a slash leaves elements as the previous file left them.

PARAMETERS
    n1=int     samples per trace: rows read from each file (axis 1)
    o1=real    origin of axis 1
    d1=real    sampling interval of axis 1
    n2=int     traces: values per row (axis 2)
    o2=real    origin of axis 2
    d2=real    sampling interval of axis 2
    All six are required.  Also understood: par=file (parameters from a
    file), stdout= or head= (history of out elsewhere), file1= file2=
    file11= file12= (history names of the other datasets), datapath=
    (directory of the data files; also DATAPATH, .datapath), data_format=.

INPUT FILES
    Dat/wgstack-2DPEF.txt   becomes the standard output dataset (out)
    Dat/wgPEF1.txt          becomes file1
    Dat/wgPEF2.txt          becomes file2
    Dat/wgPEF11.txt         becomes file11
    Dat/wgPEF12.txt         becomes file12

DATASETS WRITTEN
    out       history on standard output; in a pipe the data follow it
              (never on a terminal: redirect it, or give stdout= or head=)
    file1, file2, file11, file12
              histories in files named like the tag (or by file1= ...)
    Data files go on the data path, XDR big-endian floats by default.

EXAMPLE
    cd examples
    txt2dataset n1=6 o1=0 d1=0.004 n2=4 o2=0 d2=1 < /dev/null > out.H
    txt2dataset n1=6 o1=0 d1=0.004 n2=4 o2=0 d2=1 | datasetinfo

    Run with no arguments from a terminal, it shows this text and exits 1;
    --help (or -h) prints it on standard output, --version the version.
)";

struct grid {
  int n1;
  float o1, d1;
  int n2;
  float o2, d2;
};

// One conversion: the text file read and the tag of the dataset it becomes
// (null for the standard output dataset).
struct step {
  const char *text_file;
  const char *tag;
};

constexpr step steps[] = {
    {"Dat/wgstack-2DPEF.txt", nullptr}, {"Dat/wgPEF1.txt", "file1"},   {"Dat/wgPEF2.txt", "file2"},
    {"Dat/wgPEF11.txt", "file11"},      {"Dat/wgPEF12.txt", "file12"},
};

// A sample count as the command line spells it: a whole number from 0 to
// INT32_MAX.  The integer fetch reads "abc" as 0, "1e3" as 1 and keeps the
// low bits of a larger number, which would make a dataset of another size
// than the one asked for.
int fetch_count(const char *name) {
  char text[64] = "";
  getch_cap(name, "s", text, sizeof text);
  const char *digits = text[0] == '+' ? text + 1 : text;
  char *end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(digits, &end, 10);
  if (text[0] != '\0' &&
      (digits[0] < '0' || digits[0] > '9' || *end != '\0' || errno != 0 || parsed > INT32_MAX))
    ruxerr("parameter %s=%s %s is not a sample count from 0 to %d\n", name, text,
           rux::apps::command_line_source(name).c_str(), INT32_MAX);
  int value = 0;
  rux::from_param_int(name, value);
  return value;
}

// A real of the grid; a typo ends the run instead of becoming a number.
float fetch_real(const char *name) {
  rux::apps::require_number_parameter(name, rux::apps::number_kind::real);
  float value = 0;
  rux::from_param_real(name, value);
  return value;
}

// Standard output a terminal with nothing named elsewhere: the data would
// follow the history there, as binary, so refuse before writing anything.
void refuse_data_on_a_terminal() {
  if (::isatty(STDOUT_FILENO) != 1) return;
  std::string name(8192, '\0');
  for (const char *elsewhere : {"stdout", "head", "out"})
    if (getch_cap(elsewhere, "s", &name[0], name.size()) == 1) return;
  ruxerr("standard output is a terminal: redirect it (> out.H, or | datasetinfo), "
         "or give stdout= or head=\n");
}

// Each fetch echoes its value into the history of out; a missing one stops
// the program there.
grid fetch_grid() {
  grid g{};
  g.n1 = fetch_count("n1");
  g.o1 = fetch_real("o1");
  g.d1 = fetch_real("d1");
  g.n2 = fetch_count("n2");
  g.o2 = fetch_real("o2");
  g.d2 = fetch_real("d2");
  return g;
}

// The matrix lives in an anonymous mapping of its own: its pages come
// zeroed from the kernel and are not written a second time.
struct unmapper {
  std::size_t bytes;
  void operator()(float *a) const { ::munmap(a, bytes); }
};
using matrix = std::unique_ptr<float[], unmapper>;

void *map_zeroed(std::size_t bytes) {
  void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Every file is read into this one zeroed matrix, so a value a file does not
// supply stays as the previous file left it.
matrix make_matrix(const grid &g) {
  const std::uint64_t rows = g.n1 > 0 ? static_cast<std::uint64_t>(g.n1) : 0;
  const std::uint64_t cols = g.n2 > 0 ? static_cast<std::uint64_t>(g.n2) : 0;
  std::uint64_t bytes;
  if (__builtin_mul_overflow(rows, cols, &bytes) ||
      __builtin_mul_overflow(bytes, sizeof(float), &bytes) ||
      bytes > static_cast<std::uint64_t>(PTRDIFF_MAX))
    ruxerr("matrix of n1=%d by n2=%d samples is too large: its size in bytes overflows\n", g.n1,
           g.n2);
  // An empty matrix still gets a valid pointer: one spare element.
  const std::uint64_t size = (rows * cols + 1) * sizeof(float);
#ifdef MADV_HUGEPAGE
  // A large matrix in huge pages: the first read, which touches it in
  // strides of a column, then faults once per 2 MiB instead of per page.
  // The mapping is made one huge page longer and trimmed to start on one.
  constexpr std::uint64_t huge_page = std::uint64_t{2} << 20;
  if (size >= huge_page && size <= PTRDIFF_MAX - 2 * huge_page) {
    const std::uint64_t rounded = (size + huge_page - 1) / huge_page * huge_page;
    if (void *const whole = map_zeroed(rounded + huge_page)) {
      const auto start = reinterpret_cast<std::uintptr_t>(whole);
      const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
      if (aligned > start) ::munmap(whole, aligned - start);
      if (start + huge_page > aligned)
        ::munmap(reinterpret_cast<void *>(aligned + rounded), start + huge_page - aligned);
      ::madvise(reinterpret_cast<void *>(aligned), rounded, MADV_HUGEPAGE);  // only advice
      return matrix(reinterpret_cast<float *>(aligned), unmapper{rounded});
    }
  }
#endif
  void *const p = size <= PTRDIFF_MAX ? map_zeroed(size) : nullptr;
  if (p == nullptr)
    ruxerr("cannot allocate the matrix of n1=%d by n2=%d samples (%llu bytes)\n", g.n1, g.n2,
           static_cast<unsigned long long>(bytes));
  return matrix(static_cast<float *>(p), unmapper{size});
}

void read_step(const step &s, const grid &g, float *a) {
  std::string message;
  if (txt2dataset::read_matrix(s.text_file, a, g.n1, g.n2, message) != txt2dataset::read_status::ok)
    ruxerr("%s\n", message.c_str());
}

// The grid entries first: the first data write finishes the history, so
// they must stand before it.
void write_step(const step &s, const grid &g, const float *a) {
  const std::optional<std::string_view> tag =
      s.tag != nullptr ? std::optional<std::string_view>(s.tag) : std::nullopt;
  rux::to_history_int("n1", g.n1, tag);
  rux::to_history_real("o1", g.o1, tag);
  rux::to_history_real("d1", g.d1, tag);
  rux::to_history_int("n2", g.n2, tag);
  rux::to_history_real("o2", g.o2, tag);
  rux::to_history_real("d2", g.d2, tag);
  rux::rux_write_2d(rux::strided_nd<const float, 2>(a, {g.n1, g.n2}), tag);
}

}  // namespace

int main(int argc, char **argv) {
  // Flush-to-zero and denormals-are-zero, before anything computes.
  _mm_setcsr(_mm_getcsr() | 0x8040);
  rux::apps::document_program("txt2dataset", kDocumentation, argc, argv);
  rux::apps::end_quietly_on_broken_pipe();
  rux::rux_init("txt2dataset");
  refuse_data_on_a_terminal();
  const grid g = fetch_grid();
  const matrix a = make_matrix(g);
  for (const step &s : steps) {
    read_step(s, g, a.get());
    write_step(s, g, a.get());
  }
  rux::rux_close();
  return 0;
}
