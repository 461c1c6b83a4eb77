// Trace reordering: which runs are read and what is written in each call,
// counted through a logging back end; the formats of both tags; the fatal
// paths with what stays written; and random orders through both variants.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_child.h"
#include "rux3d.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "support/child.h"

// GCC 12 at -O3 takes the cleanup of the case tables' temporaries (vectors
// inside aggregates) for reads of uninitialized vectors: a false warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

using rux::test::child_result;
using rux::test::data_name_in;
using rux::test::read_file;
using rux::test::run_io;
using rux::test::temp_dir;

// Both variants must produce the same output but read differently. The plain one follows the
// output order and joins neighbouring traces into runs; the fast one first sorts each batch into
// input order. For the order 4 5 6 1 2 3 the plain variant reads 4-6, 1-2 and 3, the fast one 1-6
// at once.
enum class variant { plain, fast };

// Input data: the 32-bit words 0, 1, 2, ... in native order, so that any
// trace size that is a multiple of 4 gives traces that differ.
std::string counting_words(int words) {
  std::string bytes(static_cast<size_t>(words) * 4, '\0');
  // Word w lies at byte 4 * w. memcpy stores it without asking for an aligned int inside the
  // string.
  for (int w = 0; w < words; ++w) std::memcpy(&bytes[static_cast<size_t>(w) * 4], &w, 4);
  return bytes;
}

// Input traces (from 1) of data, one after the other in the order given.
std::string traces_in(const std::string &data, const std::vector<int> &order, int tsize) {
  std::string out;
  // Trace numbers count from 1: with 8-byte traces, trace 3 is bytes 16 to 23. A number whose
  // start lies past the end of data makes substr throw, so callers pass only traces that exist.
  for (int t : order) out += data.substr(static_cast<size_t>(t - 1) * tsize, tsize);
  return out;
}

// Reverses the bytes of each 4-byte word in its own copy of the argument. Adding 4 to i, rather
// than subtracting it from the size, keeps the unsigned comparison right for an empty string; a
// tail shorter than a word stays as it is.
std::string swapped_words(std::string bytes) {
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::swap(bytes[i], bytes[i + 3]);
    std::swap(bytes[i + 1], bytes[i + 2]);
  }
  return bytes;
}

std::vector<int> from_to(int first, int last) {
  std::vector<int> v;
  for (int t = first; t <= last; ++t) v.push_back(t);
  return v;
}

// One call of either variant; megabyte counts for the fast one only.
struct reorder_call {
  variant v;
  // Output trace k, counted from 0 here, takes input trace order[k]. Input numbers start at 1 and
  // may repeat.
  std::vector<int> order;
  int tsize;
  int megabyte;
};

// Returns the code of the call. The input tag is fixed as in, so the output tag is all that
// callers choose.
int reorder(const reorder_call &c, const char *out) {
  const int n = static_cast<int>(c.order.size());
  return c.v == variant::plain
             ? rux_reorder_data("in", out, n, c.tsize, c.order.data())
             : rux_reorder_data_fast("in", out, n, c.tsize, c.order.data(), c.megabyte);
}

// ---- A back end that logs reads and writes in traces ----------------------------
// Wraps the real operations of the tags in the child: "r3-5" is one read of
// input traces 3 to 5, "w4" one write of 4 traces.  Seeks and writes fail on
// request.

struct logged_ops {
  // The loggers divide byte counts by this, so it must never be 0; log_tags sets it to the trace
  // size of the case.
  int tsize = 1;
  std::string calls;
  bool fail_seeks = false;
  bool short_writes = false;
  // The real operations, saved by log_tags. They must be set before a logger runs, as the loggers
  // call them without a check.
  PF_READ read = nullptr;
  PF_SEEK seek = nullptr;
  PF_WRITE write = nullptr;
};

// The loggers are plain function pointers with no argument for the test's own data, so they share
// this one object. It is filled in the child, which is why a test prints the log to standard
// output to get it back.
logged_ops &ops() {
  static logged_ops o;
  return o;
}

