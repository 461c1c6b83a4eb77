// Header values and grid values: where each transfer lands, counted through
// a logging back end; values in memory; grid windows and grid copies; the
// stops; and header data beyond 32-bit byte positions.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rux3d/values_fixture.h"
#include "rux3d_child.h"
#include "services/owned.h"

namespace {

using rux::test::be32;
using rux::test::expect_fatal;
using rux::test::expect_notes;
using rux::test::fatal_case;
using rux::test::header_records;
using rux::test::kKeyLines;
using rux::test::note;
using rux::test::note_case;
using rux::test::read_file;
using rux::test::run_scenario;
using rux::test::scenario;

// ---- A back end that logs where each read and write of a tag lands ------------
// "r16+32" is a read of 32 bytes at byte 16.

struct logged_ops {
  // Each entry ends in a space, so the expected texts below do too. Nothing here clears the log,
  // so a body that notes it shows the transfers made on the hooked stream since log_tag.
  std::string calls;
  // The stream's own functions, filled in by log_tag. They are null until then, so the logged
  // functions can run only after it.
  PF_READ read = nullptr;
  PF_WRITE write = nullptr;
  PF_SEEK seek = nullptr;
};

// The hooks are plain function pointers with a fixed signature, so they find the log and the saved
// functions through this one instance. It has room for one stream's functions: hooking a second
// stream would send the first one's transfers to the wrong functions.
logged_ops &ops() {
  static logged_ops o;
  return o;
}

// Must run before the transfer it logs. Seeking 0 bytes from SEEK_CUR returns the current position
// without moving it, and after the transfer that position would be the end of the range instead of
// its start.
void log_call(const char *what, streaminf *info, void *state, size_t nbytes) {
  const rux_file_size_t at = ops().seek(info, state, 0, SEEK_CUR);
  ops().calls += what + std::to_string(at) + "+" + std::to_string(nbytes) + " ";
}

// The log shows the bytes asked for, not the bytes delivered. The result of the stream's own read
// goes back unchanged, so a caller still sees a short read.
ssize_t logged_read(streaminf *info, void *state, char *buffer, size_t nbytes) {
  log_call("r", info, state, nbytes);
  return ops().read(info, state, buffer, nbytes);
}

// The entry is made first, so a write that then fails is logged as well.
ssize_t logged_write(streaminf *info, void *state, char *buffer, size_t nbytes) {
  log_call("w", info, state, nbytes);
  return ops().write(info, state, buffer, nbytes);
}

// To be called once for a stream, after the stream exists. A second call would save logged_read as
// the stream's own read function, and the hook would then call itself without end.
void log_tag(const std::string &tag) {
  streaminf *r = tag_info(tag.c_str(), TAG_INQUIRE);
  ops().read = r->read_func;
  ops().write = r->write_func;
  // Only read and write are replaced. The seek function stays as it was, so log_call can use it
  // for asking the position, and seeks leave no entry in the log.
  ops().seek = r->seek_func;
  r->read_func = logged_read;
  r->write_func = logged_write;
}

// Any nonzero result of the lookup gives an empty name, so a missing companion shows up as an
// empty tag and not as leftover buffer text.
std::string companion(int (*get)(const char *, char *), const char *tag) {
  char name[RUX3D_TEXT_SIZE] = "";
  if (get(tag, name) != 0) return "";
  return name;
}
std::string header_tag(const char *tag) { return companion(fget_header_format_tag, tag); }
std::string grid_tag(const char *tag) { return companion(fget_grid_format_tag, tag); }

// ---- Fixtures -----------------------------------------------------------------------

// Input d: 3 header records in h.dat, a 3 x 2 grid in g.dat; out is out.H.
scenario input_3d(const std::string &grid_history = rux::test::kGridHistory,
                  const std::string &grid_values = rux::test::grid_values()) {
  // The tag d finds its history in the file named d, which names d.h and d.g as the header and
  // grid histories; those name h.dat and g.dat as data.
  return {{"stdout=out.H"}, "", rux::test::input_3d_files(grid_history, grid_values)};
}

// Output out.H with the four keys put, its header companion logged.
void output_with_keys() {
  tag_info("out", TAG_OUT);
  int n = 4;
  rux_put_number_keys("out", &n);
  const char *const names[] = {"sx", "cdp", "offset", "trid"};
  const char *const types[] = {"scalar_float", "scalar_int", "scalar_float", "scalar_int"};
  const char *const fmts[] = {"xdr_float", "xdr_int", "xdr_float", "xdr_int"};
  // Key numbers count from 1 and are passed by address, while the arrays count from 0, hence i -
  // 1. With four keys of 4 bytes a record is 16 bytes, the step behind the offsets expected below.
  for (int i = 1; i <= n; ++i) rux_put_key("out", names[i - 1], types[i - 1], fmts[i - 1], &i);
  log_tag(header_tag("out"));
}

// The nonzero 4-byte words of a file as "at=hex", and its size.
std::string words_of(const std::string &path) {
  const std::string bytes = read_file(path);
  std::string shown;
  // Steps through whole words only. A tail of fewer than 4 bytes is not shown, but the size at the
  // end still counts it.
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    // Skipping zero words keeps gaps that were never written out of the text: a file written only
    // at bytes 152 and 168 shows two words and its size.
    if (bytes.compare(at, 4, std::string(4, '\0')) == 0) continue;
    char word[32];
    // The casts keep a byte of 0x80 or more from being sign-extended, so each byte prints as
    // exactly two digits.
    std::snprintf(word, sizeof word, "%zu=%02x%02x%02x%02x ", at,
                  static_cast<unsigned char>(bytes[at]), static_cast<unsigned char>(bytes[at + 1]),
                  static_cast<unsigned char>(bytes[at + 2]),
                  static_cast<unsigned char>(bytes[at + 3]));
    shown += word;
  }
  return shown + "size=" + std::to_string(bytes.size());
}

