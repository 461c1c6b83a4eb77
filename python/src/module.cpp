// The compiled layer of package rux: each call runs the library inside
// catch_fatal, so its fatal errors become rux.Error and the interpreter
// lives on.  Everything about histories (reading, lookups, writing, data
// naming, back ends, pipes) is the library's; this layer only moves values
// between it and Python.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/xdr_codec.h"
#include "rux3d.h"
#include "rux_fatal.hpp"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/interrupt.h"
#include "streams/data_files.h"
#include "streams/given_history.h"

namespace py = pybind11;

namespace {

// Python's class for the library's errors, made at import.
PyObject *error_class = nullptr;

// The library's message without the line end its formats carry.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

[[noreturn]] void raise(const std::string &message) {
  PyErr_SetString(error_class, message.c_str());
  throw py::error_already_set();
}

// rux.Error classes that are also the OSError of their errno, made at import.
std::map<int, PyObject *> os_error_classes;
PyObject *os_error_class = nullptr;  // any other errno

// The system's reason for the failure being reported, when it has one, and
// the user's file it concerns.
int failure_errno = 0;
std::string failure_file;

// A failure of a write that the system gave these reasons for is the
// system's (a full disk, say), whatever the library's words.
bool write_errno(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == EROFS ||
         error == EPIPE;
}

[[noreturn]] void raise_failure(const std::string &message) {
  const int error = failure_errno;
  const std::string file = failure_file;
  failure_errno = 0;
  failure_file.clear();
  if (error == 0) raise(message);
  const auto found = os_error_classes.find(error);
  PyObject *cls = found != os_error_classes.end() ? found->second : os_error_class;
  // OSError's own form: errno, the system's words, the user's file (as
  // e.filename); the library's own message goes with it as a note.
  py::object e = py::reinterpret_steal<py::object>(PyObject_CallFunction(
      cls, "isN", error, std::strerror(error), PyUnicode_DecodeFSDefault(file.c_str())));
  if (!e) throw py::error_already_set();
  if (message != std::strerror(error) && PyObject_HasAttrString(e.ptr(), "add_note"))
    e.attr("add_note")(message);
  PyErr_SetObject(cls, e.ptr());
  throw py::error_already_set();
}

// The library is one state for the process: one thread in it at a time.
// Nobody waits for its lock while holding the GIL, so whoever holds the
// lock may take the GIL (to build Python values) without a deadlock.
struct library_lock {
  library_lock() {
    if (PyGILState_Check() != 0) {
      py::gil_scoped_release nogil;
      rux_lock();
    } else {
      rux_lock();
    }
  }
  ~library_lock() { rux_unlock(); }
  library_lock(const library_lock &) = delete;
  library_lock &operator=(const library_lock &) = delete;
};

// An output whose data file could not be opened is reported by the back
// end on standard error only; its name and the system's reason are added.
std::string tag_for_context;

std::string context() {
  std::string text;
  if (tag_for_context.empty()) return text;
  const streaminf *r = tag_info(tag_for_context.c_str(), TAG_INQUIRE);
  tag_for_context.clear();
  if (r != nullptr && r->valid == 0 && r->dataname != nullptr)
    text = " (its data \"" + std::string(r->dataname) + "\" cannot be opened)";
  return text;
}

// What each open tag stands for, so that messages naming a tag name the
// user's dataset too.
std::map<std::string, std::string> sources;

struct forget_source {
  const std::string &tag;
  ~forget_source() {
    const library_lock lock;
    sources.erase(tag);
  }
};

// Replaces every whole word `word` of text by `by`.
void replace_word(std::string &text, const std::string &word, const std::string &by) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
    const size_t end = at + word.size();
    if (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) {
      at = end;
      continue;
    }
    text.replace(at, word.size(), by);
    at += by.size();
  }
}

