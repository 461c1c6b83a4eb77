// segy2dataset: a SEG-Y file as a dataset, its trace headers as header keys.
#include <segyio/segy.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "fastpar.h"
#include "fields.h"
#include "rux.hpp"
#include "rux3d.h"
#include "ruxlib.h"
#include "segy_file.h"
#include "self_documentation.h"
#include "standard_output.h"

namespace {

namespace segy = rux::apps::segy;

constexpr const char *kProgram = "segy2dataset";

constexpr std::string_view kDocumentation = R"(NAME
    segy2dataset - a SEG-Y file as a dataset, its trace headers as header keys

SYNOPSIS
    segy2dataset file.sgy > out.H
    segy2dataset segy=file.sgy [keys=cdp,offset,...] [cube=yes] [iline=189]
                 [xline=193] [depth=yes] [o1=] [d1=] [stdout=out.H] [out=data]

DESCRIPTION
    Reads a SEG-Y file with libsegyio and writes a 3-D dataset: the samples
    as traces (axis 1 the samples, axis 2 the traces in file order), one
    header record per trace in the header-format companion (out.H@@), each
    trace header field a key of type scalar_int named by its usual
    mnemonic (tracl, fldr, cdp, offset, sx, gx, iline, xline, ...; see
    docs/segy.md), and the binary and textual headers as history entries
    (segy_hdt, segy_format, ..., segy_text01 .. segy_text40 in hex and
    segy_c01 .. segy_c40 to read), so that dataset2segy can write the file
    back byte for byte.

    n1 and d1 come from the binary header (the samples and the interval,
    in microseconds; d1 in seconds), o1 from the delay recording time of
    the first trace (milliseconds), label1=time, unit1=s.  With depth=yes
    the interval counts millimetres and the delay metres (feet when the
    binary header's measurement system says so): label1=depth.

    Sample formats: IEEE float (5) is kept byte for byte as xdr_float; IBM
    float (1) is converted exactly by libsegyio to xdr_float; 4-, 2- and
    1-byte integers (2, 3, 8) become xdr_int, the shorter ones widened.
    Any other format is refused by name.

    cube=yes reads the file as a post-stack cube: libsegyio's sorting and
    line detection (inline number at byte iline=, crossline at xline=)
    give a dataset of n1 x n2 x n3 with axis 2 the faster line direction
    of the file and the line numbers as origin and step.  When the lines
    are not a full cube of equal steps (missing traces, uneven numbers,
    unsorted traces), the traces stay as axis 2 and the grid companion
    (out.H@@@@) places each in a grid of crosslines (grid axis 2) and
    inlines (grid axis 3); empty cells hold 0.

    Nothing is written before the file has been checked: a file shorter
    than its headers, a trace count that does not divide, an unknown
    sample format or a file that is not SEG-Y end the program with a
    message and status 23.

PARAMETERS
    segy=file.sgy    the SEG-Y file (also the first bare argument)
    keys=a,b,...     only these trace header fields become keys (default all)
    cube=no          yes: a post-stack cube (see above)
    iline=189        byte of the inline number in the trace header
    xline=193        byte of the crossline number
    depth=no         yes: the samples are depths
    o1=, d1=         the first sample and the interval, overriding the file
    stdout=out.H     the history to write (default standard output);
                     out= names the data file, as for every program

EXAMPLE
    segy2dataset shots.sgy > shots.H
    segy2dataset segy=cube.sgy cube=yes keys=iline,xline,cdpx,cdpy > cube.H
    dataset2segy shots.H segy=again.sgy

    Run with no arguments from a terminal, it shows this text and exits 1;
    --help (or -h) prints it on standard output, --version the version.
)";

constexpr size_t kBatchBytes = 256 << 10;  // bytes of traces moved at a time: stays in cache
// A cell is an int in geometry::cells, so this many take 1 GiB. The same limit keeps the length of
// a grid axis within int.
constexpr long long kMaxGridCells = 1 << 28;

// The parameters after checking. iline and xline are byte positions in the trace header, not line
// numbers; o1 and d1 count only when their has_ flag is set.
struct options {
  std::string path;
  std::vector<const segy::field *> keys;
  bool cube = false, depth = false;
  int iline = SEGY_TR_INLINE, xline = SEGY_TR_CROSSLINE;
  bool has_o1 = false, has_d1 = false;
  float o1 = 0, d1 = 0;
};

// Compares exact lower-case words. Another spelling, "YES" included, ends the program instead of
// passing silently as no.
bool yes_or_no(const char *name, bool def) {
  char value[16] = "";
  if (getch_cap(name, "s", value, sizeof value) == 0) return def;
  if (std::strcmp(value, "yes") == 0 || std::strcmp(value, "y") == 0 ||
      std::strcmp(value, "1") == 0)
    return true;
  if (std::strcmp(value, "no") == 0 || std::strcmp(value, "n") == 0 || std::strcmp(value, "0") == 0)
    return false;
  ruxerr("%s=%s: give yes or no\n", name, value);
}

std::vector<const segy::field *> chosen_keys() {
  std::vector<const segy::field *> keys;
  char list[4096] = "";
  if (getch_cap("keys", "s", list, sizeof list) == 0) {
    // The addresses point into the static field table, which is already in byte order, so this
    // branch needs no sorting.
    for (const segy::field &f : segy::trace_fields()) keys.push_back(&f);
    return keys;
  }
  std::string_view rest = list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string name(rest.substr(0, comma));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    // Doubled and trailing commas leave empty names: "cdp,,sx," gives two keys. A list of commas
    // alone gives none and is refused after the loop.
    if (name.empty()) continue;
    const segy::field *f = segy::trace_field(name);
    if (f == nullptr) ruxerr("keys=: %s is not a trace header field (see --help)\n", name.c_str());
    // A repeated name would put the same key into the records twice. Comparing pointers is enough,
    // because trace_field returns the same entry for the same name.
    if (std::find(keys.begin(), keys.end(), f) == keys.end()) keys.push_back(f);
  }
  if (keys.empty()) ruxerr("keys= names no field\n");
  // In byte order, whatever the order asked for: the records read as the headers do.
  std::sort(keys.begin(), keys.end(),
            [](const segy::field *a, const segy::field *b) { return a->byte < b->byte; });
  return keys;
}