// Closes a companion and shows its data file.
std::string closed_data(const std::string &tag) {
  // The name is copied before the close, because the record it is read from belongs to the open
  // stream. The close comes before the read so that buffered output has reached the file.
  const std::string name = tag_info(tag.c_str(), TAG_INQUIRE)->dataname;
  auxclose(tag.c_str());
  return words_of(name);
}

// The line of a history file holding entry, without its leading tabs.
std::string line_with(const std::string &path, const std::string &entry) {
  const std::string text = read_file(path);
  // Searches from the end, so when a history holds an entry several times the last one is shown.
  const size_t at = text.rfind(entry);
  if (at == std::string::npos) return "(none)";
  // The text begins right after the preceding line end, so tabs at the front of the line are part
  // of it. On the first line rfind gives npos, and npos + 1 wraps to 0, the start of the file.
  const size_t start = text.rfind('\n', at) + 1;
  return text.substr(start, text.find('\n', at) - start);
}

std::string ints(const int *v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::to_string(v[i]);
  return s;
}
std::string floats(const float *v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    char text[32];
    // %g drops trailing zeros, so 23.0f shows as 23 and reads like the int keys beside it.
    std::snprintf(text, sizeof text, "%s%g", i ? " " : "", static_cast<double>(v[i]));
    s += text;
  }
  return s;
}

// Whole records in memory, each key shown by its type.
std::string records(const char *buffer, int n) {
  std::string s;
  for (int r = 0; r < n; ++r)
    for (int k = 0; k < 4; ++k) {
      // Record r starts at 16 r and key k at 4 k within it, both from 0: the offset key of the
      // second record is at 16 + 8 = 24.
      const char *value = buffer + 16 * r + 4 * k;
      // Follows the key order of the fixture: sx and offset, at even k, are floats, and cdp and
      // trid, at odd k, are ints. The memcpy avoids reading a float or int through a char pointer
      // that may not be aligned.
      if (k % 2 == 0) {
        float f;
        std::memcpy(&f, value, 4);
        s += (s.empty() ? "" : " ") + floats(&f, 1);
      } else {
        int i;
        std::memcpy(&i, value, 4);
        s += (s.empty() ? "" : " ") + std::to_string(i);
      }
    }
  return s;
}

// ---- Header values ---------------------------------------------------------------

