#include <png.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruxlib.h"
#include "support/child.h"
#include "support/peer.h"

namespace {

using rux::test::program_options;
using rux::test::read_file;
using rux::test::run_pipeline;
using rux::test::run_program;
using rux::test::temp_dir;

// Big-endian IEEE bytes of the values, 4 for each: 1.0f is 0x3f800000 and gives 3f 80 00 00 on any
// host. The swap is done on an integer copy, so the bit patterns of NaNs and of -0 pass through
// unchanged. No values give an empty string.
std::string xdr_bytes(const std::vector<float> &values) {
  std::string bytes(values.size() * 4, '\0');
  for (size_t k = 0; k < values.size(); ++k) {
    std::uint32_t bits;
    std::memcpy(&bits, &values[k], 4);
    bits = htonl(bits);
    std::memcpy(&bytes[k * 4], &bits, 4);
  }
  return bytes;
}

// A dataset written by hand: history `name`, data `name@` (XDR floats,
// trace after trace).  Returns the history's path.
std::string write_dataset(const temp_dir &dir, const std::string &name, int n1, int n2,
                          const std::vector<float> &values) {
  // The data go first because the history has to quote their path in its in= entry. Nothing checks
  // that values holds n1 * n2 samples; the caller must see to that unless a mismatch is wanted.
  // The second axis gets no label, which datasetinfo shows as label="".
  const std::string data = dir.write(name + "@", xdr_bytes(values));
  return dir.write(name, "\t\tn1=" + std::to_string(n1) + " o1=0.5 d1=0.004 label1=\"time\"\n" +
                             "\t\tn2=" + std::to_string(n2) + " o2=1 d2=2\n\t\tesize=4\n" +
                             "\t\tin=\"" + data + "\"\n\t\tdata_format=\"xdr_float\"\n");
}

// The samples are small enough to check by hand: the magnitudes are 1 to 6, each once, which also
// makes percentiles obvious. Changing them changes the figures in info_of, the text matrices and
// the pixel values further down.
const std::vector<float> k3x2 = {1, -2, 3, 4, 5, -6};  // traces (1,-2,3) and (4,5,-6)

std::string info_of(const std::string &history, const std::string &data_line) {
  return "history    " + history +
         "\n"
         "axis 1     n=3 o=0.5 d=0.004 label=\"time\"\n"
         "axis 2     n=2 o=1 d=2 label=\"\"\n"
         "esize      4\nformat     xdr_float\nsamples    6 (24 bytes)\n" +
         data_line + "min        -6\nmax        5\nmean       0.833333333\nrms        3.89444048\n";
}

TEST(Datasetinfo, ShowsAxesFormatDataFilesAndSampleFigures) {
  const temp_dir dir;
  const std::string history = write_dataset(dir, "d.H", 3, 2, k3x2);
  const std::string data = "data       " + dir.path() + "/d.H@  24 bytes\n";
  // The history may be given bare or as stdin=, with the same result. The first element spells out
  // its type because the element type of the list is deduced from it; the second, a bare braced
  // list, could not supply it.
  for (const std::vector<std::string> &argv :
       {std::vector<std::string>{DATASETINFO, history}, {DATASETINFO, "stdin=" + history}}) {
    const auto r = run_program(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, info_of(history, data));
    EXPECT_EQ(r.err, "");
  }
}

TEST(Datasetinfo, MissingOrShortDataEndWithANonZeroStatus) {
  const struct {
    const char *what;
    std::string data;  // empty: no data file at all
    const char *listed;
  } cases[] = {{"missing", "", "MISSING"},
               {"short", std::string(20, 'x'), "SHORT: 20 bytes of 24"}};
  for (const auto &c : cases) {
    const temp_dir dir;
    const std::string history = write_dataset(dir, "d.H", 3, 2, k3x2);
    if (c.data.empty()) std::remove((history + "@").c_str());
    else dir.write("d.H@", c.data);
    const auto r = run_program({DATASETINFO, history});
    EXPECT_EQ(r.status, 23) << c.what;
    EXPECT_NE(r.out.find(c.listed), std::string::npos) << r.out;
    EXPECT_EQ(r.err, DATASETINFO ": the data are missing or short\n");
  }
}

TEST(Datasetinfo, ReadsADatasetPipedFromTxt2dataset) {
  const temp_dir dir;
  // Column j of the text is trace j: the same samples as k3x2.
  for (const char *file : {"Dat/wgstack-2DPEF.txt", "Dat/wgPEF1.txt", "Dat/wgPEF2.txt",
                           "Dat/wgPEF11.txt", "Dat/wgPEF12.txt"})
    dir.write(file, "1 4\n-2 5\n3 -6\n");
  // No argument names a text file, so the text lies at fixed paths below the working directory.
  // All five hold the same matrix, hence the result does not depend on which of them is read.
  const auto p = run_pipeline({TXT2DATASET, "n1=3", "o1=0.5", "d1=0.004", "n2=2", "o2=1", "d2=2",
                               "datapath=" + dir.path() + "/"},
                              {DATASETINFO}, dir.path());
  ASSERT_EQ(p.writer.status, 0) << p.writer.err;
  ASSERT_EQ(p.reader.status, 0) << p.reader.err;
  EXPECT_NE(p.reader.out.find("data       following the history in its stream\n"),
            std::string::npos);
  const std::string figures = "min        -6\nmax        5\nmean       0.833333333\n";
  EXPECT_NE(p.reader.out.find(figures), std::string::npos) << p.reader.out;
}

// A dataset without samples, through a file as through a pipe: its data
// file is there and empty, and nothing is missing.
TEST(Datasetinfo, ADatasetWithoutSamplesIsADataset) {
  const temp_dir dir;
  for (const char *file : {"Dat/wgstack-2DPEF.txt", "Dat/wgPEF1.txt", "Dat/wgPEF2.txt",
                           "Dat/wgPEF11.txt", "Dat/wgPEF12.txt"})
    dir.write(file, "x\n");
  program_options options;
  options.cwd = dir.path();
  options.stdout_path = dir.path() + "/out.H";
  const auto w = run_program(
      {TXT2DATASET, "n1=0", "o1=0", "d1=1", "n2=2", "o2=0", "d2=1", "datapath=" + dir.path() + "/"},
      options);
  ASSERT_EQ(w.status, 0) << w.err;
  const auto r = run_program({DATASETINFO, dir.path() + "/out.H"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("samples    0 (0 bytes)\ndata       " + dir.path() + "/out.H@  0 bytes\n" +
                       "values     none\n"),
            std::string::npos)
      << r.out;
}

TEST(Datasetinfo, DrawsAProgressBarOnlyWhenAskedOrOnATerminalWithLargeData) {
  const temp_dir dir;
  const std::string history = write_dataset(dir, "d.H", 3, 2, k3x2);
  const struct {
    const char *progress;
    bool bar;
  } cases[] = {{"progress=yes", true}, {"progress=auto", false}, {"progress=no", false}};
  for (const auto &c : cases) {
    const auto r = run_program({DATASETINFO, history, c.progress});
    EXPECT_EQ(r.status, 0) << r.err;
    // The comparison covers the whole of standard error: for these 24 bytes the bar is drawn once,
    // already full with 40 marks, and closed by a newline. In the auto case standard error is
    // captured and the data are tiny, so nothing may appear.
    const std::string full = "\rdatasetinfo: [" + std::string(40, '#') + "] 100%\n";
    EXPECT_EQ(r.err, c.bar ? full : "") << c.progress;
  }
}

// Random samples of every magnitude, with the extremes of the type.
std::vector<float> random_samples(size_t count) {
  std::mt19937 gen(20261215);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::vector<float> v;
  const float extremes[] = {0.0f,
                            -0.0f,
                            FLT_MAX,
                            -FLT_MAX,
                            FLT_MIN,
                            -FLT_MIN,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1.0f / 3,
                            16777217.0f};
  v.assign(std::begin(extremes), std::end(extremes));
  while (v.size() < count) {
    std::uint32_t b = bits(gen);
    float f;
    std::memcpy(&f, &b, 4);
    if (!std::isnan(f)) v.push_back(f);
  }
  return v;
}

// Standard output a pipe whose reader is gone (... | head -1): each tool
// ends as filters do, by SIGPIPE and without a message.
TEST(Tools, EndQuietlyWithTheBrokenPipeStatusWhenTheReaderOfTheirOutputIsGone) {
  const temp_dir dir;
  const std::string history = write_dataset(dir, "d.H", 3, 2, k3x2);
  for (const char *program : {DATASETINFO, DATASET2TXT, DATASET2PNG}) {
    SCOPED_TRACE(program);
    program_options options;
    options.cwd = dir.path();
    // SIGPIPE ignored by the parent, as the test's own process has it at
    // times: the program restores the default.
    const auto r = run_program({"/bin/bash", "-c",
                                std::string("trap '' PIPE; ") + rux::test::kPipeWithoutReader +
                                    "exec \"$0\" \"$@\" >&5 5>&-",
                                program, history},
                               options);
    EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// Data that follow the history in its stream must be exactly as long as the
// history says: anything more (a writer's message, say) is not samples.
TEST(Tools, RefuseAStreamWithMoreOrFewerBytesThanTheHistoryDescribes) {
  const temp_dir dir;
  const std::string history =
      "\t\tn1=3 o1=0.5 d1=0.004\n\t\tn2=2 o2=1 d2=2\n\t\tesize=4\n\t\tin=\"stdin\"\n"
      "\t\tdata_format=\"xdr_float\"\n\n\f\f\x04";
  const std::string data = xdr_bytes(k3x2);
  const struct {
    const char *program;
    const char *name;
  } programs[] = {
      {DATASETINFO, "datasetinfo"}, {DATASET2TXT, "dataset2txt"}, {DATASET2PNG, "dataset2png"}};
  const struct {
    const char *what;
    std::string stream;
    const char *message;
  } streams[] = {
      {"a message after the data", history + data + "writer: pipe synch failed\n",
       ": the data stream carries more than the 24 bytes the history describes\n"},
      {"one sample short", history + data.substr(0, 20), ": the data are short"},
  };
  for (const auto &p : programs) {
    for (const auto &c : streams) {
      SCOPED_TRACE(std::string(p.name) + ", " + c.what);
      program_options options;
      options.cwd = dir.path();
      options.stdin_text = c.stream;
      const auto r = run_program({p.program, "png=" + dir.path() + "/x.png"}, options);
      EXPECT_EQ(r.status, 23) << r.err;
      // The program's path once, then the message.
      EXPECT_EQ(r.err.rfind(std::string(p.program) + c.message, 0), 0u) << r.err;
    }
    // Exactly the bytes described: no complaint.
    program_options options;
    options.cwd = dir.path();
    options.stdin_text = history + data;
    const auto r = run_program({p.program, "png=" + dir.path() + "/x.png"}, options);
    EXPECT_EQ(r.status, 0) << p.name << "\n" << r.err;
  }
}

TEST(Dataset2txt, TextConvertedBackGivesIdenticalDataBytes) {
  const temp_dir dir;
  const int n1 = 37, n2 = 23;
  const std::vector<float> samples = random_samples(n1 * n2);
  const std::string history = write_dataset(dir, "d.H", n1, n2, samples);
  const auto text = run_program({DATASET2TXT, history});
  ASSERT_EQ(text.status, 0) << text.err;
  // One line per sample index.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), n1);
  for (const char *file : {"Dat/wgstack-2DPEF.txt", "Dat/wgPEF1.txt", "Dat/wgPEF2.txt",
                           "Dat/wgPEF11.txt", "Dat/wgPEF12.txt"})
    dir.write(file, text.out);
  program_options options;
  options.cwd = dir.path();
  options.stdout_path = dir.path() + "/back.H";
  const auto back =
      run_program({TXT2DATASET, "n1=" + std::to_string(n1), "o1=0", "d1=1",
                   "n2=" + std::to_string(n2), "o2=0", "d2=1", "datapath=" + dir.path() + "/"},
                  options);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(read_file(dir.path() + "/back.H@") == xdr_bytes(samples));
}

TEST(Dataset2txt, RefusesDatasetsItCannotWriteAsOneMatrix) {
  const temp_dir dir;
  // Eight bytes fit the first and third cases exactly, leaving the third axis or the integer
  // format as the only objection. With esize=8 the two samples would need 16 bytes, so there the
  // sample size must be reported and not the shortage.
  const std::string data = dir.write("d@", std::string(8, '\0'));
  const struct {
    const char *entries;
    const char *message;
  } cases[] = {
      {"n1=1 n2=1 n3=2", DATASET2TXT ": the dataset has n3=2; only 2-D datasets are shown\n"},
      {"n1=2 esize=8",
       DATASET2TXT ": the samples must be 4-byte reals (esize=4, a float data format)\n"},
      {"n1=2 data_format=\"xdr_int\"",
       DATASET2TXT ": the samples must be 4-byte reals (esize=4, a float data format)\n"},
  };
  for (const auto &c : cases) {
    const std::string history =
        dir.write("d.H", std::string("\t\t") + c.entries + "\n\t\tin=\"" + data + "\"\n");
    const auto r = run_program({DATASET2TXT, history});
    EXPECT_EQ(r.status, 23) << c.entries;
    EXPECT_EQ(r.err, c.message);
    // The message goes to standard output as well as to standard error, and no part of a matrix
    // may come before it.
    EXPECT_EQ(r.out, c.message);
  }
}

// Every value the programs take from a history or their command line has
// room for one number: a list there is refused by name, never written past
// the variable (a crash, or a quiet overwrite with two to four values).
TEST(Tools, RefuseAListWhereOneValueIsExpected) {
  const temp_dir dir;
  const std::string data = dir.write("d@", xdr_bytes(k3x2));
  const struct {
    const char *entries;  // replacing the grid's entry of the same name
    const char *message;
  } history_cases[] = {
      {"n1=6,6,6,6,6", "parameter n1 has 5 values, room for 1\n"},
      {"n1=3,3", "parameter n1 has 2 values, room for 1\n"},
      {"o1=100*0", "parameter o1 has 100 values, room for 1\n"},
      {"d2=12x1,3", "parameter d2 has 13 values, room for 1\n"},
      {"esize=40*4", "parameter esize has 40 values, room for 1\n"},
  };
  for (const auto &c : history_cases) {
    const std::string entry = c.entries;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::string grid;
    for (const std::string e : {"n1=3", "o1=0", "d1=1", "n2=2", "o2=0", "d2=1", "esize=4"})
      grid += " " + (e.compare(0, name.size(), name) == 0 ? entry : e);
    const std::string history = dir.write("d.H", "\t\t" + grid + "\n\t\tin=\"" + data + "\"\n");
    for (const char *program : {DATASETINFO, DATASET2TXT, DATASET2PNG}) {
      SCOPED_TRACE(std::string(program) + " " + c.entries);
      const auto r = run_program({program, history, "png=" + dir.path() + "/d.png"});
      EXPECT_EQ(r.status, 23) << r.err;
      EXPECT_EQ(r.err, std::string(program) + ": " + c.message);
    }
  }
  const std::string history = write_dataset(dir, "d.H", 3, 2, k3x2);
  const struct {
    const char *argument;
    const char *message;
  } argument_cases[] = {
      {"pclip=40*1", "parameter pclip has 40 values, room for 1\n"},
      {"memory=400*1", "parameter memory has 400 values, room for 1\n"},
      {"pclip=50,60", "parameter pclip has 2 values, room for 1\n"},
  };
  for (const auto &c : argument_cases) {
    const auto r = run_program({DATASET2PNG, history, c.argument, "png=" + dir.path() + "/d.png"});
    EXPECT_EQ(r.status, 23) << c.argument;
    EXPECT_EQ(r.err, std::string(DATASET2PNG) + ": " + c.message);
  }
}

// A history that promises far more samples than its data hold: data in a
// file are measured before anything is allocated, data in a stream are
// held only as they arrive.  The peak memory shows it (the promise is
// 200 MB of samples).
TEST(Dataset2txt, DataShorterThanTheAxesAreRefusedBeforeTheirMemoryIsTaken) {
  const temp_dir dir;
  const std::string data = dir.write("d@", std::string(96, '\0'));
  // 10000 * 5000 samples of 4 bytes make the 200000000 bytes of the message, against the 96
  // supplied.
  const std::string entries = "\t\tn1=10000 n2=5000 esize=4\n\t\tdata_format=\"xdr_float\"\n";
  const std::string history = dir.write("d.H", entries + "\t\tin=\"" + data + "\"\n");
  dir.write("s.H", entries + "\t\tin=\"stdin\"\n\n\f\f\x04" + std::string(96, '\0'));
  const struct {
    const char *what;
    std::vector<std::string> argv;
  } cases[] = {
      {"in a file", {DATASET2TXT, history}},
      {"in a stream", {"/bin/bash", "-c", "cat s.H | exec \"$0\"", DATASET2TXT}},
  };
  for (const auto &c : cases) {
    program_options options;
    options.cwd = dir.path();
    const auto r = run_program(c.argv, options);
    EXPECT_EQ(r.status, 23) << c.what;
    EXPECT_EQ(r.err, DATASET2TXT ": the data are short: 96 bytes of 200000000\n") << c.what;
    // The limit is 100 MiB in kilobytes, about half of the promised samples. A program that
    // allocated and filled the full matrix would exceed it, while the ordinary footprint of a
    // process stays far below.
    EXPECT_LT(r.max_rss_kb, 100 * 1024) << c.what;
  }
}

// A history whose data are a device that never ends (/dev/zero) and whose
// axes ask for more than memory holds: refused before the memory is taken,
// not after it has grown for as long as the zeros came.
TEST(Dataset2txt, MoreSamplesThanMemoryHoldsAreRefusedBeforeReading) {
  const temp_dir dir;
  // More than any machine holds (2^64 - 2^34 + 4 bytes), so no limit need
  // be set for the run, which the sanitizers' shadow memory would not bear.
  const std::string history =
      dir.write("z.H", "\t\tn1=2147483647 n2=2147483647 esize=4\n\t\tdata_format=\"xdr_float\"\n"
                       "\t\tin=\"/dev/zero\"\n");
  const auto r = run_program({DATASET2TXT, history});
  EXPECT_EQ(r.status, 23);
  const std::string message = DATASET2TXT ": cannot hold the 4611686014132420609 samples "
                                          "(18446744056529682436 bytes) in memory: at most ";
  EXPECT_EQ(r.err.compare(0, message.size(), message), 0) << r.err;
  EXPECT_LT(r.max_rss_kb, 200 * 1024);
}

// NaNs with payloads of their own, signalling ones among them, and both
// signs: the text keeps their bits, and converting it back gives the same
// data bytes.
TEST(Dataset2txt, NaNPayloadsSurviveTheRoundTrip) {
  const temp_dir dir;
  const std::uint32_t patterns[] = {0x7fc00000, 0xffc00000, 0x7f800001, 0xff800001,
                                    0x7fc12345, 0x7fbfffff, 0xffffffff, 0x7fa0000d};
  std::vector<float> samples;
  for (const std::uint32_t bits : patterns) {
    float f;
    std::memcpy(&f, &bits, 4);
    samples.push_back(f);
  }
  const std::string history = write_dataset(dir, "d.H", 4, 2, samples);
  const auto text = run_program({DATASET2TXT, history});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "nan nan(0x412345)\n-nan nan(0x3fffff)\nnan(0x1) -nan(0x7fffff)\n"
                      "-nan(0x1) nan(0x20000d)\n");
  for (const char *file : {"Dat/wgstack-2DPEF.txt", "Dat/wgPEF1.txt", "Dat/wgPEF2.txt",
                           "Dat/wgPEF11.txt", "Dat/wgPEF12.txt"})
    dir.write(file, text.out);
  program_options options;
  options.cwd = dir.path();
  options.stdout_path = dir.path() + "/back.H";
  const auto back = run_program(
      {TXT2DATASET, "n1=4", "o1=0", "d1=1", "n2=2", "o2=0", "d2=1", "datapath=" + dir.path() + "/"},
      options);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(read_file(dir.path() + "/back.H@") == xdr_bytes(samples));
}

// What went wrong is said: a history that cannot be read, and one that
// names no data.
TEST(Tools, SayWhyTheyHaveNoDataset) {
  const temp_dir dir;
  const std::string missing = dir.path() + "/none.H";
  const std::string no_data = dir.write("nodata.H", "\t\tn1=3 n2=2 esize=4\n");
  const struct {
    const char *program;
    std::string history;
    std::string message;
  } cases[] = {
      {DATASETINFO, missing,
       "cannot read the history " + missing + ": No such file or directory\n"},
      {DATASET2TXT, missing,
       "cannot read the history " + missing + ": No such file or directory\n"},
      {DATASET2PNG, missing,
       "cannot read the history " + missing + ": No such file or directory\n"},
      {DATASETINFO, no_data, "the history " + no_data + " names no data (no in= entry)\n"},
      {DATASET2TXT, no_data, "the history " + no_data + " names no data (no in= entry)\n"},
      {DATASET2PNG, no_data, "the history " + no_data + " names no data (no in= entry)\n"},
  };
  for (const auto &c : cases) {
    const auto r = run_program({c.program, c.history, "png=" + dir.path() + "/d.png"});
    EXPECT_EQ(r.status, 23) << c.program;
    EXPECT_EQ(r.err, c.program + (": " + c.message));
  }
}

// Pixels lie row after row without padding, in the format asked of decode. The zero sizes stand
// for an image that could not be decoded, so a size check in a test also catches a broken file.
struct decoded_png {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes a PNG held in memory with libpng's simplified interface, converting it to the given
// format whatever the file stores. Returns an empty decoded_png if the header or the pixels cannot
// be read.
decoded_png decode(const std::string &bytes, std::uint32_t format) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  decoded_png d;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return d;
  // The format must be set after the header is read, which fills in the image's own one, and
  // before PNG_IMAGE_SIZE, which depends on it: a 2 by 3 image takes 6 bytes in grey and 18 in
  // RGB. The zero row stride below means tightly packed rows.
  image.format = format;
  d.width = static_cast<int>(image.width);
  d.height = static_cast<int>(image.height);
  d.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr)) return {};
  return d;
}

TEST(Dataset2png, DrawsTracesAsColumnsClippedAtThePercentile) {
  const temp_dir dir;
  // Traces (1,-2,3) and (4,5,-6): the largest magnitude is 6.
  const std::string history = write_dataset(dir, "d.H", 3, 2, k3x2);
  // The expected grey level: +clip and above is black (0), 0 is mid grey, -clip and below is white
  // (255). For v=4 and clip=6 it is 127.5 * (1 - 4/6) = 42.5, which lround takes up to 43.
  const auto grey = [](double v, double clip) {
    return static_cast<std::uint8_t>(std::lround(127.5 * (1 - std::clamp(v / clip, -1.0, 1.0))));
  };
  const struct {
    std::vector<std::string> args;
    std::uint32_t format;
    std::vector<std::uint8_t> pixels;  // row after row
  } cases[] = {
      {{"pclip=100"},
       PNG_FORMAT_GRAY,
       {grey(1, 6), grey(4, 6), grey(-2, 6), grey(5, 6), grey(3, 6), grey(-6, 6)}},
      // The 50th percentile of 1..6 is 3: 4, 5 and -6 are clipped.
      {{"pclip=50"}, PNG_FORMAT_GRAY, {grey(1, 3), 0, grey(-2, 3), 0, 0, 255}},
      // Small blocks of rows draw the same image.
      {{"pclip=100", "memory=0.00001"},
       PNG_FORMAT_GRAY,
       {grey(1, 6), grey(4, 6), grey(-2, 6), grey(5, 6), grey(3, 6), grey(-6, 6)}},
      // Diverging: -6 full blue, 3 half red; 5 is 255 * (1 - 5/6), just below 42.5.
      {{"pclip=100", "color=y"},
       PNG_FORMAT_RGB,
       {255, 213, 213, 255, 85, 85, 170, 170, 255, 255, 42, 42, 255, 128, 128, 0, 0, 255}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {DATASET2PNG, history, "png=" + dir.path() + "/d.png"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_program(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    const decoded_png png = decode(read_file(dir.path() + "/d.png"), c.format);
    EXPECT_EQ(png.width, 2);
    EXPECT_EQ(png.height, 3);
    EXPECT_EQ(png.pixels, c.pixels) << c.args.back();
  }
}

// Each message once behind the program's name, whole on both streams.
TEST(Dataset2png, RefusesAnEmptyImageAndBadParameters) {
  const temp_dir dir;
  const std::string empty = dir.write("e.H", "\t\tn1=0 n2=3 esize=4\n\t\tin=\"" + dir.path() +
                                                 "/e.H@\"\n\t\tdata_format=\"xdr_float\"\n");
  // The data file has to exist, though with no bytes, which is the right length for n1=0. The
  // refusal is then about the empty image and not about missing data.
  dir.write("e.H@", "");
  const std::string history = write_dataset(dir, "d.H", 3, 2, k3x2);
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{empty}, DATASET2PNG ": an image of n1=0 by n2=3 is empty\n"},
      {{history, "pclip=0"}, DATASET2PNG ": pclip=0 is not in (0, 100]\n"},
      {{history, "memory=-1"}, DATASET2PNG ": memory=-1 must be positive\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {DATASET2PNG};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    program_options options;
    // Without png= the image itself would go to standard output, so this file shows that the
    // message is all that was written there.
    options.stdout_path = dir.path() + "/out.png";
    const auto r = run_program(argv, options);
    EXPECT_EQ(r.status, 23) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(read_file(options.stdout_path), c.message);
  }
}

TEST(Dataset2png, DrawsADatasetPipedInOnStandardOutput) {
  const temp_dir dir;
  for (const char *file : {"Dat/wgstack-2DPEF.txt", "Dat/wgPEF1.txt", "Dat/wgPEF2.txt",
                           "Dat/wgPEF11.txt", "Dat/wgPEF12.txt"})
    dir.write(file, "1 4\n-2 5\n3 -6\n");
  const auto p = run_pipeline(
      {TXT2DATASET, "n1=3", "o1=0", "d1=1", "n2=2", "o2=0", "d2=1", "datapath=" + dir.path() + "/"},
      {DATASET2PNG, "pclip=100", "datapath=" + dir.path() + "/"}, dir.path());
  ASSERT_EQ(p.writer.status, 0) << p.writer.err;
  ASSERT_EQ(p.reader.status, 0) << p.reader.err;
  const decoded_png png = decode(p.reader.out, PNG_FORMAT_GRAY);
  EXPECT_EQ(png.width, 2);
  EXPECT_EQ(png.height, 3);
  EXPECT_EQ(png.pixels, (std::vector<std::uint8_t>{106, 43, 170, 21, 64, 255}));
}

// What cannot be drawn is refused before a byte of data is read (here there
// are none to read at all): sides beyond PNG's limit, and a row that does
// not fit the memory given.
TEST(Dataset2png, RefusesWhatItCannotDrawBeforeReading) {
  const temp_dir dir;
  const struct {
    const char *grid;
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {"n1=1 n2=300000000",
       {},
       "an image of n2=300000000 by n1=1 pixels cannot be drawn: at most 1000000 by 1000000\n"},
      {"n1=1000001 n2=1",
       {},
       "an image of n2=1 by n1=1000001 pixels cannot be drawn: at most 1000000 by 1000000\n"},
      {"n1=10 n2=1000000",
       {"memory=0.5"},
       "memory=0.5 MiB cannot hold one row of the image (1000004 bytes)\n"},
      {"n1=10 n2=200000",
       {"memory=0.5", "color=y"},
       "memory=0.5 MiB cannot hold one row of the image (600004 bytes)\n"},
  };
  for (const auto &c : cases) {
    const std::string history = dir.write(
        "d.H", std::string("\t\t") + c.grid + " esize=4\n\t\tin=\"" + dir.path() + "/none@\"\n");
    std::vector<std::string> argv = {DATASET2PNG, history, "png=" + dir.path() + "/d.png"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_program(argv);
    EXPECT_EQ(r.status, 23) << c.grid;
    EXPECT_EQ(r.err, std::string(DATASET2PNG) + ": " + c.message) << c.grid;
  }
}

// The image takes its name only when complete: a failing run leaves an
// existing file as it was, and no temporary file behind.
// Standard output receives a whole image or nothing: data that shrink
// while the image is being drawn (the writer held by a full pipe, the data
// cut meanwhile) end the run without part of an image and a message after
// it going down the pipe.
TEST(Dataset2png, StandardOutputGetsAWholeImageOrNothing) {
  const temp_dir dir;
  const int n1 = 64, n2 = 4096;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1, 1);
  std::vector<float> values(static_cast<size_t>(n1) * n2);
  for (float &v : values) v = value(random);
  const std::string history = write_dataset(dir, "d.H", n1, n2, values);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::fcntl(p[1], F_SETPIPE_SZ, 4096);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(p[1], STDOUT_FILENO);
    ::close(p[0]);
    ::close(p[1]);
    if (!std::freopen((dir.path() + "/err").c_str(), "w", stderr)) ::_exit(126);
    // Blocks of a few rows: the image goes out while the data are read.
    ::execl(DATASET2PNG, DATASET2PNG, history.c_str(), "memory=0.02", "pclip=100",
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  rux::test::wait_until_writing(child);
  ASSERT_EQ(::truncate((dir.path() + "/d.H@").c_str(), 1000), 0);
  const std::string out = rux::test::read_within(p[0], 30, false);
  ::close(p[0]);
  const int status = rux::test::exit_within(child, 30);
  const std::string err = read_file(dir.path() + "/err");
  if (out.empty()) {
    EXPECT_EQ(status, 23);
    EXPECT_NE(err.find("the data are short"), std::string::npos) << err;
  } else {
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(decode(out, PNG_FORMAT_GRAY).width, n2) << out.size() << " bytes: " << err;
  }
  EXPECT_EQ(out.find("dataset2png"), std::string::npos);
}

// The image takes its name only when complete: a failing run leaves an
// existing file as it was, and no temporary file behind.
TEST(Dataset2png, AFailingRunLeavesAnExistingImageAsItWas) {
  const temp_dir dir;
  const std::string png = dir.write("d.png", "an earlier image");
  const std::string history = write_dataset(dir, "d.H", 3, 2, k3x2);
  dir.write("d.H@", std::string(20, '\0'));  // 20 of the 24 bytes
  const auto failed = run_program({DATASET2PNG, history, "png=" + png});
  EXPECT_EQ(failed.status, 23);
  EXPECT_EQ(failed.err, DATASET2PNG ": the data are short: 20 bytes of 24\n");
  EXPECT_EQ(read_file(png), "an earlier image");

  // The same history becomes valid once its data file is whole again, so the second run differs
  // from the first in the data, and in pclip, which does not affect the width checked below.
  dir.write("d.H@", xdr_bytes(k3x2));
  const auto drawn = run_program({DATASET2PNG, history, "png=" + png, "pclip=100"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  // The earlier content was no PNG and would decode to width 0, so a width of 2 proves that the
  // file was replaced.
  EXPECT_EQ(decode(read_file(png), PNG_FORMAT_GRAY).width, 2);
  // Nothing but the dataset and the image in the directory.
  const auto listing = run_program({"/bin/ls", dir.path()});
  EXPECT_EQ(listing.out, "d.H\nd.H@\nd.png\n");
}

}  // namespace

// The programs' own numbers are checked as text: the library would read
// "abc" as 0 and "4ms" as 4.
TEST(Tools, ATypoInANumberEndsTheRunNamingTheParameterItsTextAndSource) {
  const temp_dir dir;
  const std::string history = write_dataset(dir, "d.H", 3, 2, k3x2);
  const std::string png = "png=" + dir.path() + "/d.png";
  const std::string typo = dir.write("typo.H", read_file(history) + "\t\td1=4ms\n");
  const struct {
    std::vector<std::string> argv;
    std::string message;  // empty: the run succeeds
  } cases[] = {
      {{DATASET2PNG, history, png, "pclip=abc"},
       "parameter pclip=abc on the command line is not a number\n"},
      {{DATASET2PNG, history, png, "memory=64MiB"},
       "parameter memory=64MiB on the command line is not a number\n"},
      {{DATASET2PNG, history, png, "pclip=95.5"}, ""},
      {{DATASETINFO, typo}, "parameter d1=4ms in the history " + typo + " is not a number\n"},
      {{DATASET2TXT, typo}, "parameter d1=4ms in the history " + typo + " is not a number\n"},
      {{DATASET2PNG, typo, png}, "parameter d1=4ms in the history " + typo + " is not a number\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argv.back());
    const auto r = run_program(c.argv);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 23);
      EXPECT_EQ(r.err, c.argv[0] + ": " + c.message);
    }
  }
}

// ---- Command-line conventions of every program ------------------------------

TEST(Programs, HelpPrintsTheDocumentationOnStandardOutputAndVersionTheVersion) {
  const struct {
    const char *name;
    const char *path;
  } programs[] = {{"txt2dataset", TXT2DATASET},
                  {"datasetinfo", DATASETINFO},
                  {"dataset2txt", DATASET2TXT},
                  {"dataset2png", DATASET2PNG}};
  const temp_dir dir;
  for (const auto &p : programs) {
    // Wherever the word stands, with parameters that would otherwise fail.
    for (const std::vector<std::string> &argv : {std::vector<std::string>{p.path, "--help"},
                                                 {p.path, "-h"},
                                                 {p.path, "n1=abc", "--help"},
                                                 {p.path, "no-such.H", "-h"}}) {
      const auto r = run_program(argv, dir.path());
      EXPECT_EQ(r.status, 0) << p.name << " " << argv.back() << ": " << r.err;
      EXPECT_EQ(r.out.rfind(std::string("NAME\n    ") + p.name + " - ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("\nPARAMETERS\n"), std::string::npos) << p.name;
      EXPECT_EQ(r.err, "") << p.name;
    }
    const auto v = run_program({p.path, "--version"}, dir.path());
    EXPECT_EQ(v.status, 0) << p.name;
    EXPECT_EQ(v.out, std::string(p.name) + " (rux) " + rux_version() + "\n");
    EXPECT_EQ(v.err, "");
  }
}

// Every program says how long each of its socket forms and peers may keep
// it waiting, and which parameters bound them.
TEST(Programs, DocumentationSaysHowLongEachWaitLasts) {
  const temp_dir dir;
  for (const char *path : {TXT2DATASET, DATASETINFO, DATASET2TXT, DATASET2PNG}) {
    const auto r = run_program({path, "--help"}, dir.path());
    ASSERT_EQ(r.status, 0) << path;
    for (const char *said :
         {"\nSOCKETS, PIPES AND HOW LONG THEY WAIT\n", "at most 30 x timeout + 29 s",
          "(179 s by default)", "listening   30 s", "connect_timeout=S", "isoutstream=1",
          "peer_timeout= s (default 6 x timeout, 30 s)"})
      EXPECT_NE(r.out.find(said), std::string::npos) << path << " lacks " << said;
  }
}
