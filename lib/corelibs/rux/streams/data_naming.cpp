// Naming the data of a dataset: the data path, data file names, and the
// name helpers the rest of the library uses (absolute names, a leading
// $variable, the name of an open file in the current directory).
//
// Every name this file hands out is allocated with malloc (through alloc or
// alloc_copy), so whoever owns it releases it with free.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/owned.h"
#include "streams/data_files.h"
#include "streams/data_owner.h"

namespace {

using rux::streams::kDefaultDirsize;
using rux::streams::kDefaultFilesize;
using rux::streams::kMaxDataFiles;
using rux::streams::list_pieces;
using rux::streams::size_list;
// The program name used as a base name: 255 characters and a NUL.
constexpr size_t kProgramNameSize = 256;
// Start of the built-in default data path.
constexpr char kDefaultPathBase[] = "/tmp/";
// Automounter prefix of a working directory, dropped from absolute names.
constexpr std::string_view kAutomountPrefix = "/tmp_mnt";
constexpr std::string_view kRandomSuffix = "XXXXXX";

using rux::services::alloc_copy;
using rux::services::c_string;
using rux::services::unique_file;

struct dir_closer {
  void operator()(DIR *d) const { ::closedir(d); }
};
using unique_dir = std::unique_ptr<DIR, dir_closer>;

// A NUL-filled text buffer of the library's path size.
std::string path_buffer() { return std::string(RUX_PATH_SIZE, '\0'); }

std::string_view as_view(const std::string &buffer) {
  return std::string_view(buffer.c_str(), std::strlen(buffer.c_str()));
}

// Copies text into a buffer of RUX_PATH_SIZE characters, or ends the
// process naming what did not fit.
void copy_path(char *buffer, std::string_view text, const char *what) {
  if (text.size() >= RUX_PATH_SIZE)
    ruxerr("%s is longer than %d characters\n", what, RUX_PATH_SIZE - 1);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

void set_dataname(streaminf *r, char *name) {
  std::free(r->dataname);
  r->dataname = name;
}

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a .datapath file the way its "datapath=%s" and "%s datapath=%s"
// forms are meant, but with every word bounded by the path buffer.
class datapath_reader {
 public:
  explicit datapath_reader(FILE *f) : f_(f) {}

  // The literal text at the current position, without skipping blanks.
  bool literal(std::string_view text) {
    for (char expected : text) {
      const int c = std::getc(f_);
      if (c != static_cast<unsigned char>(expected)) {
        if (c != EOF) std::ungetc(c, f_);
        return false;
      }
    }
    return true;
  }

  void skip_space() {
    int c;
    while ((c = std::getc(f_)) != EOF && is_space(c)) {
    }
    if (c != EOF) std::ungetc(c, f_);
  }

  // The next blank-delimited word; false at the end of the file.  A word
  // that would not fit the path buffer is refused rather than cut, since a
  // cut path would silently name another place.
  bool word(std::string &out) {
    skip_space();
    out.clear();
    int c;
    while ((c = std::getc(f_)) != EOF && !is_space(c)) {
      if (out.size() + 1 >= RUX_PATH_SIZE)
        ruxerr(".datapath file: a word longer than %d characters: %.40s...\n", RUX_PATH_SIZE - 1,
               out.c_str());
      out.push_back(static_cast<char>(c));
    }
    if (c != EOF) std::ungetc(c, f_);
    return !out.empty();
  }

 private:
  FILE *f_;
};

// The node name cut at its first dot or blank: a host line may name the
// short host name of a machine known by its long name.
std::string short_node_name() {
  struct utsname u;
  if (::uname(&u) != 0) {
    std::perror("trying to get hostname");
    erexit(" Error calling uname ");
  }
  std::string node(u.nodename);
  return node.substr(0, node.find_first_of(". "));
}

// The login name, else USER, else the effective user's name; empty if none.
std::string user_name() {
  if (const char *login = ::getlogin(); login != nullptr && *login != '\0') return login;
  if (const char *user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  if (const passwd *pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr)
    return pw->pw_name;
  return {};
}

// The default data path lies under the shared /tmp, where anyone may have
// made the per-user directory first or planted links in it, and data files
// are opened with truncation.  Only a real directory of this user that no
// one else can write into is used.
void ensure_private_directory(const std::string &user, const std::string &dir) {
  if (user == "." || user == ".." || user.find('/') != std::string::npos)
    ruxerr("refusing default data directory %s: user name \"%s\" is not a plain name\n",
           dir.c_str(), user.c_str());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    ruxerr("cannot create default data directory %s: %s\n", dir.c_str(), std::strerror(errno));
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0)
    ruxerr("cannot check default data directory %s: %s\n", dir.c_str(), std::strerror(errno));
  if (S_ISLNK(st.st_mode))
    ruxerr("refusing default data directory %s: it is a symbolic link\n", dir.c_str());
  if (!S_ISDIR(st.st_mode))
    ruxerr("refusing default data directory %s: it is not a directory\n", dir.c_str());
  if (st.st_uid != ::geteuid())
    ruxerr("refusing default data directory %s: it is owned by uid %ld, not by this user "
           "(uid %ld)\n",
           dir.c_str(), static_cast<long>(st.st_uid), static_cast<long>(::geteuid()));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    ruxerr("refusing default data directory %s: it is writable by group or others (mode %03o)\n",
           dir.c_str(), static_cast<unsigned>(st.st_mode & 07777));
}

bool open_and_read_datapath(const char *file_name, char *buffer) {
  FILE *f = std::fopen(file_name, "r");
  if (f == nullptr) return false;
  readpath(f, buffer);
  return true;
}

char *datapath_impl(char *buffer) {
  if (getch_cap("datapath", "s", buffer, RUX_PATH_SIZE) > 0) return buffer;
  if (const char *env = std::getenv("DATAPATH"); env != nullptr) {
    copy_path(buffer, env, "DATAPATH");
    return buffer;
  }
  if (open_and_read_datapath(".datapath", buffer)) return buffer;
  if (const char *home = std::getenv("HOME"); home != nullptr) {
    const std::string name = std::string(home) + "/.datapath";
    if (open_and_read_datapath(name.c_str(), buffer)) return buffer;
  }
  const std::string user = user_name();
  if (user.empty()) return buffer;
  // "%s/%s/_" with "/tmp/": the doubled slash is kept as users know it.
  const std::string dir = std::string(kDefaultPathBase) + "/" + user;
  const std::string path = dir + "/_";
  if (path.size() >= RUX_PATH_SIZE)
    ruxerr("default data path for user %s is longer than %d characters\n", user.c_str(),
           RUX_PATH_SIZE - 1);
  ensure_private_directory(user, dir);
  copy_path(buffer, path, "default data path");
  return buffer;
}

void readpath_impl(FILE *file, char *buffer) {
  unique_file owned(file);
  datapath_reader in(file);
  std::string word;
  if (!in.literal("datapath=") || !in.word(word)) erexit(" Error reading .datapath file");
  copy_path(buffer, word, ".datapath entry");
  const std::string node = short_node_name();
  // Host lines; reading stops at the first item not of the form
  // "host datapath=path".
  std::string host;
  while (in.word(host)) {
    in.skip_space();
    if (!in.literal("datapath=") || !in.word(word)) break;
    if (host == node) copy_path(buffer, word, ".datapath entry");
  }
}

std::vector<std::string_view> split_prefixes(std::string_view path) {
  std::vector<std::string_view> prefixes = list_pieces(path);
  // An empty path is one empty prefix: the names land in the current
  // directory instead of naming no file at all.
  if (prefixes.empty()) prefixes.emplace_back();
  return prefixes;
}

char *makenames_impl(const char *path, const char *base, int random) {
  if (std::strchr(base, ';') != nullptr)
    ruxerr("makenames(): base name \"%s\" holds a ';', which separates data files\n", base);
  int nfiles = 1;
  if (const auto text = rux::streams::parameter_text("nfiles")) {
    const long long n = rux::streams::whole_number(*text);
    if (n < 1)
      ruxerr("nfiles=%s: give a whole number of files from 1 to %d\n", text->c_str(),
             kMaxDataFiles);
    if (n > kMaxDataFiles) ruxerr("nfiles to large, max %d \n", kMaxDataFiles);
    nfiles = static_cast<int>(n);
  }
  const size_list dirsize("dirsize", kDefaultDirsize);
  const size_list filesize("filesize", kDefaultFilesize);

  std::string names;
  int k = 0;
  int d = 0;
  for (std::string_view prefix : split_prefixes(path)) {
    long long used = 0;
    do {
      if (k >= kMaxDataFiles)
        ruxerr("makenames(): data path %s asks for more than %d data files\n", path, kMaxDataFiles);
      std::string name(prefix);
      name += base;
      name += '@';
      if (k > 0) name += std::to_string(k);
      c_string absolute(expand_name(name.c_str()));
      if (!names.empty()) names += ';';
      if (random != 0) {
        std::string chosen(std::strlen(absolute.get()) + kRandomSuffix.size() + 1, '\0');
        mkrandom_string(absolute.get(), &chosen[0]);
        names += as_view(chosen);
      } else {
        names += absolute.get();
      }
      used += filesize.at(k);
      ++k;
    } while (used < dirsize.at(d) && k < nfiles);
    ++d;
  }
  return alloc_copy(names);
}

// Lets mkstemp pick six characters for a name no file has, and removes the
// file it made.  Returns false (errno set) when no file could be made.
bool free_name(std::string &pattern) {
  const int fd = ::mkstemp(&pattern[0]);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(pattern.c_str());
  return true;
}

int mkrandom_string_impl(const char *in, char *out) {
  std::string pattern(in);
  pattern += kRandomSuffix;
  // A $variable name is checked where it will point once expanded; the
  // result keeps the variable form.
  std::string probe = pattern;
  if (in[0] == '$') {
    c_string expanded(expand_info(in, nullptr));
    probe = std::string(expanded.get()) + std::string(kRandomSuffix);
  }
  const std::string template_name = probe;  // mkstemp may have changed probe
  if (!free_name(probe)) {
    std::perror("mkrandom_string");
    ruxerr("mkrandom_string(): cannot make a free name from %s\n", template_name.c_str());
  }
  pattern.replace(pattern.size() - kRandomSuffix.size(), kRandomSuffix.size(),
                  probe.substr(probe.size() - kRandomSuffix.size()));
  std::memcpy(out, pattern.c_str(), pattern.size() + 1);
  return 0;
}

char *expand_name_impl(const char *name) {
  const std::string_view text(name);
  if (text.substr(0, 2) == "./") return alloc_copy(text);
  std::string buffer = path_buffer();
  copy_path(&buffer[0], text, "data name");
  if (fullnm(&buffer[0], RUX_PATH_SIZE) > 0)
    ruxerr("expand_name(): the absolute form of %s is longer than %d characters\n", name,
           RUX_PATH_SIZE - 1);
  return alloc_copy(as_view(buffer));
}

int fullnm_impl(char *name, int maxlen) {
  std::string dir = path_buffer();
  if (::getcwd(&dir[0], RUX_PATH_SIZE) == nullptr) {
    std::perror("fullnm:");
    ruxerr("fullnm(): %d, %s\n", RUX_PATH_SIZE, dir.c_str());
  }
  std::string_view cwd = as_view(dir);
  // Only a whole leading component is the automounter's: /tmp_mntx is not.
  if (cwd.substr(0, kAutomountPrefix.size()) == kAutomountPrefix &&
      (cwd.size() == kAutomountPrefix.size() || cwd[kAutomountPrefix.size()] == '/'))
    cwd.remove_prefix(kAutomountPrefix.size());
  if (name[0] == '/' || name[0] == '$') return 0;
  std::string full(cwd);
  full += '/';
  full += name;
  const size_t room = maxlen > 0 ? static_cast<size_t>(maxlen) - 1 : 0;
  const size_t kept = std::min(full.size(), room);
  if (maxlen > 0) {
    std::memcpy(name, full.data(), kept);
    name[kept] = '\0';
  }
  return static_cast<int>(full.size() - kept);
}

// The variable name of a $name: after the $, up to the first / or the end.
std::string_view variable_of(std::string_view name) {
  name.remove_prefix(1);
  return name.substr(0, name.find('/'));
}

char *expand_info_impl(const char *name, streaminf *record) {
  const std::string_view text(name);
  if (text.empty() || text[0] != '$')
    return alloc_copy(text, "expandnm() unable to allocate work buffer");
  const std::string variable(variable_of(text));
  const std::string_view rest = text.substr(1 + variable.size());
  std::string value;
  if (const char *env = std::getenv(variable.c_str()); env != nullptr) {
    value = env;
  } else {
    std::string buffer = path_buffer();
    if (getch_cap(variable.c_str(), "s", &buffer[0], RUX_PATH_SIZE) > 0 ||
        (record != nullptr &&
         ruxstrpar_cap(record, variable.c_str(), "s", &buffer[0], RUX_PATH_SIZE) > 0))
      value = as_view(buffer);
    else ruxerr("Unable to obtain pathname variable %s\n", variable.c_str());
  }
  value += rest;
  return alloc_copy(value, "expandnm() unable to allocate work buffer");
}

int findnm_impl(int fd, char *name, int maxlen) {
  struct stat file_st, dir_st;
  if (::fstat(fd, &file_st) != 0 || ::stat(".", &dir_st) != 0) {
    std::perror("findnm");
    return -1;
  }
  if (maxlen > 0) name[0] = '\0';
  if (file_st.st_dev != dir_st.st_dev) return 0;
  unique_dir dir(::opendir("."));
  if (!dir) {
    std::perror("findnm");
    return -1;
  }
  while (const dirent *entry = ::readdir(dir.get())) {
    if (entry->d_ino != file_st.st_ino) continue;
    // The inode number alone may belong to a file of a filesystem mounted
    // here; the entry must be the file itself.
    struct stat entry_st;
    if (::lstat(entry->d_name, &entry_st) != 0 || entry_st.st_dev != file_st.st_dev ||
        entry_st.st_ino != file_st.st_ino)
      continue;
    // maxlen counts the caller's bytes, the terminating NUL among them.
    const size_t length = std::strlen(entry->d_name);
    if (maxlen <= 0 || length >= static_cast<size_t>(maxlen)) return -1;
    std::memcpy(name, entry->d_name, length + 1);
    return static_cast<int>(length);
  }
  return 0;
}

// A ';' separates the files of a data set: a base name holding one would
// name other files, an existing one among them, instead of its own.
void refuse_split_base(const streaminf *r, std::string_view base, const std::string &named_after) {
  if (base.find(';') != std::string_view::npos)
    ruxerr("tag \"%s\": data cannot be named after \"%s\", whose ';' would split the data file "
           "name in two\n",
           r->tagname, named_after.c_str());
}

bool header_is_stdout(const streaminf *r) {
  return r->headfile != nullptr && ::fileno(r->headfile) == STDOUT_FILENO;
}

// The base name of out's data: the head file if it exists, else the name
// under which the header is listed here; a leading H is dropped (Hvel gives
// vel).  None when neither names a file.
std::optional<std::string> base_from_header(const streaminf *r) {
  std::string buffer = path_buffer();
  std::string found;
  if (getch_cap("head", "s", &buffer[0], RUX_PATH_SIZE) > 0 && isordinary(buffer.c_str()))
    found = as_view(buffer);
  else if (findnm(::fileno(r->headfile), &buffer[0], RUX_PATH_SIZE) > 0) found = as_view(buffer);
  else return std::nullopt;
  std::string base = rux_tail(found.c_str());
  if (!base.empty() && base[0] == 'H') base.erase(0, 1);
  refuse_split_base(r, base, found);
  return base;
}

char *out_dataname(streaminf *r) {
  std::string value = path_buffer();
  if (getch_cap("out", "s", &value[0], RUX_PATH_SIZE) > 0) {
    if (as_view(value) == "stdout")
      return alloc_copy(header_is_stdout(r) ? RUX_FOLLOW_HDR : "stdout");
    return expand_name(value.c_str());
  }
  if (r->isapipe != 0 || isapipe(::fileno(r->headfile)) != 0) return alloc_copy(RUX_FOLLOW_HDR);
  std::string path = path_buffer();
  datapath(&path[0]);
  if (as_view(path) == "stdout") return alloc_copy(RUX_FOLLOW_HDR);
  if (const auto base = base_from_header(r)) {
    const c_string names(makenames(path.c_str(), base->c_str(), 0));
    return alloc_copy(rux::streams::unowned_names(r, names.get()));
  }
  // A header elsewhere gives no base: the program's name, made unique so
  // that runs of the same program do not overwrite each other's data.
  char program[kProgramNameSize];
  rux_prog_n(program, sizeof program);
  refuse_split_base(r, program, program);
  return makenames(path.c_str(), program, 1);
}

void open_outstream_impl(streaminf *r) {
  if (r == nullptr || r->tagname == nullptr || r->entrytype != STREAMOUT || r->headfile == nullptr)
    ruxerr("open_outstream(): tag %s is not an output with an open header\n",
           r != nullptr && r->tagname != nullptr ? r->tagname : "(null)");
  if (std::strcmp(r->tagname, "out") != 0) outname(r);
  else set_dataname(r, out_dataname(r));
  init_io(r);
}

void outname_impl(streaminf *r) {
  const std::string parameter = std::string(r->tagname) + ".out";
  std::string value = path_buffer();
  if (getch_cap(parameter.c_str(), "s", &value[0], RUX_PATH_SIZE) == 1) {
    set_dataname(r, alloc_copy(as_view(value)));
    return;
  }
  if (r->isapipe != 0) {
    set_dataname(r, alloc_copy(RUX_FOLLOW_HDR));
    return;
  }
  const char *base = rux_tail(r->headername);
  refuse_split_base(r, base, r->headername);
  std::string path = path_buffer();
  datapath(&path[0]);
  // Scratch histories of one base name in other directories, in this
  // program or another, would share one data file: scratch data get names
  // no file has.
  if (r->entrytype == STREAMSCR) {
    set_dataname(r, makenames(path.c_str(), base, 1));
    return;
  }
  c_string names(makenames(path.c_str(), base, 0));
  // In-out data are meant to be found again; outputs must not take another's.
  if (r->entrytype == STREAMOUT)
    names.reset(alloc_copy(rux::streams::unowned_names(r, names.get())));
  set_dataname(r, names.release());
}

// get_data_name writes at most this many bytes (NUL included) into the
// caller's buffer, which is not passed with its size.
constexpr size_t kDataNameSize = RUX_PATH_SIZE;

int get_data_name_impl(const char *tag, char *name) {
  streaminf *r = tag_info(tag, TAG_OUT);
  const std::string_view header(r->headername != nullptr ? r->headername : "");
  if (header.find_first_of("|:") != std::string_view::npos) return 1;
  if (header == "stdout") {
    name[0] = '\0';
    if (r->headfile == nullptr) return 1;
    const int length = findnm(::fileno(r->headfile), name, static_cast<int>(kDataNameSize));
    return length > 0 ? length : 1;
  }
  c_string absolute(expand_name(r->headername));
  const std::string_view tail = rux_tail(absolute.get());
  const size_t n = std::min(tail.size(), kDataNameSize - 1);
  std::memcpy(name, tail.data(), n);
  name[n] = '\0';
  return 0;
}

}  // namespace

namespace rux::streams {

std::optional<std::string> parameter_text(const char *parameter) {
  std::string buffer = path_buffer();
  if (getch_cap(parameter, "s", &buffer[0], RUX_PATH_SIZE) <= 0) return std::nullopt;
  return std::string(as_view(buffer));
}

long long whole_number(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 12 ||
      text.find_first_not_of("0123456789") != std::string_view::npos)
    return -1;
  return std::stoll(std::string(text));
}

size_list::size_list(const char *parameter, int fallback) : fallback_(fallback) {
  // Each element is a value or a repeat "N*value" / "Nxvalue"; both parts
  // must be whole numbers, or the sizes would silently be others.
  if (const auto text = parameter_text(parameter)) {
    const bool per_file = std::strcmp(parameter, "filesize") == 0;
    std::string_view rest(*text);
    bool whole = !rest.empty();
    while (whole) {
      const size_t comma = std::min(rest.find(','), rest.size());
      std::string_view item = rest.substr(0, comma);
      const size_t marker = item.find_first_of("*x");
      if (marker != std::string_view::npos) {
        whole = whole_number(item.substr(0, marker)) >= 0;
        item.remove_prefix(marker + 1);
      }
      const long long value = whole_number(item);
      whole = whole && value >= 0 && value <= INT_MAX;
      if (comma == rest.size()) break;
      rest.remove_prefix(comma + 1);
    }
    if (!whole)
      ruxerr("%s=%s: give whole numbers of megabytes (MiB), one per %s\n", parameter, text->c_str(),
             per_file ? "file" : "prefix");
  }
  values_.assign(kMaxDataFiles, 0);
  given_ = std::min(getch_cap(parameter, "d", values_.data(), values_.size()), kMaxDataFiles);
}

int size_list::at(int index) const {
  if (given_ <= 0) return fallback_;
  return values_[static_cast<size_t>(std::min(index, given_ - 1))];
}

}  // namespace rux::streams

