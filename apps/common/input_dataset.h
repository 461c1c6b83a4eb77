// What the programs that look at a dataset need to know of the standard
// input dataset `in`: its axes, element size and data format, found in its
// history the way every program of a processing chain finds them.
#ifndef RUX_APPS_INPUT_DATASET_H
#define RUX_APPS_INPUT_DATASET_H

#include <cstdint>
#include <string>
#include <vector>

#include "fastpar.h"
#include "rux.hpp"
#include "ruxlib.h"
#include "ruxstream.h"
#include "self_documentation.h"
#include "standard_output.h"

namespace rux::apps {

struct axis {
  int n = 1;
  float o = 0;
  float d = 1;
  std::string label;
};

// A bare first argument names the history to read: prog file.H is
// prog stdin=file.H (in= would name the data).
inline void take_history_argument(int argc, char **argv) {
  if (argc > 1 && std::string(argv[1]).find('=') == std::string::npos)
    getch_add_string(("stdin=" + std::string(argv[1])).c_str());
}

// Start-up of a program that looks at the standard input dataset: SIGPIPE
// ignored (standard_output.h), its documentation, the library, and a bare
// history argument.
inline void start_looking(const char *program, std::string_view documentation, int argc,
                          char **argv) {
  report_broken_pipes();
  register_documentation(documentation);
  rux::rux_init(program);
  take_history_argument(argc, argv);
}

// The history of in, read; a missing one ends the program.
inline streaminf &input_record(const char *program) {
  streaminf *in = tag_info("in", TAG_IN);
  if (in == nullptr || in->headerbuf == nullptr)
    ruxerr("%s: no input dataset (give a history file, or stdin= , or pipe one in)\n", program);
  return *in;
}

// Axes 1, 2, ... as long as the history gives n1, n2, ...; at least one.
inline std::vector<axis> read_axes(const char *program) {
  std::vector<axis> axes;
  for (int k = 1;; ++k) {
    axis a;
    const std::string i = std::to_string(k);
    if (hetch(("n" + i).c_str(), "d", &a.n) != 1) break;
    if (a.n < 0) ruxerr("%s: n%d=%d is negative\n", program, k, a.n);
    hetch(("o" + i).c_str(), "f", &a.o);
    hetch(("d" + i).c_str(), "f", &a.d);
    char label[1024] = "";
    hetch_cap(("label" + i).c_str(), "s", label, sizeof label);
    a.label = label;
    axes.push_back(a);
  }
  if (axes.empty()) ruxerr("%s: the history of in has no n1\n", program);
  return axes;
}

inline int element_size() {
  int esize = 4;
  hetch("esize", "d", &esize);
  return esize;
}

// Samples of all axes together; an overflow ends the program.
inline std::uint64_t sample_count(const std::vector<axis> &axes, const char *program) {
  std::uint64_t count = 1;
  for (const axis &a : axes)
    if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(a.n), &count))
      ruxerr("%s: the dataset's size overflows\n", program);
  return count;
}

// The grid of a 2-D dataset of 4-byte real samples (axes past the second
// must be 1); anything else ends the program.
struct grid_2d {
  int n1, n2;
};

inline grid_2d require_2d_real(const char *program) {
  const std::vector<axis> axes = read_axes(program);
  for (size_t k = 2; k < axes.size(); ++k)
    if (axes[k].n != 1)
      ruxerr("%s: the dataset has n%zu=%d; only 2-D datasets are shown\n", program, k + 1,
             axes[k].n);
  const streaminf &in = input_record(program);
  const int format = in.format_num;
  if (element_size() != 4 || (format != 0 && format != 3 && format != 6))
    ruxerr("%s: the samples must be 4-byte reals (esize=4, a float data format)\n", program);
  return {axes[0].n, axes.size() > 1 ? axes[1].n : 1};
}

}  // namespace rux::apps

#endif
