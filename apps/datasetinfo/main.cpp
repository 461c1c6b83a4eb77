// datasetinfo: what a dataset holds, its data checked against its history.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "input_dataset.h"
#include "rux.hpp"
#include "ruxlib.h"
#include "ruxstream.h"
#include "self_documentation.h"
#include "standard_output.h"

namespace {

constexpr const char *kProgram = "datasetinfo";

constexpr std::string_view kDocumentation = R"(NAME
    datasetinfo - what a dataset holds, its data checked against its history

SYNOPSIS
    datasetinfo file.H [progress=auto|yes|no]
    datasetinfo stdin=file.H
    ... | datasetinfo

DESCRIPTION
    Prints every axis of the dataset (n, o, d, label), its element size
    and data format, each data file with its size, and the minimum,
    maximum, mean and RMS of the samples.  The samples are read once, in
    pieces, so any size fits in memory; a NaN sample is counted apart and
    left out of the figures.  Complex samples (esize=8) count as two reals.

    Missing data files or fewer data bytes than the axes ask for are
    reported and the program ends with a non-zero status.

PARAMETERS
    stdin=file.H     the history to read (also the first bare argument;
                     without either, the history comes on standard input)
    progress=auto    a progress bar on standard error: auto shows it when
                     standard error is a terminal and the data are large
                     (at least 64 MiB); yes or no decide.

EXAMPLE
    datasetinfo out.H
    txt2dataset n1=6 o1=0 d1=0.004 n2=4 o2=0 d2=1 | datasetinfo

    Run with no arguments from a terminal, it shows this text and exits 1;
    --help (or -h) prints it on standard output, --version the version.
)";

// A multiple of four, so a full piece ends on a value boundary for both 1-byte and 4-byte values
// and none is split between two reads.
constexpr size_t kPiece = 1 << 20;  // bytes read at a time
constexpr std::uint64_t kLargeData = 64ull << 20;  // worth a progress bar
constexpr int kBarWidth = 40;

enum class sample_kind { real, integer, byte };

// Decides how read_samples interprets the bytes. A format without a case here, including one that
// main prints as none, counts as real.
sample_kind kind_of(int format) {
  switch (format) {
    case RUX_XDR_INT: return sample_kind::integer;
    case RUX_XDR_BYTE:
    case RUX_NATIVE_BYTE:
    case RUX_VPLOT:
    case RUX_TMC_BYTE: return sample_kind::byte;
    default: return sample_kind::real;
  }
}

int value_size(sample_kind kind) { return kind == sample_kind::byte ? 1 : 4; }

// Minimum, maximum, mean and RMS in one pass; sums in long double, so a
// long run of samples loses nothing that matters to four figures.
class statistics {
 public:
  void add(double v) {
    // A single NaN added to sum_ or squares_ would turn the mean and RMS into NaN for the rest of
    // the run.
    if (std::isnan(v)) {
      ++nans_;
      return;
    }
    min_ = std::min(min_, v);
    max_ = std::max(max_, v);
    sum_ += v;
    squares_ += static_cast<long double>(v) * v;
    ++count_;
  }
  void print() const {
    // Without this branch an empty or all-NaN dataset would divide by zero and print the infinite
    // starting limits.
    if (count_ == 0) {
      std::printf("values     none\n");
    } else {
      std::printf("min        %.9g\nmax        %.9g\n", min_, max_);
      std::printf("mean       %.9g\nrms        %.9g\n", static_cast<double>(sum_ / count_),
                  static_cast<double>(std::sqrt(squares_ / count_)));
    }
    if (nans_ > 0) std::printf("nan        %llu values left out\n", nans_);
  }

 private:
  // Opposite infinities, so the first finite value replaces both: after a lone 3, minimum and
  // maximum are both 3.
  double min_ = std::numeric_limits<double>::infinity();
  double max_ = -std::numeric_limits<double>::infinity();
  long double sum_ = 0, squares_ = 0;
  unsigned long long count_ = 0, nans_ = 0;
};

