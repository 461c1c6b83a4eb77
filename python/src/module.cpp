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

#include <cerrno>
#include <memory>
#include <optional>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rux3d.h"
#include "rux_fatal.hpp"
#include "ruxlib.h"
#include "streams/data_files.h"
#include "ruxstream.h"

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
  ~forget_source() { sources.erase(tag); }
};

std::string with_sources(std::string text) {
  for (const auto &[tag, source] : sources) {
    const std::string named = tag + " (" + source + ")";
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + named.size())) {
      const size_t end = at + tag.size();
      if (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) continue;
      text.replace(at, tag.size(), named);
    }
  }
  return text;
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

// Runs body with the fatal path handed back; a fatal error becomes rux.Error.
template <class Body>
auto library(Body &&body) -> decltype(body()) {
  const library_lock lock;
  try {
    return rux::catch_fatal(body);
  } catch (const rux::fatal_error &e) {
    raise(with_sources(trimmed(e.what()) + context()));
  }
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

// Parameters the library reads from the command line are set for one
// operation and then made absent again ("name=" stores no value).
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

void clear_parameter(const std::string &name) { getch_add_string((name + "=").c_str()); }

struct parameters {
  std::vector<std::string> names;
  void set(const std::string &name, const std::string &value) {
    set_parameter(name, value);
    names.push_back(name);
  }
  ~parameters() {
    for (const std::string &name : names) clear_parameter(name);
  }
};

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

void open_history(const std::string &tag, const std::string &history) {
  library([&] {
    streaminf *r = tag_info(tag.c_str(), TAG_IN);
    if (r->headerbuf == nullptr) {
      const int error = errno;
      forget(tag);
      ruxerr("cannot read the history \"%s\": %s\n", history.c_str(),
             error != 0 ? std::strerror(error) : "no such file");
    }
  });
}

void open_input(const std::string &tag, const std::string &history) {
  parameters p;
  p.set(tag, history);
  sources[tag] = history;
  try {
    open_history(tag, history);
  } catch (...) {
    sources.erase(tag);
    throw;
  }
}

py::dict describe(const std::string &tag) {
  return library([&] {
    const char *t = tag.c_str();
    streaminf &r = record(tag);
    py::dict d;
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
      axis_list.append(py::make_tuple(n, o_full, d_full, std::string(label.c_str()),
                                      std::string(unit.c_str())));
    }
    d["axes"] = axis_list;
    int esize = 4;
    auxpar_cap("esize", "d", &esize, t, 1);
    d["esize"] = esize;
    d["format"] = r.format_num >= 0 && r.format_num < RUX_FORMAT_COUNT
                      ? py::str(format_name(r.format_num))
                      : py::str("");
    d["dataname"] = r.dataname != nullptr ? py::str(r.dataname) : py::str("");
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
      const hash_item *e = getpar_hash_lookup(r.hetch_queue, r.hqlen, name.data(),
                                              static_cast<int>(name.size()));
      value.assign(static_cast<size_t>(e->vlen) + 1, '\0');
      if (auxpar_cap(name.c_str(), "s", &value[0], t, value.size()) > 0)
        entries.append(py::make_tuple(name, std::string(value.c_str())));
    }
    d["history"] = entries;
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
  return library([&] {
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

void swap_words(char *bytes, size_t n) {
  for (size_t at = 0; at + 4 <= n; at += 4) {
    std::uint32_t w;
    std::memcpy(&w, bytes + at, 4);
    w = __builtin_bswap32(w);
    std::memcpy(bytes + at, &w, 4);
  }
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
  }
  if (tag_info(tag.c_str(), TAG_INQUIRE) == nullptr) return;
  library([&] {
    struct forget_anyway {
      const std::string &tag;
      ~forget_anyway() { forget(tag); }
    } f{tag};
    auxclose(tag.c_str());
  });
}

// ---- Writing ------------------------------------------------------------

// One history entry: the library's type letter and the value.
void put_entry(const char *tag, const std::string &name, const py::handle &value) {
  if (py::isinstance<py::bool_>(value)) {
    const int v = value.cast<bool>() ? 1 : 0;
    auxputch(name.c_str(), "l", &v, tag);
  } else if (py::isinstance<py::int_>(value)) {
    const long long v = value.cast<long long>();
    if (v >= INT32_MIN && v <= INT32_MAX) {
      const int i = static_cast<int>(v);
      auxputch(name.c_str(), "d", &i, tag);
    } else {
      auxputch(name.c_str(), "m", &v, tag);
    }
  } else if (py::isinstance<py::float_>(value)) {
    const double v = value.cast<double>();
    auxputch(name.c_str(), "g", &v, tag);
  } else {
    auxputch(name.c_str(), "s", value.cast<std::string>().c_str(), tag);
  }
}

// Writes a whole dataset: the history to destination (a path, or
// /dev/fd/N of a pipe, whose data then follow the history), its entries,
// then the samples, all through the library.
void write_dataset(const std::string &tag, const std::string &destination, bool pipe,
                   const std::vector<std::pair<std::string, std::string>> &settings,
                   const std::vector<std::pair<std::string, py::object>> &entries,
                   const std::string &format, py::buffer data) {
  py::buffer_info b = data.request();
  const size_t nbytes = static_cast<size_t>(b.size * b.itemsize);
  parameters p;
  p.set(tag, destination);
  sources[tag] = destination;
  const forget_source source{tag};
  if (pipe) p.set(tag + ".out", "follow_hdr");
  for (const auto &[name, value] : settings) p.set(name, value);
  try {
    library([&] {
      const char *t = tag.c_str();
      streaminf *r = tag_info(t, TAG_OUT);
      tag_for_context = t;
      if (r->headfile == nullptr)
        ruxerr("cannot create the history \"%s\": %s\n", destination.c_str(),
               std::strerror(errno));
      // A pipe opened by name is a pipe all the same: the reader is
      // offered the handshake unless isoutstream says otherwise.
      if (pipe) r->isapipe = 1;
      set_format(t, format.c_str());
      for (const auto &[name, value] : entries) put_entry(t, name, value);
      const int64_t written = srite_big(t, b.ptr, nbytes);
      if (written != static_cast<int64_t>(nbytes))
        ruxerr("wrote %lld of %zu bytes of the data of \"%s\"\n",
               static_cast<long long>(written), nbytes, destination.c_str());
      auxhclose(t);
      auxclose(t);
    });
  } catch (...) {
    forget(tag);
    throw;
  }
}

// The most bytes each of the first `count` data files of a write may hold,
// with the settings of that write: a write from many processes sizes them
// beforehand and fills them in place.
std::vector<long long> data_file_sizes(
    const std::vector<std::pair<std::string, std::string>> &settings, int count) {
  parameters p;
  for (const auto &[name, value] : settings) p.set(name, value);
  return library([&] {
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
    for (const streaminf *r = ruxstr_head(); r != nullptr; r = r->next) tags.emplace_back(r->tagname);
    return tags;
  });
  m.def("handshake_done", [](const std::string &tag) { return record(tag).sockfd > 0; });
  m.def("format_names", [] {
    std::vector<std::string> names;
    for (int i = 0; i < RUX_FORMAT_COUNT; ++i) names.push_back(format_name(i));
    return names;
  });
}