ssize_t logged_read(streaminf *info, void *state, char *buffer, size_t nbytes) {
  // The position has to be taken before the read moves it. The saved seek is used, so the question
  // neither fails on request nor changes the position.
  const rux_file_size_t at = ops().seek(info, state, 0, SEEK_CUR);
  const ssize_t got = ops().read(info, state, buffer, nbytes);
  // With 8-byte traces, 24 bytes read at offset 24 give first = 24 / 8 + 1 = 4 and last = 4 + 3 -
  // 1 = 6, logged as "r4-6". The count is the one asked for, so a read that falls short is logged
  // in full.
  const long first = static_cast<long>(at / ops().tsize) + 1;
  const long last = first + static_cast<long>(nbytes) / ops().tsize - 1;
  ops().calls += "r" + std::to_string(first);
  if (last != first) ops().calls += "-" + std::to_string(last);
  ops().calls += " ";
  return got;
}

rux_file_size_t logged_seek(streaminf *info, void *state, rux_off_t offset, int whence) {
  // A requested failure returns -1 without calling the real seek, so the position stays where it
  // was.
  return ops().fail_seeks ? -1 : ops().seek(info, state, offset, whence);
}

ssize_t logged_write(streaminf *info, void *state, char *buffer, size_t nbytes) {
  // Logged before the count is cut, so the log shows what the caller asked to write even when the
  // write falls short.
  ops().calls += "w" + std::to_string(nbytes / static_cast<size_t>(ops().tsize)) + " ";
  // All but the last byte still goes to the real write, so the file keeps that much for the test
  // to compare.
  if (ops().short_writes) nbytes -= 1;
  return ops().write(info, state, buffer, nbytes);
}

// In the child: in (from standard input) and the output sorted, both
// logged, sorted written as native_float unless told otherwise.
void log_tags(int tsize, const char *out_format = "native_float") {
  streaminf *in = tag_info("in", TAG_IN);
  streaminf *out = tag_info("sorted", TAG_OUT);
  set_format("sorted", out_format);
  ops().tsize = tsize;
  // The real functions must be saved before the loggers take their places; the other way round
  // each logger would call itself without end.
  ops().read = in->read_func;
  ops().seek = in->seek_func;
  ops().write = out->write_func;
  in->read_func = logged_read;
  in->seek_func = logged_seek;
  out->write_func = logged_write;
}

class Reorder : public ::testing::Test {
 protected:
  // Each test has its own fixture and so its own directory, but the runs within one test share it,
  // and d.dat is written anew for each run.
  temp_dir dir;

  // Runs body in a child whose standard input is the history of in, data
  // in d.dat.
  child_result run(const std::string &data, const std::string &in_format,
                   const std::function<void()> &body) {
    dir.write("d.dat", data);
    const std::string history = "in=" + dir.path() + "/d.dat\ndata_format=" + in_format + "\n";
    return run_io(dir, {}, body, history);
  }

  // The data of an output tag; empty when it has none.
  std::string written(const std::string &tag) {
    // The file named after the tag is its history; the data lie in the file which that history
    // names.
    const std::string name = data_name_in(read_file(dir.path() + "/" + tag));
    return std::filesystem::exists(name) ? read_file(name) : "";
  }
};

struct counted_case {
  const char *what;
  reorder_call call;
  // The expected log, with a space after each entry, the last one included.
  std::string calls;
};

