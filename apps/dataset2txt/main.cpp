// dataset2txt: a 2-D dataset as a text matrix, the converse of txt2dataset.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "input_dataset.h"
#include "rux.hpp"
#include "ruxlib.h"
#include "self_documentation.h"
#include "standard_output.h"

namespace {

constexpr const char *kProgram = "dataset2txt";

constexpr std::string_view kDocumentation = R"(NAME
    dataset2txt - a 2-D dataset as a text matrix, the converse of txt2dataset

SYNOPSIS
    dataset2txt file.H > matrix.txt
    ... | dataset2txt > matrix.txt

DESCRIPTION
    Writes one text line per sample index: line i holds sample i of every
    trace, in trace order, separated by blanks.  Each value is written in
    the shortest form that reads back as the same 32-bit real (inf, -inf
    and nan included; a NaN with a payload of its own as nan(0x...), its
    fraction bits), so txt2dataset given the same grid writes the same
    data bytes again.

    The dataset must be 2-D (n3 and beyond 1) with 4-byte real samples;
    it is held in memory whole (n1 * n2 * 4 bytes), and a dataset larger
    than the memory the program may have (the machine's, or a ulimit) is
    refused at once.  Data in files are measured before anything is
    allocated: fewer bytes than the axes ask for end the program at once.

PARAMETERS
    stdin=file.H the history to read (also the first bare argument;
                 without either, the history comes on standard input)

EXAMPLE
    dataset2txt out.H > Dat/wgstack-2DPEF.txt

    Run with no arguments from a terminal, it shows this text and exits 1;
    --help (or -h) prints it on standard output, --version the version.
)";

constexpr size_t kPiece = 1 << 20;  // samples read at a time from a stream
constexpr size_t kOutput = 1 << 16;  // bytes of text written at a time

// Samples of n1 * n2, all in memory: data in files are measured first, so a
// history that promises more than they hold is refused before anything is
// allocated; data in a stream are taken as they come, and memory grows
// only with what actually arrives.
// What this process may hold: the machine's memory, or less where a limit
// says so.
std::uint64_t memory_room() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  std::uint64_t room = pages > 0 && page > 0
                           ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                           : UINT64_MAX;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      room = std::min<std::uint64_t>(room, limit.rlim_cur);
  }
  return room;
}

std::vector<float> read_all(const streaminf &in, std::uint64_t count) {
  const std::uint64_t bytes = count * sizeof(float);
  // A stream (or a device such as /dev/zero) is taken as it comes: what
  // could never be held is refused before the memory is taken.
  const std::uint64_t room = memory_room();
  if (bytes > room)
    ruxerr("cannot hold the %llu samples (%llu bytes) in memory: at most %llu bytes here\n",
           static_cast<unsigned long long>(count), static_cast<unsigned long long>(bytes),
           static_cast<unsigned long long>(room));
  const bool measured = rux::apps::require_data_bytes(in, bytes).has_value();
  std::vector<float> samples;
  try {
    if (measured) samples.reserve(static_cast<size_t>(count));
    while (samples.size() < count) {
      const size_t have = samples.size();
      const size_t step = static_cast<size_t>(std::min<std::uint64_t>(kPiece, count - have));
      samples.resize(have + step);
      const std::int64_t got = sreed_big("in", samples.data() + have, step * sizeof(float));
      if (got != static_cast<std::int64_t>(step * sizeof(float)))
        ruxerr(
            "the data are short: %llu bytes of %llu\n",
            static_cast<unsigned long long>(
                have * sizeof(float) + static_cast<std::uint64_t>(std::max<std::int64_t>(got, 0))),
            static_cast<unsigned long long>(bytes));
    }
  } catch (const std::bad_alloc &) {
    ruxerr("cannot hold %llu samples in memory\n", static_cast<unsigned long long>(count));
  }
  return samples;
}

// The shortest text that reads back as the same 32-bit real.  A NaN other
// than the usual quiet one keeps its payload as nan(0x...) (the fraction
// bits, the quiet bit among them), which txt2dataset reads back bit for bit.
char *put_value(char *at, char *end, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const std::uint32_t fraction = bits & 0x7fffffu;
  if (!std::isnan(v) || fraction == 0x400000u) return std::to_chars(at, end, v).ptr;
  const int n = std::snprintf(at, static_cast<size_t>(end - at), "%snan(0x%x)",
                              (bits >> 31) != 0 ? "-" : "", fraction);
  return at + n;
}

}  // namespace

int main(int argc, char **argv) {
  rux::apps::start_looking(kProgram, kDocumentation, argc, argv);
  const rux::apps::grid_2d g = rux::apps::require_2d_real();
  streaminf &in = rux::apps::input_record();
  const size_t n1 = static_cast<size_t>(g.n1), n2 = static_cast<size_t>(g.n2);
  const std::vector<float> samples = read_all(in, static_cast<std::uint64_t>(n1) * n2);
  if (rux::apps::data_in_stream(in))
    rux::apps::require_stream_end(static_cast<std::uint64_t>(n1) * n2 * sizeof(float));

  // Values go out through a fixed buffer: a line may be far longer.
  std::vector<char> text(kOutput);
  constexpr size_t kLongestValue = 24;
  char *at = text.data();
  const auto flush = [&] {
    const size_t length = static_cast<size_t>(at - text.data());
    if (std::fwrite(text.data(), 1, length, stdout) != length)
      rux::apps::write_failed("the text", "standard output");
    at = text.data();
  };
  for (size_t i = 0; i < n1; ++i) {
    for (size_t j = 0; j < n2; ++j) {
      if (text.data() + text.size() - at < static_cast<std::ptrdiff_t>(kLongestValue + 2)) flush();
      if (j > 0) *at++ = ' ';
      at = put_value(at, text.data() + text.size(), samples[i + j * n1]);
    }
    *at++ = '\n';
  }
  flush();
  rux::apps::finish_output(stdout, "the text", "standard output");
  return 0;
}
