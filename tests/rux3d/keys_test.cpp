// Trace-header keys: the key lines written, the descriptions read back, the
// record layout, the codes and the stops; copies of key descriptions.
#include <string>

#include <gtest/gtest.h>

#include "rux3d_child.h"

namespace {

using rux::test::expect_fatal;
using rux::test::expect_notes;
using rux::test::fatal_case;
using rux::test::note;
using rux::test::note_case;
using rux::test::shown_file;

// Runs short pieces of rux3d code against small in-memory histories and compares what they report.
// A note_case pairs a scenario and a body with the exact notes expected; a fatal_case pairs them
// with the message the process must end with. The helpers below turn the getters' codes and values
// into text for tag d, so that body must open d with auxin first. Where written keys matter, the
// companion file itself is shown and compared, beginning with kTitle.
const std::string kTitle = rux::test::title_of("prog");

// The answers about key i of tag d, on one line.
std::string key_of(int i) {
  // Empty buffers make an unanswered text print as nothing: three codes of 2 give "222" and bare
  // spaces.
  char name[64] = "", type[64] = "", fmt[64] = "";
  const int a = rux_get_key_name("d", &i, name);
  const int b = rux_get_key_type("d", &i, type);
  const int c = rux_get_key_fmt("d", &i, fmt);
  return std::to_string(a) + std::to_string(b) + std::to_string(c) + " " + name + " " + type + " " +
         fmt;
}

// Returns the code and then the index. The start value -7 tells an index set to 0 from one left
// alone: an unknown name gives "3 0", a missing header format dataset "2 -7".
std::string index_of(const char *name) {
  int index = -7;
  const int code = rux_get_key_index("d", name, &index);
  return std::to_string(code) + " " + std::to_string(index);
}

// Drops the code, so a call that sets nothing shows as -7.
int first_byte(int i) {
  int byte = -7;
  rux_get_key_first_byte("d", &i, &byte);
  return byte;
}

// Gives code and number of keys, then code and record bytes, as in "0 5, 0 20" for five 4-byte
// keys. The number is asked first, so a fatal stop in it comes before the bytes are asked.
std::string counted() {
  int n = -7, bytes = -7;
  const int a = rux_get_number_keys("d", &n);
  const int b = rux_get_header_bytes("d", &bytes);
  return std::to_string(a) + " " + std::to_string(n) + ", " + std::to_string(b) + " " +
         std::to_string(bytes);
}

TEST(Keys, APutKeyIsOneLineOfThreeEntriesAndIsKnownAtOnce) {
  const note_case c{
      "3 keys, key 2 offset",
      {{"stdout=out.H"}},
      [] {
        tag_info("out", TAG_OUT);
        int n = 3, two = 2, index = 0, byte = 0, bytes = 0;
        char type[32] = "";
        note("number", rux_put_number_keys("out", &n));
        note("put", rux_put_key("out", "offset", "scalar_float", "xdr_float", &two));
        note("index", rux_get_key_index("out", "offset", &index));
        note("index is", index);
        // Key 1 has not been described, yet key 2 starts at byte 4 and the record holds 3 * 4 = 12
        // bytes.
        rux_get_key_first_byte("out", &two, &byte);
        note("first byte", byte);
        rux_get_header_bytes("out", &bytes);
        note("record", bytes);
        rux_get_key_type("out", &two, type);
        note("type", type);
        // Reuses n as the key number 1, so n is no longer the count from here on. Key 1 was never
        // put, hence -1.
        note("key 1", rux_get_key_type("out", &(n = 1), type));
        note("companion", shown_file("out.H@@"));
      },
      "number=0\nput=0\nindex=0\nindex is=2\nfirst byte=4\nrecord=12\ntype=scalar_float\n"
      "key 1=-1\ncompanion=" +
          kTitle +
          "\t\tn1=3\n\t\t\t hdrkey2=\"offset\"    hdrtype2=\"scalar_float\"   "
          "hdrfmt2=\"xdr_float\"\n\n"};
  expect_notes(c);
}

// A dataset d whose header format history is the given text.
rux::test::scenario reading(const std::string &companion) {
  // d holds nothing but the pointer hff to d.h, which carries the text under test.
  return {{}, "", {{"d", "\t\thff=d.h\n"}, {"d.h", companion}}};
}

TEST(Keys, DescriptionsAreReadFromTheHeaderFormatHistory) {
  // Key 5 has a type but neither name nor format: the type is enough to count its bytes.
  const std::string five =
      "\t\tn1=5\n"
      "\t\t\t hdrkey1=\"sx\"    hdrtype1=\"scalar_float\"   hdrfmt1=\"xdr_float\"\n"
      "\t\t\t hdrkey2=\"gx\"    hdrtype2=\"scalar_int\"   hdrfmt2=\"xdr_int\"\n"
      "\t\t\t hdrkey3=\"offset\"    hdrtype3=\"scalar_float\"   hdrfmt3=\"xdr_float\"\n"
      "\t\t\t hdrkey4=\"cdp\"    hdrtype4=\"scalar_int\"   hdrfmt4=\"native_int\"\n"
      "\t\t\t hdrtype5=\"scalar_int\"\n";
  const note_case cases[] = {
      {"5 keys: 20 bytes, keys found by name, key 5 without a name", reading(five),
       [] {
         auxin("d");
         note("counted", counted());
         note("key 2", key_of(2));
         note("key 4", key_of(4));
         // Keeps the name's code -1 and the type's code 0, "-10", and leaves out the answer about
         // the format.
         note("key 5 name", key_of(5).substr(0, 3));
         note("index cdp", index_of("cdp"));
         note("index nope", index_of("nope"));
         // Each key here takes 4 bytes, so key i starts at 4 * (i - 1). Key 6 of 5 is accepted and
         // gives 20, the length of the record.
         note("bytes 1 3 5 6", std::to_string(first_byte(1)) + " " + std::to_string(first_byte(3)) +
                                   " " + std::to_string(first_byte(5)) + " " +
                                   std::to_string(first_byte(6)));
       },
       "counted=0 5, 0 20\nkey 2=000 gx scalar_int xdr_int\nkey 4=000 cdp scalar_int native_int\n"
       "key 5 name=-10\nindex cdp=0 4\nindex nope=3 0\nbytes 1 3 5 6=0 8 16 20\n"},
      {"no keys: nothing to search", reading("\t\tn1=0\n"),
       [] {
         auxin("d");
         note("counted", counted());
         note("index", index_of("sx"));
       },
       "counted=0 0, 0 0\nindex=3 0\n"},
      {"an unknown key type", reading("\t\tn1=2\n\t\thdrtype1=scalar_int\n\t\thdrtype2=vector\n"),
       [] {
         // An unknown type is reported by code -1, with the number of keys set to 0 and the bytes
         // left alone. Asking twice shows that the failure gives the same answer again.
         auxin("d");
         note("counted", counted());
         note("again", counted());
       },
       "counted=-1 0, -1 -7\nagain=-1 0, -1 -7\n"},
      {"no header format dataset",
       {{}, "", {{"d", "\t\thff=-1\n"}}},
       [] {
         // hff=-1 marks the header format as none. Each getter then answers 2, and only the number
         // of keys is set, to 0.
         auxin("d");
         note("counted", counted());
         note("index", index_of("sx"));
         note("key 1", key_of(1));
       },
       "counted=2 0, 2 -7\nindex=2 -7\nkey 1=222   \n"},
  };
  for (const auto &c : cases) expect_notes(c);
}

// Each case holds one mistake, since the process ends at the first; the calls before it are valid.
TEST(Keys, MisuseAndBrokenDescriptionsEndTheProcess) {
  const fatal_case cases[] = {
      {"a key before the number of keys",
       {},
       [] {
         auxout("t");
         int one = 1;
         rux_put_key("t", "sx", "scalar_float", "xdr_float", &one);
       },
       "rux_put_key:must call rux_put_number_keys before rux_put_key\n"},
      {"key 0 of 3",
       {},
       [] {
         auxout("t");
         int n = 3, index = 0;
         rux_put_number_keys("t", &n);
         rux_put_key("t", "sx", "scalar_float", "xdr_float", &index);
       },
       "rux_put_key:invalid key number (outside 1 < key_index[0] < n_key[3])\n"},
      {"key 4 of 3",
       {},
       [] {
         // One past the last key. Together with key 0 above this tests both ends of the range, and
         // the message quotes the number given.
         auxout("t");
         int n = 3, index = 4;
         rux_put_number_keys("t", &n);
         rux_put_key("t", "sx", "scalar_float", "xdr_float", &index);
       },
       "rux_put_key:invalid key number (outside 1 < key_index[4] < n_key[3])\n"},
      {"a key type that is not known",
       {},
       [] {
         // The number and the count are valid here, so only the type can stop the call. On output
         // an unknown type is fatal, while on input it was answered with -1.
         auxout("t");
         int n = 3, index = 1;
         rux_put_number_keys("t", &n);
         rux_put_key("t", "sx", "vector", "xdr_float", &index);
       },
       "put_key:Unrecognized key_type=vector keyname=sx \n"},
      {"the number of keys of an output that has none yet",
       {},
       [] {
         auxout("t");
         int n = 0;
         rux_get_number_keys("t", &n);
       },
       "get_number_keys:Can not get number of keys from STREAMOUT \n"},
      {"a header format history without n1", reading("\t\tn2=1\n"),
       [] {
         // The message names d.h, the companion that lacks the entry, and not the tag d.
         auxin("d");
         counted();
       },
       "\n rux_get_number_keys: Must specify n1 in d.h\n"},
      {"a key without its type", reading("\t\tn1=2\n\t\thdrtype1=scalar_int\n"),
       [] {
         // A missing type is fatal, unlike an unknown one, which gives -1. Key 1 has no name or
         // format either, but the message asks only for hdrtype2.
         auxin("d");
         counted();
       },
       "\n rux_get_number_keys: Must specify hdrtype2 in d.h\n"},
      {"a first byte beyond the record", reading("\t\tn1=1\n\t\thdrtype1=scalar_int\n"),
       [] {
         // Key 3 of 1 lies two past the last key; one past, as key 6 of 5 above, still gets an
         // answer.
         auxin("d");
         first_byte(3);
       },
       "\n rux_get_key_first_byte key_index > n_keys"},
  };
  for (const auto &c : cases) expect_fatal(c);
}

// The two companions carry different data formats, native_float and xdr_int, so a format copied to
// the wrong one would show.
TEST(Keys, CopiesTakeKeysHeaderAxesGridAxesAndDataPointersWithTheirFormats) {
  const note_case c{
      "d with both companions into t",
      {{"t=hist.t"},
       "",
       {{"d", "\t\thff=d.h\n\t\tgff=d.g\n"},
        {"d.h", "\t\tn1=2\n\t\tn2=3 o2=0.5 d2=2 label2=\"offs\"\n\t\tin=d.h.data\n"
                "\t\tdata_format=native_float\n"
                "\t\t\t hdrkey1=\"sx\"    hdrtype1=\"scalar_float\"   hdrfmt1=\"xdr_float\"\n"
                "\t\t\t hdrkey2=\"gx\"    hdrtype2=\"scalar_int\"   hdrfmt2=\"xdr_int\"\n"},
        {"d.h.data", ""},
        {"d.g", "\t\tn2_grid=4\n\t\tn3_grid=5 label3_grid=\"y\"\n\t\tin=d.g.data\n"
                "\t\tdata_format=xdr_int\n"},
        {"d.g.data", ""}}},
      [] {
        auxin("d");
        auxout("t");
        // The copy names the same data files, d.h.data and d.g.data, instead of new ones. Entries
        // missing from a grid axis are written out as o=0, d=1 and an empty label, as for
        // n2_grid=4.
        note("hff", rux_copy_hff("d", "t"));
        note("gff", rux_copy_gff("d", "t"));
        note("header format", shown_file("hist.t@@"));
        note("grid format", shown_file("hist.t@@@@"));
      },
      "hff=0\ngff=0\nheader format=" + kTitle +
          "\t\tn1=2\n\t\tsets next: in=\"d.h.data\"\n\t\tdata_format=\"native_float\"\n"
          "\t \tn2=3 o2=0.5 d2=2 label2=\"offs\"\n\n"
          "\t\tn1=2\n"
          "\t\t\t hdrkey1=\"sx\"    hdrtype1=\"scalar_float\"   hdrfmt1=\"xdr_float\"\n"
          "\t\t\t hdrkey2=\"gx\"    hdrtype2=\"scalar_int\"   hdrfmt2=\"xdr_int\"\n\n"
          "grid format=" +
          kTitle +
          "\t \tn2_grid=4 o2_grid=0 d2_grid=1 label2_grid=\"\"\n\n"
          "\t \tn3_grid=5 o3_grid=0 d3_grid=1 label3_grid=\"y\"\n\n"
          "\t\tsets next: in=\"d.g.data\"\n\t\tdata_format=\"xdr_int\"\n\n"};
  expect_notes(c);
}

// The grid history has in="-1" in place of a data file. The copy must keep that mark and add no
// data_format line after it.
TEST(Keys, ACopiedRegularGridPointsAtNoDataAndNamesNoFormat) {
  const note_case c{
      "d with a regular grid into t",
      {{"t=hist.t"},
       "",
       {{"d", "\t\tgff=d.g\n"}, {"d.g", "\t\tn2_grid=4\n\t\tsets next: in=\"-1\"\n"}}},
      [] {
        auxin("d");
        auxout("t");
        note("gff", rux_copy_gff("d", "t"));
        // Axis 2 is still described in full, so the copy keeps the shape of the grid although it
        // has no data.
        note("grid format", shown_file("hist.t@@@@"));
      },
      "gff=0\ngrid format=" + kTitle +
          "\t \tn2_grid=4 o2_grid=0 d2_grid=1 label2_grid=\"\"\n\n"
          "\t\tsets next: in=\"-1\"\n\n"};
  expect_notes(c);
}

}  // namespace
