/*
 * Checks how arrays of floats and complex values, given as strided views, turn into bytes written
 * to and read from tags. The test bodies run through run_io in a child process; the child prints
 * what the recording back end received or what ended up in memory, and the parent compares that
 * text and the exit status. A child for each case keeps library state from leaking into the next
 * one and lets a fatal path end a process without ending the test. The write tests look mainly at
 * how bytes are cut into calls, the read tests at memory afterwards, and the round trips go
 * through files in a temporary directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/io_child.h"
#include "rux.hpp"

namespace {

using rux::complex;
using rux::strided;
using rux::strided_nd;
using rux::test::run_io;
using rux::test::temp_dir;

// Writes go to the recording back end as native floats, so each srite
// shows up as one call with its bytes.
void record_as_native(const char *tag) {
  set_format(tag, "native_float");
  rux::test::record_data_of(tag_info(tag, TAG_OUT));
}

// Prints each value followed by a blank and no newline, which is why the expected strings end in a
// blank. A complex value comes out as (re,im), so a swapped or lost part shows.
template <class T>
void print_values(const T *values, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<T, complex>)
      std::printf("(%g,%g) ", static_cast<double>(values[i].real()),
                  static_cast<double>(values[i].imag()));
    else std::printf("%g ", static_cast<double>(values[i]));
  }
}

// The body is a plain function pointer, so the lambdas in the tables cannot capture; the arrays
// they use are static or made inside them.
struct write_case {
  const char *name;
  void (*body)();
  std::string calls;  // tag, bytes and values of each srite, in order
};

// Covers the shape rules of the write calls: which elements are taken, in which order, and where
// one call ends and the next begins.
TEST(ArrayWrite, ShapesBecomeCallsOfWholeTraces) {
  // Each element holds its position plus one, so a printed value tells which element was sent: 5
  // is a[4].
  static float a[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  static complex c[6] = {{1, -1}, {2, -2}, {3, -3}, {4, -4}, {5, -5}, {6, -6}};
  const write_case cases[] = {
      {"3 x 2 without optional arguments: adjacent columns in one call to out",
       [] {
         // A column is 3 * 4 = 12 bytes and the second starts where the first ends, so both go out
         // as one call of 24 bytes.
         rux::rux_write_2d(strided_nd<const float, 2>(a, {3, 2}));
       },
       "out 24: 1 2 3 4 5 6\n"},
      {"dim1 = 2: the top of each column, a call each",
       [] {
         // Only 2 of 3 rows are sent, so a[2] lies between the pieces, which start at a[0] and
         // a[3]; with that gap they cannot share a call.
         rux::rux_write_2d(strided_nd<const float, 2>(a, {3, 2}), std::nullopt, 2);
       },
       "out 8: 1 2\nout 8: 4 5\n"},
      {"dim2 = 1: only the first column",
       [] {
         rux::rux_write_2d(strided_nd<const float, 2>(a, {3, 2}), "t", std::nullopt, 1);
       },
       "t 12: 1 2 3\n"},
      {"every other row of a 4 x 3 block, through temporaries",
       [] {
         // Element (i, j) lies at a[2i + 4j]: column 0 is a[0] and a[2], column 1 is a[4] and
         // a[6], column 2 is a[8] and a[10]. The steps count elements, not bytes.
         rux::rux_write_2d(strided_nd<const float, 2>(a, {2, 3}, {2, 4}), "t");
       },
       "t 8: 1 3\nt 8: 5 7\nt 8: 9 11\n"},
      {"no columns, or no rows: nothing moves",
       [] {
         // An extent of zero on either axis, or a negative one, counts as an empty array: no call
         // is made and the child still exits with 0.
         rux::rux_write_2d(strided_nd<const float, 2>(a, {3, 0}));
         rux::rux_write_2d(strided_nd<const float, 2>(a, {0, 2}));
         rux::rux_write_2d(strided_nd<const float, 2>(a, {-3, 2}));
       },
       ""},
      {"complex 3 x 2: one call of 48 bytes",
       [] {
         rux::rux_write_complex_2d(strided_nd<const complex, 2>(c, {3, 2}));
       },
       "out 48: 1 -1 2 -2 3 -3 4 -4 5 -5 6 -6\n"},
      {"2 bytes of each float: a call per column, as the count says",
       [] {
         // The count is 3 * 2 = 6 bytes from the start of each column: one whole float and 2 bytes
         // of the next, printed as +2. Columns start 12 bytes apart, so the pieces are not
         // adjacent.
         rux::rux_write_2d(strided_nd<const float, 2>(a, {3, 2}), "t", 3, 2, 2);
       },
       "t 6: 1 +2\nt 6: 4 +2\n"},
      {"complex with every other element along axis 1",
       [] {
         rux::rux_write_complex_2d(strided_nd<const complex, 2>(c, {2, 2}, {2, 3}), "t");
       },
       "t 16: 1 -1 3 -3\nt 16: 4 -4 6 -6\n"},
      {"3 axes, dim2 = 1: axis 2 fastest, then axis 3",
       [] {
         // With dim2 = 1 the traces start at a[0] and a[4]; the one at a[2] is left out.
         rux::rux_write_3d(strided_nd<const float, 3>(a, {2, 2, 2}), std::nullopt, std::nullopt, 1);
       },
       "out 8: 1 2\nout 8: 5 6\n"},
      {"4 axes in column order",
       [] {
         // The four traces follow each other in memory, yet each has its own call: axis 2 has one
         // element here, and traces are joined along axis 2 only.
         rux::rux_write_4d(strided_nd<const float, 4>(a, {2, 1, 2, 2}));
       },
       "out 8: 1 2\nout 8: 3 4\nout 8: 5 6\nout 8: 7 8\n"},
      {"5 axes in column order, adjacent traces of axis 2 together",
       [] {
         // Axis 2 has two traces of one float, joined into 8 bytes; axis 5 then gives the second
         // call.
         rux::rux_write_5d(strided_nd<const float, 5>(a, {1, 2, 1, 1, 2}));
       },
       "out 8: 1 2\nout 8: 3 4\n"},
      {"complex 3 to 5 axes",
       [] {
         // The first call takes c[0] and c[2], as dim2 = 1 skips c[1]; the second walks axis 4
         // over c[0] and c[1]; the third sends one trace of two elements, 16 bytes.
         rux::rux_write_complex_3d(strided_nd<const complex, 3>(c, {1, 2, 2}), "t", 1, 1);
         rux::rux_write_complex_4d(strided_nd<const complex, 4>(c, {1, 1, 1, 2}), "t");
         rux::rux_write_complex_5d(strided_nd<const complex, 5>(c, {2, 1, 1, 1, 1}), "t");
       },
       "t 8: 1 -1\nt 8: 3 -3\nt 8: 1 -1\nt 8: 2 -2\nt 16: 1 -1 2 -2\n"},
      {"1-D with a step: one call through a temporary",
       [] { rux::rux_write_1d(strided<const float>(a, 3, 2)); }, "out 12: 1 3 5\n"},
      {"1-D dim and esize enter the count unchanged",
       [] {
         // The bytes sent are dim * esize: 2 * 4 = 8, then 2 * 2 = 4, which is just the first
         // float.
         rux::rux_write_1d(strided<const float>(a, 3), "t", 2);
         rux::rux_write_1d(strided<const float>(a, 3), "t", 2, 2);
         rux::rux_write_complex_1d(strided<const complex>(c, 2), "t");
       },
       "t 8: 1 2\nt 4: 1\nt 16: 1 -1 2 -2\n"},
  };
  for (const write_case &c : cases) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    const auto r = run_io(dir, {"t=" + dir.path() + "/t.H", "stdout=" + dir.path() + "/o.H"}, [&] {
      set_output_data_format("native_float");
      rux::test::record_data_of(tag_info("out", TAG_OUT));
      record_as_native("t");
      c.body();
      // The record lives in the child's memory, so printing it is how it reaches the parent.
      std::printf("%s", rux::test::writes_as_floats().c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.calls);
  }
}

// Adjacent traces share a call up to 1 MiB; a longer trace has one alone.
TEST(ArrayWrite, AdjacentTracesShareCallsOfAtMostAMebibyte) {
  // A trace of 100,000 floats is 400,000 bytes: two fit in 1,048,576 bytes and three do not, so
  // five go out as 2, 2 and 1. A trace of 1,200,000 bytes is over the limit and is still sent
  // whole. A trace of 262,144 floats fills the limit exactly, leaving no room for a second.
  const struct {
    std::ptrdiff_t n1, n2;
    const char *sizes;
  } cases[] = {
      {100'000, 5, "800000 800000 400000 "},
      {300'000, 2, "1200000 1200000 "},
      {262'144, 3, "1048576 1048576 1048576 "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sizes);
    std::vector<float> a(static_cast<size_t>(c.n1 * c.n2));
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i);
    const temp_dir dir;
    const auto r = run_io(dir, {"stdout=" + dir.path() + "/o.H"}, [&] {
      set_output_data_format("native_float");
      rux::test::record_data_of(tag_info("out", TAG_OUT));
      rux::rux_write_2d(strided_nd<const float, 2>(a.data(), {c.n1, c.n2}));
      std::string sizes, bytes;
      for (const auto &w : rux::test::recorded().writes) {
        sizes += std::to_string(w.bytes.size()) + " ";
        bytes += w.bytes;
      }
      // Sizes alone would not show traces sent twice or out of order, so the joined bytes must
      // also equal the array. The length is compared first, which keeps memcmp inside both
      // buffers.
      std::printf("%s%d\n", sizes.c_str(),
                  bytes.size() == a.size() * sizeof(float) &&
                      std::memcmp(bytes.data(), a.data(), bytes.size()) == 0);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.sizes) + "1\n");
  }
}

// xdr_byte frames each call's bytes as an item of their own on file, so its
// traces keep a call each; the other formats' bytes are the same however
// they are cut, and adjacent traces share a call.
TEST(ArrayWrite, TracesShareACallOnlyWhereTheFileBytesDoNotFollowTheCalls) {
  static float a[6] = {1, 2, 3, 4, 5, 6};
  // The array is 3 traces of 2 floats, 24 bytes in memory. Three sizes in a row mean a call for
  // each trace, a single size means one shared call.
  const struct {
    const char *format;
    const char *sizes;  // of the back end's writes
  } cases[] = {
      {"xdr_byte", "12 12 12 "}, {"xdr_float", "24 "},   {"xdr_int", "24 "},
      {"native_float", "24 "},   {"native_byte", "24 "}, {"tmc_byte", "24 "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    const temp_dir dir;
    const auto r = run_io(dir, {"stdout=" + dir.path() + "/o.H"}, [&] {
      set_output_data_format(c.format);
      rux::test::record_data_of(tag_info("out", TAG_OUT));
      rux::rux_write_2d(strided_nd<const float, 2>(a, {2, 3}));
      for (const auto &w : rux::test::recorded().writes) std::printf("%zu ", w.bytes.size());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.sizes);
  }
}

// A reader taking one trace per sreed gets back what a converter wrote in
// xdr_byte.
TEST(ArrayIo, XdrByteTracesReadBackOneAtATime) {
  static float a[6] = {1, 2, 3, 4, 5, 6};
  const temp_dir dir;
  const std::string history = dir.path() + "/o.H";
  const auto w = run_io(dir, {"stdout=" + history, "data_format=xdr_byte"}, [&] {
    rux::rux_write_2d(strided_nd<const float, 2>(a, {2, 3}));
    hclose();
  });
  // Without a complete file the reader's failures would say nothing, so the test stops here.
  ASSERT_EQ(w.status, 0) << w.err;
  const auto r = run_io(dir, {"stdin=" + history}, [&] {
    float trace[2];
    for (int j = 0; j < 3; ++j) {
      // The count returned is in bytes of memory, 8 for two floats, whatever the trace takes up on
      // file.
      const int got = sreed("in", trace, sizeof trace);
      std::printf("%d: %g %g\n", got, static_cast<double>(trace[0]), static_cast<double>(trace[1]));
    }
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "8: 1 2\n8: 3 4\n8: 5 6\n");
}

// The 2-D and 3-D writes cut the 83-character tag to 80 characters and drop trailing blanks, while
// the 1-D write uses the tag in full.
TEST(ArrayWrite, TagsAreTrimmedAndCutWhereHeldIn80Characters) {
  static float a[2] = {1, 2};
  const std::string long_tag = std::string(80, 'k') + "xyz";
  const temp_dir dir;
  const auto r = run_io(dir, {}, [&] {
    // Both the cut and the full name are recorded, so whichever one a call uses shows up in the
    // output under that name.
    record_as_native(long_tag.substr(0, 80).c_str());
    record_as_native(long_tag.c_str());
    record_as_native("t");
    rux::rux_write_2d(strided_nd<const float, 2>(a, {1, 1}), long_tag);
    rux::rux_write_3d(strided_nd<const float, 3>(a, {1, 1, 1}), long_tag + "   ");
    rux::rux_write_1d(strided<const float>(a, 1), long_tag);
    // No elements behind a null pointer: nothing is written, so the expected text has no line for
    // it.
    rux::rux_write_complex_1d(strided<const complex>(nullptr, 0), long_tag);
    rux::rux_write_2d(strided_nd<const float, 2>(a + 1, {1, 1}), "t   ");
    std::printf("%s", rux::test::writes_as_floats().c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string cut = long_tag.substr(0, 80);
  EXPECT_EQ(r.out, cut + " 4: 1\n" + cut + " 4: 1\n" + long_tag + " 4: 1\nt 4: 2\n");
}

struct read_case {
  const char *name;
  void (*body)();
  std::string values;  // the whole array afterwards
};

// Unlike a write, a read is one contiguous block of dim1 * dim2 * ... elements laid down in memory
// order, not a piece at the top of each column.
TEST(ArrayRead, OneBlockFillsMemoryOrder) {
  // The data: 101 to 112 as XDR floats, named by the history of in and of r.
  std::vector<float> data;
  for (int i = 101; i <= 112; ++i) data.push_back(static_cast<float>(i));
  const read_case cases[] = {
      {"4 x 3 with dim1 = 2: 24 bytes run across the columns",
       [] {
         // The data run from 101 to 112, so -1 marks an element the read did not touch.
         std::vector<float> a(12, -1);
         // The block is 2 * 3 * 4 = 24 bytes and fills a[0] to a[5]; the last two of them belong
         // to the second column, and the third column stays at -1.
         rux::rux_read_2d(strided_nd<float, 2>(a.data(), {4, 3}), std::nullopt, 2, 3);
         print_values(a.data(), a.size());
       },
       "101 102 103 104 105 106 -1 -1 -1 -1 -1 -1 "},
      {"a section is read through a temporary",
       [] {
         std::vector<float> a(12, -1);
         // Six values go to a[0], a[2] and on to a[10]; the elements between them must keep their
         // -1.
         rux::rux_read_2d(strided_nd<float, 2>(a.data(), {2, 3}, {2, 4}));
         print_values(a.data(), a.size());
       },
       "101 -1 102 -1 103 -1 104 -1 105 -1 106 -1 "},
      {"1-D with a step, from in by default",
       [] {
         std::vector<float> a(6, -1);
         rux::rux_read_1d(strided<float>(a.data(), 3, 2));
         print_values(a.data(), a.size());
       },
       "101 -1 102 -1 103 -1 "},
      {"complex 2 x 3, and esize 4 reads half as much",
       [] {
         std::vector<complex> c(6, complex(-1, -1));
         rux::rux_read_complex_2d(strided_nd<complex, 2>(c.data(), {2, 3}), "r");
         std::vector<complex> d(2, complex(-1, -1));
         // Two elements of 4 bytes make 8 bytes, one complex value, so d[1] stays as it was. The
         // tag defaults to in, which starts at 101 although r has already been read to its end:
         // each tag keeps its own position.
         rux::rux_read_complex_1d(strided<complex>(d.data(), 2), std::nullopt, std::nullopt, 4);
         print_values(c.data(), c.size());
         print_values(d.data(), d.size());
       },
       "(101,102) (103,104) (105,106) (107,108) (109,110) (111,112) (101,102) (-1,-1) "},
      {"3 to 5 axes: one block each, one stream",
       [] {
         std::vector<float> a(12, -1);
         rux::rux_read_3d(strided_nd<float, 3>(a.data(), {2, 1, 2}));
         // Each read goes on where the last one stopped: 4 floats, then 1 * 1 * 1 * 2 = 2, then 1
         // * 1 * 2 * 1 * 2 = 4. Ten values are taken and the last two elements stay at -1.
         rux::rux_read_4d(strided_nd<float, 4>(a.data() + 4, {1, 2, 1, 2}), "in", 1, 1, 1, 2);
         rux::rux_read_5d(strided_nd<float, 5>(a.data() + 6, {1, 1, 2, 1, 3}), "in", 1, 1, 2, 1, 2);
         print_values(a.data(), a.size());
       },
       "101 102 103 104 105 106 107 108 109 110 -1 -1 "},
  };
  for (const read_case &c : cases) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    dir.write("data", rux::test::xdr_floats(data));
    const std::string history = "\t\tin=\"" + dir.path() + "/data\"\n";
    dir.write("r.H", history);
    // The same text serves as the history of in and, through the file, of r.
    const auto r = run_io(dir, {"r=" + dir.path() + "/r.H"}, c.body, history);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.values);
  }
}

// A whole array asked for and fewer bytes there: old values or zeros would
// pass for samples, so the read ends the process, also through a temporary.
TEST(ArrayRead, DataShorterThanTheArrayAreFatal) {
  // Twelve floats are 48 bytes, the length the messages report against the 64 or 56 bytes asked
  // for.
  std::vector<float> data;
  for (int i = 101; i <= 112; ++i) data.push_back(static_cast<float>(i));
  const struct {
    const char *name;
    void (*body)();
    const char *message;
  } cases[] = {
      {"one block",
       [] {
         std::vector<float> a(16, -1);
         rux::rux_read_2d(strided_nd<float, 2>(a.data(), {4, 4}), "r");
       },
       "prog: rux_read_2d(): the data of tag r are short: 48 bytes of 64\n"},
      {"a section, through a temporary",
       [] {
         std::vector<float> a(32, -1);
         // The view's last element is a[2 * 3 + 8 * 3] = a[30], inside the 32 allocated; the size
         // in the message counts the 16 elements of the view, not the gaps.
         rux::rux_read_2d(strided_nd<float, 2>(a.data(), {4, 4}, {2, 8}), "r");
       },
       "prog: rux_read_2d(): the data of tag r are short: 48 bytes of 64\n"},
      {"complex, 1 axis",
       [] {
         std::vector<complex> c(7);
         rux::rux_read_complex_1d(strided<complex>(c.data(), 7), "r");
       },
       "prog: rux_read_complex_1d(): the data of tag r are short: 48 bytes of 56\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    dir.write("data", rux::test::xdr_floats(data));
    dir.write("r.H", "\t\tin=\"" + dir.path() + "/data\"\n");
    const auto r = run_io(dir, {"r=" + dir.path() + "/r.H"}, c.body);
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.err, c.message);
  }
}

// Written by one tag, read back through another named by its history; the
// reads follow each other through the one data file.
TEST(ArrayIo, EveryMemberReadsBackWhatItsTwinWrote) {
  const read_case cases[] = {
      {"1 axis",
       [] {
         const float a[3] = {1, 2, 3};
         float b[3] = {};
         rux::rux_write_1d(a, "w");
         rux::rux_read_1d(b, "r");
         print_values(b, 3);
       },
       "1 2 3 "},
      {"2 to 5 axes",
       [] {
         float a[8], b[8] = {};
         // Halves are exact in binary and print exactly, so the text comparison is not upset by
         // rounding.
         for (int i = 0; i < 8; ++i) a[i] = 0.5f * static_cast<float>(i);
         rux::rux_write_2d(strided_nd<const float, 2>(a, {4, 2}), "w");
         rux::rux_read_2d(strided_nd<float, 2>(b, {4, 2}), "r");
         print_values(b, 8);
         rux::rux_write_3d(strided_nd<const float, 3>(a, {2, 2, 2}), "w");
         // Each round writes the same values, so without this reset a read that did nothing would
         // pass on what the previous round left in b.
         std::fill(b, b + 8, -1.0f);
         rux::rux_read_3d(strided_nd<float, 3>(b, {2, 2, 2}), "r");
         print_values(b, 8);
         rux::rux_write_4d(strided_nd<const float, 4>(a, {2, 1, 2, 2}), "w");
         std::fill(b, b + 8, -1.0f);
         rux::rux_read_4d(strided_nd<float, 4>(b, {2, 1, 2, 2}), "r");
         print_values(b, 8);
         rux::rux_write_5d(strided_nd<const float, 5>(a, {1, 2, 1, 2, 2}), "w");
         std::fill(b, b + 8, -1.0f);
         rux::rux_read_5d(strided_nd<float, 5>(b, {1, 2, 1, 2, 2}), "r");
         print_values(b, 8);
       },
       "0 0.5 1 1.5 2 2.5 3 3.5 0 0.5 1 1.5 2 2.5 3 3.5 "
       "0 0.5 1 1.5 2 2.5 3 3.5 0 0.5 1 1.5 2 2.5 3 3.5 "},
      {"complex, 1 to 5 axes",
       [] {
         const complex a[2] = {{1, 2}, {3, 4}};
         complex b[2] = {};
         rux::rux_write_complex_1d(a, "w");
         rux::rux_read_complex_1d(b, "r");
         print_values(b, 2);
         rux::rux_write_complex_2d(strided_nd<const complex, 2>(a, {1, 2}), "w");
         std::fill(b, b + 2, complex(-1, -1));
         // Written as 1 x 2 and read as 2 x 1: the file holds just the sequence of elements, so
         // only their number has to agree.
         rux::rux_read_complex_2d(strided_nd<complex, 2>(b, {2, 1}), "r");
         print_values(b, 2);
         rux::rux_write_complex_3d(strided_nd<const complex, 3>(a, {1, 1, 2}), "w");
         std::fill(b, b + 2, complex(-1, -1));
         rux::rux_read_complex_3d(strided_nd<complex, 3>(b, {1, 2, 1}), "r");
         print_values(b, 2);
         rux::rux_write_complex_4d(strided_nd<const complex, 4>(a, {1, 1, 1, 2}), "w");
         std::fill(b, b + 2, complex(-1, -1));
         rux::rux_read_complex_4d(strided_nd<complex, 4>(b, {2, 1, 1, 1}), "r");
         print_values(b, 2);
         rux::rux_write_complex_5d(strided_nd<const complex, 5>(a, {1, 1, 1, 1, 2}), "w");
         std::fill(b, b + 2, complex(-1, -1));
         rux::rux_read_complex_5d(strided_nd<complex, 5>(b, {1, 1, 1, 1, 2}), "r");
         print_values(b, 2);
       },
       "(1,2) (3,4) (1,2) (3,4) (1,2) (3,4) (1,2) (3,4) (1,2) (3,4) "},
  };
  for (const read_case &c : cases) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    // Both tags name the same history file, so what w writes is what r reads within one child.
    const auto r = run_io(dir, {"w=" + dir.path() + "/w.H", "r=" + dir.path() + "/w.H"}, c.body);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.values);
  }
}

// Each count is checked by itself against its own extent; checking only the total number of bytes
// would let some of these cases through.
TEST(ArrayIo, CountsThatWouldRunPastTheArrayAreFatal) {
  static float a[6] = {};
  static complex c[2] = {};
  struct fatal_case {
    void (*body)();
    std::string message;
  } cases[] = {
      {[] {
         rux::rux_write_2d(strided_nd<const float, 2>(a, {3, 2}), "t", 4);
       },
       "rux_write_2d: dim1=4 lies outside 0 to 3, the array's extent\n"},
      {[] {
         // Only 1 * 1 * 2 = 2 elements are asked for, but the second would be a[6], one past the
         // end of the array.
         rux::rux_write_3d(strided_nd<const float, 3>(a, {3, 2, 1}), "t", 1, 1, 2);
       },
       "rux_write_3d: dim3=2 lies outside 0 to 1, the array's extent\n"},
      {[] {
         // The product of -1 and -2 is a harmless looking 2, so the signs have to be checked
         // before multiplying.
         rux::rux_read_2d(strided_nd<float, 2>(a, {3, 2}), "r", -1, -2);
       },
       "rux_read_2d: dim1=-1 lies outside 0 to 3, the array's extent\n"},
      {[] { rux::rux_read_1d(strided<float>(a, 2, 3), "r", 3); },
       "rux_read_1d: dim1=3 lies outside 0 to 2, the array's extent\n"},
      {[] { rux::rux_write_1d(strided<const float>(a, 6), "t", 6, 8); },
       "rux_write_1d: esize=8 lies outside 0 to 4, the size of one element\n"},
      {[] {
         rux::rux_read_complex_2d(strided_nd<complex, 2>(c, {1, 2}), "r", 1, 2, 9);
       },
       "rux_read_complex_2d: esize=9 lies outside 0 to 8, the size of one element\n"},
      {[] {
         // The extents give 65,536 * 32,768 * 4 = 8,589,934,592 bytes. Steps of 0 put every
         // element at a[0], so the case needs no large allocation.
         rux::rux_read_2d(strided_nd<float, 2>(a, {1 << 16, 1 << 15}, {0, 0}), "r");
       },
       "rux_read_2d: one call would move more than the 2147483647 bytes a call can move\n"},
  };
  for (const fatal_case &c : cases) {
    SCOPED_TRACE(c.message);
    const temp_dir dir;
    // Neither t nor r is named on the command line, so the expected message has to come from the
    // check of the counts.
    const auto r = run_io(dir, {}, c.body);
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.err, "prog: " + c.message);
  }
}

}  // namespace