TEST_F(Reorder, ReadsRunsOfNeighbouringTracesAndWritesWholeBuffers) {
  const counted_case cases[] = {
      {"the last trace is read on its own", {variant::plain, from_to(1, 5), 16, 0}, "r1-4 r5 w5 "},
      {"runs end where the next trace is not the following one",
       {variant::plain, {4, 5, 6, 1, 2, 3}, 8, 0},
       "r4-6 r1-2 r3 w6 "},
      {"the fast variant reads a batch in input order",
       {variant::fast, {3, 1, 2}, 16, 1},
       "r1-3 w3 "},
      {"the fast variant reads a shuffled batch as one run",
       {variant::fast, {4, 5, 6, 1, 2, 3}, 8, 1},
       "r1-6 w6 "},
      {"a repeated trace is read each time", {variant::plain, {2, 2}, 12, 0}, "r2 r2 w2 "},
      {"a repeated trace is read each time, fast", {variant::fast, {2, 2}, 12, 1}, "r2 r2 w2 "},
      {"the output buffer holds 10,000 traces",
       {variant::plain, from_to(1, 25000), 4, 0},
       "r1-10000 w10000 r10001-20000 w10000 r20001-24999 r25000 w5000 "},
      {"one allowance unit of 1000-byte traces is a batch of 500",
       {variant::fast, from_to(1, 1200), 1000, 1},
       "r1-500 w500 r501-1000 w500 r1001-1200 w200 "},
      {"batches are sorted on their own",
       {variant::fast, {2, 1, 4, 3}, 250000, 1},
       "r1-2 w2 r3-4 w2 "},
      {"no allowance still moves one trace at a time",
       {variant::fast, {2, 1}, 4, 0},
       "r2 w1 r1 w1 "},
  };
  const std::string data = counting_words(300000);
  for (const counted_case &c : cases) {
    SCOPED_TRACE(c.what);
    const child_result r = run(data, "native_float", [&] {
      log_tags(c.call.tsize);
      const int result = reorder(c.call, "sorted");
      std::printf("%d: %s", result, ops().calls.c_str());
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "0: " + c.calls);
    EXPECT_EQ(written("sorted"), traces_in(data, c.call.order, c.call.tsize));
  }
}

TEST_F(Reorder, TheFormatsOfBothTagsApply) {
  const std::vector<int> order{3, 1, 2, 2};
  const std::string data = counting_words(40);
  const struct {
    const char *in_format;
    const char *out_format;
  } formats[] = {
      {"native_float", "xdr_float"}, {"xdr_float", "native_float"}, {"xdr_int", "xdr_float"}};
  for (const auto &f : formats) {
    for (variant v : {variant::plain, variant::fast}) {
      SCOPED_TRACE(std::string(f.in_format) + " to " + f.out_format);
      const child_result r = run(data, f.in_format, [&] {
        log_tags(16, f.out_format);
        reorder({v, order, 16, 1}, "sorted");
      });
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string expected = traces_in(data, order, 16);
      const bool same_order = (f.in_format[0] == 'n') == (f.out_format[0] == 'n');
      EXPECT_EQ(written("sorted"), same_order ? expected : swapped_words(expected));
    }
  }
}

struct fatal_case {
  const char *what;
  reorder_call call;
  const char *in_format;
  // Run in the child after log_tags to switch on a failure. The parent also compares this pointer
  // with writes to recognise the short-write cases.
  void (*fail)();
  std::string err;
  std::vector<int> left;  // the traces written before the end
};

void nothing() {}
void seeks() { ops().fail_seeks = true; }
void writes() { ops().short_writes = true; }

TEST_F(Reorder, FailuresEndTheProgramAndLeaveWhatWasWritten) {
  const fatal_case cases[] = {
      {"a trace past the end",
       {variant::plain, {1, 2, 200000}, 4, 0},
       "native_float",
       nothing,
       "prog: trouble reading in data (err=0) starting_trace=199999 n_bytes=4 \n",
       {}},
      {"a trace past the end in the second batch",
       {variant::fast, {2, 1, 3, 9}, 250000, 1},
       "native_float",
       nothing,
       "trouble reading 250000 bytes from in read=0 \nprog: trouble reading in block \n",
       {2, 1}},
      {"a failed seek",
       {variant::plain, {2, 1}, 4, 0},
       "native_float",
       seeks,
       "SEEK ERROR: trouble obtaining current position\n"
       "prog: trouble seeking to the begining of block, tag in, ntr=1, size=4 err=-1 \n",
       {}},
      {"a failed seek, fast",
       {variant::fast, {2, 1}, 4, 1},
       "native_float",
       seeks,
       "SEEK ERROR: trouble obtaining current position\n"
       "trouble seeking to trace 1 for trace read 2 \nprog: trouble reading in block \n",
       {}},
      {"a short write",
       {variant::plain, {2, 1}, 4, 0},
       "native_float",
       writes,
       "prog: trouble writing out data to tag sorted \n",
       {2, 1}},
      {"a short write, fast",
       {variant::fast, {2, 1}, 4, 1},
       "native_float",
       writes,
       "prog: trouble writing out 8 bytes to sorted \n",
       {2, 1}},
      {"an input trace numbered 0",
       {variant::plain, {1, 0}, 4, 0},
       "native_float",
       nothing,
       "prog: rux_reorder_data(): output trace 1 asks for input trace 0; input traces count "
       "from 1\n",
       {}},
      {"a trace size of 0",
       {variant::fast, {1}, 0, 1},
       "native_float",
       nothing,
       "prog: rux_reorder_data_fast(): trace size 0 is not positive\n",
       {}},
      {"xdr_byte input",
       {variant::fast, {1}, 4, 1},
       "xdr_byte",
       nothing,
       "prog: rux_reorder_data_fast(): tag in holds xdr_byte data, whose traces cannot be "
       "reached by position\n",
       {}},
  };
  const std::string data = counting_words(3 * 250000 / 4);
  for (const fatal_case &c : cases) {
    SCOPED_TRACE(c.what);
    const child_result r = run(data, c.in_format, [&] {
      log_tags(c.call.tsize > 0 ? c.call.tsize : 1);
      c.fail();
      reorder(c.call, "sorted");
    });
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.err, c.err);
    std::string left = traces_in(data, c.left, c.call.tsize);
    // The short write took one byte fewer than it was given.
    if (c.fail == writes) left.pop_back();
    EXPECT_EQ(written("sorted"), left);
  }
}