options read_options() {
  options o;
  char path[4096] = "";
  if (getch_cap("segy", "s", path, sizeof path) == 0)
    ruxerr("give the SEG-Y file: segy=file.sgy (or as the first argument)\n");
  o.path = path;
  o.keys = chosen_keys();
  o.cube = yes_or_no("cube", false);
  o.depth = yes_or_no("depth", false);
  o.iline = segy::header_byte("iline", SEGY_TR_INLINE);
  o.xline = segy::header_byte("xline", SEGY_TR_CROSSLINE);
  o.has_o1 = getch_cap("o1", "f", &o.o1, 1) == 1;
  o.has_d1 = getch_cap("d1", "f", &o.d1, 1) == 1;
  // Written as a negation so that a NaN, for which d1 > 0 is false, is refused as well.
  if (o.has_d1 && !(o.d1 > 0)) ruxerr("d1=%g: the interval must be positive\n", o.d1);
  return o;
}

// ---- The file as libsegyio reads it ------------------------------------

struct layout {
  int format = 0;
  int samples = 0;
  long trace0 = 0;
  // The samples of one trace without its 240-byte header, in the file's own sample width.
  int trace_bytes = 0;
  int traces = 0;
  int extended = 0;  // extended textual headers
};

[[noreturn]] void not_segy(const std::string &path, const char *why) {
  ruxerr("%s is not a SEG-Y file that can be read: %s\n", path.c_str(), why);
}