class progress_bar {
 public:
  progress_bar(bool shown, std::uint64_t total) : shown_(shown), total_(total) {}
  void update(std::uint64_t done) {
    if (!shown_ || total_ == 0) return;
    const int percent = static_cast<int>(done * 100 / total_);
    // Many pieces can fall within the same percent; redrawing on a change alone keeps a run to at
    // most 101 writes, for 0 to 100.
    if (percent == last_) return;
    last_ = percent;
    // At 25 percent, 25 * 40 / 100 gives 10 marks and leaves 30 dots, so the two strings together
    // fill kBarWidth.
    const int filled = percent * kBarWidth / 100;
    std::fprintf(stderr, "\r%s: [%s%s] %3d%%", kProgram, std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '.').c_str(), percent);
    if (percent == 100) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool shown_;
  std::uint64_t total_;
  // No percentage equals -1, so the first update draws even at 0 percent.
  int last_ = -1;
};

// An explicit yes or no settles it before the terminal and the size are looked at. An absent
// parameter leaves "auto" in mode, and a word other than these three ends the program.
bool progress_wanted(std::uint64_t bytes) {
  char mode[8] = "auto";
  getch_cap("progress", "s", mode, sizeof mode);
  if (std::strcmp(mode, "yes") == 0) return true;
  if (std::strcmp(mode, "no") == 0) return false;
  if (std::strcmp(mode, "auto") != 0) ruxerr("progress=%s: give auto, yes or no\n", mode);
  return ::isatty(STDERR_FILENO) && bytes >= kLargeData;
}

// Splits at semicolons and drops empty names: "a;;b;" gives a and b, and an empty text gives an
// empty list.
std::vector<std::string> split_names(std::string_view names) {
  std::vector<std::string> files;
  while (!names.empty()) {
    const size_t semicolon = names.find(';');
    if (semicolon != 0) files.emplace_back(names.substr(0, semicolon));
    names.remove_prefix(semicolon == std::string_view::npos ? names.size() : semicolon + 1);
  }
  return files;
}

// Lists the data files with their sizes; false when one is missing or all
// together hold fewer bytes than expected.  Data that follow the history
// in one stream are checked while they are read.
bool check_files(streaminf &in, std::uint64_t expected, bool &on_files) {
  const std::string name = in.dataname != nullptr ? in.dataname : "";
  // The two special names stand for data in the history's own stream, where there is no file to
  // measure.
  on_files = !name.empty() && name != "stdin" && name != RUX_FOLLOW_HDR;
  if (name.empty()) {
    std::printf("data       none named (no in= entry)\n");
    return expected == 0;
  }
  if (!on_files) {
    std::printf("data       following the history in its stream\n");
    return true;
  }
  bool all_there = true;
  std::uint64_t total = 0;
  for (const std::string &file : split_names(name)) {
    std::string path = file;
    // A name starting with '$' is expanded with the help of this history. The result is copied
    // into path before its buffer is freed, so the order of these lines matters.
    if (!path.empty() && path[0] == '$') {
      char *expanded = expand_info(path.c_str(), &in);
      path = expanded;
      std::free(expanded);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      std::printf("data       %s  MISSING\n", path.c_str());
      all_there = false;
      // Going on to the next name lets one run report all the missing files.
      continue;
    }
    std::printf("data       %s  %lld bytes\n", path.c_str(), static_cast<long long>(st.st_size));
    total += static_cast<std::uint64_t>(st.st_size);
  }
  if (!all_there) return false;
  // The files count as parts of one dataset, so their sizes are added: two files of 600 bytes
  // satisfy 1000 expected bytes, and 200 are reported as extra.
  if (total < expected) {
    std::printf("data       SHORT: %llu bytes of %llu\n", static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(expected));
    return false;
  }
  if (total > expected)
    std::printf("data       %llu bytes more than the axes ask for\n",
                static_cast<unsigned long long>(total - expected));
  return true;
}