TEST(HeaderValues, OneKeyMovesAtItsPlaceInEachRecordWithItsOwnFormat) {
  // Each case has a title, the scenario to set up, the body to run and the text its notes must add
  // up to, one name=value line for each note in the order of the calls.
  const note_case cases[] = {
      {"key 3 of records 10 and 11 is written at bytes 152 and 168",
       {{"stdout=out.H"}},
       [] {
         output_with_keys();
         // Records and keys count from 1, so the first value lands at (10 - 1) * 16 + (3 - 1) * 4
         // = 152 and the next one a record further, at 168.
         const int record = 10, key = 3, n = 2;
         const float values[] = {7, 8};
         note("put", rux_put_val_by_index("out", &record, &key, &n, values));
         note("calls", ops().calls);
         // The file ends with the last value written, 168 + 4 = 172, and is not filled up to the
         // end of record 11.
         note("data", closed_data(header_tag("out")));
         note("format", line_with("out.H@@", "data_format"));
       },
       "put=0\ncalls=w152+4 w168+4 \ndata=152=40e00000 168=41000000 size=172\n"
       "format=\t\tdata_format=\"xdr_float\"\n"},
      {"an int key is coded as xdr_int, and that format is recorded",
       {{"stdout=out.H"}},
       [] {
         output_with_keys();
         const int record = 1, n = 1;
         // 258 is 0x0102, whose two unequal low bytes reveal the byte order: xdr_int stores
         // 00000102. The key trid is the fourth, so it lands at byte 12.
         const int value = 258;
         note("put", rux_put_val_by_name("out", &record, "trid", &n, &value));
         note("data", closed_data(header_tag("out")));
         note("format", line_with("out.H@@", "data_format"));
       },
       "put=0\ndata=12=00000102 size=16\nformat=\t\tdata_format=\"xdr_int\"\n"},
      {"an int key of three records is read in one call through the records", input_3d(),
       [] {
         auxin("d");
         log_tag(header_tag("d"));
         // The one read starts at record 1, not at the key, and stops behind key 2 of record 3: 2
         // * 16 + 8 = 40 bytes.
         const int record = 1, key = 2, n = 3;
         // No fixture value is -7, so a slot the call leaves untouched can be told from one it
         // filled.
         int values[3] = {-7, -7, -7};
         note("get", rux_get_val_by_index("d", &record, &key, &n, values));
         note("values", ints(values, 3));
         note("calls", ops().calls);
       },
       "get=0\nvalues=12 22 32\ncalls=r0+40 \n"},
      {"a float key read by name from record 2 on", input_3d(),
       [] {
         auxin("d");
         const int record = 2, n = 2;
         float values[2] = {-7, -7};
         note("get", rux_get_val_by_name("d", &record, "offset", &n, values));
         note("values", floats(values, 2));
       },
       "get=0\nvalues=23 33\n"},
      {"a single value is one read of the key alone", input_3d(),
       [] {
         auxin("d");
         log_tag(header_tag("d"));
         // Key 4 of record 3 is at 2 * 16 + 3 * 4 = 44, and only its 4 bytes are read.
         const int record = 3, key = 4, n = 1;
         int value = -7;
         note("get", rux_get_val_by_index("d", &record, &key, &n, &value));
         note("values", ints(&value, 1));
         note("calls", ops().calls);
       },
       "get=0\nvalues=34\ncalls=r44+4 \n"},
      {"a name that is not a key gives 3 and moves nothing", input_3d(),
       [] {
         auxin("d");
         log_tag(header_tag("d"));
         const int record = 1, n = 2;
         int values[2] = {-7, -7};
         note("get", rux_get_val_by_name("d", &record, "nokey", &n, values));
         // The put names an input tag, but the key lookup fails before any transfer, so the result
         // is 3 as for the get and the log stays empty.
         note("put", rux_put_val_by_name("d", &record, "nokey", &n, values));
         note("values", ints(values, 2));
         note("calls", ops().calls);
       },
       "get=3\nput=3\nvalues=-7 -7\ncalls=\n"},
      {"a tag without headers gives 2, an unknown tag 1",
       {{}, "", {{"d", "\t\thff=-1\n"}}},
       [] {
         auxin("d");
         // The history of d gives -1 in place of a header history, which is how a dataset says it
         // has no headers.
         const int record = 1, key = 1, n = 1;
         int value = -7;
         note("none", rux_get_val_by_index("d", &record, &key, &n, &value));
         note("unknown", rux_get_val_headers("nobody", &record, &n, &value));
       },
       "none=2\nunknown=1\n"},
  };
  for (const note_case &c : cases) expect_notes(c);
}