long long file_size(const std::string &path) {
  struct stat st {};
  // The -1 of a failed stat is below the 3600 bytes callers compare with, so such a file is
  // refused there too.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The checks build on one another: format and sample count give the size of a trace, the number of
// extended headers gives the position of the first one, and the two together give the trace count.
// A layout that is returned has at least one trace and one sample, which the code after it relies
// on when it reads trace 0 or takes the last line number.
layout read_layout(segy_file *f, const std::string &path, const char *binary) {
  layout l;
  const long long size = file_size(path);
  if (size < SEGY_TEXT_HEADER_SIZE + SEGY_BINARY_HEADER_SIZE)
    not_segy(path, "shorter than the 3600 bytes of its textual and binary headers");
  l.format = segy_format(binary);
  if (l.format != 1 && l.format != 2 && l.format != 3 && l.format != 5 && l.format != 8) {
    const char *name = segy::format_name(l.format);
    // Exchanges the two bytes of the code: a little-endian 5 reads as 0x0500 = 1280, and swapping
    // gives 5 again. It serves to word the message; the file is refused either way.
    const int swapped = ((l.format & 0xff) << 8) | ((l.format >> 8) & 0xff);
    if (name != nullptr)
      ruxerr("%s: sample format %d (%s) is not read; formats 1 (IBM float), 2, 3, 8 "
             "(integers) and 5 (IEEE float) are\n",
             path.c_str(), l.format, name);
    if (segy::format_name(swapped) != nullptr)
      not_segy(path, ("the binary header's format code reads " + std::to_string(l.format) +
                      ", format " + std::to_string(swapped) +
                      " with its bytes swapped: little-endian files are not read")
                         .c_str());
    not_segy(path, ("its binary header gives sample format " + std::to_string(l.format) +
                    ", which no revision of SEG-Y names")
                       .c_str());
  }
  l.samples = segy_samples(binary);
  if (l.samples <= 0)
    not_segy(
        path,
        ("its binary header gives " + std::to_string(l.samples) + " samples per trace").c_str());
  int32_t extended = 0;
  segy_get_bfield(binary, SEGY_BIN_EXT_HEADERS, &extended);
  // A negative count stands for a variable number of headers, which gives no fixed position for
  // the first trace.
  if (extended < 0)
    ruxerr("%s: a variable number of extended textual headers (%d) is not read\n", path.c_str(),
           extended);
  l.extended = extended;
  // The 3600 bytes of the fixed headers and 3200 for each extended one: with two of them the first
  // trace starts at 10000.
  l.trace0 = segy_trace0(binary);
  l.trace_bytes = segy_trsize(l.format, l.samples);
  if (size < l.trace0)
    not_segy(
        path,
        ("shorter than its " + std::to_string(extended) + " extended textual headers say").c_str());
  const int rc = segy_traces(f, &l.traces, l.trace0, l.trace_bytes);
  // A count of zero is handled like a misfit, because the later steps need a first trace.
  if (rc == SEGY_TRACE_SIZE_MISMATCH || (rc == SEGY_OK && l.traces <= 0)) {
    // The figures show how far the file got: 10000 bytes with 4240 per trace make 2 traces and
    // 1520 bytes more.
    const long long rest = size - l.trace0;
    const long long per = SEGY_TRACE_HEADER_SIZE + l.trace_bytes;
    ruxerr("%s: the %lld bytes after its headers are not a whole number of traces of %lld "
           "bytes (%d samples of format %d and a 240-byte header): %lld traces and %lld bytes "
           "more; is the file truncated?\n",
           path.c_str(), rest, per, l.samples, l.format, rest / per, rest % per);
  }
  if (rc != SEGY_OK)
    ruxerr("%s: cannot count the traces: %s\n", path.c_str(), segy::error_text(rc));
  if (segy_set_format(f, l.format) != SEGY_OK)
    ruxerr("%s: libsegyio does not take format %d\n", path.c_str(), l.format);
  return l;
}

void read_header(segy_file *f, const layout &l, int trace, char *header, const std::string &path) {
  const int rc = segy_traceheader(f, trace, header, l.trace0, l.trace_bytes);
  if (rc != SEGY_OK)
    ruxerr("%s: cannot read the header of trace %d: %s\n", path.c_str(), trace + 1,
           segy::error_text(rc));
}

// ---- Geometry -----------------------------------------------------------

struct line_axis {
  // The defaults describe an axis of one line.
  int n = 1;
  int first = 0;
  int step = 1;
  const char *label = "";
};

struct geometry {
  // kind says which of the other members are filled: traces leaves them at their defaults, cube
  // sets fast and slow, and grid sets cells as well.
  enum { traces, cube, grid } kind = traces;
  line_axis fast, slow;  // axes 2 and 3 of a cube; grid axes 2 and 3
  std::vector<int> cells;  // grid: record number (from 1) of each cell, 0 none
};

// Gives one value per trace, at the index of the trace in the file. The geometry code pairs the
// inline and crossline vectors by that index.
std::vector<int> field_of_all(segy_file *f, const layout &l, int field, const std::string &path) {
  std::vector<int> values(static_cast<size_t>(l.traces));
  const int rc =
      segy_field_forall(f, field, 0, l.traces, 1, values.data(), l.trace0, l.trace_bytes);
  if (rc != SEGY_OK)
    ruxerr("%s: cannot read header byte %d of every trace: %s\n", path.c_str(), field,
           segy::error_text(rc));
  return values;
}

// The equal step of sorted, distinct line numbers, or 0 when there is none.
int equal_step(const std::vector<int> &lines) {
  // A single line has no step to measure; 1 serves as its step and keeps it apart from 0, which
  // means uneven.
  if (lines.size() < 2) return 1;
  // Subtracted as long long, because two int line numbers can lie further apart than an int holds.
  const long long step = static_cast<long long>(lines[1]) - lines[0];
  for (size_t k = 1; k < lines.size(); ++k)
    if (static_cast<long long>(lines[k]) - lines[k - 1] != step) return 0;
  // 10, 12, 14 gives 2, and falling numbers 14, 12, 10 give -2. 10, 12, 15 was refused in the
  // loop, and equal numbers are refused here.
  return step != 0 && step >= INT32_MIN && step <= INT32_MAX ? static_cast<int>(step) : 0;
}

// A full cube in the order libsegyio found, its lines at equal steps.
bool regular_cube(segy_file *f, const layout &l, const options &o, const std::vector<int> &il,
                  const std::vector<int> &xl, geometry &g) {
  // A libsegyio call that fails or finds no order means "not a regular cube", not an error: false
  // sends find_geometry on to the grid. g is filled after the last test, so a refusal leaves it as
  // it was.
  int sorting = SEGY_UNKNOWN_SORTING, offsets = 0, il_count = 0, xl_count = 0;
  if (segy_sorting(f, o.iline, o.xline, SEGY_TR_OFFSET, &sorting, l.trace0, l.trace_bytes) !=
          SEGY_OK ||
      sorting == SEGY_UNKNOWN_SORTING)
    return false;
  // More than one offset means several traces at one position, which a cube of n1 x n2 x n3 has no
  // place for.
  if (segy_offsets(f, o.iline, o.xline, l.traces, &offsets, l.trace0, l.trace_bytes) != SEGY_OK ||
      offsets != 1)
    return false;
  // The product must equal the trace count, so no position is missing or left over. It also keeps
  // the index t / fast.size() further down within slow.
  if (segy_lines_count(f, o.iline, o.xline, sorting, 1, &il_count, &xl_count, l.trace0,
                       l.trace_bytes) != SEGY_OK ||
      il_count < 1 || xl_count < 1 || static_cast<long long>(il_count) * xl_count != l.traces)
    return false;
  std::vector<int> ilines(static_cast<size_t>(il_count)), xlines(static_cast<size_t>(xl_count));
  if (segy_inline_indices(f, o.iline, sorting, il_count, xl_count, 1, ilines.data(), l.trace0,
                          l.trace_bytes) != SEGY_OK ||
      segy_crossline_indices(f, o.xline, sorting, il_count, xl_count, 1, xlines.data(), l.trace0,
                             l.trace_bytes) != SEGY_OK)
    return false;
  const int il_step = equal_step(ilines), xl_step = equal_step(xlines);
  if (il_step == 0 || xl_step == 0) return false;
  // In inline sorting the traces run through the crosslines of one inline before the next inline
  // begins, so the crossline is the fast axis; otherwise the roles are exchanged.
  const bool by_inline = sorting == SEGY_INLINE_SORTING;
  const std::vector<int> &fast = by_inline ? xlines : ilines;
  const std::vector<int> &slow = by_inline ? ilines : xlines;
  const std::vector<int> &fast_of = by_inline ? xl : il;
  const std::vector<int> &slow_of = by_inline ? il : xl;
  // Every trace where the cube puts it: libsegyio looked at a few only.
  for (size_t t = 0; t < fast_of.size(); ++t)
    if (fast_of[t] != fast[t % fast.size()] || slow_of[t] != slow[t / fast.size()]) return false;
  g.kind = geometry::cube;
  g.fast = {static_cast<int>(fast.size()), fast[0], by_inline ? xl_step : il_step,
            by_inline ? "crossline" : "inline"};
  g.slow = {static_cast<int>(slow.size()), slow[0], by_inline ? il_step : xl_step,
            by_inline ? "inline" : "crossline"};
  return true;
}

// Takes its vector by value because it sorts and thins it, while the caller still needs the
// numbers in trace order. The vector must not be empty.
line_axis grid_axis(std::vector<int> lines, const char *label) {
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  long long step = 0;
  // The greatest common divisor is the widest step that still reaches each line: 100, 104, 110
  // have gaps 4 and 6, so the step is 2. Starting from 0 works because gcd(0, x) is x.
  for (size_t k = 1; k < lines.size(); ++k)
    step = std::gcd(step, static_cast<long long>(lines[k]) - lines[k - 1]);
  if (step == 0) step = 1;
  // Counts both ends: 100 to 110 by 2 gives 6 places, of which the unused ones become empty cells.
  const long long n = (static_cast<long long>(lines.back()) - lines.front()) / step + 1;
  if (n > kMaxGridCells) ruxerr("the %s numbers span %lld steps: too many for a grid\n", label, n);
  return {static_cast<int>(n), lines.front(), static_cast<int>(step), label};
}

geometry find_geometry(segy_file *f, const layout &l, const options &o, const std::string &path) {
  geometry g;
  if (!o.cube) return g;
  const std::vector<int> il = field_of_all(f, l, o.iline, path);
  const std::vector<int> xl = field_of_all(f, l, o.xline, path);
  // The strict cube is tried first, since it needs no grid companion. The grid below also takes
  // missing, uneven or unsorted lines.
  if (regular_cube(f, l, o, il, xl, g)) return g;
  g.kind = geometry::grid;
  g.fast = grid_axis(xl, "crossline");
  g.slow = grid_axis(il, "inline");
  const long long cells = static_cast<long long>(g.fast.n) * g.slow.n;
  // The second limit grows with the data: 1000 traces may have at most 64000 + 1048576 = 1112576
  // cells. It stops a few stray line numbers from producing a huge, nearly empty grid.
  if (cells > kMaxGridCells || cells > 64LL * l.traces + (1 << 20))
    ruxerr("%s: %d crosslines by %d inlines for %d traces is too sparse a grid; convert with "
           "cube=no\n",
           path.c_str(), g.fast.n, g.slow.n, l.traces);
  g.cells.assign(static_cast<size_t>(cells), 0);
  for (size_t t = 0; t < il.size(); ++t) {
    // The fast axis varies quickest. With crosslines from 100 by 2 and 6 of them, crossline 104 on
    // the fourth inline place lands in cell 2 + 3 * 6 = 20. The divisions leave no remainder, as
    // the step divides each distance from the first line.
    const size_t cell =
        static_cast<size_t>((xl[t] - g.fast.first) / g.fast.step) +
        static_cast<size_t>((il[t] - g.slow.first) / g.slow.step) * static_cast<size_t>(g.fast.n);
    // A cell holds one record number, so a second trace at the same place would displace the
    // first. As 0 means empty, the stored numbers start at 1 and can be named in the message as
    // they are.
    if (g.cells[cell] != 0)
      ruxerr("%s: traces %d and %zu are both at inline %d crossline %d (pre-stack data?); "
             "convert with cube=no\n",
             path.c_str(), g.cells[cell], t + 1, il[t], xl[t]);
    g.cells[cell] = static_cast<int>(t + 1);
  }
  return g;
}

// ---- History ------------------------------------------------------------

void put_int(const std::string &name, int value) { putch(name.c_str(), "d", &value); }
void put_real(const std::string &name, double value) { putch(name.c_str(), "g", &value); }
void put_text(const std::string &name, const std::string &value) {
  putch(name.c_str(), "s", value.c_str());
}

// A line to read in the history: quotes and unprintable bytes as dots.
std::string readable(std::string_view line) {
  // Bytes are taken as unsigned, so those from 0x80 up fail the upper limit and become dots.
  // Trailing blanks go: "CLIENT'S  " becomes "CLIENT.S".
  std::string text;
  for (unsigned char c : line)
    text += c >= 0x20 && c < 0x7f && c != '"' && c != '\'' ? static_cast<char>(c) : '.';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Serves as a score: the reading of a textual header with more printable characters is the one
// worth showing.
size_t printable(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                           [](unsigned char c) { return c >= 0x20 && c < 0x7f; }));
}