// The library's message with the package's tags replaced by what the user
// named: `tag "pyrux_in1"` becomes `dataset "x.H"`.
std::string with_sources(std::string text) {
  for (const auto &[tag, source] : sources) {
    const std::string named = "dataset \"" + source + "\"";
    replace_word(text, "tag \"" + tag + "\"", named);
    replace_word(text, "tag " + tag, named);
    replace_word(text, "\"" + tag + "\"", "\"" + source + "\"");
    replace_word(text, tag, "\"" + source + "\"");
  }
  return text;
}

// The exception (KeyboardInterrupt, say) that a signal handler raised while
// the library waited, kept until the library has unwound.
struct interruption {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
} interrupted_by;

// The library's interrupt check: runs Python's signal handlers; one that
// raises ends the library's operation.
bool python_interrupted() {
  const py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() == 0) return false;
  if (interrupted_by.type == nullptr)
    PyErr_Fetch(&interrupted_by.type, &interrupted_by.value, &interrupted_by.traceback);
  else PyErr_Clear();
  return true;
}

// Raises the kept exception, if any (with the GIL).
void raise_interruption() {
  if (interrupted_by.type == nullptr) return;
  PyErr_Restore(interrupted_by.type, interrupted_by.value, interrupted_by.traceback);
  interrupted_by = {};
  throw py::error_already_set();
}

// Runs body with the fatal path handed back; a fatal error becomes rux.Error.
template <class Body>
auto library(Body &&body) -> decltype(body()) {
  const library_lock lock;
  try {
    return rux::catch_fatal(body);
  } catch (const rux::fatal_error &e) {
    raise_interruption();
    raise_failure(with_sources(trimmed(e.what()) + context()));
  }
}

// As library, for a body that touches nothing of Python and may block or
// move many bytes: other threads run meanwhile, and a signal whose handler
// raises (Ctrl-C) ends the wait with that exception.
template <class Body>
auto blocking(Body &&body) -> decltype(body()) {
  std::string failure;
  {
    py::gil_scoped_release unlocked;
    const library_lock lock;
    failure_errno = 0;
    failure_file.clear();
    try {
      return rux::catch_fatal(body);
    } catch (const rux::fatal_error &e) {
      if (failure_errno == 0 && write_errno(e.system_error())) failure_errno = e.system_error();
      failure = with_sources(trimmed(e.what()) + context());
    }
  }
  raise_interruption();
  raise_failure(failure);
}

// The command line the library sees: the program alone, for the process.
std::string program_name;
std::vector<char *> argument_vector;

void start(const std::string &program) {
  if (!argument_vector.empty()) return;
  program_name = program;
  argument_vector = {program_name.data(), nullptr};
  initpar(1, argument_vector.data());
}

// Parameters the library reads from the command line, set for one
// operation: each stays as the last operation left it until one wants
// another value ("name=" stores none).  Every change stores a new copy in
// the library's process-wide table, so a setting that stays the same from
// write to write costs nothing.
void set_parameter(const std::string &name, const std::string &value) {
  std::string word = name + "=";
  if (value.find_first_of("\"'") == std::string::npos) {
    word += value;
  } else {
    word += '"';
    for (char c : value) word += c == '"' ? std::string("\"\"") : std::string(1, c);
    word += '"';
  }
  getch_add_string(word.c_str());
}

using settings_list = std::vector<std::pair<std::string, std::string>>;

// Value of each parameter set so far ("" once absent again).
std::map<std::string, std::string> standing;

// Settings that only writing reads: a read leaves them standing.
bool for_writing(const std::string &name) {
  static const char *const names[] = {"datapath", "nfiles", "dirsize", "filesize", "isoutstream"};
  for (const char *n : names)
    if (name == n) return true;
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".out") == 0;
}

// Gives the parameters the values wanted, and every other one set before
// (that the operation reads) no value.  Called with the library's lock held.
void settle(const settings_list &wanted, bool writing) {
  std::map<std::string, std::string> next(wanted.begin(), wanted.end());
  for (const auto &[name, value] : standing)
    if (!value.empty() && next.count(name) == 0 && (writing || !for_writing(name))) next[name] = "";
  for (const auto &[name, value] : next) {
    std::string &now = standing[name];
    if (now == value) continue;
    set_parameter(name, value);
    now = value;
  }
}

