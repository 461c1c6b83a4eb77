// What the programs that look at a dataset need to know of the standard
// input dataset `in`: its axes, element size and data format, found in its
// history the way every program of a processing chain finds them.
#ifndef RUX_APPS_INPUT_DATASET_H
#define RUX_APPS_INPUT_DATASET_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fastpar.h"
#include "number_parameters.h"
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

// Start-up of a program that looks at the standard input dataset: --help
// and --version, SIGPIPE's default action (standard_output.h), its documentation,
// the library, and a bare history argument.
inline void start_looking(const char *program, std::string_view documentation, int argc,
                          char **argv) {
  document_program(program, documentation, argc, argv);
  end_quietly_on_broken_pipe();
  rux::rux_init(program);
  take_history_argument(argc, argv);
}

// The history of in, read; a missing or unreadable one ends the program
// with what went wrong.
inline streaminf &input_record() {
  streaminf *in = tag_info("in", TAG_IN);
  if (in != nullptr && in->headerbuf != nullptr) return *in;
  const char *name = in != nullptr ? in->headername : nullptr;
  // A history file that is there but cannot be read: say why.  Pipe
  // commands and sockets have told their own failures already.
  if (name != nullptr && std::strpbrk(name, "|:") == nullptr && std::strcmp(name, "stdin") != 0) {
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) ruxerr("cannot read the history %s: %s\n", name, std::strerror(errno));
    ::close(fd);
  }
  ruxerr("no input dataset (give a history file, or stdin= , or pipe one in)\n");
}

// The data the history names; a history without in= names none.
inline void require_data_name(const streaminf &in) {
  if (in.dataname == nullptr)
    ruxerr("the history %s names no data (no in= entry)\n",
           in.headername != nullptr ? in.headername : "stdin");
}

// Bytes the data of in hold when they can be positioned (files); nullopt
// when they follow the history in its stream, where only reading tells.
inline std::optional<std::uint64_t> data_bytes(const streaminf &in) {
  if (sseek_l_l("in", 0, SEEK_CUR) != 0 || in.backseekable == 0) return std::nullopt;
  const std::int64_t end = sseek_l_l("in", 0, SEEK_END);
  if (end < 0 || sseek_l_l("in", 0, SEEK_SET) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

// Ends the program when the data hold fewer bytes than the axes ask for
// and that is known without reading them; returns data_bytes.
inline std::optional<std::uint64_t> require_data_bytes(const streaminf &in,
                                                       std::uint64_t expected) {
  const std::optional<std::uint64_t> held = data_bytes(in);
  if (held && *held < expected)
    ruxerr("the data are short: %llu bytes of %llu\n", static_cast<unsigned long long>(*held),
           static_cast<unsigned long long>(expected));
  return held;
}

// Axes 1, 2, ... as long as the history gives n1, n2, ...; at least one.
inline std::vector<axis> read_axes() {
  const char *history = input_record().headername;
  std::vector<axis> axes;
  for (int k = 1;; ++k) {
    axis a;
    const std::string i = std::to_string(k);
    require_number_entry(("n" + i).c_str(), number_kind::integer, history);
    require_number_entry(("o" + i).c_str(), number_kind::real, history);
    require_number_entry(("d" + i).c_str(), number_kind::real, history);
    // Room for one number each: a list is refused by name.
    if (hetch_cap(("n" + i).c_str(), "d", &a.n, 1) != 1) break;
    if (a.n < 0) ruxerr("n%d=%d is negative\n", k, a.n);
    hetch_cap(("o" + i).c_str(), "f", &a.o, 1);
    hetch_cap(("d" + i).c_str(), "f", &a.d, 1);
    char label[1024] = "";
    hetch_cap(("label" + i).c_str(), "s", label, sizeof label);
    a.label = label;
    axes.push_back(a);
  }
  if (axes.empty()) ruxerr("the history of in has no n1\n");
  return axes;
}

// The data follow the history in its own stream (a pipe), not in files.
inline bool data_in_stream(const streaminf &in) {
  return in.dataname != nullptr &&
         (std::string(in.dataname) == "stdin" || std::string(in.dataname) == RUX_FOLLOW_HDR);
}

// Once the bytes the history describes are read, a stream must end: more is
// not this dataset's (a writer's message, say, or another dataset).
inline void require_stream_end(std::uint64_t described) {
  char more;
  if (sreed_raw("in", &more, 1) > 0)
    ruxerr("the data stream carries more than the %llu bytes the history describes\n",
           static_cast<unsigned long long>(described));
}

inline int element_size() {
  require_number_entry("esize", number_kind::integer, input_record().headername);
  int esize = 4;
  hetch_cap("esize", "d", &esize, 1);
  return esize;
}

// Samples of all axes together; an overflow ends the program.
inline std::uint64_t sample_count(const std::vector<axis> &axes) {
  std::uint64_t count = 1;
  for (const axis &a : axes)
    if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(a.n), &count))
      ruxerr("the dataset's size overflows\n");
  return count;
}

// The grid of a 2-D dataset of 4-byte real samples (axes past the second
// must be 1); anything else ends the program.
struct grid_2d {
  int n1, n2;
};

inline grid_2d require_2d_real() {
  const streaminf &in = input_record();
  const std::vector<axis> axes = read_axes();
  for (size_t k = 2; k < axes.size(); ++k)
    if (axes[k].n != 1)
      ruxerr("the dataset has n%zu=%d; only 2-D datasets are shown\n", k + 1, axes[k].n);
  // Without in= there is no format either: say what is missing.
  require_data_name(in);
  const int format = in.format_num;
  if (element_size() != 4 ||
      (format != RUX_XDR_FLOAT && format != RUX_NATIVE_FLOAT && format != RUX_TMC_FLOAT))
    ruxerr("the samples must be 4-byte reals (esize=4, a float data format)\n");
  return {axes[0].n, axes.size() > 1 ? axes[1].n : 1};
}

}  // namespace rux::apps

#endif