// The file's own bytes at offset, for showing a textual header written in
// ASCII (libsegyio reads every one as EBCDIC).
std::string raw_bytes(const std::string &path, long offset) {
  std::string bytes(SEGY_TEXT_HEADER_SIZE, '\0');
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  // A failed seek or a short read gives an empty string, which scores 0 in printable; the header
  // can then still be shown as libsegyio read it.
  const bool read = std::fseek(f, offset, SEEK_SET) == 0 &&
                    std::fread(&bytes[0], 1, bytes.size(), f) == bytes.size();
  std::fclose(f);
  return read ? bytes : std::string();
}

// Stores each line twice, in hex for writing back and as text to read. Hex comes from text in both
// cases, while the readable form may come from raw. An empty raw cannot be chosen, since a tie
// goes to text, so the substr calls on shown stay within 3200 bytes.
void put_textual_header(int ext, const std::string &text, const std::string &raw) {
  // What libsegyio reads is what it writes back: its EBCDIC table is one to
  // one, so any 3200 bytes come back unchanged.
  const std::string &shown = printable(text) >= printable(raw) ? text : raw;
  for (int line = 1; line <= segy::kTextLines; ++line) {
    const size_t at = static_cast<size_t>(line - 1) * segy::kTextLine;
    put_text(segy::text_entry(ext, line, false),
             segy::to_hex(std::string_view(text).substr(at, segy::kTextLine)));
    put_text(segy::text_entry(ext, line, true),
             readable(std::string_view(shown).substr(at, segy::kTextLine)));
  }
}