// An empty order must return 0 without a single read or write, so the log after the code is empty.
TEST_F(Reorder, NoOutputTracesWriteNothing) {
  for (variant v : {variant::plain, variant::fast}) {
    const child_result r = run(counting_words(4), "native_float", [&] {
      log_tags(4);
      std::printf("%d: %s", reorder({v, {}, 4, 1}, "sorted"), ops().calls.c_str());
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0: ");
  }
}

// Random orders made of runs, repeats and scattered traces, over several
// trace sizes and allowances: every output is the input traces in that
// order, through the default xdr_float format on both sides.
TEST_F(Reorder, RandomOrdersGiveTheInputTracesInThatOrder) {
  const int data_words = 300000;
  const int sizes[] = {4, 40, 4000, 100000};
  const int allowances[] = {0, 1, 2, 1000};
  std::mt19937 random(20261215);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<reorder_call> trials;
  for (int k = 0; k < 48; ++k) {
    reorder_call t{variant::fast, {}, sizes[below(4)], allowances[below(4)]};
    const int traces = data_words * 4 / t.tsize;
    const int n2h = 1 + below(80);
    while (static_cast<int>(t.order.size()) < n2h) {
      const int kind = below(3);
      const int first = 1 + below(traces);
      if (kind == 0)
        for (int i = 0, len = 1 + below(12); i < len && first + i <= traces; ++i)
          t.order.push_back(first + i);
      else if (kind == 1) t.order.insert(t.order.end(), 2 + below(3), first);
      else t.order.push_back(first);
    }
    trials.push_back(std::move(t));
  }

  const std::string data = counting_words(data_words);
  const child_result r = run(data, "xdr_float", [&] {
    for (size_t k = 0; k < trials.size(); ++k) {
      reorder_call t = trials[k];
      reorder(t, ("f" + std::to_string(k)).c_str());
      t.v = variant::plain;
      reorder(t, ("p" + std::to_string(k)).c_str());
    }
  });
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t k = 0; k < trials.size(); ++k) {
    SCOPED_TRACE("trial " + std::to_string(k));
    const std::string expected = traces_in(data, trials[k].order, trials[k].tsize);
    EXPECT_EQ(written("p" + std::to_string(k)), expected);
    EXPECT_EQ(written("f" + std::to_string(k)), expected);
  }
}

}  // namespace
