// The companions of a 3-D dataset: their names found in a history or made
// for an output, cached on the dataset's record; the set-up of in's
// companions, the close of out, and the small marks and copies.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rux3d.h"
#include "rux3d/companion.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "streams/out_head.h"
#include "streams/peers.h"

using rux::detail::guarded;
using rux3d::names_none;

namespace {

constexpr size_t kValueSize = RUX_PATH_SIZE;

// What differs between the two companions.
struct kind {
  const char *entry;  // in the dataset's history
  const char *entry_in;  // on the command line, for inputs
  const char *random_stem;  // of names made for a piped out
  const char *suffix;  // appended to every made name
  char *streaminf::*cached;
  const char *no_directory;
  const char *needs_init;
  const char *set_twice;
  bool grid;
};

const kind kHeader{
    "hff",
    "hff_in",
    "hff_",
    "@@",
    &streaminf::headerformatfile,
    "When stdout is not in the same directory you need to specify the Headerr Format file with "
    "hff on the command line",
    "rux_get_header_tag():must call init_3d at the begining of your rux3d program \n",
    "headerformatfile already set in structure init_3d should be the first call in a rux3d "
    "program \n",
    false};

const kind kGrid{
    "gff",
    "gff_in",
    "gff_",
    "@@@@",
    &streaminf::gridformatfile,
    "When stdout is not in the same directory you need to specify the Grid Format file with "
    "gff on the command line",
    "rux_get_grid_tag():must call init_3d at the begining of your rux3d program \n",
    "gridformatfile already set in structure init_3d should be the first call in a rux3d "
    "program \n",
    true};

bool is_out(const streaminf *r) { return std::strcmp(r->tagname, "out") == 0; }

// Record strings come from alloc: auxclose releases them with free.
void cache(streaminf *r, const kind &k, const std::string &name) {
  auto *copy = static_cast<char *>(alloc(static_cast<int>(name.size() + 1)));
  std::memcpy(copy, name.c_str(), name.size() + 1);
  std::free(r->*k.cached);
  r->*k.cached = copy;
}

std::string expanded(const std::string &name) {
  const std::unique_ptr<char, decltype(&std::free)> e(expandnm(name.c_str(), nullptr), &std::free);
  return e.get();
}

std::optional<std::string> text_or_none(int found, const std::string &value) {
  if (found <= 0) return std::nullopt;
  return std::string(value.c_str());
}

std::optional<std::string> from_command_line(const char *name) {
  std::string value(kValueSize, '\0');
  return text_or_none(getch_cap(name, "s", &value[0], value.size()), value);
}

std::optional<std::string> from_history(streaminf *r, const char *name) {
  std::string value(kValueSize, '\0');
  return text_or_none(ruxstrpar_cap(r, name, "s", &value[0], value.size()), value);
}

// Seeded once, from the time and the process: two programs of one pipeline
// started within the same second must not make the same name.
int random_number() {
  static const bool seeded = [] {
    std::srand(static_cast<unsigned>(std::time(nullptr)) ^
               (static_cast<unsigned>(::getpid()) << 16));
    return true;
  }();
  (void)seeded;
  return std::rand();
}

// The first prefix of the data path: a name is made in one place.
std::string first_data_prefix() {
  std::string path(RUX_PATH_SIZE, '\0');
  datapath(&path[0]);
  path.resize(std::strlen(path.c_str()));
  return path.substr(0, path.find(';'));
}

// The name under which out's history file is listed here.
std::string listed_name(const streaminf *r, const kind &k) {
  std::string name(RUX_PATH_SIZE, '\0');
  if (r->headfile == nullptr || findnm(fileno(r->headfile), &name[0], RUX_PATH_SIZE) <= 0)
    ruxerr("%s", k.no_directory);
  return name.c_str();
}

std::string made_name(const streaminf *r, const kind &k) {
  std::string base;
  if (!is_out(r)) base = r->headername;
  else if (rux_tag_is_pipe(r->tagname) == 1)
    base = first_data_prefix() + k.random_stem + std::to_string(random_number());
  else base = listed_name(r, k);
  return base + k.suffix;
}

int put_companion(const kind &k, const char *tag, const char *name) {
  streaminf *r = tag_info(tag, TAG_INQUIRE);
  if (r == nullptr) return 1;
  if (r->entrytype == STREAMIN) ruxerr("Can not call rux_put_grid_format_tag for STREAMIN tag \n");
  cache(r, k, name);
  auxputch(k.entry, "s", name, tag);
  if (r->entrytype == STREAMOUT) {
    auxout(name);
    // The grid history of a piped out leaves the directory at once; its
    // open stream keeps it until the close hands it on.
    if (k.grid && rux_tag_is_pipe(tag) == 1) ::unlink(tag_info(name, TAG_INQUIRE)->headername);
  } else {
    // Companions of datasets read back in this process must be readable.
    auxscr(name);
  }
  if (k.grid) set_format(name, "xdr_int");
  return 0;
}

// Marks the tag as having no such companion, in its history and its cache.
int put_none(const kind &k, const char *tag) {
  auxputch(k.entry, "s", "-1", tag);
  cache(tag_info(tag, TAG_INQUIRE), k, "-1");
  return 0;
}

rux3d::companion find_companion(const kind &k, const char *tag) {
  streaminf *r = tag_info(tag, TAG_INQUIRE);
  if (r == nullptr) return {1, {}};
  if (const char *known = r->*k.cached) {
    if (names_none(known)) return {2, {}};
    return {0, known};
  }
  if (r->entrytype == STREAMINOUT) {
    if (const auto found = from_history(r, k.entry)) {
      const std::string name = k.grid ? expanded(*found) : *found;
      cache(r, k, name);
      if (names_none(name)) return {2, {}};
      return {0, name};
    }
  }
  if (r->entrytype != STREAMIN) {
    const std::optional<std::string> given = from_command_line(k.entry);
    if (given && names_none(*given)) {
      put_none(k, tag);
      return {2, {}};
    }
    const std::string name = given ? *given : made_name(r, k);
    put_companion(k, tag, name.c_str());
    return {0, k.grid ? name : expanded(name)};
  }
  std::optional<std::string> found = from_history(r, k.entry);
  const std::optional<std::string> given = from_command_line(k.entry_in);
  if (given) found = given;
  if (!found || names_none(*found)) return {2, {}};
  // in's companions are opened by init_3d, before anything else.
  if (std::strcmp(tag, "in") == 0) ruxerr("%s", k.needs_init);
  const std::string name = expanded(*found);
  cache(r, k, name);
  if (!given) rux::streams::note_history_name(name.c_str(), r);
  auxin(name.c_str());
  return {0, name};
}

// in's companion from the command line or in's history; true when opened.
bool open_for_in(const kind &k, streaminf *in, const std::optional<std::string> &given) {
  const std::optional<std::string> name = given ? given : from_history(in, k.entry);
  if (!name || names_none(*name)) return false;
  if (in->*k.cached != nullptr) ruxerr("%s", k.set_twice);
  cache(in, k, expanded(*name));
  if (!given) rux::streams::note_history_name(in->*k.cached, in);
  auxin(in->*k.cached);
  return true;
}

void init_3d_impl() {
  // Reads in's history if that has not happened yet.
  std::string unused(kValueSize, '\0');
  hetch_cap("hff_in", "s", &unused[0], unused.size());
  const std::optional<std::string> hff_in = from_command_line("hff_in");
  const std::optional<std::string> gff_in = from_command_line("gff_in");
  streaminf *in = tag_info("in", TAG_INQUIRE);
  if (in == nullptr) return;
  open_for_in(kHeader, in, hff_in);
  if (open_for_in(kGrid, in, gff_in) && make_unpipe(in->gridformatfile) != 0)
    ruxerr("trouble unpiping the grid \n");
}

// What the close of a piped out hands on for one companion.
struct served {
  const kind *k;
  const char *socket_tag;  // the socket-output dataset serving it
  const char *trouble_getting;
  const char *closed_early;
  const char *synch_failed;
  std::string companion;  // its tag
};

// Opens the socket-output dataset that will serve out's companion and
// names its address in out's history.  False when out has no such
// companion to hand on (none, or named on the command line).
bool offer(served &s) {
  streaminf *out = tag_info("out", TAG_INQUIRE);
  // A companion marked as none (rux_set_no_grid) has nothing to hand over.
  const char *cached = out->*s.k->cached;
  if (cached == nullptr || names_none(cached) || from_command_line(s.k->entry)) return false;
  const rux3d::companion c = find_companion(*s.k, "out");
  if (c.code != 0) ruxerr("%s", s.trouble_getting);
  const streaminf *record = tag_info(c.tag.c_str(), TAG_INQUIRE);
  if (record == nullptr || record->headfile == nullptr) ruxerr("%s", s.closed_early);
  s.companion = c.tag;
  auxsockout(s.socket_tag);
  // The address without the newline the record keeps after it.
  std::string address = tag_info(s.socket_tag, TAG_INQUIRE)->headername;
  address.erase(address.find_last_not_of('\n') + 1);
  putch(s.k->entry, "s", address.c_str());
  return true;
}

// Copies the companion's history into the next program's connection, then
// forgets the companion and removes its history file.  Its data stay where
// its history's in= entry says: the data it wrote, or the data a copy
// pointed it at (or -1), so nothing follows the copy.
void serve(const served &s, int timeout) {
  streaminf *socket = tag_info(s.socket_tag, TAG_INQUIRE);
  // Only the reader of out's history knows the token in the address.
  const std::string proof = rux::streams::address_token(socket->headername) + '\0';
  const int connection = rux::streams::accept_proven(socket->sockfd, timeout, proof);
  if (connection < 0) ruxerr("%s", s.synch_failed);
  ::close(socket->sockfd);
  socket->sockfd = connection;
  socket->headfile = ::fdopen(connection, "w");
  if (socket->headfile == nullptr) {
    std::perror("rux_3d_close()");
    ruxerr("%s", s.synch_failed);
  }
  streaminf *c = tag_info(s.companion.c_str(), TAG_INQUIRE);
  // Not finished here: a companion that wrote no data would be given a
  // pointer to its own empty data after the one copied into it, and read
  // through files it has none either.
  std::fflush(c->headfile);
  if (std::fseek(c->headfile, 0, SEEK_SET) != 0) std::perror("file_seek");
  std::string copy;
  for (int ch; (ch = std::getc(c->headfile)) != EOF && ch != 4;) copy += static_cast<char>(ch);
  copy += '\n';
  // Sent past the stream: a reader that proved itself and hung up must not
  // end this process with SIGPIPE, and is told of, not silently lost.
  if (!rux::streams::send_all(connection, copy.data(), copy.size()))
    ruxerr("rux_3d_close(): the next program hung up before taking the %s history: %s\n",
           s.k->entry, std::strerror(errno));
  socket->header_title = 1;
  socket->header_outname = 1;
  socket->ready_out = 1;
  rux::streams::close_output_header(socket);
  const std::string history = c->headername;
  auxclose(s.companion.c_str());
  ::unlink(history.c_str());
  cache(tag_info("out", TAG_INQUIRE), *s.k, s.socket_tag);
}

void rux_3d_close_impl() {
  // An out never used has no companions: it is opened and closed as
  // rux_close would.
  if (tag_info("out", TAG_INQUIRE) == nullptr || rux_tag_is_pipe("out") != 1) {
    hclose();
    return;
  }
  served companions[] = {
      {&kHeader,
       "hff_out",
       "rux_3d_close(): trouble getting tag_header \n",
       "Can not call auxclose on the headers (most likely by writing out the headers) before "
       "rux_3d_close if you wish to pipe\n",
       "rux_3d_close(): pipe synch failed for hff\n",
       {}},
      {&kGrid,
       "gff_out",
       "rux_3d_close(): trouble getting tag_grid \n",
       "Can not call auxclose on the grid (most likely by writing out the headers) before "
       "rux_3d_close if you wish to pipe\n",
       "rux_3d_close(): pipe synch failed for gff\n",
       {}}};
  bool offered[2] = {offer(companions[0]), offer(companions[1])};
  hclose();
  const int timeout = rux::streams::peer_wait_seconds();
  for (int i = 0; i < 2; ++i)
    if (offered[i]) serve(companions[i], timeout);
}

int tag_is_pipe_impl(const char *tag) {
  const streaminf *r = tag_info(tag, TAG_INQUIRE);
  if (r == nullptr) return 1;
  const bool piped = r->isapipe != 0 || (r->headfile != nullptr && isapipe(fileno(r->headfile)));
  if (!piped) return 0;
  return is_out(r) ? 1 : -1;
}

char *allocated_copy(const std::string &text) {
  auto *copy = static_cast<char *>(alloc(static_cast<int>(text.size() + 1)));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

int get_tag(const kind &k, const char *tag, char **result) {
  const rux3d::companion c = find_companion(k, tag);
  if (c.code == 0) *result = allocated_copy(c.tag);
  return c.code;
}

int fget_tag(const kind &k, const char *tag, char *result, size_t capacity) {
  const rux3d::companion c = find_companion(k, tag);
  if (c.code == 0) rux3d::copy_out(c.tag, result, capacity, k.entry);
  return c.code;
}

int set_regular_grid_impl(const char *tag) {
  const rux3d::companion grid = find_companion(kGrid, tag);
  if (grid.code != 0) return grid.code;
  streaminf *g = tag_info(grid.tag.c_str(), TAG_OUT);
  ruxstrput(g, "sets next: in", "s", "-1");
  // The grid's data pointer is written: finishing the grid history must not
  // point it at a data file after all.
  g->header_outname = 1;
  return 0;
}

int copy_data_pointer_impl(const char *tag_in, const char *tag_out) {
  const streaminf *in = tag_info(tag_in, TAG_INQUIRE);
  streaminf *out = tag_info(tag_out, TAG_INQUIRE);
  if (in == nullptr || out == nullptr || in->dataname == nullptr) return -1;
  ruxstrput(out, "sets next: in", "s", in->dataname);
  return 0;
}

// Axes 2 and up of one set, from tag_in to tag_out; the first nonzero code.
int copy_axes(int (*count)(const char *, int *),
              int (*get)(const char *, const int *, int *, float *, float *, char *, size_t),
              int (*put)(const char *, const int *, const int *, const float *, const float *,
                         const char *),
              const char *tag_in, const char *tag_out) {
  int n_axes = 0;
  if (const int code = count(tag_in, &n_axes)) return code;
  for (int i = 2; i <= n_axes; ++i) {
    int n = 0;
    float o = 0, d = 0;
    std::string label(RUX3D_TEXT_SIZE, '\0');
    if (const int code = get(tag_in, &i, &n, &o, &d, &label[0], label.size())) return code;
    if (const int code = put(tag_out, &i, &n, &o, &d, label.c_str())) return code;
  }
  return 0;
}

// The companion's data pointer and the format its data are read with: a
// pointer alone would have them decoded in the default format.  A regular
// grid (-1) has no data to decode.
int copy_data(const rux3d::companion &from, const rux3d::companion &to) {
  if (const int code = rux_copy_data_pointer(from.tag.c_str(), to.tag.c_str())) return code;
  const streaminf *source = tag_info(from.tag.c_str(), TAG_INQUIRE);
  if (names_none(source->dataname)) return 0;
  const int format = source->format_num;
  if (format < 0 || format >= RUX_FORMAT_COUNT) return 0;
  const std::unique_ptr<char, decltype(&std::free)> name(get_format_name(format), &std::free);
  ruxstrput(tag_info(to.tag.c_str(), TAG_INQUIRE), "data_format", "s", name.get());
  return 0;
}

int copy_hff_impl(const char *tag_in, const char *tag_out) {
  int n_keys = 0;
  if (const int code = rux_get_number_keys(tag_in, &n_keys)) return code;
  if (const int code = rux_put_number_keys(tag_out, &n_keys)) return code;
  const rux3d::companion from = rux3d::header_format(tag_in);
  if (from.code != 0) return from.code;
  const rux3d::companion to = rux3d::header_format(tag_out);
  if (to.code != 0) return to.code;
  if (const int code = copy_data(from, to)) return code;
  if (const int code = copy_axes(rux_get_number_header_axes, rux_get_header_axis_par_n,
                                 rux_put_header_axis_par, tag_in, tag_out))
    return code;
  return rux_copy_header_keys(tag_in, tag_out);
}

int copy_gff_impl(const char *tag_in, const char *tag_out) {
  if (const int code = copy_axes(rux_get_number_grid_axes, rux_get_grid_axis_par_n,
                                 rux_put_grid_axis_par, tag_in, tag_out))
    return code;
  const rux3d::companion from = rux3d::grid_format(tag_in);
  if (from.code != 0) return from.code;
  const rux3d::companion to = rux3d::grid_format(tag_out);
  if (to.code != 0) return to.code;
  return copy_data(from, to);
}

}  // namespace

namespace rux3d {

companion header_format(const char *tag_history) { return find_companion(kHeader, tag_history); }
companion grid_format(const char *tag_history) { return find_companion(kGrid, tag_history); }

void copy_out(const std::string &text, char *buffer, size_t capacity, const char *what) {
  if (text.size() >= capacity)
    ruxerr("%s \"%s\" has %zu characters, its buffer holds %zu\n", what, text.c_str(), text.size(),
           capacity > 0 ? capacity - 1 : 0);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

}  // namespace rux3d

extern "C" {

void init_3d(void) {
  guarded("init_3d", [] { init_3d_impl(); });
}

void rux_3d_close(void) {
  guarded("rux_3d_close", [] { rux_3d_close_impl(); });
}

int rux_tag_is_pipe(const char *tag) {
  return guarded("rux_tag_is_pipe", [&] { return tag_is_pipe_impl(tag); });
}

int rux_get_header_format_tag(const char *tag_history, char **tag_header) {
  return guarded("rux_get_header_format_tag",
                 [&] { return get_tag(kHeader, tag_history, tag_header); });
}

int rux_get_grid_format_tag(const char *tag_history, char **tag_grid) {
  return guarded("rux_get_grid_format_tag", [&] { return get_tag(kGrid, tag_history, tag_grid); });
}

int fget_header_format_tag(const char *tag_history, char *tag_header) {
  return fget_header_format_tag_n(tag_history, tag_header, RUX3D_TEXT_SIZE);
}

int fget_grid_format_tag(const char *tag_history, char *tag_grid) {
  return fget_grid_format_tag_n(tag_history, tag_grid, RUX3D_TEXT_SIZE);
}

int fget_header_format_tag_n(const char *tag_history, char *tag_header, size_t capacity) {
  return guarded("fget_header_format_tag",
                 [&] { return fget_tag(kHeader, tag_history, tag_header, capacity); });
}

int fget_grid_format_tag_n(const char *tag_history, char *tag_grid, size_t capacity) {
  return guarded("fget_grid_format_tag",
                 [&] { return fget_tag(kGrid, tag_history, tag_grid, capacity); });
}

int rux_put_header_format_tag(const char *tag_history, const char *tag_header) {
  return guarded("rux_put_header_format_tag",
                 [&] { return put_companion(kHeader, tag_history, tag_header); });
}

int rux_put_grid_format_tag(const char *tag_history, const char *tag_grid) {
  return guarded("rux_put_grid_format_tag",
                 [&] { return put_companion(kGrid, tag_history, tag_grid); });
}

int rux_set_regular_grid(const char *tag_history) {
  return guarded("rux_set_regular_grid", [&] { return set_regular_grid_impl(tag_history); });
}

int rux_set_no_grid(const char *tag_history) {
  return guarded("rux_set_no_grid", [&] { return put_none(kGrid, tag_history); });
}

int rux_set_no_headers(const char *tag_history) {
  return guarded("rux_set_no_headers", [&] { return put_none(kHeader, tag_history); });
}

int rux_copy_data_pointer(const char *tag_in, const char *tag_out) {
  return guarded("rux_copy_data_pointer", [&] { return copy_data_pointer_impl(tag_in, tag_out); });
}

int rux_copy_hff(const char *tag_in, const char *tag_out) {
  return guarded("rux_copy_hff", [&] { return copy_hff_impl(tag_in, tag_out); });
}

int rux_copy_gff(const char *tag_in, const char *tag_out) {
  return guarded("rux_copy_gff", [&] { return copy_gff_impl(tag_in, tag_out); });
}

}  // extern "C"
