// dataset2txt: a 2-D dataset as a text matrix, the converse of txt2dataset.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    and nan included), so txt2dataset given the same grid writes the same
    data bytes again.

    The dataset must be 2-D (n3 and beyond 1) with 4-byte real samples;
    it is held in memory whole (n1 * n2 * 4 bytes).

PARAMETERS
    stdin=file.H the history to read (also the first bare argument;
                 without either, the history comes on standard input)

EXAMPLE
    dataset2txt out.H > Dat/wgstack-2DPEF.txt

    Run with no arguments from a terminal, it shows this text and exits 1.
)";

}  // namespace

int main(int argc, char **argv) {
  rux::apps::start_looking(kProgram, kDocumentation, argc, argv);
  const rux::apps::grid_2d g = rux::apps::require_2d_real(kProgram);
  const size_t n1 = static_cast<size_t>(g.n1), n2 = static_cast<size_t>(g.n2);

  std::vector<float> samples;
  try {
    samples.resize(n1 * n2);
  } catch (const std::exception &) {
    ruxerr("%s: cannot hold n1=%d by n2=%d samples in memory\n", kProgram, g.n1, g.n2);
  }
  const std::int64_t bytes = static_cast<std::int64_t>(samples.size() * sizeof(float));
  const std::int64_t got = sreed_big("in", samples.data(), static_cast<size_t>(bytes));
  if (got != bytes)
    ruxerr("%s: the data are short: %lld bytes of %lld\n", kProgram, static_cast<long long>(got),
           static_cast<long long>(bytes));

  // Shortest round-trip text: at most 15 characters a value.
  std::vector<char> line(n2 * 16 + 1);
  for (size_t i = 0; i < n1; ++i) {
    char *at = line.data();
    for (size_t j = 0; j < n2; ++j) {
      if (j > 0) *at++ = ' ';
      at = std::to_chars(at, line.data() + line.size(), samples[i + j * n1]).ptr;
    }
    *at++ = '\n';
    if (std::fwrite(line.data(), 1, static_cast<size_t>(at - line.data()), stdout) !=
        static_cast<size_t>(at - line.data()))
      rux::apps::write_failed(kProgram, "the text", "standard output");
  }
  rux::apps::finish_output(stdout, kProgram, "the text", "standard output");
  return 0;
}
