// dataset2segy: a 2-D or 3-D dataset as a SEG-Y rev 1 file.
#include <fcntl.h>
#include <segyio/segy.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fastpar.h"
#include "fields.h"
#include "input_dataset.h"
#include "rux.hpp"
#include "rux3d.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "segy_file.h"
#include "self_documentation.h"
#include "standard_output.h"

namespace {

namespace segy = rux::apps::segy;

// Turns a dataset into a SEG-Y file in two stages. main first settles everything that can be
// refused early: the axes, the sample format, the header keys, and the textual and binary headers.
// Only then does it create a hidden partial file through libsegyio, write the headers and close
// it. write_traces then reopens that file by name and fills in the traces batch by batch, in
// rising order, because a streamed input cannot go back. A global holds the partial file's name,
// so an exit at any point removes it until the final rename succeeds.
constexpr const char *kProgram = "dataset2segy";

// The defaults quoted here, 189 and 193, must agree with SEGY_TR_INLINE and SEGY_TR_CROSSLINE,
// which main passes as defaults to header_byte.
constexpr std::string_view kDocumentation = R"(NAME
    dataset2segy - a 2-D or 3-D dataset as a SEG-Y rev 1 file

SYNOPSIS
    dataset2segy file.H segy=out.sgy [format=ieee|ibm|int4|int2|int1]
    ... | dataset2segy segy=out.sgy [iline=189] [xline=193]

DESCRIPTION
    Writes the dataset's traces (axis 1 the samples; axes 2 and 3 the
    traces, axis 2 fastest) to a SEG-Y file with libsegyio: IEEE floats by
    default, IBM floats with format=ibm (converted by libsegyio), or
    integers (int4, int2, int1; integer datasets only, the default for
    them; a value that does not fit ends the program).

    Trace headers come from the header keys whose names are SEG-Y trace
    header mnemonics (tracl, fldr, cdp, offset, sx, gx, iline, xline, ...;
    see docs/segy.md); real keys are rounded; the other fields are zero,
    except ns, dt and delrt (from n1, d1 and o1) and, for a 3-D dataset, the inline
    and crossline numbers (from the axes 3 and 2, or 2 and 3 when label2
    is inline), each only when no key gives it.  A value that does not fit
    its field (2-byte fields hold -32768 to 32767) ends the program.

    The binary header is the one the history keeps (segy_hdt, segy_format,
    ... as segy2dataset writes them), with the samples, interval, format
    and extended-header count of this dataset; without those entries,
    rev 1 and fixed-length traces.  The textual header is the one the
    history keeps (segy_text01 .. segy_text40), byte for byte, else one
    made from the history (EBCDIC).  A dataset that came from an IEEE
    SEG-Y file by segy2dataset is written back byte for byte.

    The file is written under a temporary name beside it and renamed when
    it is complete: a failed run leaves no file of that name.

PARAMETERS
    stdin=file.H     the dataset (also the first bare argument; without
                     either, it comes on standard input)
    segy=out.sgy     the SEG-Y file to write
    format=ieee      ieee, ibm, int4, int2 or int1
    iline=189        byte of the inline number in the trace header
    xline=193        byte of the crossline number

EXAMPLE
    segy2dataset shots.sgy > shots.H
    dataset2segy shots.H segy=again.sgy
    cmp shots.sgy again.sgy

    Run with no arguments from a terminal, it shows this text and exits 1;
    --help (or -h) prints it on standard output, --version the version.
)";

constexpr size_t kBatchBytes = 256 << 10;  // bytes of traces moved at a time: stays in cache

struct target_format {
  const char *name;
  int code;
  bool integer;
};

// The order matters: choose_format picks entry 0 as the default for real samples and entry 2 for
// integer samples. The integer flag marks the formats that need an xdr_int dataset.
constexpr target_format kFormats[] = {{"ieee", SEGY_IEEE_FLOAT_4_BYTE, false},
                                      {"ibm", SEGY_IBM_FLOAT_4_BYTE, false},
                                      {"int4", SEGY_SIGNED_INTEGER_4_BYTE, true},
                                      {"int2", SEGY_SIGNED_SHORT_2_BYTE, true},
                                      {"int1", SEGY_SIGNED_CHAR_1_BYTE, true}};

