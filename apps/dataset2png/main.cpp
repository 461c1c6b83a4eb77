// dataset2png: a 2-D dataset as a PNG image, traces as columns, time down.
#include <fcntl.h>
#include <limits.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input_dataset.h"
#include "number_parameters.h"
#include "owned.h"
#include "rux.hpp"
#include "ruxlib.h"
#include "self_documentation.h"
#include "standard_output.h"

namespace {

constexpr const char *kProgram = "dataset2png";

constexpr std::string_view kDocumentation = R"(NAME
    dataset2png - a 2-D dataset as a PNG image

SYNOPSIS
    dataset2png file.H png=image.png [pclip=99] [color=n] [memory=256]
    ... | dataset2png > image.png

DESCRIPTION
    Draws each trace as one column of pixels, sample 1 at the top: the
    image is n2 pixels wide and n1 high.  Samples are scaled by the clip,
    the pclip-th percentile of their magnitudes, and clipped there: in grey
    +clip and above is black, 0 mid grey, -clip and below white; with
    color=y negative samples are blue, 0 white and positive red.  NaN
    samples are drawn as 0.

    The data are read twice, the second time in blocks of rows that fit
    in memory= MiB, so any size up to PNG's 1000000 pixels a side can be
    drawn; data on a pipe are first copied to a scratch file on the data
    path.  The dataset must be 2-D with 4-byte real samples.  What cannot
    be drawn (sides too large, a row larger than memory=, data shorter
    than the axes) is refused before the image is begun.

    With png=, the image is written under a temporary name beside the
    file and takes its name only when complete: a run that fails leaves
    an existing file as it was.

PARAMETERS
    stdin=file.H  the history to read (also the first bare argument;
                  without either, the history comes on standard input)
    png=file      the image (default: standard output, never a terminal,
                  which gets the whole image or, after a failure, nothing)
    pclip=99      percentile of |sample| that becomes full scale (0 < pclip
                  <= 100; 100 is the largest magnitude)
    color=n       y for the diverging blue-white-red map
    memory=256    MiB for the rows held at once (a row takes a byte a
                  trace in grey, 3 in color)

EXAMPLE
    txt2dataset n1=6 o1=0 d1=0.004 n2=4 o2=0 d2=1 | dataset2png > out.png

    Run with no arguments from a terminal, it shows this text and exits 1;
    --help (or -h) prints it on standard output, --version the version.
)";

constexpr size_t kPiece = 1 << 20;  // bytes of the first pass read at a time
// Magnitudes are counted in bins of their bit patterns, whose order is
// their order: 2^19 bins, relative width 2^-11.
constexpr int kBinShift = 12;
constexpr size_t kBins = (0x7f800000u >> kBinShift) + 1;

// The clip: pclip percent of the non-NaN magnitudes lie at or below it,
// found as the largest magnitude seen in the bin that holds that rank.
class magnitude_histogram {
 public:
  magnitude_histogram() : bins_(kBins), bin_max_(kBins) {}
  void add(float v) {
    if (std::isnan(v)) return;
    const float m = std::fabs(v);
    std::uint32_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    ++bins_[bits >> kBinShift];
    bin_max_[bits >> kBinShift] = std::max(bin_max_[bits >> kBinShift], m);
    max_ = std::max(max_, m);
    ++count_;
  }
  float clip(double pclip) const {
    if (count_ == 0) return 1;
    float c = max_;
    if (pclip < 100) {
      const auto rank = static_cast<std::uint64_t>(std::ceil(pclip / 100 * count_));
      std::uint64_t seen = 0;
      for (size_t b = 0; b < kBins; ++b) {
        seen += bins_[b];
        if (seen >= rank && seen > 0) {
          c = bin_max_[b];
          break;
        }
      }
    }
    return c > 0 ? c : 1;  // all zeros: any scale draws them alike
  }

 private:
  std::vector<std::uint64_t> bins_;
  std::vector<float> bin_max_;
  float max_ = 0;
  std::uint64_t count_ = 0;
};

struct pixel_map {
  float clip;
  bool color;
  int channels() const { return color ? 3 : 1; }
  void put(float v, png_byte *out) const {
    double x = std::isnan(v) ? 0.0 : static_cast<double>(v) / clip;
    if (std::isnan(x)) x = 0;  // an infinite sample at an infinite clip
    x = std::clamp(x, -1.0, 1.0);
    if (!color) {
      out[0] = static_cast<png_byte>(std::lround(127.5 * (1 - x)));
    } else if (x < 0) {
      out[0] = out[1] = static_cast<png_byte>(std::lround(255 * (1 + x)));
      out[2] = 255;
    } else {
      out[0] = 255;
      out[1] = out[2] = static_cast<png_byte>(std::lround(255 * (1 - x)));
    }
  }
};

[[noreturn]] void png_failed(png_structp, png_const_charp message) {
  ruxerr("libpng: %s\n", message);
}