// A textual header as libsegyio reads it, and the file's own bytes of it.
struct textual_header {
  std::string text, raw;
};

// The textual header and the extended ones, read before anything is written.
std::vector<textual_header> read_textual_headers(segy_file *f, const layout &l,
                                                 const std::string &path) {
  std::vector<textual_header> headers;
  for (int ext = 0; ext <= l.extended; ++ext) {
    // One byte longer than the header, for the terminating zero libsegyio adds; the resize after
    // the read cuts it off again.
    std::string text(SEGY_TEXT_HEADER_SIZE + 1, '\0');
    const int rc = ext == 0 ? segy_read_textheader(f, &text[0])
                            : segy_read_ext_textheader(f, ext - 1, &text[0]);
    if (rc != SEGY_OK)
      ruxerr("%s: cannot read textual header %d: %s\n", path.c_str(), ext, segy::error_text(rc));
    text.resize(SEGY_TEXT_HEADER_SIZE);
    // The main header starts the file and the extended ones follow the binary header: the first
    // lies at 3600 and the second at 6800.
    const long at = ext == 0 ? 0
                             : SEGY_TEXT_HEADER_SIZE + SEGY_BINARY_HEADER_SIZE +
                                   static_cast<long>(ext - 1) * SEGY_TEXT_HEADER_SIZE;
    headers.push_back({text, raw_bytes(path, at)});
  }
  return headers;
}