TEST(HeaderValues, WholeRecordsAreReadFromTheirRecordAndWrittenOneAfterTheOther) {
  const note_case cases[] = {
      {"two records from record 1 are the first 32 bytes", input_3d(),
       [] {
         auxin("d");
         log_tag(header_tag("d"));
         const int record = 1, n = 2;
         char buffer[32];
         note("get", rux_get_val_headers("d", &record, &n, buffer));
         note("records", records(buffer, 2));
         note("calls", ops().calls);
       },
       "get=0\nrecords=11 12 13 14 21 22 23 24\ncalls=r0+32 \n"},
      {"two records from record 2", input_3d(),
       [] {
         auxin("d");
         log_tag(header_tag("d"));
         // Record 2 starts at (2 - 1) * 16 = 16, and two records are 32 bytes.
         const int record = 2, n = 2;
         char buffer[32];
         note("get", rux_get_val_headers("d", &record, &n, buffer));
         note("records", records(buffer, 2));
         note("calls", ops().calls);
       },
       "get=0\nrecords=21 22 23 24 31 32 33 34\ncalls=r16+32 \n"},
      {"writes follow one another whatever the record number",
       {{"stdout=out.H"}},
       [] {
         output_with_keys();
         // Three records of 16 bytes holding the words 1 to 12, so each word in the data file
         // tells which source word it came from.
         std::vector<char> three(48);
         for (int i = 0; i < 12; ++i) {
           const int v = i + 1;
           std::memcpy(&three[4 * i], &v, 4);
         }
         // The second put claims record 9, which would start at byte 128. It lands at byte 32
         // instead, straight after the two records already written.
         const int first = 1, ignored = 9, two = 2, one = 1;
         note("put", rux_put_val_headers("out", &first, &two, three.data()));
         note("again", rux_put_val_headers("out", &ignored, &one, three.data() + 32));
         note("calls", ops().calls);
         note("data", closed_data(header_tag("out")));
       },
       "put=0\nagain=0\ncalls=w0+32 w32+16 \n"
       "data=0=00000001 4=00000002 8=00000003 12=00000004 16=00000005 20=00000006 "
       "24=00000007 28=00000008 32=00000009 36=0000000a 40=0000000b 44=0000000c size=48\n"},
  };
  for (const note_case &c : cases) expect_notes(c);
}

// Output out.H with two float keys in the formats given: records of 8 bytes.
void output_with_two_keys(const char *first, const char *second) {
  tag_info("out", TAG_OUT);
  // Each argument is passed by address, so the key numbers 1 and 2 need variables of their own.
  int n = 2, one = 1, two = 2;
  rux_put_number_keys("out", &n);
  rux_put_key("out", "sx", "scalar_float", first, &one);
  rux_put_key("out", "offset", "scalar_float", second, &two);
}

// Whole record r holds r and 0; a key written alone in record r holds r + 0.5.
void put_whole_record(int r) {
  // The record number only sets the value here, since whole records are written in sequence.
  // Callers must therefore put the records in order for r to match its place.
  const float record[2] = {static_cast<float>(r), 0};
  const int one = 1;
  rux_put_val_headers("out", &r, &one, record);
}
void put_key(int r, int key) {
  // The extra 0.5 tells a word written by key from one written with a whole record: 1.5 is
  // 3fc00000 in XDR where 1 is 3f800000.
  const float value = static_cast<float>(r) + 0.5f;
  const int one = 1;
  rux_put_val_by_index("out", &r, &key, &one, &value);
}