void png_warned(png_structp, png_const_charp message) {
  ruxwarn(0, "%s: libpng: %s\n", kProgram, message);
}

// Writes the image row by row; every libpng failure ends the program.
class png_writer {
 public:
  png_writer(FILE *file, int width, int height, bool color) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    if (png_ == nullptr) ruxerr("libpng cannot start\n");
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) ruxerr("libpng cannot start\n");
    png_init_io(png_, file);
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 color ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png_, info_);
  }
  png_writer(const png_writer &) = delete;
  png_writer &operator=(const png_writer &) = delete;
  ~png_writer() { png_destroy_write_struct(&png_, &info_); }
  void row(png_byte *pixels) { png_write_row(png_, pixels); }
  void finish() { png_write_end(png_, nullptr); }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

struct file_closer {
  void operator()(FILE *f) const { std::fclose(f); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

// The image named by png=.  A regular file (or a new one) is written under
// a temporary name beside it and renamed over it only when the image is
// complete, so a run that fails leaves an existing image as it was;
// anything else (a device, a FIFO) is written in place.
class image_file {
 public:
  explicit image_file(const std::string &name) {
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      file_.reset(std::fopen(name.c_str(), "wb"));
      if (!file_) failed(name);
      return;
    }
    // Through a symbolic link: the file it names is replaced, not the link.
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) != nullptr) target_ = resolved;
    else target_ = name;
    pending_ = target_ + ".XXXXXX";
    const int fd = ::mkstemp(&pending_[0]);
    if (fd < 0) {
      pending_.clear();
      failed(name);
    }
    live_temporary = pending_;
    // The mode a file made by fopen would get, or the replaced file's own.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask));
    file_.reset(::fdopen(fd, "wb"));
    if (!file_) {
      ::close(fd);
      failed(name);
    }
  }
  FILE *get() const { return file_.get(); }
  // Closes the image and puts it in place; false (errno set) on failure.
  bool commit() {
    if (std::fclose(file_.release()) != 0) return false;
    if (pending_.empty()) return true;
    if (::rename(pending_.c_str(), target_.c_str()) != 0) return false;
    live_temporary.clear();
    return true;
  }

  // The temporary name while it exists: removed when the run ends before
  // the image is complete (the fatal path ends the process by exit).
  static std::string live_temporary;

 private:
  [[noreturn]] static void failed(const std::string &name) {
    std::perror(name.c_str());
    ruxerr("cannot write %s\n", name.c_str());
  }
  std::string target_, pending_;
  unique_file file_;
};

std::string image_file::live_temporary;

// An image for standard output, held in a scratch file until it is whole:
// a run that fails late sends nothing down the pipe rather than part of an
// image with a message after it.  Meanwhile the library's messages, which
// also go to standard output, are kept off it.
class image_for_stdout {
 public:
  image_for_stdout() : file_(std::tmpfile()) {
    if (!file_) rux::apps::write_failed("the image", "a scratch file");
    out_ = rux::apps::unique_fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    const rux::apps::unique_fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!out_.valid() || !null.valid() || ::dup2(null.get(), STDOUT_FILENO) < 0)
      rux::apps::write_failed("the image", "standard output");
  }
  image_for_stdout(const image_for_stdout &) = delete;
  image_for_stdout &operator=(const image_for_stdout &) = delete;
  FILE *get() const { return file_.get(); }
  // Sends the whole image to standard output.
  void commit() {
    rux::apps::finish_output(file_.get(), "the image", "a scratch file");
    std::rewind(file_.get());
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_.get())) > 0;) {
      for (size_t done = 0; done < n;) {
        const ssize_t w = ::write(out_.get(), buffer + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) rux::apps::write_failed("the image", "standard output");
        done += static_cast<size_t>(w);
      }
    }
    if (std::ferror(file_.get())) rux::apps::write_failed("the image", "a scratch file");
  }

 private:
  unique_file file_;
  rux::apps::unique_fd out_;  // standard output as it was given
};

struct remove_live_temporary {
  ~remove_live_temporary() {
    if (!image_file::live_temporary.empty()) ::unlink(image_file::live_temporary.c_str());
  }
} removed_at_exit;

void read_exactly(void *buffer, std::uint64_t bytes, std::uint64_t at) {
  const std::int64_t got = sreed_big("in", buffer, static_cast<size_t>(bytes));
  if (got != static_cast<std::int64_t>(bytes))
    ruxerr("the data are short: %lld bytes read at byte %llu, %llu asked for\n",
           static_cast<long long>(got), static_cast<unsigned long long>(at),
           static_cast<unsigned long long>(bytes));
}

magnitude_histogram first_pass(std::uint64_t samples) {
  magnitude_histogram h;
  std::vector<float> piece(kPiece / sizeof(float));
  for (std::uint64_t done = 0; done < samples;) {
    const std::uint64_t n = std::min<std::uint64_t>(piece.size(), samples - done);
    read_exactly(piece.data(), n * sizeof(float), done * sizeof(float));
    for (std::uint64_t k = 0; k < n; ++k) h.add(piece[k]);
    done += n;
  }
  return h;
}

}  // namespace