// The output file under a temporary name until it is complete; removed
// when the program ends before (ruxerr ends through exit).
std::string g_partial;

// An atexit handler takes no arguments, which is why the name is a global. An empty name means
// that there is nothing to remove, either because no file was started or because it already has
// its final name.
void remove_partial() {
  if (!g_partial.empty()) ::unlink(g_partial.c_str());
}

// ---- The dataset ----------------------------------------------------------

struct dataset {
  std::vector<rux::apps::axis> axes;
  int traces = 0;
  bool integer = false;  // xdr_int samples
  bool raw_ieee = false;  // xdr_float: the stored bytes are SEG-Y's IEEE bytes
};

// Checks the input before any output exists. On return there are exactly three axes, 1 to 65535
// samples per trace and at least one trace, and the later code relies on these without testing
// again.
dataset read_dataset() {
  streaminf &in = rux::apps::input_record();
  dataset d;
  d.axes = rux::apps::read_axes();
  for (size_t k = 3; k < d.axes.size(); ++k)
    if (d.axes[k].n != 1)
      ruxerr("the dataset has n%zu=%d; only 2-D and 3-D datasets are written\n", k + 1,
             d.axes[k].n);
  // The loop above allows only length 1 beyond axis 3, so cutting those axes loses no samples. A
  // shorter list is extended, because axes[1] and axes[2] are indexed without a check from here
  // on.
  d.axes.resize(3);
  rux::apps::require_data_name(in);
  if (rux::apps::element_size() != 4) ruxerr("the samples must be 4 bytes (esize=4)\n");
  char *format = get_format("in");
  const std::string name = format;
  std::free(format);
  // With neither flag set, the samples are already taken as reals in the machine's own form, and
  // write_traces does not swap their bytes on input.
  if (name == "xdr_int") d.integer = true;
  else if (name == "xdr_float") d.raw_ieee = true;
  else if (name != "native_float" && name != "tmc_float")
    ruxerr("data_format=%s: the samples must be 4-byte reals or xdr_int\n", name.c_str());
  if (d.axes[0].n < 1 || d.axes[0].n > 65535)
    ruxerr("n1=%d: a SEG-Y trace holds 1 to 65535 samples\n", d.axes[0].n);
  // The product is taken in 64 bits because two valid int axes can overflow 32: 50000 by 50000
  // gives 2500000000, above the limit of 2147483647, and is refused instead of wrapping.
  const long long traces = static_cast<long long>(d.axes[1].n) * d.axes[2].n;
  if (traces < 1 || traces > INT32_MAX) ruxerr("n2 * n3 = %lld traces\n", traces);
  d.traces = static_cast<int>(traces);
  return d;
}

// Without format=, real samples become ieee and integer samples keep the width recorded in the
// history. With format=, a real dataset cannot become an integer file, but an integer dataset may
// be written as ieee or ibm.
target_format choose_format(const dataset &d) {
  char name[16] = "";
  if (getch_cap("format", "s", name, sizeof name) == 0) {
    if (!d.integer) return kFormats[0];
    // An integer dataset keeps the width its file had, else 4 bytes.
    int original = 0;
    // If the history has no segy_format entry, original stays 0 and matches no entry. A code for a
    // real format is passed over too, so both cases end at int4.
    hetch_cap("segy_format", "d", &original, 1);
    for (const target_format &t : kFormats)
      if (t.integer && t.code == original) return t;
    return kFormats[2];
  }
  for (const target_format &t : kFormats)
    if (std::strcmp(name, t.name) == 0) {
      if (t.integer && !d.integer)
        ruxerr("format=%s needs integer samples (data_format=xdr_int)\n", name);
      return t;
    }
  ruxerr("format=%s: give ieee, ibm, int4, int2 or int1\n", name);
}

// ---- Header keys ----------------------------------------------------------

struct key {
  // This is the target in the SEG-Y trace header; its byte and size say where the value goes and
  // what fits.
  const segy::field *field;
  int first_byte;  // in the record
  bool real;
};