TEST(HeaderValues, WholeRecordsGoInTheRecordedFormatWhateverKeysWereWrittenIn) {
  const note_case cases[] = {
      {"recorded by a whole record: a key patched as native_float leaves the next records xdr",
       {{"stdout=out.H"}},
       [] {
         output_with_two_keys("xdr_float", "native_float");
         // Key 2 is the last word of the record, so the next whole record starts right behind it.
         // The patched words show their bytes reversed, 2.5 as 00002040 instead of 40200000,
         // because the native format is little-endian on the machines these texts fit.
         for (int r = 1; r <= 3; ++r) {
           put_whole_record(r);
           put_key(r, 2);
         }
         note("format", line_with("out.H@@", "data_format"));
         note("data", closed_data(header_tag("out")));
       },
       "format=\t\tdata_format=\"xdr_float\"\n"
       "data=0=3f800000 4=0000c03f 8=40000000 12=00002040 16=40400000 20=00006040 size=24\n"},
      {"recorded by a native key: a key written as xdr_float leaves the next records native",
       {{"stdout=out.H"}},
       [] {
         output_with_two_keys("native_float", "xdr_float");
         // The first put records native_float for the data. The second is coded by its own key
         // format, 3fc00000 at byte 4, and the whole record after it goes back to native: 2 is
         // 00000040 at byte 8.
         put_key(1, 1);
         put_key(1, 2);
         put_whole_record(2);
         note("format", line_with("out.H@@", "data_format"));
         note("data", closed_data(header_tag("out")));
       },
       "format=\t\tdata_format=\"native_float\"\n"
       "data=0=0000c03f 4=3fc00000 8=00000040 size=16\n"},
  };
  for (const note_case &c : cases) expect_notes(c);
}

TEST(HeaderValues, OneKeyComesOutOfAndGoesIntoRecordsInMemory) {
  const note_case c{
      "key 2 of 3 records of 4 keys is bytes 4-7, 20-23 and 36-39", input_3d(),
      [] {
        auxin("d");
        log_tag(header_tag("d"));
        unsigned char all[48];
        // Each byte holds its own index, so the extracted bytes spell out the positions they were
        // taken from.
        for (int i = 0; i < 48; ++i) all[i] = static_cast<unsigned char>(i);
        unsigned char values[12] = {};
        const int key = 2, n = 3;
        note("extract", rux_extract_val_by_index("d", &key, &n, values, all));
        std::string taken;
        for (unsigned char b : values) taken += std::to_string(b) + " ";
        note("taken", taken);
        // The values 100 to 111 do not occur among 0 to 47, so every byte the insert replaces
        // shows up as changed, and a byte changed outside key 2 would show up too.
        const unsigned char put[12] = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111};
        note("insert", rux_insert_val_by_index("d", &key, &n, put, all));
        std::string changed;
        for (int i = 0; i < 48; ++i)
          if (all[i] != i) changed += std::to_string(i) + ":" + std::to_string(all[i]) + " ";
        note("changed", changed);
        // An empty log shows that both calls work on the caller's memory alone. The tag serves
        // only to look up the layout of the keys.
        note("calls", ops().calls);
      },
      "extract=0\ntaken=4 5 6 7 20 21 22 23 36 37 38 39 \ninsert=0\n"
      "changed=4:100 5:101 6:102 7:103 20:104 21:105 22:106 23:107 36:108 37:109 38:110 "
      "39:111 \ncalls=\n"};
  expect_notes(c);
}

TEST(HeaderValues, TransfersThatFallShortEndTheProcess) {
  const fatal_case cases[] = {
      {"a key of a record past the end, read alone", input_3d(),
       [] {
         auxin("d");
         // h.dat holds 3 records, 48 bytes. Record 4 would start at 3 * 16 = 48, exactly the end
         // of the file, and that is already refused.
         const int record = 4, key = 1, n = 1;
         float value;
         rux_get_val_by_index("d", &record, &key, &n, &value);
       },
       "sseek error seek_byte=48\n"},
      {"a key of a record past the end, read with others", input_3d(),
       [] {
         auxin("d");
         // Records 2 to 4 are asked for and only the last is missing. The byte reported is that of
         // the missing value, 3 * 16 + 2 * 4 = 56.
         const int record = 2, key = 3, n = 3;
         float values[3];
         rux_get_val_by_index("d", &record, &key, &n, values);
       },
       "sseek error seek_byte=56\n"},
      {"a record before the first", input_3d(),
       [] {
         auxin("d");
         // Record 0 gives (0 - 1) * 16 + 4 = -12, so the seek itself fails and nothing is read.
         const int record = 0, key = 2, n = 1;
         int value;
         rux_get_val_by_index("d", &record, &key, &n, &value);
       },
       "sseek error seek_byte=-12\n"},
      {"whole records past the end", input_3d(),
       [] {
         auxin("d");
         // Record 3 exists but record 4 does not: 32 bytes are asked for at byte 32 and 16 are
         // there. Unlike the reads by key, this one fails in the read and not in the seek.
         const int record = 3, n = 2;
         char buffer[32];
         rux_get_val_headers("d", &record, &n, buffer);
       },
       "rux_get_val_headers: sreed error \n"},
      {"a negative count", input_3d(),
       [] {
         auxin("d");
         // A negative count is refused with a message of its own, before it can become a byte
         // count.
         const int record = 1, n = -1;
         char buffer[16];
         rux_get_val_headers("d", &record, &n, buffer);
       },
       "rux_get_val_headers: -1 header records asked for\n"},
  };
  for (const fatal_case &c : cases) expect_fatal(c);
}

