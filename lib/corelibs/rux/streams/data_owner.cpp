// Data files claimed for the history they are written for.  The record is an
// extended attribute of the data file itself, so it costs no file of its
// own, moves and goes with the data, and is read and written only when the
// data are named and opened, never per srite.  A claim is made under an
// exclusive flock of the data file: two writers starting together on one
// name take turns, and the second finds the first's record.  A file system
// without user attributes gets the record in a hidden file beside the data
// (".<data name>.owner"), written under the same claim.
#include "streams/data_owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fastpar.h"
#include "ruxlib.h"
#include "services/owned.h"
#include "services/syscalls.h"
#include "streams/data_files.h"
#include "streams/host_name.h"

namespace {

constexpr char kOwnerAttribute[] = "user.rux.history";
constexpr size_t kRecordSize = 3 * RUX_PATH_SIZE;
// Fresh names tried before giving up: each is taken only by a history that
// still exists, so a few suffice.
constexpr int kFreshTries = 64;
constexpr size_t kSuffixLength = 6;
// A history replaced since it claimed a file is read this far for the
// file's name; beyond it the history is taken to name it.
constexpr size_t kHistoryScanLimit = 64u << 20;
constexpr char kEndMark = '\004';
constexpr int kClaimWaitMs = 5000;
constexpr char kSidecarSuffix[] = ".owner";

using rux::services::c_string;
using rux::services::open_retrying;
using rux::services::unique_fd;

// Who wrote a history: where it is and which file it is.
struct identity {
  bool known = false;  // a regular file: there is something to record
  std::string path;  // absolute, or empty when it has no name here
  std::string host;
  unsigned long long dev = 0, ino = 0;
};

std::string host_name() {
  std::array<char, rux::streams::kHostNameSize> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return "";
  std::string host(name.data());
  return host.substr(0, host.find('.'));
}

identity of_history(const streaminf *r) {
  identity me;
  if (r->headfile == nullptr) return me;
  const int fd = ::fileno(r->headfile);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return me;
  me.known = true;
  me.dev = static_cast<unsigned long long>(st.st_dev);
  me.ino = static_cast<unsigned long long>(st.st_ino);
  me.host = host_name();
  std::string link(RUX_PATH_SIZE, '\0');
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), &link[0], link.size() - 1);
  if (n > 0 && link[0] == '/') {
    link.resize(static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (link.size() < kDeleted.size() ||
        link.compare(link.size() - kDeleted.size(), kDeleted.size(), kDeleted) != 0)
      me.path = link;
  }
  // Without /proc: the name the history was opened by, or is listed by here.
  const std::string_view header(r->headername != nullptr ? r->headername : "");
  if (me.path.empty() && !header.empty() && header.find_first_of("|:") == std::string_view::npos) {
    std::string name(header);
    if (header == "stdout" || header == "stderr") {
      name.assign(RUX_PATH_SIZE, '\0');
      name.resize(findnm(fd, &name[0], RUX_PATH_SIZE) > 0 ? std::strlen(name.c_str()) : 0);
    }
    if (!name.empty()) {
      const c_string absolute(expand_name(name.c_str()));
      me.path = absolute.get();
    }
  }
  return me;
}

std::string unsigned_pair(unsigned long long a, unsigned long long b) {
  return std::to_string(a) + ":" + std::to_string(b);
}

std::string record_text(const identity &me) {
  return "history=" + me.path + "\nhost=" + me.host + "\nfile=" + unsigned_pair(me.dev, me.ino) +
         "\n";
}

struct record {
  std::string history, host;
  unsigned long long dev = 0, ino = 0;
  // The data file a sidecar was written for.
  bool data_seen = false;
  unsigned long long data_dev = 0, data_ino = 0;
};

std::optional<record> parse(std::string_view text) {
  record rec;
  bool file_seen = false;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "history") rec.history = value;
    if (key == "host") rec.host = value;
    if (key == "file") {
      const std::string v(value);
      file_seen = std::sscanf(v.c_str(), "%llu:%llu", &rec.dev, &rec.ino) == 2;
    }
    if (key == "data") {
      const std::string v(value);
      rec.data_seen = std::sscanf(v.c_str(), "%llu:%llu", &rec.data_dev, &rec.data_ino) == 2;
    }
  }
  if (!file_seen) return std::nullopt;
  return rec;
}