// An empty keys list means that no header record is read at all, and the trace headers are built
// from the axes alone.
struct header_keys {
  std::vector<key> keys;
  int record_bytes = 0;
  // Compares byte positions, not names, so a key also counts when iline= or xline= points at the
  // byte that it fills.
  bool has(int byte) const {
    return std::any_of(keys.begin(), keys.end(),
                       [byte](const key &k) { return k.field->byte == byte; });
  }
};

// Keeps just the header keys whose names are trace header fields and notes where each lies in a
// record. Other keys are passed over without a message.
header_keys read_keys(const dataset &d) {
  header_keys h;
  int n = 0;
  if (rux_get_number_keys("in", &n) != 0 || n == 0) return h;
  rux_get_header_bytes("in", &h.record_bytes);
  for (int k = 1; k <= n; ++k) {
    char name[256] = "", type[64] = "";
    if (rux_get_key_name_n("in", &k, name, sizeof name) != 0) continue;
    const segy::field *f = segy::trace_field(name);
    if (f == nullptr) continue;
    rux_get_key_type_n("in", &k, type, sizeof type);
    int first = 0;
    rux_get_key_first_byte("in", &k, &first);
    // Every type other than scalar_float is later read as a 4-byte integer.
    h.keys.push_back({f, first, std::strcmp(type, "scalar_float") == 0});
  }
  // With no usable key the records are never read, so their number need not match the traces and
  // is not checked.
  if (h.keys.empty()) return h;
  // One record per trace, in trace order.
  int header_axes = 1;
  rux_get_number_header_axes("in", &header_axes);
  long long records = 1;
  // Header axis 1 runs over the keys within a record, so the count starts at axis 2. Header axes 2
  // and 3 of 60 and 10 give 600 records, which must equal the 600 traces, since make_headers pairs
  // records and traces by position.
  for (int i = 2; i <= header_axes; ++i) {
    int an = 1;
    float o = 0, dd = 1;
    char label[RUX3D_TEXT_SIZE];
    rux_get_header_axis_par("in", &i, &an, &o, &dd, label);
    records *= an;
  }
  if (records != d.traces)
    ruxerr("the dataset has %d traces but %lld header records\n", d.traces, records);
  return h;
}

// ---- Binary and textual headers ---------------------------------------------

std::string entry(std::string_view name) { return std::string(segy::kPrefix) + std::string(name); }

// True only when exactly one integer was fetched; callers treat anything else as an entry that the
// history lacks.
bool history_int(const std::string &name, int &value) {
  return hetch_cap(name.c_str(), "d", &value, 1) == 1;
}

// The 3200 bytes of textual header ext (0 the header itself) the history
// keeps, as libsegyio reads and writes them; false when it keeps none whole.
bool kept_text(int ext, std::string &text) {
  text.clear();
  for (int line = 1; line <= segy::kTextLines; ++line) {
    // Two hex digits for each byte of the line, plus the closing zero.
    char hex[2 * segy::kTextLine + 1] = "";
    std::string bytes;
    if (hetch_cap(segy::text_entry(ext, line, false).c_str(), "s", hex, sizeof hex) != 1 ||
        !segy::from_hex(hex, bytes) || bytes.size() != static_cast<size_t>(segy::kTextLine))
      return false;
    // A single missing, malformed or short line rejects the whole header. The text may then hold
    // the lines gathered so far, so callers must use it only when the result is true.
    text += bytes;
  }
  return true;
}

// Builds a textual header of numbered cards when the history keeps none. The two opening lines,
// three axes and the sample format fill cards 1 to 6, well clear of the fixed cards 39 and 40.
std::string made_text(const dataset &d, const target_format &t) {
  std::vector<std::string> lines;
  streaminf &in = rux::apps::input_record();
  lines.push_back(std::string("written by dataset2segy (rux ") + rux_version() + ")");
  lines.push_back(std::string("from the dataset ") +
                  (in.headername != nullptr ? in.headername : "stdin"));
  for (size_t k = 0; k < d.axes.size(); ++k) {
    char line[128];
    std::snprintf(line, sizeof line, "axis %zu: n=%d o=%g d=%g label=%s", k + 1, d.axes[k].n,
                  static_cast<double>(d.axes[k].o), static_cast<double>(d.axes[k].d),
                  d.axes[k].label.c_str());
    lines.push_back(line);
  }
  lines.push_back(std::string("sample format ") + segy::format_name(t.code));
  std::string text;
  for (int line = 1; line <= segy::kTextLines; ++line) {
    // One-digit numbers get a blank before them, as in "C 1 " against "C10 ", so the text of each
    // card starts in the same column.
    std::string card = (line < 10 ? "C " : "C") + std::to_string(line) + " ";
    if (line == 39) card += "SEG Y REV1";
    else if (line == 40) card += "END TEXTUAL HEADER";
    else if (static_cast<size_t>(line) <= lines.size())
      card += lines[static_cast<size_t>(line - 1)];
    // Pads a short card and cuts a long one, such as one with a long dataset name, so every card
    // has the same width and the header keeps its exact size.
    card.resize(segy::kTextLine, ' ');
    text += card;
  }
  return text;
}