extern "C" {

char *datapath(char *buffer) {
  return rux::detail::guarded("datapath", [&] { return datapath_impl(buffer); });
}

void readpath(FILE *file, char *buffer) {
  rux::detail::guarded("readpath", [&] { readpath_impl(file, buffer); });
}

void open_outstream(streaminf *record) {
  rux::detail::guarded("open_outstream", [&] { open_outstream_impl(record); });
}

void outname(streaminf *record) {
  rux::detail::guarded("outname", [&] { outname_impl(record); });
}

char *makenames(const char *path, const char *base, int random) {
  return rux::detail::guarded("makenames", [&] { return makenames_impl(path, base, random); });
}

int mkrandom_string(const char *in, char *out) {
  return rux::detail::guarded("mkrandom_string", [&] { return mkrandom_string_impl(in, out); });
}

const char *rux_tail(const char *name) {
  const char *slash = std::strrchr(name, '/');
  return slash != nullptr ? slash + 1 : name;
}

char *expand_name(const char *name) {
  return rux::detail::guarded("expand_name", [&] { return expand_name_impl(name); });
}

int fullnm(char *name, int maxlen) {
  return rux::detail::guarded("fullnm", [&] { return fullnm_impl(name, maxlen); });
}

char *envhead(const char *name) {
  return rux::detail::guarded("envhead", [&]() -> char * {
    if (name == nullptr || name[0] != '$') return nullptr;
    return alloc_copy(variable_of(name), "envhead() unable to allocate work buffer");
  });
}

char *expand_info(const char *name, streaminf *record) {
  return rux::detail::guarded("expand_info", [&] { return expand_info_impl(name, record); });
}

char *expandnm(const char *name, const char *tag) {
  return rux::detail::guarded("expandnm", [&] {
    return expand_info_impl(name, tag != nullptr ? tag_info(tag, TAG_IN) : nullptr);
  });
}

int findnm(int fd, char *name, int maxlen) {
  return rux::detail::guarded("findnm", [&] { return findnm_impl(fd, name, maxlen); });
}

int get_data_name(const char *tag, char *name) {
  return rux::detail::guarded("get_data_name", [&] { return get_data_name_impl(tag, name); });
}

}  // extern "C"