int main(int argc, char **argv) {
  rux::apps::start_looking(kProgram, kDocumentation, argc, argv);
  const rux::apps::grid_2d g = rux::apps::require_2d_real();
  streaminf &in = rux::apps::input_record();
  if (g.n1 < 1 || g.n2 < 1) ruxerr("an image of n1=%d by n2=%d is empty\n", g.n1, g.n2);

  // One number each: a list is refused by name, never written past them.
  using rux::apps::number_kind;
  rux::apps::require_number_parameter("pclip", number_kind::real);
  rux::apps::require_number_parameter("memory", number_kind::real);
  float pclip = 99;
  getch_cap("pclip", "f", &pclip, 1);
  if (!(pclip > 0 && pclip <= 100)) ruxerr("pclip=%g is not in (0, 100]\n", pclip);
  char color[16] = "n";
  getch_cap("color", "s", color, sizeof color);
  float memory_mib = 256;
  getch_cap("memory", "f", &memory_mib, 1);
  if (!(memory_mib > 0)) ruxerr("memory=%g must be positive\n", memory_mib);
  char png_name[4096] = "";
  getch_cap("png", "s", png_name, sizeof png_name);
  const bool in_color = color[0] == 'y' || color[0] == 'Y';
  const std::uint64_t channels = in_color ? 3 : 1;

  // What cannot be drawn is refused before any data are read: sides beyond
  // what libpng writes, and a row that does not fit the memory given.
  if (g.n1 > PNG_USER_HEIGHT_MAX || g.n2 > PNG_USER_WIDTH_MAX)
    ruxerr("an image of n2=%d by n1=%d pixels cannot be drawn: at most %d by %d\n", g.n2, g.n1,
           PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX);
  const std::uint64_t n1 = static_cast<std::uint64_t>(g.n1), n2 = static_cast<std::uint64_t>(g.n2);
  // A row held: its pixels, and the sample of the trace being read.
  const std::uint64_t row_bytes = n2 * channels + sizeof(float);
  const double budget = static_cast<double>(memory_mib) * (1 << 20);
  if (static_cast<double>(row_bytes) > budget)
    ruxerr("memory=%g MiB cannot hold one row of the image (%llu bytes)\n",
           static_cast<double>(memory_mib), static_cast<unsigned long long>(row_bytes));

  std::unique_ptr<image_file> to_file;
  std::unique_ptr<image_for_stdout> to_stdout;
  FILE *image = nullptr;
  if (png_name[0] != '\0') {
    to_file = std::make_unique<image_file>(png_name);
    image = to_file->get();
  } else if (::isatty(STDOUT_FILENO)) {
    ruxerr("standard output is a terminal: give png= or redirect it\n");
  } else {
    to_stdout = std::make_unique<image_for_stdout>();
    image = to_stdout->get();
  }

  // The second pass seeks: data on a pipe go to a scratch file first.
  const bool in_stream = rux::apps::data_in_stream(in);
  make_unpipe("in");
  rux::apps::require_data_bytes(in, n1 * n2 * sizeof(float));
  const pixel_map map{first_pass(n1 * n2).clip(pclip), in_color};
  if (in_stream) rux::apps::require_stream_end(n1 * n2 * sizeof(float));

  // Blocks of rows as pixels: the budget holds them and the part of each
  // trace that fills them.
  const std::uint64_t rows = std::clamp<std::uint64_t>(
      static_cast<std::uint64_t>(budget / static_cast<double>(row_bytes)), 1, n1);
  std::vector<png_byte> block(rows * n2 * channels);
  std::vector<float> trace_part(rows);
  png_writer png(image, g.n2, g.n1, map.color);
  for (std::uint64_t first = 0; first < n1; first += rows) {
    const std::uint64_t count = std::min(rows, n1 - first);
    for (std::uint64_t j = 0; j < n2; ++j) {
      const std::int64_t at = static_cast<std::int64_t>((j * n1 + first) * sizeof(float));
      if (sseek_l_l("in", at, 0) != at) ruxerr("cannot position the data\n");
      read_exactly(trace_part.data(), count * sizeof(float), static_cast<std::uint64_t>(at));
      for (std::uint64_t i = 0; i < count; ++i)
        map.put(trace_part[i], &block[(i * n2 + j) * channels]);
    }
    for (std::uint64_t i = 0; i < count; ++i) png.row(&block[i * n2 * channels]);
  }
  png.finish();
  if (to_stdout) {
    to_stdout->commit();
    return 0;
  }
  rux::apps::finish_output(image, "the image", png_name);
  if (!to_file->commit()) rux::apps::write_failed("the image", png_name);
  return 0;
}