// The binary header: the history's fields, then what this dataset fixes.
std::string binary_header(const dataset &d, const target_format &t, int extended) {
  // The order of the steps below decides who wins: history fields first, then the raw gaps, then
  // defaults for what is absent, and last the values that this dataset dictates.
  std::string bin(SEGY_BINARY_HEADER_SIZE, '\0');
  char *b = &bin[0];
  bool has_rev = false, has_flag = false;
  for (const segy::field &f : segy::binary_fields()) {
    int value = 0;
    if (!history_int(entry(f.name), value)) continue;
    // A kept value that does not fit ends the program, as storing it would drop its high bits.
    if (!segy::fits(f, value))
      ruxerr("%s=%d does not fit its %d bytes of the binary header\n", entry(f.name).c_str(), value,
             f.size);
    segy_set_bfield(b, f.byte, value);
    has_rev = has_rev || f.byte == SEGY_BIN_SEGY_REVISION;
    has_flag = has_flag || f.byte == SEGY_BIN_TRACE_FLAG;
  }
  for (const segy::gap &g : segy::binary_gaps()) {
    char hex[1024] = "";
    std::string bytes;
    if (hetch_cap(entry(g.name).c_str(), "s", hex, sizeof hex) != 1) continue;
    if (!segy::from_hex(hex, bytes) || bytes.size() != static_cast<size_t>(g.last - g.first + 1))
      ruxerr("%s is not %d bytes in hex\n", entry(g.name).c_str(), g.last - g.first + 1);
    // Gap positions count from 1 at the start of the file, so byte 3261 lands at index 3261 - 3200
    // - 1 = 60. The length was checked just above, so the replacement keeps the string's size and
    // the pointer b stays valid.
    bin.replace(static_cast<size_t>(g.first - SEGY_TEXT_HEADER_SIZE - 1), bytes.size(), bytes);
  }
  // The two defaults are set only when the history is silent, so a kept revision or trace flag
  // survives, even one of 0.
  if (!has_rev) segy_set_bfield(b, SEGY_BIN_SEGY_REVISION, 0x0100);
  if (!has_flag) segy_set_bfield(b, SEGY_BIN_TRACE_FLAG, 1);
  const bool depth = d.axes[0].label == "depth";
  // Seconds become microseconds and depth units become thousandths: d1=0.004 gives 4000, and a
  // depth step of 12.5 gives 12500. Rounding absorbs the error of the 32-bit real.
  const long interval = std::lround(static_cast<double>(d.axes[0].d) * (depth ? 1e3 : 1e6));
  int kept = -1;
  // The kept interval stays when it is this dataset's, or 0 (the traces' own then).
  if (!history_int(entry("hdt"), kept) || (kept != interval && kept != 0)) {
    if (interval < 0 || interval > 65535)
      ruxerr("d1=%g is not a SEG-Y interval (1 to 65535 %s)\n", static_cast<double>(d.axes[0].d),
             depth ? "mm" : "us");
    segy_set_bfield(b, SEGY_BIN_INTERVAL, static_cast<int32_t>(interval));
  }
  // These three are set last, so they replace whatever the history said. The extended-header count
  // must match the textual headers that main writes, since segy_trace0 derives the start of the
  // traces from it.
  segy_set_bfield(b, SEGY_BIN_SAMPLES, d.axes[0].n);
  segy_set_bfield(b, SEGY_BIN_FORMAT, t.code);
  segy_set_bfield(b, SEGY_BIN_EXT_HEADERS, extended);
  return bin;
}