std::string format_name(int number) {
  char *name = get_format_name(number);
  std::string copy = name;
  std::free(name);
  return copy;
}

streaminf &record(const std::string &tag) {
  streaminf *r = tag_info(tag.c_str(), TAG_INQUIRE);
  if (r == nullptr) raise("dataset \"" + tag + "\" is closed");
  return *r;
}

// Forgets a tag whatever state an error left it in: a close that fails
// still releases the record.
void forget(const std::string &tag) {
  const library_lock lock;
  try {
    rux::catch_fatal([&] { auxclose(tag.c_str()); });
  } catch (const rux::fatal_error &) {
  }
}

// ---- Reading ------------------------------------------------------------

// Where a history comes from: a file named as it stands, a descriptor of
// the caller's (named for messages and for its data's names), or a socket
// address spelt for the library's socket forms.
struct history_source {
  std::string name;
  int descriptor = -1;
  bool socket = false;
  std::string listen_address;  // of a listening socket form; "" for loopback
};

// Runs the library's body with the settings and the history handed to the
// library directly or, for a socket, named through the tag's parameter.
template <class Body>
void with_source(const std::string &tag, const history_source &source, settings_list settings,
                 bool writing, Body &&body) {
  if (source.socket) {
    settings.emplace_back(tag, source.name);
    settings.emplace_back("listen_address", source.listen_address);
  }
  blocking([&] {
    settle(settings, writing);
    if (source.socket) {
      body();
      return;
    }
    const rux::streams::given_history_scope given(tag, {source.name, source.descriptor});
    body();
  });
}

void open_input(const std::string &tag, const history_source &source) {
  try {
    with_source(tag, source, {}, false, [&] {
      sources[tag] = source.name;
      streaminf *r = tag_info(tag.c_str(), TAG_IN);
      if (r->headerbuf == nullptr) {
        const int error = errno;
        forget(tag);
        failure_errno = error;
        failure_file = source.name;
        ruxerr("cannot read the history \"%s\": %s\n", source.name.c_str(),
               error != 0 ? std::strerror(error) : "no such file");
      }
    });
  } catch (...) {
    const library_lock lock;
    sources.erase(tag);
    throw;
  }
}