void put_file_headers(const std::vector<textual_header> &texts, const char *binary) {
  for (size_t ext = 0; ext < texts.size(); ++ext)
    put_textual_header(static_cast<int>(ext), texts[ext].text, texts[ext].raw);
  for (const segy::field &b : segy::binary_fields()) {
    // Starts at 0, so a field that libsegyio cannot read is recorded as 0 and not as an undefined
    // value.
    int32_t value = 0;
    segy_get_bfield(binary, b.byte, &value);
    put_int(std::string(segy::kPrefix) + b.name, value);
  }
  for (const segy::gap &g : segy::binary_gaps()) {
    // binary starts with file byte 3201, so byte 3501 has index 3501 - 3200 - 1 = 300. The + 1 in
    // the length is there because last is inclusive.
    const std::string_view bytes(binary + (g.first - SEGY_TEXT_HEADER_SIZE - 1),
                                 static_cast<size_t>(g.last - g.first + 1));
    // A stretch of zeros gets no entry, so a missing entry means that its bytes were zero.
    if (bytes.find_first_not_of('\0') != std::string_view::npos)
      put_text(std::string(segy::kPrefix) + g.name, segy::to_hex(bytes));
  }
}

struct sampling {
  double o1, d1;
};

sampling find_sampling(segy_file *f, const options &o, const std::string &path,
                       const char *first_header) {
  float interval = -1;
  // With -1 as the fallback too, a failed call and an undecided interval look the same below:
  // neither is positive, and the program ends unless d1= was given.
  if (segy_sample_interval(f, -1, &interval) != SEGY_OK) interval = -1;
  sampling s{0, 0};
  // An interval of 4000 gives d1 = 0.004 seconds, or 4 metres when the samples are depths.
  const double scale = o.depth ? 1e-3 : 1e-6;  // mm to m, us to s
  if (o.has_d1) {
    s.d1 = o.d1;
  } else if (interval > 0) {
    s.d1 = interval * scale;
  } else {
    ruxerr("%s: the sample interval is unknown (the binary header and the first trace header "
           "disagree, or both say 0): give d1=\n",
           path.c_str());
  }
  int32_t delay = 0;
  segy_get_field(first_header, SEGY_TR_DELAY_REC_TIME, &delay);
  // A given o1 wins. Otherwise the delay is taken as it stands for depths and as milliseconds for
  // times, so 100 becomes 100 or 0.1.
  s.o1 = o.has_o1 ? o.o1 : o.depth ? delay : delay * 1e-3;
  return s;
}

void put_axes(const layout &l, const geometry &g, const sampling &s, bool depth,
              const char *binary) {
  put_int("n1", l.samples);
  put_real("o1", s.o1);
  put_real("d1", s.d1);
  int32_t system = 0;
  segy_get_bfield(binary, SEGY_BIN_MEASUREMENT_SYSTEM, &system);
  put_text("label1", depth ? "depth" : "time");
  // Measurement system 2 means feet; other codes, an unset 0 included, are labelled metres. The
  // numbers themselves are not converted.
  put_text("unit1", depth ? (system == 2 ? "ft" : "m") : "s");
  if (g.kind == geometry::cube) {
    put_int("n2", g.fast.n);
    put_real("o2", g.fast.first);
    put_real("d2", g.fast.step);
    put_text("label2", g.fast.label);
    put_int("n3", g.slow.n);
    put_real("o3", g.slow.first);
    put_real("d3", g.slow.step);
    put_text("label3", g.slow.label);
  } else {
    // Covers the grid case as well: there the traces stay in file order, and the grid companion
    // alone places them. Numbering from 1 matches the record numbers in its cells.
    put_int("n2", l.traces);
    put_real("o2", 1);
    put_real("d2", 1);
    put_text("label2", "trace");
  }
  put_int("esize", 4);
}