// ---- Writing ----------------------------------------------------------------

// Line numbers of trace t from the axes of a 3-D dataset.
void put_lines_from_axes(const dataset &d, const header_keys &h, int iline, int xline, int t,
                         char *header) {
  // A dataset with a single plane along axis 3 counts as 2-D and gets no line numbers from its
  // axes.
  if (d.axes[2].n <= 1) return;
  const bool inline_fast = d.axes[1].label == "inline";
  // Axis 2 runs fastest: with n2=100, trace 250 has fast 50 and slow 2. With o2=1, d2=1, o3=10 and
  // d3=2 the numbers are 51 and 14, so unless label2 is inline, the inline is 14 and the crossline
  // 51.
  const int fast = t % d.axes[1].n, slow = t / d.axes[1].n;
  const long long fast_number = std::llround(d.axes[1].o + fast * static_cast<double>(d.axes[1].d));
  const long long slow_number = std::llround(d.axes[2].o + slow * static_cast<double>(d.axes[2].d));
  const int il_byte = iline, xl_byte = xline;
  if (!h.has(il_byte))
    segy_set_field(header, il_byte, static_cast<int32_t>(inline_fast ? fast_number : slow_number));
  if (!h.has(xl_byte))
    segy_set_field(header, xl_byte, static_cast<int32_t>(inline_fast ? slow_number : fast_number));
}

// The trace headers of traces first .. first + batch - 1, 240 bytes each.
void make_headers(const dataset &d, const header_keys &h, int iline, int xline, int first,
                  int batch, std::vector<char> &records, std::vector<char> &headers) {
  // Keys are stored first and the derived values then fill only the bytes that no key covers, so a
  // key wins even when its value is 0.
  const int ns = d.axes[0].n;
  const bool depth = d.axes[0].label == "depth";
  const long dt = std::lround(static_cast<double>(d.axes[0].d) * (depth ? 1e3 : 1e6));
  // The delay is milliseconds (time) or the depth itself.
  const long long delay_value = std::llround(static_cast<double>(d.axes[0].o) * (depth ? 1 : 1e3));
  if (delay_value < INT16_MIN || delay_value > INT16_MAX)
    ruxerr("o1=%g does not fit the delay recording time of the trace headers\n",
           static_cast<double>(d.axes[0].o));
  const int32_t delay = static_cast<int32_t>(delay_value);
  // The header library counts records from 1, while traces here count from 0.
  const int record = first + 1;
  if (!h.keys.empty()) {
    // The buffer belongs to write_traces and is reused from batch to batch. Its contents are
    // fetched in one call for the whole batch.
    records.resize(static_cast<size_t>(h.record_bytes) * static_cast<size_t>(batch));
    rux_get_val_headers("in", &record, &batch, records.data());
  }
  // Clears what the previous batch left, so fields that nothing sets are written as zero.
  headers.assign(static_cast<size_t>(batch) * SEGY_TRACE_HEADER_SIZE, '\0');
  for (int r = 0; r < batch; ++r) {
    const int t = first + r;
    char *header = headers.data() + static_cast<size_t>(r) * SEGY_TRACE_HEADER_SIZE;
    for (const key &k : h.keys) {
      const char *at = records.data() + static_cast<size_t>(r) * h.record_bytes + k.first_byte;
      long long value;
      if (k.real) {
        float v;
        // Copied rather than read through a cast pointer, because a key may start at any byte
        // offset in the record.
        std::memcpy(&v, at, sizeof v);
        // Rounding an infinity or a NaN to an integer has no defined result, so such a value ends
        // the program first.
        if (!std::isfinite(v))
          ruxerr("key %s of trace %d is %g\n", k.field->name, t + 1, static_cast<double>(v));
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
        value = std::llround(v);
      } else {
        int32_t v;
        std::memcpy(&v, at, sizeof v);
        value = v;
      }
      // Tested on the 64-bit value, before the cast to 32 bits below could change it.
      if (!segy::fits(*k.field, value))
        ruxerr("key %s of trace %d is %lld, which does not fit its %d bytes of the trace "
               "header\n",
               k.field->name, t + 1, value, k.field->size);
      segy_set_field(header, k.field->byte, static_cast<int32_t>(value));
    }
    if (!h.has(SEGY_TR_SAMPLE_COUNT)) segy_set_field(header, SEGY_TR_SAMPLE_COUNT, ns);
    if (!h.has(SEGY_TR_DELAY_REC_TIME)) segy_set_field(header, SEGY_TR_DELAY_REC_TIME, delay);
    // An interval outside the field's range leaves it zero instead of ending the program. This is
    // reached when the history keeps an interval of 0, for then binary_header does not check the
    // range.
    if (!h.has(SEGY_TR_SAMPLE_INTER) && dt >= 0 && dt <= 65535)
      segy_set_field(header, SEGY_TR_SAMPLE_INTER, static_cast<int32_t>(dt));
    put_lines_from_axes(d, h, iline, xline, t, header);
  }
}