std::string directory_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Beside the data file, hidden: rule-made data names end in '@', its digits
// or letters, never in ".owner", and readers take data only by in= names.
std::string sidecar_of(const std::string &data_path) {
  const size_t start = data_path.rfind('/') + 1;  // 0 without a slash
  return data_path.substr(0, start) + "." + data_path.substr(start) + kSidecarSuffix;
}

// The sidecar record of the data file `data` at data_path.  It counts only
// as a regular file written for this very file by someone who could have
// set its attribute (its owner, or anyone when others may write it): a
// link, a stranger's plant, or one left by a file removed by other means
// says nothing.
std::optional<record> sidecar_record(const std::string &data_path, const struct stat &data) {
  const unique_fd fd(
      ::open(sidecar_of(data_path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_uid != data.st_uid && (data.st_mode & (S_IWGRP | S_IWOTH)) == 0))
    return std::nullopt;
  std::string text(kRecordSize, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = rux::services::syscalls().read(fd.get(), &text[got], text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  auto rec = parse(std::string_view(text.data(), got));
  if (!rec || !rec->data_seen || rec->data_dev != static_cast<unsigned long long>(data.st_dev) ||
      rec->data_ino != static_cast<unsigned long long>(data.st_ino))
    return std::nullopt;
  return rec;
}

// Whether an attribute read that failed so may have its record in a
// sidecar (ENOTSUP is EOPNOTSUPP here).
bool sidecar_may_hold(ssize_t n) { return n < 0 && (errno == ENOTSUP || errno == ENODATA); }

// The record of a file, by name or by descriptor; none when it has none,
// cannot have one, or is no file.
std::optional<record> record_of(const std::string &path) {
  std::string value(kRecordSize, '\0');
  const ssize_t n =
      rux::services::syscalls().lgetxattr(path.c_str(), kOwnerAttribute, &value[0], value.size());
  if (sidecar_may_hold(n)) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return sidecar_record(path, st);
  }
  if (n <= 0) return std::nullopt;
  return parse(std::string_view(value.data(), static_cast<size_t>(n)));
}

std::optional<record> record_of(int fd, const std::string &path) {
  std::string value(kRecordSize, '\0');
  const ssize_t n =
      rux::services::syscalls().fgetxattr(fd, kOwnerAttribute, &value[0], value.size());
  if (sidecar_may_hold(n)) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return sidecar_record(path, st);
  }
  if (n <= 0) return std::nullopt;
  return parse(std::string_view(value.data(), static_cast<size_t>(n)));
}

// Whether the text of the history at path, up to its end mark, mentions
// the data file; a history that cannot be read is taken to.
bool history_names(const std::string &history, const std::string &data_path) {
  const unique_fd fd(::open(history.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  const std::string_view tail(rux_tail(data_path.c_str()));
  std::string text;
  std::array<char, 65536> piece;
  for (;;) {
    const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;
    if (n == 0) break;
    const std::string_view got(piece.data(), static_cast<size_t>(n));
    const size_t mark = got.find(kEndMark);
    text.append(got.substr(0, mark));
    if (mark != std::string_view::npos) break;
    if (text.size() > kHistoryScanLimit) return true;
  }
  return text.find(tail) != std::string::npos;
}

enum class owner { nobody, us, another };

struct verdict {
  owner who = owner::nobody;
  std::string history;  // of another owner
};

// Whose file a record says it is.  A history that still exists as the file
// that claimed it is at stake even before it names the data (it is being
// written); one replaced at its path since (an editor's save, a copy) only
// while it names the data file.
verdict judge(const std::optional<record> &rec, const identity &me, const std::string &data_path) {
  if (!rec) return {};
  const bool same_host = rec->host == me.host;
  if (same_host && rec->dev == me.dev && rec->ino == me.ino) return {owner::us, ""};
  if (rec->history.empty()) return {};
  struct stat st;
  if (::stat(rec->history.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? verdict{} : verdict{owner::another, rec->history};
  if (static_cast<unsigned long long>(st.st_dev) == me.dev &&
      static_cast<unsigned long long>(st.st_ino) == me.ino)
    return {owner::us, ""};
  if ((same_host && static_cast<unsigned long long>(st.st_dev) == rec->dev &&
       static_cast<unsigned long long>(st.st_ino) == rec->ino) ||
      history_names(rec->history, data_path))
    return {owner::another, rec->history};
  return {};
}

// Names handed out by the naming rule (or as fresh names in their place),
// each with the rule's name it stands for.
std::map<std::string, std::string> &rule_names() {
  static std::map<std::string, std::string> names;
  return names;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Six characters for fresh name number `index` of a rule's name: the same
// for the same history each run, so a re-run finds the file it had.
std::string suffix(const identity &me, const std::string &rule, int index) {
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](std::string_view text) {
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xff) * 1099511628211ull;
  };
  if (me.path.empty()) {
    std::random_device device;
    h ^= (static_cast<std::uint64_t>(device()) << 32) | device();
  }
  mix(me.path);
  mix(rule);
  mix(std::to_string(index));
  std::string s;
  for (size_t k = 0; k < kSuffixLength; ++k) {
    s += kAlphabet[h % (sizeof kAlphabet - 1)];
    h /= sizeof kAlphabet - 1;
    if (h == 0) h = 0x9e3779b97f4a7c15ull * (k + 1);
  }
  return s;
}

void say_moved(const std::string &taken, const std::string &owner_history, const identity &me,
               const std::string &fresh) {
  std::fprintf(stderr, "%s: data file %s belongs to the dataset %s: the data of %s go to %s\n",
               ruxxargv != nullptr && ruxxargv[0] != nullptr ? ruxxargv[0] : "rux", taken.c_str(),
               owner_history.c_str(), me.path.empty() ? "this dataset" : me.path.c_str(),
               fresh.c_str());
}

// The first fresh name for `rule` after `piece` whose file no other dataset
// holds, as the data name spells it.
std::string fresh_name(const identity &me, const std::string &rule, const std::string &piece) {
  for (int i = 0; i < kFreshTries; ++i) {
    const std::string candidate = rule + suffix(me, rule, i);
    if (candidate == piece) continue;
    const auto path = rux::streams::expanded_if_known(candidate);
    if (!path || judge(record_of(*path), me, *path).who != owner::another) return candidate;
  }
  ruxerr("no free data file name of the form %sXXXXXX after %d tries\n", rule.c_str(), kFreshTries);
}

// A directory someone else may put entries into: writable by group or
// others, or another user's (root's, as /dev, is trusted: root needs no
// link to reach a file).
bool others_can_write(const std::string &path) {
  struct stat st;
  if (::stat(directory_of(path).c_str(), &st) != 0) return false;  // the open will tell
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0);
}

// Waits for a claim of the file under way elsewhere, a few seconds at most
// (a claim takes microseconds; a writer stopped in the middle of one must
// not hold every other writer for ever).  False when it is still held.
bool lock_for_claim(int fd) {
  for (int waited_ms = 0;; ++waited_ms) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    // No locks on this file system: claims cannot take turns here.
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    if (waited_ms >= kClaimWaitMs) return false;
    ::usleep(1000);
  }
}

// Opens path for writing without truncating it; what is there is judged
// first.  A FIFO with no reader yet is waited for, as a plain open would.
int open_untruncated(const std::string &path, bool shared) {
  const int nofollow = shared ? O_NOFOLLOW : 0;
  int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | nofollow);
  if (fd < 0 && errno == ENXIO && !shared) return open_retrying(path.c_str(), O_WRONLY | nofollow);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool write_all(int fd, const std::string &text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = rux::services::syscalls().write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Records me as the owner of data file fd at path.  Where the file system
// has no user attributes the record goes to the sidecar, made afresh
// without following a link (the data file's claim keeps its other writers
// out meanwhile).  A record that cannot be written leaves the file
// unclaimed, as before claims existed.
void set_record(int fd, const std::string &path, const identity &me) {
  const std::string text = record_text(me);
  const auto &sys = rux::services::syscalls();
  if (sys.fsetxattr(fd, kOwnerAttribute, text.data(), text.size(), 0) == 0 || errno != ENOTSUP)
    return;
  struct stat data;
  if (::fstat(fd, &data) != 0) return;
  const std::string sidecar = sidecar_of(path);
  ::unlink(sidecar.c_str());  // another user's stays, and the creation fails
  const unique_fd out(open_retrying(sidecar.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW));
  if (!out.valid()) return;
  if (!write_all(out.get(), text + "data=" + unsigned_pair(data.st_dev, data.st_ino) + "\n"))
    ::unlink(sidecar.c_str());
}

// A data file in a directory others can write that is not what it seems:
// said on standard error, and the open fails with error.
int refused(const std::string &path, const char *what, int error) {
  std::fprintf(stderr, "fd_open: %s %s\n", path.c_str(), what);
  errno = error;
  return -1;
}

int refused_link(const std::string &path) {
  return refused(path, "is a symbolic link in a directory others can write: not followed", ELOOP);
}

}  // namespace

namespace rux::streams {

std::optional<std::string> expanded_if_known(const std::string &piece) {
  if (!piece.empty() && piece[0] == '$') {
    const c_string variable(envhead(piece.c_str()));
    std::string value(RUX_PATH_SIZE, '\0');
    if (std::getenv(variable.get()) == nullptr &&
        getch_cap(variable.get(), "s", &value[0], value.size()) <= 0)
      return std::nullopt;
  }
  const c_string name(expand_info(piece.c_str(), nullptr));
  return std::string(name.get());
}

std::string unowned_names(const streaminf *r, const std::string &names) {
  const identity me = of_history(r);
  std::string result;
  for (std::string_view listed : list_pieces(names)) {
    std::string piece(listed);
    const std::string rule = piece;
    if (me.known)
      if (const auto path = expanded_if_known(piece)) {
        const verdict v = judge(record_of(*path), me, *path);
        if (v.who == owner::another) {
          piece = fresh_name(me, rule, "");
          say_moved(rule, v.history, me, piece);
        }
      }
    rule_names()[piece] = rule;
    if (!result.empty()) result += ';';
    result += piece;
  }
  return result;
}

int open_output_data(const streaminf *r, std::string &piece) {
  const identity me = of_history(r);
  for (int attempt = 0;; ++attempt) {
    const c_string expanded(expand_info(piece.c_str(), nullptr));
    const std::string path(expanded.get());
    const bool shared = others_can_write(path);
    if (!me.known) {
      // Nothing to record the data for: opened as always, links aside.
      const int fd =
          open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | (shared ? O_NOFOLLOW : 0));
      return fd < 0 && errno == ELOOP && shared ? refused_link(path) : fd;
    }
    unique_fd fd(open_untruncated(path, shared));
    if (!fd.valid()) return errno == ELOOP && shared ? refused_link(path) : -1;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
      if (!shared) return fd.release();  // a device or FIFO the user named
      return refused(path, "is not a regular file, in a directory others can write: not used",
                     EINVAL);
    }
    const bool locked = lock_for_claim(fd.get());
    const verdict v = locked ? judge(record_of(fd.get(), path), me, path)
                             : verdict{owner::another, "being claimed by another writer"};
    const auto rule = rule_names().find(piece);
    if (v.who == owner::another && rule != rule_names().end()) {
      if (attempt >= kFreshTries)
        ruxerr("no data file of the form %sXXXXXX could be claimed after %d tries\n",
               rule->second.c_str(), kFreshTries);
      // Taken since it was named: another fresh name, and the in= entry
      // written for this one is followed by the new one.
      const std::string fresh = fresh_name(me, rule->second, piece);
      say_moved(path, v.history, me, fresh);
      rule_names()[fresh] = rule->second;
      piece = fresh;
      continue;
    }
    set_record(fd.get(), path, me);
    // An empty file is left alone: ext4 writes back at close every file
    // that was truncated to 0 before it was written (tens of ms for 256 MiB).
    struct stat now;
    if ((::fstat(fd.get(), &now) != 0 || now.st_size != 0) &&
        rux::services::syscalls().ftruncate(fd.get(), 0) != 0) {
      const int error = errno;  // for the caller's perror, past the close
      fd.reset();
      errno = error;
      return -1;
    }
    if (locked) ::flock(fd.get(), LOCK_UN);
    return fd.release();
  }
}

void create_missing_data(const streaminf *r) {
  if (r->dataname == nullptr) return;
  const identity me = of_history(r);
  for (std::string_view piece : list_pieces(r->dataname)) {
    const auto path = expanded_if_known(std::string(piece));
    if (!path) continue;
    const unique_fd fd(open_retrying(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW));
    if (fd.valid() && me.known) set_record(fd.get(), *path, me);
  }
}

void remove_data_file(const std::string &path) {
  ::unlink(path.c_str());
  ::unlink(sidecar_of(path).c_str());
}

}  // namespace rux::streams