// History text as Python text: UTF-8, else (a Latin-1 title, say) each
// byte its own character, so that any history opens.
py::str text(const std::string &bytes) {
  PyObject *decoded =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
  if (decoded == nullptr) {
    PyErr_Clear();
    decoded = PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
  }
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::dict describe(const std::string &tag) {
  return library([&] {
    const char *t = tag.c_str();
    streaminf &r = record(tag);
    py::dict d;
    int n1 = 0;
    if (auxpar_cap("n1", "d", &n1, t, 1) != 1)
      ruxerr("\"%s\" is not a dataset: its history has no entry n1 (a whole number of samples "
             "per trace)\n",
             sources[tag].c_str());
    int axes = 1;
    rux_get_number_data_axes(t, &axes);
    py::list axis_list;
    for (int i = 1; i <= axes; ++i) {
      int n = 1;
      float o = 0, step = 1;
      std::string label(RUX3D_TEXT_SIZE, '\0');
      rux_get_data_axis_par_n(t, &i, &n, &o, &step, &label[0], label.size());
      // The entries at full precision where the history has them.
      double o_full = o, d_full = step;
      auxpar_cap(("o" + std::to_string(i)).c_str(), "g", &o_full, t, 1);
      auxpar_cap(("d" + std::to_string(i)).c_str(), "g", &d_full, t, 1);
      std::string unit(RUX3D_TEXT_SIZE, '\0');
      if (auxpar_cap(("unit" + std::to_string(i)).c_str(), "s", &unit[0], t, unit.size()) <= 0)
        unit[0] = '\0';
      axis_list.append(py::make_tuple(n, o_full, d_full, text(label.c_str()), text(unit.c_str())));
    }
    d["axes"] = axis_list;
    int esize = 4;
    auxpar_cap("esize", "d", &esize, t, 1);
    d["esize"] = esize;
    d["format"] = r.format_num >= 0 && r.format_num < RUX_FORMAT_COUNT
                      ? py::str(format_name(r.format_num))
                      : py::str("");
    d["dataname"] = text(r.dataname != nullptr ? r.dataname : "");
    d["valid"] = r.valid != 0;
    // The history's entries as the lookups find them, in the order they
    // were last defined.
    std::vector<std::pair<int, std::string>> names;
    for (int b = 0; b < r.hqlen && r.hetch_queue != nullptr; ++b)
      for (const hash_item *e = r.hetch_queue[b]; e != nullptr; e = e->next)
        if (e->val != nullptr) names.emplace_back(e->timestamp, std::string(e->tag, e->tlen));
    std::sort(names.begin(), names.end());
    py::list entries;
    std::string value;
    for (const auto &[stamp, name] : names) {
      (void)stamp;
      const hash_item *e =
          getpar_hash_lookup(r.hetch_queue, r.hqlen, name.data(), static_cast<int>(name.size()));
      value.assign(static_cast<size_t>(e->vlen) + 1, '\0');
      if (auxpar_cap(name.c_str(), "s", &value[0], t, value.size()) > 0)
        entries.append(py::make_tuple(text(name), text(value.c_str())));
    }
    d["history"] = entries;
    d["text"] = py::bytes(r.headerbuf != nullptr ? r.headerbuf : "",
                          r.headerbuf != nullptr ? static_cast<size_t>(r.hdrlen) : 0);
    return d;
  });
}

// The data stream open, or rux.Error with the library's message.
void open_data(const std::string &tag) {
  library([&] {
    tag_for_context = tag;
    sseek_l_l(tag.c_str(), 0, 1);
    tag_for_context.clear();
  });
}

// (descriptor, offset, bytes) of data that lie in one ordinary file; None
// for pipes, several files or no file.
py::object data_file(const std::string &tag) {
  open_data(tag);
  return library([&]() -> py::object {
    streaminf &r = record(tag);
    if (r.backseekable == 0 || r.streamfd < 0 || (r.iotype != FD_IO && r.iotype != FILE_IO))
      return py::none();
    const rux_file_size_t size = r.size_func(&r, r.ioinf);
    const rux_file_size_t whole = fsize(r.streamfd);
    if (size < 0 || whole < size) return py::none();
    return py::make_tuple(r.streamfd, static_cast<long long>(whole - size),
                          static_cast<long long>(size));
  });
}

// Reads bytes from byte offset of the data into buffer, decoded by the
// stream's format; returns the count read (short at the end of the data).
long long read_bytes(const std::string &tag, long long offset, py::buffer target) {
  py::buffer_info b = target.request(true);
  const size_t nbytes = static_cast<size_t>(b.size * b.itemsize);
  return blocking([&] {
    const char *t = tag.c_str();
    tag_for_context = tag;
    if (sseek_l_l(t, 0, 1) != offset && sseek_l_l(t, offset, 0) != offset)
      ruxerr("cannot position the data of tag \"%s\" at byte %lld\n", t, offset);
    const long long got = sreed_big(t, b.ptr, nbytes);
    tag_for_context.clear();
    return got;
  });
}

// The package's own descriptors of each open dataset's data files (dups of
// the library's), shared with the reads in flight: a read that runs while
// another thread closes the dataset still reads its own files.  Under the
// library's lock.
struct owned_files {
  std::map<int, int> own;  // the library's descriptor -> ours
  owned_files() = default;
  owned_files(const owned_files &) = delete;
  owned_files &operator=(const owned_files &) = delete;
  ~owned_files() {
    for (const auto &[theirs, ours] : own) {
      (void)theirs;
      ::close(ours);
    }
  }
  int of(int theirs) {
    auto at = own.find(theirs);
    if (at != own.end()) return at->second;
    const int ours = ::fcntl(theirs, F_DUPFD_CLOEXEC, 0);
    if (ours < 0) ruxerr("cannot keep a descriptor of the data: %s\n", std::strerror(errno));
    own.emplace(theirs, ours);
    return ours;
  }
};
std::map<std::string, std::shared_ptr<owned_files>> files_of;

struct extent {
  int fd;
  int64_t offset, length;
};

// The extents of bytes [first * esize, + nbytes) in the package's own
// descriptors; empty optional when the data cannot be read at an offset.
std::optional<std::vector<extent>> extents_of(const std::string &tag, long long first, int esize,
                                              size_t nbytes, std::shared_ptr<owned_files> &keep) {
  const int64_t count = static_cast<int64_t>(nbytes / static_cast<size_t>(esize));
  std::vector<int> fds(4);
  std::vector<int64_t> offsets(4), lengths(4);
  int n;
  while ((n = rux_data_extents(tag.c_str(), first, count, esize, static_cast<int>(fds.size()),
                               fds.data(), offsets.data(), lengths.data())) >
         static_cast<int>(fds.size())) {
    fds.resize(static_cast<size_t>(n));
    offsets.resize(fds.size());
    lengths.resize(fds.size());
  }
  if (n < 0) return std::nullopt;
  std::shared_ptr<owned_files> &files = files_of[tag];
  if (!files) files = std::make_shared<owned_files>();
  keep = files;
  std::vector<extent> pieces;
  for (int i = 0; i < n; ++i) pieces.push_back({files->of(fds[i]), offsets[i], lengths[i]});
  return pieces;
}

// Stored words turned to memory's order where they lie: a 4-byte word
// swap, coded as the library's own reads do (xdr_int: bits as they are).
void swap_words(char *bytes, size_t n) {
  XDR x;
  xdrmem_create(&x, bytes, static_cast<u_int>(n), XDR_DECODE);
  rux::io::code_samples(&x, bytes, static_cast<u_int>(n / 4), rux::io::sample_kind::xdr_int);
}

// Bytes per pread: small enough that the swap finds them in the cache.
constexpr size_t kReadPiece = size_t{1} << 20;
// A signal (Ctrl-C) is looked at after this many bytes.
constexpr size_t kSignalEvery = size_t{64} << 20;

// Reads the samples from sample first on into target with pread on the
// package's own descriptors, outside the library's lock and without the
// GIL, swapping 4-byte words when swap is set; the bytes read (short at the
// end of the data), or None when the data cannot be read at an offset
// (pipes, sockets): then read_bytes, under the lock, serves.
py::object read_at(const std::string &tag, long long first, int esize, bool swap,
                   py::buffer target) {
  py::buffer_info b = target.request(true);
  char *into = static_cast<char *>(b.ptr);
  const size_t nbytes = static_cast<size_t>(b.size * b.itemsize);
  std::shared_ptr<owned_files> keep;
  std::optional<std::vector<extent>> pieces;
  library([&] {
    tag_for_context = tag;
    pieces = extents_of(tag, first, esize, nbytes, keep);
    tag_for_context.clear();
  });
  if (!pieces) return py::none();
  size_t done = 0, swapped = 0, since_check = 0;
  int error = 0;
  {
    py::gil_scoped_release nogil;
    for (const extent &e : *pieces) {
      int64_t got = 0;
      while (got < e.length && error == 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(e.length - got, kReadPiece));
        const ssize_t n = ::pread(e.fd, into + done, want, e.offset + got);
        if (n < 0) {
          if (errno != EINTR) error = errno;
          continue;
        }
        if (n == 0) break;
        got += n;
        done += static_cast<size_t>(n);
        // A word may lie across two files: swapped once it is whole.
        if (swap) {
          const size_t whole = done - done % 4;
          swap_words(into + swapped, whole - swapped);
          swapped = whole;
        }
        since_check += static_cast<size_t>(n);
        if (since_check >= kSignalEvery) {
          since_check = 0;
          py::gil_scoped_acquire gil;
          if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
      }
      if (got < e.length || error != 0) break;
    }
  }
  if (error != 0) {
    auto found = sources.find(tag);
    raise("cannot read the data of " + (found != sources.end() ? found->second : tag) + ": " +
          std::strerror(error));
  }
  return py::int_(done);
}

void close_tag(const std::string &tag) {
  const forget_source source{tag};
  {
    const library_lock lock;
    files_of.erase(tag);
    if (tag_info(tag.c_str(), TAG_INQUIRE) == nullptr) return;
  }
  blocking([&] {
    struct forget_anyway {
      const std::string &tag;
      ~forget_anyway() { forget(tag); }
    } f{tag};
    auxclose(tag.c_str());
  });
}

// ---- Writing ------------------------------------------------------------

// One history entry, taken from Python before the library is called: the
// library's type letter and the value.
struct entry {
  std::string name;
  char type;
  int integer = 0;
  double real = 0;
  std::string text;
  long long wide = 0;
};

entry entry_of(const std::string &name, const py::handle &value) {
  if (py::isinstance<py::bool_>(value)) return {name, 'l', value.cast<bool>() ? 1 : 0, 0, {}, 0};
  if (py::isinstance<py::int_>(value)) {
    // 64 bits at most, written whole (the library's 'm'); Python checked.
    const long long v = value.cast<long long>();
    if (v >= INT32_MIN && v <= INT32_MAX) return {name, 'd', static_cast<int>(v), 0, {}, 0};
    return {name, 'm', 0, 0, {}, v};
  }
  if (py::isinstance<py::float_>(value)) return {name, 'g', 0, value.cast<double>(), {}, 0};
  return {name, 's', 0, 0, value.cast<std::string>(), 0};
}

void put_entry(const char *tag, const entry &e) {
  const char type[] = {e.type, '\0'};
  if (e.type == 'l' || e.type == 'd') auxputch(e.name.c_str(), type, &e.integer, tag);
  else if (e.type == 'g') auxputch(e.name.c_str(), type, &e.real, tag);
  else if (e.type == 'm') auxputch(e.name.c_str(), type, &e.wide, tag);
  else auxputch(e.name.c_str(), type, e.text.c_str(), tag);
}

// Writes a whole dataset: the history to its destination (into a pipe or
// socket the data follow it), its entries, then the samples, all through
// the library.
void write_dataset(const std::string &tag, const history_source &destination,
                   const settings_list &settings,
                   const std::vector<std::pair<std::string, py::object>> &given,
                   const std::string &format, py::buffer data, const py::object &inherited) {
  // The history carried forward (as the library's programs copy that of
  // their standard input), or none.
  const bool inherits = !inherited.is_none();
  const std::string inherited_text = inherits ? inherited.cast<std::string>() : std::string();
  std::vector<entry> entries;
  for (const auto &[name, value] : given) entries.push_back(entry_of(name, value));
  py::buffer_info b = data.request();
  const size_t nbytes = static_cast<size_t>(b.size * b.itemsize);
  const forget_source source{tag};
  try {
    with_source(tag, destination, settings, true, [&] {
      sources[tag] = destination.name;
      const char *t = tag.c_str();
      streaminf *r = tag_info(t, TAG_OUT);
      tag_for_context = t;
      failure_file = destination.name;
      if (r->headfile == nullptr) failure_errno = errno;
      if (r->headfile == nullptr)
        ruxerr("cannot create the history \"%s\": %s\n", destination.name.c_str(),
               std::strerror(errno));
      if (inherits) {
        streaminf from{};
        from.headerbuf = const_cast<char *>(inherited_text.c_str());
        from.hdrlen = static_cast<int>(inherited_text.size());
        ruxstr_copyh(&from, r);
      }
      // A pipe or socket gets the handshake offer unless isoutstream
      // says otherwise, as standard output would.
      set_format(t, format.c_str());
      for (const entry &e : entries) put_entry(t, e);
      // A failure moving the samples concerns the data's file, once named.
      if (r->dataname != nullptr && std::strcmp(r->dataname, "follow_hdr") != 0)
        failure_file = r->dataname;
      const int64_t written = srite_big(t, b.ptr, nbytes);
      failure_file = destination.name;
      if (written != static_cast<int64_t>(nbytes))
        ruxerr("wrote %lld of %zu bytes of the data of \"%s\"\n", static_cast<long long>(written),
               nbytes, destination.name.c_str());
      auxhclose(t);
      auxclose(t);
    });
  } catch (...) {
    const library_lock lock;
    forget(tag);
    throw;
  }
}

// The most bytes each of the first `count` data files of a write may hold,
// with the settings of that write: a write from many processes sizes them
// beforehand and fills them in place.
std::vector<long long> data_file_sizes(const settings_list &settings, int count) {
  return library([&] {
    settle(settings, true);
    const rux::streams::size_list filesize("filesize", rux::streams::kDefaultFilesize);
    std::vector<long long> sizes;
    for (int k = 0; k < count; ++k) sizes.push_back(filesize.at(k) * rux::streams::kMegabyte);
    return sizes;
  });
}

}  // namespace