// Packs host-order integers into 2-byte big-endian or 1-byte samples, and ends the program at the
// first value out of range. The sample number in the message counts from the start of the batch,
// whose first trace is the one named.
void narrow(const int32_t *values, size_t count, int width, char *out, int trace) {
  const long long low = width == 2 ? INT16_MIN : INT8_MIN, high = width == 2 ? INT16_MAX : INT8_MAX;
  for (size_t k = 0; k < count; ++k) {
    if (values[k] < low || values[k] > high)
      ruxerr("sample %zu near trace %d is %d, which does not fit %d byte(s)\n", k + 1, trace,
             values[k], width);
    if (width == 2) {
      // The high byte goes first, as SEG-Y wants: -2 becomes ff fe.
      out[2 * k] = static_cast<char>((values[k] >> 8) & 0xff);
      out[2 * k + 1] = static_cast<char>(values[k] & 0xff);
    } else {
      out[k] = static_cast<char>(values[k]);
    }
  }
}

// The stored bytes of the samples, in order: where the library says they
// lie in its files (rux_data_extents), read with pread in one call per
// piece; through sreed_raw when they come in a stream.
class sample_reader {
 public:
  // Bytes read into `into` of count samples from sample first on.
  std::int64_t read(std::int64_t first, size_t count, char *into) {
    // A stream has no positions, so first is ignored here; the caller must ask for consecutive
    // ranges starting at sample 0.
    if (stream_) return sreed_raw("in", into, static_cast<int>(count * 4));
    int pieces;
    // The call returns how many pieces the range needs. When that exceeds the room in the arrays,
    // they grow and the question is asked again.
    while ((pieces = rux_data_extents("in", first, static_cast<std::int64_t>(count), 4,
                                      static_cast<int>(fd_.size()), fd_.data(), offset_.data(),
                                      length_.data())) > static_cast<int>(fd_.size())) {
      fd_.resize(static_cast<size_t>(pieces));
      offset_.resize(fd_.size());
      length_.resize(fd_.size());
    }
    // A negative count means that the samples do not lie in files that can be read by position.
    // The choice is remembered, so later calls go straight to the stream.
    if (pieces < 0) {
      stream_ = true;
      return read(first, count, into);
    }
    std::int64_t done = 0;
    for (size_t k = 0; k < static_cast<size_t>(pieces); ++k)
      for (std::int64_t at = 0; at < length_[k];) {
        const ssize_t got = ::pread(fd_[k], into + done, static_cast<size_t>(length_[k] - at),
                                    static_cast<off_t>(offset_[k] + at));
        // A signal may interrupt the call before any byte arrives; nothing has been counted yet,
        // so the same read is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ruxerr("cannot read the samples: %s\n", std::strerror(errno));
        // The file ends before the piece does. The short count goes back to the caller, which
        // names the trace concerned.
        if (got == 0) return done;
        at += got;
        done += got;
      }
    return done;
  }

 private:
  bool stream_ = false;
  // Room for 8 pieces to begin with; the three arrays must keep the same length, since the library
  // fills them in parallel.
  std::vector<int> fd_ = std::vector<int>(8);
  std::vector<std::int64_t> offset_ = std::vector<std::int64_t>(8),
                            length_ = std::vector<std::int64_t>(8);
};