// get is the library call that makes the name of the companion wanted, for the header format or
// for the grid; a non-zero result ends the program.
std::string companion(int (*get)(const char *, char *, size_t)) {
  char name[RUX3D_TEXT_SIZE];
  if (get("out", name, sizeof name) != 0) ruxerr("cannot make the companions of out\n");
  return name;
}

void put_keys(const options &o, const layout &l, const geometry &g) {
  const int n_keys = static_cast<int>(o.keys.size());
  rux_put_number_keys("out", &n_keys);
  // Keys are numbered from 1 in the order of o.keys. convert fills its records in that same order,
  // so a change to one needs the other changed with it.
  for (int k = 1; k <= n_keys; ++k)
    rux_put_key("out", o.keys[static_cast<size_t>(k - 1)]->name, "scalar_int", "xdr_int", &k);
  const int two = 2, three = 3;
  if (g.kind == geometry::cube) {
    const float o2 = static_cast<float>(g.fast.first), d2 = static_cast<float>(g.fast.step);
    const float o3 = static_cast<float>(g.slow.first), d3 = static_cast<float>(g.slow.step);
    rux_put_header_axis_par("out", &two, &g.fast.n, &o2, &d2, g.fast.label);
    rux_put_header_axis_par("out", &three, &g.slow.n, &o3, &d3, g.slow.label);
  } else {
    const float one = 1;
    rux_put_header_axis_par("out", &two, &l.traces, &one, &one, "trace");
  }
  // The key values are 32-bit integers even where the file's field has 2 bytes, so the whole
  // header companion has one format.
  set_format(companion(fget_header_format_tag_n).c_str(), "xdr_int");
}

void put_grid(const geometry &g) {
  // Separate traces and a full cube are described by their axes alone, so the dataset is marked as
  // having no grid.
  if (g.kind != geometry::grid) {
    rux_set_no_grid("out");
    return;
  }
  const int two = 2, three = 3;
  const float o2 = static_cast<float>(g.fast.first), d2 = static_cast<float>(g.fast.step);
  const float o3 = static_cast<float>(g.slow.first), d3 = static_cast<float>(g.slow.step);
  rux_put_grid_axis_par("out", &two, &g.fast.n, &o2, &d2, g.fast.label);
  rux_put_grid_axis_par("out", &three, &g.slow.n, &o3, &d3, g.slow.label);
  const std::string grid = companion(fget_grid_format_tag_n);
  // Kept in the signed type srite_big's result is compared with, so a short write and a negative
  // result both count as failures.
  const std::int64_t bytes = static_cast<std::int64_t>(g.cells.size() * sizeof(int));
  if (srite_big(grid.c_str(), g.cells.data(), g.cells.size() * sizeof(int)) != bytes)
    ruxerr("cannot write the grid\n");
}

// One pass over the traces in file order, in blocks of whole traces: the
// chosen keys of each header as one record, and the samples.
void convert(const segy::trace_blocks &blocks, const layout &l, const options &o, bool records,
             bool samples) {
  const size_t n_keys = o.keys.size();
  const size_t sample_bytes = static_cast<size_t>(l.trace_bytes);
  const size_t count = static_cast<size_t>(l.samples);
  // With 1000 four-byte samples a trace takes 4240 bytes and 262144 / 4240 gives 61 per batch. A
  // trace larger than kBatchBytes still has to move, hence the minimum of 1.
  const int per_batch = static_cast<int>(std::max<size_t>(1, kBatchBytes / blocks.stride()));
  std::vector<char> block(static_cast<size_t>(per_batch) * blocks.stride());
  // Records lie one after another, with key k of trace r at r * n_keys + k. A pass that writes no
  // records leaves this empty.
  std::vector<int32_t> record_values(records ? n_keys * static_cast<size_t>(per_batch) : 0);
  // Samples side by side, 4 bytes each whatever the file's width.
  std::vector<char> values(samples ? static_cast<size_t>(per_batch) * count * 4 : 0);
  const int first = 1;
  for (int t = 0; t < l.traces;) {
    const int batch = std::min(per_batch, l.traces - t);
    blocks.read(t, batch, block.data());
    for (int r = 0; r < batch; ++r) {
      const char *header = block.data() + static_cast<size_t>(r) * blocks.stride();
      if (records)
        for (size_t k = 0; k < n_keys; ++k)
          segy_get_field(header, o.keys[k]->byte,
                         &record_values[static_cast<size_t>(r) * n_keys + k]);
      if (samples) {
        const char *from = header + SEGY_TRACE_HEADER_SIZE;
        char *to = values.data() + static_cast<size_t>(r) * count * 4;
        if (l.format == 3) {
          for (size_t k = 0; k < count; ++k) {
            const auto *b = reinterpret_cast<const unsigned char *>(from) + 2 * k;
            // Big-endian bytes joined by hand, then cast through int16_t to get the sign: FF FE is
            // 65534 and becomes -2. Without the cast negative samples would turn into large
            // positive ones.
            const int32_t v = static_cast<int16_t>((b[0] << 8) | b[1]);
            std::memcpy(to + 4 * k, &v, 4);
          }
        } else if (l.format == 8) {
          for (size_t k = 0; k < count; ++k) {
            // The cast to int8_t keeps the sign on platforms where plain char is unsigned.
            const int32_t v = static_cast<int8_t>(from[k]);
            std::memcpy(to + 4 * k, &v, 4);
          }
        } else {
          // Formats 1, 2 and 5 already have 4 bytes per sample, so sample_bytes equals the 4 *
          // count bytes reserved for a trace in values.
          std::memcpy(to, from, sample_bytes);
        }
      }
    }
    if (records) rux_put_val_headers("out", &first, &batch, record_values.data());
    if (samples) {
      // Counted at 4 bytes per sample, not at the file's width: a batch of 1-byte samples leaves
      // four times as large as it came in.
      const size_t bytes = static_cast<size_t>(batch) * count * 4;
      std::int64_t written;
      if (l.format == 5 || l.format == 2) {
        // Big-endian IEEE and two's complement are xdr_float and xdr_int: unchanged.
        written = srite_raw("out", values.data(), static_cast<int>(bytes));
      } else {
        // Samples of formats 3 and 8 became native integers in the loops above, so IBM floats
        // alone need converting. After that the three formats take the same srite_big call.
        if (l.format == 1)
          segy_to_native(l.format, static_cast<long long>(count) * batch, values.data());
        written = srite_big("out", values.data(), bytes);
      }
      if (written != static_cast<std::int64_t>(bytes))
        ruxerr("cannot write the samples of trace %d on\n", t + 1);
    }
    t += batch;
  }
}

}  // namespace