PYBIND11_MODULE(_rux, m) {
  m.doc() = "The compiled layer of rux; use the package rux.";
  error_class = PyErr_NewExceptionWithDoc(
      "rux.Error", "An error reported by the rux library; its text is the library's message.",
      PyExc_Exception, nullptr);
  m.attr("Error") = py::handle(error_class);
  rux::services::set_interrupt_check(python_interrupted);
  const auto os_class = [&](const char *name, PyObject *os_base) {
    PyObject *bases = PyTuple_Pack(2, error_class, os_base);
    PyObject *cls = PyErr_NewExceptionWithDoc(
        name, "A rux.Error that the system reported: also the OSError of its errno.", bases,
        nullptr);
    Py_DECREF(bases);
    if (cls == nullptr) throw py::error_already_set();
    return cls;
  };
  os_error_class = os_class("rux.OSError", PyExc_OSError);
  PyObject *not_found = os_class("rux.FileNotFoundError", PyExc_FileNotFoundError);
  PyObject *denied = os_class("rux.PermissionError", PyExc_PermissionError);
  os_error_classes = {{ENOENT, not_found},
                      {EACCES, denied},
                      {EPERM, denied},
                      {EISDIR, os_class("rux.IsADirectoryError", PyExc_IsADirectoryError)},
                      {ENOTDIR, os_class("rux.NotADirectoryError", PyExc_NotADirectoryError)},
                      {EPIPE, os_class("rux.BrokenPipeError", PyExc_BrokenPipeError)}};
  m.attr("FileNotFoundError") = py::handle(not_found);
  py::class_<history_source>(m, "Source")
      .def(py::init([](std::string name, int descriptor, bool socket, std::string listen) {
             return history_source{std::move(name), descriptor, socket, std::move(listen)};
           }),
           py::arg("name"), py::arg("descriptor") = -1, py::arg("socket") = false,
           py::arg("listen_address") = "");
  m.def("start", &start);
  m.def("version", [] { return std::string(rux_version()); });
  m.def("open_input", &open_input);
  m.def("describe", &describe);
  m.def("data_file", &data_file);
  m.def("read_bytes", &read_bytes);
  m.def("read_at", &read_at);
  m.def("close", &close_tag);
  m.def("write", &write_dataset);
  m.def("data_file_sizes", &data_file_sizes);
  // For the tests: the tags the registry holds, and whether an input's
  // history came with a completed handshake.
  m.def("open_tags", [] {
    std::vector<std::string> tags;
    for (const streaminf *r = ruxstr_head(); r != nullptr; r = r->next)
      tags.emplace_back(r->tagname);
    return tags;
  });
  m.def("handshake_done", [](const std::string &tag) { return record(tag).sockfd > 0; });
  m.def("format_names", [] {
    std::vector<std::string> names;
    for (int i = 0; i < RUX_FORMAT_COUNT; ++i) names.push_back(format_name(i));
    return names;
  });
}