// Header and samples trace by trace, in batches, so the file is written
// in order.
void write_traces(const segy::trace_blocks &blocks, const dataset &d, const target_format &t,
                  const header_keys &h, int iline, int xline) {
  std::vector<char> records, headers;
  const size_t samples = static_cast<size_t>(d.axes[0].n);
  // Whole traces only: 1000 samples take 4000 bytes, so 262144 / 4000 gives 65 traces per batch.
  const size_t per_batch = std::max<size_t>(1, kBatchBytes / (samples * 4));
  std::vector<char> in(per_batch * samples * 4);
  // Codes 3 and 8 are the 2-byte and 1-byte integers, the only formats whose samples shrink. The
  // others are converted in place in the input buffer.
  std::vector<char> out(t.code == 3 || t.code == 8 ? per_batch * samples * 2 : 0);
  std::vector<char> block(per_batch * blocks.stride());
  sample_reader reader;
  for (int tr = 0; tr < d.traces;) {
    const int batch =
        static_cast<int>(std::min<size_t>(per_batch, static_cast<size_t>(d.traces - tr)));
    const size_t count = static_cast<size_t>(batch) * samples;
    // When the stored bytes are already what the file needs, they pass through untouched, which
    // also preserves every NaN bit pattern.
    const bool raw = (d.raw_ieee && t.code == SEGY_IEEE_FLOAT_4_BYTE) ||
                     (d.integer && t.code == SEGY_SIGNED_INTEGER_4_BYTE);
    // xdr_float and xdr_int hold SEG-Y's own big-endian bytes.
    const std::int64_t got = reader.read(
        static_cast<std::int64_t>(tr) * static_cast<std::int64_t>(samples), count, in.data());
    // The message names the first incomplete trace, counting from 1. With tr=65, 1000 samples per
    // trace and 10000 bytes read, two traces are whole, so it names 65 + 2 + 1 = 68.
    if (got != static_cast<std::int64_t>(count * 4))
      ruxerr("the data are short: trace %d of %d cannot be read\n",
             tr +
                 static_cast<int>(std::max<std::int64_t>(got, 0) /
                                  static_cast<std::int64_t>(samples * 4)) +
                 1,
             d.traces);
    const char *bytes = in.data();
    // Big-endian samples are put in the machine's order first, because the steps below work on
    // their values, not on their bytes.
    if (!raw && (d.raw_ieee || d.integer))
      for (size_t k = 0; k < count; ++k) {
        uint32_t v;
        std::memcpy(&v, &in[4 * k], 4);
        v = __builtin_bswap32(v);
        std::memcpy(&in[4 * k], &v, 4);
      }
    if (!raw) {
      if (d.integer && !t.integer) {
        // Integer samples as reals: exact up to 2^24.
        for (size_t k = 0; k < count; ++k) {
          int32_t v;
          std::memcpy(&v, &in[4 * k], 4);
          // Beyond 2^24 a 32-bit real cannot hold every integer: 16777217 becomes 16777216.
          const float f = static_cast<float>(v);
          std::memcpy(&in[4 * k], &f, 4);
        }
      }
      if (t.code == 3 || t.code == 8) {
        narrow(reinterpret_cast<const int32_t *>(in.data()), count, t.code == 3 ? 2 : 1, out.data(),
               tr + 1);
        bytes = out.data();
      } else if (t.code == SEGY_SIGNED_INTEGER_4_BYTE) {
        for (size_t k = 0; k < count; ++k) {
          uint32_t v;
          std::memcpy(&v, &in[4 * k], 4);
          v = __builtin_bswap32(v);
          std::memcpy(&in[4 * k], &v, 4);
        }
      } else {
        // Converts in place from the machine's reals to the bytes of the chosen format, IBM or
        // big-endian IEEE.
        segy_from_native(t.code, static_cast<long long>(count), in.data());
      }
    }
    make_headers(d, h, iline, xline, tr, batch, records, headers);
    // The size of one trace's samples in the file, which is also the step through the converted
    // bytes, as these lie packed without gaps.
    const size_t trace_bytes = blocks.stride() - SEGY_TRACE_HEADER_SIZE;
    for (size_t k = 0; k < static_cast<size_t>(batch); ++k) {
      char *at = block.data() + k * blocks.stride();
      std::memcpy(at, headers.data() + k * SEGY_TRACE_HEADER_SIZE, SEGY_TRACE_HEADER_SIZE);
      // Headers and samples are interleaved in memory, so a whole batch goes out in a single write
      // call.
      std::memcpy(at + SEGY_TRACE_HEADER_SIZE, bytes + k * trace_bytes, trace_bytes);
    }
    blocks.write(tr, batch, block.data());
    tr += batch;
  }
}