int main(int argc, char **argv) {
  rux::apps::document_program(kProgram, kDocumentation, argc, argv);
  rux::apps::end_quietly_on_broken_pipe();
  rux::rux_init(kProgram);
  if (argc > 1 && std::strchr(argv[1], '=') == nullptr)
    getch_add_string(("segy=" + std::string(argv[1])).c_str());
  const options o = read_options();

  // Everything is checked before the first history byte is written.
  errno = 0;
  // errno was cleared just before, so a failure that does not set it is reported as unknown error
  // and not with a stale reason. The unique_ptr closes the handle when main returns.
  const segy::unique_segy file(segy_open(o.path.c_str(), "rb"));
  if (!file)
    ruxerr("cannot open the SEG-Y file %s: %s\n", o.path.c_str(),
           errno != 0 ? std::strerror(errno) : "unknown error");
  segy_file *f = file.get();
  char binary[SEGY_BINARY_HEADER_SIZE];
  // The size is tested before the binary header is read, as read_layout's own test would come
  // after it.
  if (file_size(o.path) < SEGY_TEXT_HEADER_SIZE + SEGY_BINARY_HEADER_SIZE ||
      segy_binheader(f, binary) != SEGY_OK)
    not_segy(o.path, "shorter than the 3600 bytes of its textual and binary headers");
  const layout l = read_layout(f, o.path, binary);
  char first_header[SEGY_TRACE_HEADER_SIZE];
  read_header(f, l, 0, first_header, o.path);
  const sampling s = find_sampling(f, o, o.path, first_header);
  const geometry g = find_geometry(f, l, o, o.path);
  const std::vector<textual_header> texts = read_textual_headers(f, l, o.path);
  // Opens the file a second time, for the block reads. Doing it here means that a failure still
  // comes before the history is begun.
  const segy::trace_blocks blocks(o.path, O_RDONLY, l.trace0, l.trace_bytes);

  // Output starts here. The calls above inspect the SEG-Y file and may end the program; the ones
  // below describe the dataset from what those returned.
  put_axes(l, g, s, o.depth, binary);
  put_file_headers(texts, binary);
  set_format("out", l.format == 1 || l.format == 5 ? "xdr_float" : "xdr_int");
  put_keys(o, l, g);
  put_grid(g);
  // Through a pipe the next program must have the headers before the
  // samples: two passes.  Into a file both go in one.
  if (rux_tag_is_pipe("out") == 1) {
    // The records go out and rux_3d_close follows before the first sample is sent. The second pass
    // reads the traces again from the start and needs no rewind, because trace_blocks computes its
    // positions from the trace number.
    convert(blocks, l, o, true, false);
    rux_3d_close();
    convert(blocks, l, o, false, true);
  } else {
    // Here each block is read once and serves both its records and its samples, with the close
    // after the last of them.
    convert(blocks, l, o, true, true);
    rux_3d_close();
  }
  return 0;
}