// Reads the expected bytes once; the count actually read.
std::uint64_t read_samples(sample_kind kind, std::uint64_t expected, statistics &stats,
                           progress_bar &bar) {
  std::vector<unsigned char> piece(kPiece);
  std::uint64_t done = 0;
  while (done < expected) {
    // The cap at kPiece keeps the count within int, and the cap at the remaining bytes keeps the
    // loop from consuming what a stream holds after the samples.
    const int want = static_cast<int>(std::min<std::uint64_t>(kPiece, expected - done));
    const int got = sreed("in", piece.data(), want);
    if (got <= 0) break;
    const int size = value_size(kind);
    // Testing at + size rather than at keeps a value cut off by a short read out of the figures.
    for (int at = 0; at + size <= got; at += size) {
      if (kind == sample_kind::real) {
        float v;
        std::memcpy(&v, &piece[at], sizeof v);
        stats.add(v);
      } else if (kind == sample_kind::integer) {
        std::int32_t v;
        std::memcpy(&v, &piece[at], sizeof v);
        stats.add(v);
      } else {
        stats.add(piece[at]);
      }
    }
    done += static_cast<std::uint64_t>(got);
    bar.update(done);
    // A piece shorter than asked for is taken as the end of the data; main learns of it by
    // comparing the returned count with expected.
    if (got < want) break;
  }
  return done;
}

}  // namespace

int main(int argc, char **argv) {
  rux::apps::start_looking(kProgram, kDocumentation, argc, argv);
  // The history first: reading it from a pipe answers the writer.
  streaminf &in = rux::apps::input_record();
  const auto axes = rux::apps::read_axes();
  const int esize = rux::apps::element_size();

  std::printf("history    %s\n", in.headername != nullptr ? in.headername : "stdin");
  for (size_t k = 0; k < axes.size(); ++k)
    std::printf("axis %zu     n=%d o=%g d=%g label=\"%s\"\n", k + 1, axes[k].n,
                static_cast<double>(axes[k].o), static_cast<double>(axes[k].d),
                axes[k].label.c_str());
  const int format = in.format_num;
  std::printf("esize      %d\n", esize);
  if (format >= 0 && format < RUX_FORMAT_COUNT) {
    char *name = get_format_name(format);
    std::printf("format     %s\n", name);
    std::free(name);
  } else {
    std::printf("format     none\n");
  }
  // Checked before the multiplication, where a negative size cast to unsigned would become huge.
  // The axes and format are already printed by then, so they still help to find the cause.
  if (esize <= 0) ruxerr("esize=%d\n", esize);
  const std::uint64_t samples = rux::apps::sample_count(axes);
  std::uint64_t expected;
  // A wrapped product could come out small and let short data pass as complete.
  if (__builtin_mul_overflow(samples, static_cast<std::uint64_t>(esize), &expected))
    ruxerr("the dataset's size overflows\n");
  std::printf("samples    %llu (%llu bytes)\n", static_cast<unsigned long long>(samples),
              static_cast<unsigned long long>(expected));

  bool on_files = false;
  if (!check_files(in, expected, on_files)) {
    // Flushed first, so that the listing so far comes out before the error message.
    std::fflush(stdout);
    rux::apps::require_data_name(in);
    ruxerr("the data are missing or short\n");
  }
  statistics stats;
  progress_bar bar(progress_wanted(expected), expected);
  // check_files has compared sizes at most; the count from this pass also catches data that end
  // early in a stream, whose size was not known beforehand.
  const std::uint64_t read = read_samples(kind_of(format), expected, stats, bar);
  if (read < expected) {
    std::fflush(stdout);
    ruxerr("the data are short: %llu bytes of %llu\n", static_cast<unsigned long long>(read),
           static_cast<unsigned long long>(expected));
  }
  // Files with extra bytes were reported by check_files; for a stream the end can be examined only
  // now, after the expected bytes have been consumed.
  if (rux::apps::data_in_stream(in)) {
    std::fflush(stdout);
    rux::apps::require_stream_end(expected);
  }
  stats.print();
  rux::apps::finish_output(stdout, "the description", "standard output");
  return 0;
}