// For out/a.sgy and process 42 this gives out/.a.sgy.partial.42. Staying in the same directory
// keeps the final rename within one file system, and the process number keeps two runs apart.
std::string partial_name(const std::string &path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + base + ".partial." + std::to_string(::getpid());
}

}  // namespace

int main(int argc, char **argv) {
  rux::apps::start_looking(kProgram, kDocumentation, argc, argv);
  char path_buffer[4096] = "";
  if (getch_cap("segy", "s", path_buffer, sizeof path_buffer) == 0)
    ruxerr("give the SEG-Y file to write: segy=out.sgy\n");
  const std::string path = path_buffer;
  init_3d();
  const dataset d = read_dataset();
  const target_format t = choose_format(d);
  const int iline = segy::header_byte("iline", SEGY_TR_INLINE);
  const int xline = segy::header_byte("xline", SEGY_TR_CROSSLINE);
  const header_keys h = read_keys(d);

  std::string text;
  if (!kept_text(0, text)) text = made_text(d, t);
  std::vector<std::string> extended;
  // Extended headers are numbered from 1 and the search stops at the first one not kept whole, so
  // with only 1 and 3 in the history, just 1 is written.
  for (std::string more; kept_text(static_cast<int>(extended.size()) + 1, more);)
    extended.push_back(more);
  const std::string bin = binary_header(d, t, static_cast<int>(extended.size()));

  g_partial = partial_name(path);
  // Registered before the file is created, so there is no moment at which an exit could leave it
  // behind.
  std::atexit(remove_partial);
  errno = 0;
  segy::unique_segy file(segy_open(g_partial.c_str(), "w+b"));
  if (!file)
    ruxerr("cannot create %s: %s\n", g_partial.c_str(),
           errno != 0 ? std::strerror(errno) : "unknown error");
  segy_file *const f = file.get();
  text.push_back('\0');
  // The main textual header goes in front, so that an index in this list is also the header number
  // that libsegyio expects, 0 being the main one.
  extended.insert(extended.begin(), text);
  for (size_t k = 0; k < extended.size(); ++k) {
    extended[k].push_back('\0');
    const int rc = segy_write_textheader(f, static_cast<int>(k), extended[k].c_str());
    if (rc != SEGY_OK)
      ruxerr("%s: cannot write textual header %zu: %s\n", path.c_str(), k, segy::error_text(rc));
  }
  if (const int rc = segy_write_binheader(f, bin.data()); rc != SEGY_OK)
    ruxerr("%s: cannot write the binary header: %s\n", path.c_str(), segy::error_text(rc));
  // The headers must reach the file before trace_blocks opens it again by name. Because release
  // hands over ownership, the handle is not closed a second time, and f must not be used after
  // this.
  if (segy_close(file.release()) != SEGY_OK)
    ruxerr("%s: cannot finish the headers\n", path.c_str());
  // The first trace starts after the extended headers counted in bin, so bin must be the very
  // header that was written.
  segy::trace_blocks blocks(g_partial, O_WRONLY, segy_trace0(bin.data()),
                            segy_trsize(t.code, d.axes[0].n));
  write_traces(blocks, d, t, h, iline, xline);
  // A stream must end exactly where the axes say. The first factor is widened so the byte count is
  // computed in 64 bits.
  if (rux::apps::data_in_stream(rux::apps::input_record()))
    rux::apps::require_stream_end(static_cast<std::uint64_t>(d.traces) * d.axes[0].n * 4);
  // The file is closed before the rename, so the final name never shows a file that is still being
  // written.
  blocks.close();
  if (std::rename(g_partial.c_str(), path.c_str()) != 0)
    ruxerr("cannot rename %s to %s: %s\n", g_partial.c_str(), path.c_str(), std::strerror(errno));
  // The file now has its final name, so the exit handler must find nothing to remove.
  g_partial.clear();
  return 0;
}