// The checks sit in shared helpers; the message names what the caller called.
TEST(HeaderValues, MisuseNamesTheEntryPointCalled) {
  const struct {
    void (*body)();
    const char *err;
  } cases[] = {
      {[] {
         auxin("d");
         // The record, key and count are valid for d, so the null pointer is the one thing left
         // for the check to stop at.
         const int record = 1, key = 2, n = 1;
         rux_get_val_by_index("d", &record, &key, &n, nullptr);
       },
       "prog: rux_get_val_by_index: assertion failed: values != nullptr || n == 0\n"},
      {[] {
         auxin("d");
         const int record = 1, n = 1;
         rux_put_val_by_name("d", &record, "cdp", &n, nullptr);
       },
       "prog: rux_put_val_by_name: assertion failed: values != nullptr || n == 0\n"},
      {[] {
         auxin("d");
         const int key = 2, n = 3;
         char all[48] = {};
         rux_extract_val_by_index("d", &key, &n, nullptr, all);
       },
       "prog: rux_extract_val_by_index: assertion failed: n <= 0 || (values != nullptr && "
       "all_values != nullptr)\n"},
  };
  for (const auto &c : cases) {
    const auto r = run_scenario(input_3d(), c.body);
    // An assertion ends the process by SIGABRT, which is reported as 128 plus the signal number.
    // That sets it apart from the exit status of a fatal message.
    EXPECT_EQ(r.status, 128 + SIGABRT) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

// Record 200,000,001 of 16-byte records starts at byte 3,200,000,000.
constexpr int kFarRecord = 200000001;
// Has to agree with kFarRecord: (200000001 - 1) * 16. It lies above 2147483647, so the product
// turns negative if it is formed in a signed 32-bit int.
constexpr int64_t kFarByte = 3200000000LL;

TEST(HeaderValues, HeaderDataBeyondTwoGigabytesAreReachedWithoutWrapping) {
  const note_case cases[] = {
      {"read by key and as a whole record",
       {{},
        "",
        {{"d", "\t\thff=d.h\n"},
         {"d.h", std::string(kKeyLines) + "\t\tin=big.dat\n\t\tdata_format=xdr_float\n"}}},
       [] {
         const std::string record = header_records(1);
         // The data file must exist before auxin opens d, as d.h names it as the header data.
         const rux::services::unique_fd fd(::open("big.dat", O_CREAT | O_WRONLY, 0644));
         // Writing far past the end leaves a gap that reads as zeros and takes hardly any disk
         // space where the file system supports holes. A failed write adds a note that the
         // expected text lacks, so the case fails with its cause shown.
         if (::pwrite(fd.get(), record.data(), 16, kFarByte) != 16) note("pwrite", "failed");
         auxin("d");
         const int far = kFarRecord, key = 2, n = 1;
         int cdp = -7;
         note("key", rux_get_val_by_index("d", &far, &key, &n, &cdp));
         note("cdp", cdp);
         char whole[16];
         note("record", rux_get_val_headers("d", &far, &n, whole));
         note("values", records(whole, 1));
       },
       "key=0\ncdp=12\nrecord=0\nvalues=11 12 13 14\n"},
      {"written by key",
       {{"stdout=out.H"}},
       [] {
         output_with_keys();
         // Key 4 sits 12 bytes into the record, so the value lands at byte 3200000012.
         const int far = kFarRecord, key = 4, n = 1, trid = 9;
         note("put", rux_put_val_by_index("out", &far, &key, &n, &trid));
         const std::string hff = header_tag("out");
         const std::string name = tag_info(hff.c_str(), TAG_INQUIRE)->dataname;
         auxclose(hff.c_str());
         const rux::services::unique_fd fd(::open(name.c_str(), O_RDONLY));
         char word[4] = {};
         note("read", static_cast<int>(::pread(fd.get(), word, 4, kFarByte + 12)));
         // The 9 is stored with its high byte first, so it is the last of the four bytes.
         note("word", std::to_string(word[3]));
         // The size is the far byte plus 12 for the keys before trid and 4 for the value itself.
         note("size", std::to_string(::lseek(fd.get(), 0, SEEK_END)));
       },
       "put=0\nread=4\nword=9\nsize=3200000016\n"},
  };
  for (const note_case &c : cases) expect_notes(c);
}

// ---- Grid values ----------------------------------------------------------------

TEST(GridValues, WindowsOfTheGridAreHeaderRecordNumbers) {
  const note_case cases[] = {
      {"a regular 3 x 2 grid yields 1 to 6 without reading any file",
       input_3d("\t\tn2_grid=3 n3_grid=2\n\t\tin=\"-1\"\n"),
       [] {
         auxin("d");
         log_tag(grid_tag("d"));
         // The count of 3 dimensions includes the axis within a trace, so the arrays have two
         // entries, for axes 2 and 3 of the grid. Passing n as the window too, with offsets 0 and
         // steps 1, asks for the whole grid.
         const int dims = 3, n[] = {3, 2}, f[] = {0, 0}, j[] = {1, 1};
         int cells[6] = {};
         note("get", rux_get_grid_window("d", &dims, n, n, f, j, cells));
         note("cells", ints(cells, 6));
         note("calls", ops().calls);
       },
       "get=0\ncells=1 2 3 4 5 6\ncalls=\n"},
      {"a window of a regular grid is its cells' numbers",
       input_3d("\t\tn2_grid=3 n3_grid=2\n\t\tin=\"-1\"\n"),
       [] {
         auxin("d");
         // Offsets count from 0 and cell numbers from 1. The window starts at column 1 of row 1,
         // cell 1 + 1 * 3 + 1 = 5, and takes one more along the row.
         const int dims = 3, n[] = {3, 2}, w[] = {2, 1}, f[] = {1, 1}, j[] = {1, 1};
         int cells[2] = {};
         note("get", rux_get_grid_window("d", &dims, n, w, f, j, cells));
         note("cells", ints(cells, 2));
       },
       "get=0\ncells=5 6\n"},
      {"a window of a grid with data is read", input_3d(),
       [] {
         auxin("d");
         // The grid rows are 5 6 4 and 1 2 3. Two columns from column 1 on in both rows give 6 4
         // and then 2 3, with axis 2 running fastest.
         const int dims = 3, n[] = {3, 2}, w[] = {2, 2}, f[] = {1, 0}, j[] = {1, 1};
         int cells[4] = {};
         note("get", rux_get_grid_window("d", &dims, n, w, f, j, cells));
         note("cells", ints(cells, 4));
       },
       "get=0\ncells=6 4 2 3\n"},
      {"a window written to an output grid is coded xdr_int",
       {{"stdout=out.H"}},
       [] {
         tag_info("out", TAG_OUT);
         const std::string gff = grid_tag("out");
         // The second row starts after three cells of 4 bytes, at byte 12. The first row is never
         // written, so it appears only in the size of 24.
         const int dims = 3, n[] = {3, 2}, w[] = {3, 1}, f[] = {0, 1}, j[] = {1, 1};
         const int numbers[] = {7, 8, 258};
         note("put", rux_put_grid_window("out", &dims, n, w, f, j, numbers));
         note("data", closed_data(gff));
       },
       "put=0\ndata=12=00000007 16=00000008 20=00000102 size=24\n"},
      {"a tag without a grid gives 2",
       {{}, "", {{"d", "\t\tgff=-1\n"}}},
       [] {
         auxin("d");
         const int dims = 3, n[] = {3, 2}, f[] = {0, 0}, j[] = {1, 1};
         int cells[6] = {};
         note("get", rux_get_grid_window("d", &dims, n, n, f, j, cells));
       },
       "get=2\n"},
  };
  for (const note_case &c : cases) expect_notes(c);
}

// Multiples of 3, not 1, 2, 3, so a copy that made up running numbers, as a regular grid yields,
// would not match the data.
std::string counting_grid(int cells) {
  std::string bytes;
  for (int i = 1; i <= cells; ++i) bytes += be32(static_cast<uint32_t>(i * 3));
  return bytes;
}

TEST(GridValues, ACopiedGridHasTheHistoryAndTheValuesOfTheOriginal) {
  const note_case cases[] = {
      {"a 10 x 5 grid copies 200 bytes and its history",
       input_3d("\t\tn2_grid=10 n3_grid=5 label2_grid=\"cdp\"\n\t\tin=g.dat\n", counting_grid(50)),
       [] {
         auxin("d");
         tag_info("out", TAG_OUT);
         const std::string gff = grid_tag("out");
         note("copy", rux_copy_grid("d", "out"));
         note("history", line_with("out.H@@@@", "n2_grid"));
         // closed_data closes the copy before reading it back. Comparing the two texts also
         // compares the file sizes, which would catch lost zero cells at the end.
         note("same", closed_data(gff) == words_of("g.dat") ? "yes" : "no");
         note("size", std::to_string(read_file("g.dat").size()));
       },
       "copy=0\nhistory=\t\tn2_grid=10 n3_grid=5 label2_grid=\"cdp\"\nsame=yes\nsize=200\n"},
      {"a grid already read from is copied whole from its start", input_3d(),
       [] {
         auxin("d");
         tag_info("out", TAG_OUT);
         const int dims = 3, n[] = {3, 2}, f[] = {0, 0}, j[] = {1, 1};
         int cells[6] = {};
         // Leaves the stream of the grid at its end, so a copy that started from the current
         // position would find nothing to read.
         rux_get_grid_window("d", &dims, n, n, f, j, cells);
         note("copy", rux_copy_grid("d", "out"));
         note("same", closed_data(grid_tag("out")) == words_of("g.dat") ? "yes" : "no");
       },
       "copy=0\nsame=yes\n"},
      {"a regular grid stays regular and has no values",
       input_3d("\t\tn2_grid=3 n3_grid=2\n\t\tin=\"-1\"\n"),
       [] {
         auxin("d");
         tag_info("out", TAG_OUT);
         note("copy", rux_copy_grid("d", "out"));
         // Closed here by hand, since a regular grid has no data file for closed_data to show; the
         // close comes before its history is read.
         const std::string gff = grid_tag("out");
         auxclose(gff.c_str());
         note("pointer", line_with("out.H@@@@", "in="));
         note("grid", line_with("out.H@@@@", "n2_grid"));
       },
       "copy=0\npointer=\t\tsets next: in=\"-1\"\ngrid=\t\tn2_grid=3 n3_grid=2\n"},
      {"no grid to copy gives 1, nowhere to copy it -1", input_3d(),
       [] {
         auxin("d");
         // The result tells which side failed: 1 for a source without a grid, -1 for a target that
         // cannot take one.
         note("from nothing", rux_copy_grid("nobody", "d"));
         note("to nothing", rux_copy_grid("d", "nobody"));
       },
       "from nothing=1\nto nothing=-1\n"},
  };
  for (const note_case &c : cases) expect_notes(c);
}

TEST(GridValues, AGridShorterThanItsAxesEndsTheCopy) {
  // The axes call for 3 * 2 cells, 24 bytes, and the file holds 5 cells, 20 bytes. The copy ends
  // the process instead of leaving a short grid behind.
  expect_fatal({"5 cells of 6",
                input_3d("\t\tn2_grid=3 n3_grid=2\n\t\tin=g.dat\n", counting_grid(5)),
                [] {
                  auxin("d");
                  tag_info("out", TAG_OUT);
                  rux_copy_grid("d", "out");
                },
                "rux_copy_grid(): trouble reading in grid values \n"});
}

}  // namespace
