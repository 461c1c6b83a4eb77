/*
 * Checks that samples written to and read from tagged streams have the right bytes on file, the
 * right counts and the right history lines. Each scenario runs in a child process with its own
 * directory; the parent then compares exit status, output and files with bytes spelled out by hand
 * or coded by the helpers. Write tests find the data file through the name recorded in the
 * history, while read tests prepare a data file, or bytes served by a recorder, and a history on
 * standard input that names the format. The last tests cover round trips, failures that end the
 * process, and the entry points that take padded names and lengths.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "io/io_child.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "support/history_text.h"

namespace {

using namespace std::string_literals;
using rux::test::big_endian;
using rux::test::data_name_in;
using rux::test::masked;
using rux::test::read_file;
using rux::test::recorded;
using rux::test::run_io;
using rux::test::temp_dir;
using rux::test::title_of;
using rux::test::xdr_floats;

std::string bytes_of(const void *p, size_t n) {
  return std::string(static_cast<const char *>(p), n);
}

// Gives the floats as they lie in the host's memory, which is what the caller hands to a write or
// gets from a read, as opposed to the big-endian form on file.
std::string native_floats(const std::vector<float> &v) {
  return bytes_of(v.data(), v.size() * sizeof(float));
}

std::string native_ints(const std::vector<std::int32_t> &v) {
  return bytes_of(v.data(), v.size() * sizeof(std::int32_t));
}

// The data file named by the history at path.
std::string data_of(const std::string &history_path) {
  // The history has to be read first, since the library picks the data file's name. Without an
  // entry the result is a readable marker, so a comparison fails with a clear text instead of on
  // an attempt to open an empty name.
  const std::string name = data_name_in(read_file(history_path));
  return name.empty() ? "(no in= entry)" : read_file(name);
}

std::string hex(const std::string &bytes) {
  std::string text;
  // Two digits, a blank and the ending NUL fill the four bytes exactly. This holds because the
  // loop variable is unsigned; a negative char would be widened and print as eight digits.
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    text += b;
  }
  return text;
}

// A history on standard input naming a data file of the scenario's directory.
std::string input_history(const temp_dir &dir, const char *format) {
  return "\t\tin=\"" + dir.path() + "/data\"\n\t\tdata_format=\"" + format + "\"\n";
}

bool little_endian_host() {
  const std::uint32_t one = 1;
  unsigned char first;
  // Copies the byte at the lowest address of the value 1, which is 1 only where the least
  // significant byte comes first.
  std::memcpy(&first, &one, 1);
  return first == 1;
}

TEST(SampleWrite, EachFormatPutsItsBytesOnFile) {
  ASSERT_TRUE(little_endian_host());  // the native cases spell little-endian bytes
  // memory is what the caller passes and on_file what must reach the data file. For 1.0f, with
  // bits 3F800000, xdr_float stores 3F 80 00 00, while native_float on this host stores 00 00 80
  // 3F.
  struct format_case {
    const char *name;
    const char *format;
    std::string memory;
    std::string on_file;
  } cases[] = {
      {"xdr_float codes big-endian", "xdr_float", native_floats({1.0f, -2.0f}),
       "\x3F\x80\x00\x00\xC0\x00\x00\x00"s},
      {"native_float keeps memory order", "native_float", native_floats({1.0f, -2.0f}),
       "\x00\x00\x80\x3F\x00\x00\x00\xC0"s},
      {"xdr_int codes big-endian", "xdr_int", native_ints({1, -2}),
       "\x00\x00\x00\x01\xFF\xFF\xFF\xFE"s},
      {"xdr_float: the last partial value moves unchanged", "xdr_float",
       native_floats({1.0f}) + "ab", "\x3F\x80\x00\x00"s + "ab"},
      {"xdr_int: a count below one value moves unchanged", "xdr_int", "xyz", "xyz"},
      {"native_byte moves bytes as they are", "native_byte", "\x01\x02\x03\x04\x05"s,
       "\x01\x02\x03\x04\x05"s},
      {"xdr_byte: one opaque item, length, bytes, zero padding", "xdr_byte", "hello",
       "\x00\x00\x00\x05"s + "hello" + "\x00\x00\x00"s},
  };
  for (const format_case &c : cases) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    const auto r = run_io(dir, {"d=" + dir.path() + "/d.H"}, [&] {
      // The format must be set before the first write, because that write puts data_format into
      // the history.
      set_format("d", c.format);
      std::printf("%d", srite("d", c.memory.data(), static_cast<int>(c.memory.size())));
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // The count is in the caller's bytes, not in bytes on file: "hello" as xdr_byte takes 4 + 5 +
    // 3 = 12 bytes there, yet srite returns 5.
    EXPECT_EQ(r.out, std::to_string(c.memory.size()));  // the caller's count
    EXPECT_EQ(hex(data_of(dir.path() + "/d.H")), hex(c.on_file));
    EXPECT_EQ(masked(read_file(dir.path() + "/d.H")),
              title_of("prog") + "\t\tsets next: in=\"" +
                  data_name_in(read_file(dir.path() + "/d.H")) + "\"\n\t\tdata_format=\"" +
                  c.format + "\"\n");
  }
}

TEST(SampleWrite, TheFileDoesNotDependOnHowWritesWereSplit) {
  std::vector<float> values(10000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5f - 7.25f;
  const temp_dir dir;
  const auto r = run_io(dir, {"a=" + dir.path() + "/a.H", "b=" + dir.path() + "/b.H"}, [&] {
    srite("a", values.data(), 40000);
    // Steps by 1000 floats, that is 4000 bytes, so ten calls cover the same 40000 bytes as the
    // single call for "a". A split that restarted coding or left padding between calls would make
    // the files differ.
    for (int k = 0; k < 10; ++k) srite("b", values.data() + 1000 * k, 4000);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string a = data_of(dir.path() + "/a.H");
  EXPECT_EQ(a.size(), 40000u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 40000 binary bytes.
  EXPECT_TRUE(a == xdr_floats(values));
  EXPECT_TRUE(a == data_of(dir.path() + "/b.H"));
}

// What the back end is handed: chunks of at most 4092 bytes, and only once
// the history is finished.
TEST(SampleWrite, BackEndGetsBoundedChunksAfterTheHistoryIsComplete) {
  std::vector<float> values(2500);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  std::string bytes(5000, ' ');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const temp_dir dir;
  const auto r = run_io(dir, {"t=" + dir.path() + "/t.H", "u=" + dir.path() + "/u.H"}, [&] {
    const int n1 = 7;
    auxputch("n1", "d", &n1, "t");
    // The recorders go in before any write, so that they see the first chunk together with the
    // history as it stood at that moment.
    rux::test::record_data_of(tag_info("t", TAG_OUT));
    rux::test::record_data_of(tag_info("u", TAG_OUT));
    // Nothing at all for 0 bytes: no data, no history lines.
    srite("t", values.data(), 0);
    std::printf("after 0 bytes: %zu writes\n%s", recorded().writes.size(),
                read_file("t.H").c_str());
    // 10000 bytes go out as 4092 + 4092 + 1816. For xdr_byte each chunk also carries a four-byte
    // length, so 5000 bytes go out as 4 + 4092 = 4096 and 4 + 908 = 912.
    srite("t", values.data(), 10000);
    srite2("u", bytes.data(), 5000, "xdr_byte");
    std::string t_bytes, u_bytes;
    for (const auto &w : recorded().writes) {
      std::printf("%s %zu\n", w.tag.c_str(), w.bytes.size());
      (w.tag == "t" ? t_bytes : u_bytes) += w.bytes;
    }
    std::printf("history at the first write:\n%s", recorded().writes.at(0).history_then.c_str());
    // The recorded bytes exist only in the child, so they go through files to the parent. The
    // relative names work because the child runs in the scenario's directory.
    std::FILE *f = std::fopen("t.bytes", "wb");
    std::fwrite(t_bytes.data(), 1, t_bytes.size(), f);
    std::fclose(f);
    f = std::fopen("u.bytes", "wb");
    std::fwrite(u_bytes.data(), 1, u_bytes.size(), f);
    std::fclose(f);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string title = title_of("prog");
  const std::string t_history = read_file(dir.path() + "/t.H");
  const std::string t_data = data_name_in(t_history);
  const std::string complete =
      title + "\t\tn1=7\n\t\tsets next: in=\"" + t_data + "\"\n\t\tdata_format=\"xdr_float\"\n";
  EXPECT_EQ(masked(r.out), "after 0 bytes: 0 writes\n" + title +
                               "\t\tn1=7\n"
                               "t 4092\nt 4092\nt 1816\n"
                               "u 4096\nu 912\n"
                               "history at the first write:\n" +
                               complete);
  // Equal to the history seen at the first write, so the later writes added no lines to it.
  EXPECT_EQ(masked(t_history), complete);
  EXPECT_TRUE(read_file(dir.path() + "/t.bytes") == xdr_floats(values));
  // Two items, each with its length: 4092 bytes, then 908.
  EXPECT_EQ(read_file(dir.path() + "/u.bytes"),
            "\x00\x00\x0F\xFC"s + bytes.substr(0, 4092) + "\x00\x00\x03\x8C"s + bytes.substr(4092));
}

TEST(SampleWrite, DataFollowingTheHistoryComeAfterItsEndMark) {
  const temp_dir dir;
  const float one = 1.0f;
  // With isoutstream=y both history and data go to standard output. The history then names "stdin"
  // as its data, and a reader finds the samples right after the end mark.
  const auto r = run_io(dir, {"isoutstream=y"}, [&] { srite("out", &one, 4); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked(r.out), title_of("prog") + "\t\truxstr_ready_out() : sets next in=\"stdin\"\n"
                                              "\t\tdata_format=\"xdr_float\"\n"
                                              "\n\f\f\x04"
                                              "\x3F\x80\x00\x00"s);
}

TEST(SampleWrite, TheFormatOfTheFirstWriteIsTheOneRecorded) {
  const temp_dir dir;
  const std::int32_t one = 1;
  const auto r = run_io(dir, {"t=" + dir.path() + "/t.H", "stdout=" + dir.path() + "/o.H"}, [&] {
    srite2("t", "\x01\x02\x03", 3, "native_byte");
    char *t_format = get_format("t");
    // Set after "t" was written, so it applies to "out" and must leave the format recorded for "t"
    // as it was.
    set_output_data_format("xdr_int");
    srite("out", &one, 4);
    hclose();
    std::fprintf(stderr, "t: %s\n", t_format);
    // get_format hands over a string that the caller has to free.
    std::free(t_format);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "t: native_byte\n");
  const std::string t = read_file(dir.path() + "/t.H");
  EXPECT_EQ(masked(t), title_of("prog") + "\t\tsets next: in=\"" + data_name_in(t) +
                           "\"\n\t\tdata_format=\"native_byte\"\n");
  EXPECT_EQ(data_of(dir.path() + "/t.H"), "\x01\x02\x03");
  const std::string o = read_file(dir.path() + "/o.H");
  EXPECT_EQ(masked(o), title_of("prog") + "\t\tsets next: in=\"" + data_name_in(o) +
                           "\"\n\t\tdata_format=\"xdr_int\"\n\n");
  EXPECT_EQ(data_of(dir.path() + "/o.H"), "\x00\x00\x00\x01"s);
}

TEST(SampleRead, EachFormatDecodesAndCountsOnlyWhatWasDelivered) {
  std::vector<float> thousands(2000);
  for (size_t i = 0; i < thousands.size(); ++i) thousands[i] = 0.25f * static_cast<float>(i);
  // The cases pair an ask with data that are longer, shorter or cut inside a value. An xdr_int ask
  // of 6 bytes on {1, -2} gives the decoded 1 and then FF FF, the first two bytes on file of the
  // second value.
  struct read_case {
    const char *name;
    const char *format;
    std::string on_file;
    int ask;
    std::string delivered;  // what lands in memory; its size is the count returned
  } cases[] = {
      {"xdr_float: 8000 bytes of a 12288-byte ask", "xdr_float", xdr_floats(thousands), 4096 * 3,
       native_floats(thousands)},
      {"xdr_float: an ask below the data", "xdr_float", xdr_floats({1.0f, -2.0f, 3.0f}), 8,
       native_floats({1.0f, -2.0f})},
      {"xdr_float: data ending inside a value give its bytes unchanged", "xdr_float",
       xdr_floats({1.0f}) + "ab", 8, native_floats({1.0f}) + "ab"},
      {"xdr_int: an ask ending inside a value gets its first bytes unchanged", "xdr_int",
       big_endian({1, 0xFFFFFFFE}), 6, native_ints({1}) + "\xFF\xFF"s},
      {"native_float moves bytes as they are", "native_float", "\x00\x00\x80\x3F"s, 4,
       "\x00\x00\x80\x3F"s},
      {"xdr_byte: items up to the ask", "xdr_byte",
       "\x00\x00\x00\x05hello\x00\x00\x00\x00\x00\x00\x03"
       "abc\x00"s,
       8, "helloabc"},
      {"xdr_byte: the end of the data ends the read", "xdr_byte", "\x00\x00\x00\x02hi\x00\x00"s,
       100, "hi"},
      {"empty data", "xdr_float", "", 16, ""},
  };
  for (const read_case &c : cases) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    dir.write("data", c.on_file);
    const auto r = run_io(
        dir, {},
        [&] {
          // Filled with '~' so that a write beyond the returned count shows up in the comparison.
          std::string memory(static_cast<size_t>(c.ask), '~');
          const int got = sreed("in", &memory[0], c.ask);
          std::fwrite(memory.data(), 1, memory.size(), stdout);
          // The count goes to standard error because standard output carries the raw memory, which
          // may hold bytes of any value.
          std::fprintf(stderr, "%d", got);
        },
        input_history(dir, c.format));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, std::to_string(c.delivered.size()));
    // Bytes past the count are untouched.
    EXPECT_EQ(hex(r.out), hex(c.delivered + std::string(c.ask - c.delivered.size(), '~')));
  }
}

TEST(SampleRead, BackEndIsAskedForAtMost4096Bytes) {
  const temp_dir dir;
  const auto r = run_io(
      dir, {},
      [&] {
        streaminf *in = tag_info("in", TAG_IN);
        rux::test::record_data_of(in);
        // Reads are answered from these 8000 bytes; the test writes no data file. The first chunk
        // gets 4096 and the second only 3904, so the back end is asked once more for the missing
        // 192 and has nothing left to give.
        recorded().served = std::string(8000, '\0');
        std::vector<char> memory(4096 * 3);
        std::printf("got %d:", sreed("in", memory.data(), 4096 * 3));
        for (size_t n : recorded().reads) std::printf(" %zu", n);
      },
      input_history(dir, "xdr_float"));
  ASSERT_EQ(r.status, 0) << r.err;
  // The second chunk comes up short, so the data have ended: no third chunk.
  EXPECT_EQ(r.out, "got 8000: 4096 4096 192");
}

// Written by one tag, read back through another whose history is the first's.
TEST(SampleIo, WrittenDataReadBackAsTheyWere) {
  std::string big(3'000'000, ' ');
  // The pattern repeats every 251 bytes, which divides neither 4092 nor 4096, so a chunk dropped,
  // repeated or swapped with its neighbour changes the result.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  struct round_trip_case {
    const char *name;
    const char *format;
    std::string bytes;
    bool big_calls;
  } cases[] = {
      {"xdr_byte through the 64-bit calls", "xdr_byte", big, true},
      {"xdr_byte in one call", "xdr_byte", big.substr(0, 4097), false},
      {"xdr_float through the 64-bit calls", "xdr_float", big, true},
      {"xdr_int with a partial value", "xdr_int", big.substr(0, 4098), false},
  };
  for (const round_trip_case &c : cases) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    // Both tags name the same history file. Nothing closes "w" before "r" reads, so the history
    // and the data must be readable as soon as the write returns.
    const auto r = run_io(dir, {"w=" + dir.path() + "/w.H", "r=" + dir.path() + "/w.H"}, [&] {
      set_format("w", c.format);
      // Eight bytes more than were written: the read has to stop at the end of the data, return
      // the true count and leave these as '~'.
      std::string back(c.bytes.size() + 8, '~');
      long long wrote, got;
      if (c.big_calls) {
        wrote = srite_big("w", c.bytes.data(), c.bytes.size());
        got = sreed_big("r", &back[0], back.size());
      } else {
        // The sizes sit just past a chunk. 4097 bytes of xdr_byte make one full item of 4092 and
        // one of 5; 4098 bytes of xdr_int make 1024 values and two loose bytes.
        wrote = srite("w", c.bytes.data(), static_cast<int>(c.bytes.size()));
        got = sreed("r", &back[0], static_cast<int>(back.size()));
      }
      std::printf("%lld %lld %s", wrote, got,
                  back == c.bytes + std::string(8, '~') ? "same" : "different");
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string n = std::to_string(c.bytes.size());
    EXPECT_EQ(r.out, n + " " + n + " same");
  }
}

TEST(SampleIo, FailuresEndTheProcessWithTheirMessage) {
  struct failure_case {
    const char *name;
    std::vector<std::string> args;
    // The text "xdr_byte" is a shorthand, replaced in the loop by a full history, because the path
    // of the data file is known only once the case has its directory.
    std::string history;  // of in, on standard input
    std::string data;  // the file "data"
    void (*body)();
    std::string message;
  } cases[] = {
      {"an output whose history cannot be made",
       {"t=missing/t.H"},
       "",
       "",
       [] { srite("t", "abcd", 4); },
       "srite(): invalid output tag t\n"},
      {"an input whose history names no data",
       {},
       "\t\tn1=3\n",
       "",
       [] {
         char b[4];
         sreed("in", b, 4);
       },
       "sreed(): invalid input tag in\n"},
      {"raw read of an input without data",
       {},
       "\t\tn1=3\n",
       "",
       [] {
         char b[4];
         // A raw read reports the same failure under the name sreed(), so the message does not
         // tell which of the two was called.
         sreed_raw("in", b, 4);
       },
       "sreed(): invalid input tag in\n"},
      {"unknown format for srite2, even for 0 bytes",
       {},
       "",
       "",
       [] { srite2("t", "", 0, "xdr_double"); },
       "srite2(): Unknown format name \"xdr_double\" for tag \"t\" \n"},
      {"unknown format for sreed2",
       {},
       "",
       "",
       [] {
         char b[4];
         // The history names no data, yet the message is about the format, so the format name is
         // checked before the input is opened.
         sreed2("in", b, 4, "float");
       },
       "sreed2(): Unknown format name \"float\" for tag \"in\" \n"},
      {"unknown format for set_format",
       {},
       "",
       "",
       [] { set_format("t", "XDR_FLOAT"); },
       "set_format( t , XDR_FLOAT ): unknown format "},
      {"xdr_byte: an ask ending inside an item",
       {},
       "xdr_byte",
       "\x00\x00\x00\x05hello\x00\x00\x00"s,
       [] {
         char b[4];
         // The item holds 5 bytes and the caller asked for 4. The read is refused as a whole;
         // handing over part of an item would leave the stream inside it.
         sreed("in", b, 4);
       },
       "xdr_reed(): tag \"in\": a read of 4 bytes ends inside a coded item of 5 bytes\n"},
      {"xdr_byte: an item longer than any written",
       {},
       "xdr_byte",
       "\x00\x00\x10\x00"s + std::string(4096, 'x'),
       [] {
         std::vector<char> b(8192);
         // The length 0x1000 is 4096, above the 4092 bytes that a written item holds at most, so
         // the item is refused although the ask of 8192 has room for it.
         sreed("in", b.data(), 8192);
       },
       "xdr_reed(): xdr error, tag \"in\" \n"},
      {"xdr_byte: data ending inside an item",
       {},
       "xdr_byte",
       "\x00\x00\x00\x08"
       "abc"s,
       [] {
         char b[8];
         // The length promises 8 bytes and only 3 follow. Here the end of the data is an error,
         // while an end between two items just ends the read.
         sreed("in", b, 8);
       },
       "xdr_reed(): xdr error, tag \"in\" \n"},
      {"xdr_byte: endless empty items",
       {},
       "\t\tin=\"/dev/zero\"\n\t\tdata_format=\"xdr_byte\"\n",
       "",
       [] {
         char b[100];
         // Each four zero bytes read as an item of length 0. Skipping such items would loop
         // forever on an input that does not end, so the first one is refused.
         sreed("in", b, 100);
       },
       "xdr_reed(): tag \"in\": an empty coded item, which xdr_byte data never hold\n"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.name);
    const temp_dir dir;
    // The file exists in every case, even if empty, so cases whose history has no in= entry fail
    // for that reason and not for a missing file.
    dir.write("data", c.data);
    std::string history = c.history;
    if (history == "xdr_byte") history = input_history(dir, "xdr_byte");
    const auto r = run_io(dir, c.args, c.body, history);
    EXPECT_EQ(r.status, 23);
    const std::string expected = "prog: " + c.message;
    // Standard error must hold the message and nothing else, while standard output may have other
    // text ahead of it.
    EXPECT_EQ(r.err, expected);
    ASSERT_GE(r.out.size(), expected.size());
    EXPECT_EQ(r.out.substr(r.out.size() - expected.size()), expected);
  }
}

TEST(SampleIo, BindingEntryPointsTakeBlankPaddedNames) {
  const temp_dir dir;
  const auto r = run_io(dir, {"w=" + dir.path() + "/w.H", "r=" + dir.path() + "/w.H"}, [&] {
    const std::int32_t values[2] = {7, -7};
    std::int32_t back[2] = {0, 0};
    const int n = 8;
    // Values go by reference, and the lengths of the two padded names follow at the end by value,
    // in the order of the names: 6 for the tag, 12 for the format.
    const int wrote = srite2_("w     ", values, &n, "xdr_int     ", 6, 12);
    // Read raw, then coded: the stream's format stays as its history says.
    char raw[8];
    const int got_raw = sreed2_("r  ", raw, &n, "native_byte ", 3, 12);
    std::printf("%d %d %s\n", wrote, got_raw, hex(std::string(raw, 8)).c_str());
    std::fflush(stdout);
    srite_("w ", values, &n, 2);
    // Reads the second pair of values. The raw read took the 8 bytes of the first pair, and sreed_
    // falls back on the xdr_int named by the history, so 7 and -7 come out decoded.
    const int got = sreed_("r   ", back, &n, 4);
    std::printf("%d %d %d", got, back[0], back[1]);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "8 8 00 00 00 07 FF FF FF F9 \n8 7 -7");
}

TEST(SampleIo, BindingEntryPointsTakeFourNulsForNoNameAndANulTerminatedNameAsItIs) {
  const struct {
    const char *what;
    std::function<void()> call;
    // A missing name ends in a failed assertion and abort, seen as 128 plus the signal number; an
    // unknown format is an ordinary refusal with status 23.
    int status;
    std::string err;
  } cases[] = {
      {"no tag for srite_",
       [] {
         const int n = 4;
         srite_("\0\0\0\0    ", "abcd", &n, 8);
       },
       128 + SIGABRT, "prog: srite: assertion failed: tag != nullptr\n"},
      {"no format for sreed2_",
       [] {
         char b[4];
         const int n = 4;
         sreed2_("r ", b, &n, "\0\0\0\0    ", 2, 8);
       },
       128 + SIGABRT, "prog: sreed2: assertion failed: format != nullptr\n"},
      {"a format holding a NUL keeps its blanks",
       [] {
         char b[4];
         const int n = 4;
         // A NUL within the 11 bytes makes the name count as already terminated, so blanks are not
         // trimmed and "xdr_int " with its blank matches no format.
         sreed2_("r ", b, &n, "xdr_int \0  ", 2, 11);
       },
       23, "prog: sreed2(): Unknown format name \"xdr_int \" for tag \"r\" \n"},
  };
  for (const auto &c : cases) {
    const temp_dir dir;
    const auto r = run_io(dir, {"r=" + dir.path() + "/r.H"}, c.call);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

}  // namespace
