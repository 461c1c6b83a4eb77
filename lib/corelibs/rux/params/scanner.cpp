// The scanner that cuts texts (arguments with quotes, par= files, histories)
// into name=value pairs, and the stack of texts par= files are read through.
//
// Hand-written longest-match over the rule table of the token syntax; rule
// numbers double as the tie-breaker (lower wins).  Each text is scanned once
// left to right: a failed attempt only looks ahead inside the token it tried.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "fastpar.h"
#include "params/lookup.h"
#include "params/scanner.h"
#include "ruxlib.h"
#include "services/boundary.h"
#include "services/owned.h"
#include "services/syscalls.h"

namespace {

constexpr int kMaxDepth = 10;
using rux::params::kTokenLimit;

using rux::services::c_string;

struct text_frame {
  std::string copy;  // private copy of a borrowed text
  c_string owned;  // a text given to the library
  std::string_view text;
  size_t pos = 0;
  bool line_start = true;
  std::string source;  // what the text is, for messages; empty when unnamed
  // A history, or a file it named: its par= files must be regular files in
  // par_dir (none when par_dir is empty).
  bool confined = false;
  std::string par_dir;
};

std::array<text_frame, kMaxDepth> input_stack;
int input_depth = -1;
bool value_state = false;

struct current_pair {
  char *tag = nullptr;
  int tlen = 0;
  char *val = nullptr;
  int vlen = 0;
} yy;

// Scanner failures end the process on their own terms: no prefix, no job
// status, status 2.
[[noreturn]] void scanner_fatal(const char *message) { rux::detail::end_with_message(2, message); }

// The token limit, named with the program and the text it was met in; the
// last line is the scanner's usual message.
[[noreturn]] void token_too_large(const text_frame &f) {
  const std::string program = ruxxargv != nullptr && ruxxargv[0] != nullptr ? ruxxargv[0] : "";
  const std::string where = f.source.empty() ? "a text being scanned" : f.source;
  const std::string message = (program.empty() ? "" : program + ": ") + where +
                              " holds a token of 8192 characters or more\n" +
                              "token too large, exceeds YYLMAX\n";
  scanner_fatal(message.c_str());
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_name_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

struct token {
  int rule = 9;
  size_t length = 1;  // characters consumed
  size_t reach = 1;  // length for the longest-match race (with a required follower)
  std::string_view name;
  std::string_view body;  // the value text, quotes not yet undoubled
};

// Rules 4-7: [blank] name '=' and a required follower deciding value or none.
bool pair_head(std::string_view s, size_t p, bool after_blank, token &t) {
  const size_t start = after_blank ? p + 1 : p;
  if (start >= s.size() || !is_letter(s[start])) return false;
  size_t end = start + 1;
  while (end < s.size() && is_name_char(s[end])) ++end;
  if (end + 1 >= s.size() || s[end] != '=') return false;
  const char follower = s[end + 1];
  const bool without_value = is_blank(follower) || follower == '\n';
  t.rule = after_blank ? (without_value ? 7 : 5) : (without_value ? 6 : 4);
  t.length = end + 1 - p;
  t.reach = t.length + 1;
  t.name = s.substr(start, end - start);
  return true;
}

// Rules 1-2: the longest quoted run ending at a single quote or a newline.
// A doubled quote may also be read as a close, so remember the last close.
bool quoted(std::string_view s, size_t p, token &t) {
  const char q = s[p];
  size_t close = std::string_view::npos;
  for (size_t j = p + 1; j < s.size(); ++j) {
    if (s[j] == '\n') {
      close = j;
      break;
    }
    if (s[j] == q) {
      close = j;
      if (j + 1 < s.size() && s[j + 1] == q) {
        ++j;
        continue;
      }
      break;
    }
  }
  if (close == std::string_view::npos) return false;
  t.rule = q == '\'' ? 1 : 2;
  t.length = t.reach = close + 1 - p;
  t.body = s.substr(p + 1, close - p - 1);
  return true;
}

// Rule 3: any non-quote, then everything up to a blank or newline.
token plain_value(std::string_view s, size_t p) {
  size_t end = p + 1;
  while (end < s.size() && !is_blank(s[end]) && s[end] != '\n') ++end;
  token t;
  t.rule = 3;
  t.length = t.reach = end - p;
  t.body = s.substr(p, end - p);
  return t;
}

token comment(std::string_view s, size_t p) {
  const size_t end = s.find('\n', p);
  token t;
  t.rule = 8;
  t.length = t.reach = (end == std::string_view::npos ? s.size() : end) - p;
  return t;
}

token next_token(const text_frame &f) {
  const std::string_view s = f.text;
  const size_t p = f.pos;
  const char c = s[p];
  token best;
  best.rule = c == '\n' ? 10 : 9;
  auto consider = [&best](const token &t) {
    if (t.reach > best.reach || (t.reach == best.reach && t.rule < best.rule)) best = t;
  };
  token t;
  if (value_state) {
    if (!is_quote(c)) {
      consider(plain_value(s, p));
    } else if (quoted(s, p, t)) {
      consider(t);
    }
  }
  if (f.line_start && is_letter(c) && pair_head(s, p, false, t)) consider(t);
  if (is_blank(c) && pair_head(s, p, true, t)) consider(t);
  if (f.line_start && c == '#') consider(comment(s, p));
  return best;
}

char *pool_copy(std::string_view text) {
  auto *copy = static_cast<char *>(suballoc(static_cast<int>(text.size() + 1)));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

char *pool_copy_undoubled(std::string_view body, char quote, int &length) {
  auto *copy = static_cast<char *>(suballoc(static_cast<int>(body.size() + 1)));
  size_t n = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    copy[n++] = body[i];
    if (body[i] == quote) ++i;  // inside a body every quote comes doubled
  }
  copy[n] = '\0';
  length = static_cast<int>(n);
  return copy;
}

void record_name(std::string_view name) {
  yy.tag = pool_copy(name);
  yy.tlen = static_cast<int>(name.size());
  yy.val = nullptr;
  yy.vlen = 0;
}

// Performs one token's action; true when it completed a pair.
bool act(const token &t, std::string_view s, size_t p) {
  switch (t.rule) {
    case 1:
    case 2:
      yy.val = pool_copy_undoubled(t.body, s[p], yy.vlen);
      value_state = false;
      return true;
    case 3:
      yy.val = pool_copy(t.body);
      yy.vlen = static_cast<int>(t.body.size());
      value_state = false;
      return true;
    case 4:
    case 5:
      record_name(t.name);
      value_state = true;
      return false;
    case 6:
    case 7:
      record_name(t.name);
      value_state = false;
      return true;
    default: return false;
  }
}

size_t read_fully(int fd, char *into, size_t wanted, const char *name) {
  size_t got = 0;
  while (got < wanted) {
    const ssize_t n = rux::services::syscalls().read(fd, into + got, wanted - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;  // the file shrank since its size was taken
    } else if (errno != EINTR) {
      std::perror("read");
      ruxerr("can't read parameter file %s\n", name);
    }
  }
  return got;
}

// Pushes the contents of the open parameter file fd (read whole, closed).
void push_par_file(int fd, const char *name) {
  const rux_file_size_t size = fsize(fd);
  if (size <= 0) {  // an empty file or a pipe: nothing to read in place
    ::close(fd);
    return;
  }
  if (size > INT_MAX - 3) {
    ::close(fd);
    ruxerr("alloc(rux):can't allocate %lld bytes\n", size + 3LL);
  }
  // Newlines around the contents: the first line starts a line, and a last
  // `name=` or value is complete even without a final newline.
  c_string buffer(static_cast<char *>(alloc(static_cast<int>(size) + 3)));
  char *text = buffer.get();
  text[0] = '\n';
  const size_t got = read_fully(fd, text + 1, static_cast<size_t>(size), name);
  text[got + 1] = '\n';
  text[got + 2] = '\0';
  ::close(fd);
  getpar_push_input(buffer.release(), 1);
  rux::params::name_current_text("the parameter file \"" + std::string(name) + "\"");
}

// The directory part of an absolute path ("/" for a file at the root).
std::string directory_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The file a history named, opened when it is a regular file in the
// history's directory once every link is resolved; -1 otherwise.  Opened
// without waiting: a FIFO must not hold the reader.
int open_beside(const std::string &name, const std::string &directory) {
  if (name.empty() || directory.empty()) return -1;
  const std::string path = name[0] == '/' ? name : directory + "/" + name;
  const int fd = rux::services::open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  char real[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), real, PATH_MAX);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || length <= 0 ||
      directory_of(std::string(real, static_cast<size_t>(length))) != directory) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// par= met in the current text.
void stack_par_of_current(const char *val) {
  const text_frame &from = input_stack[static_cast<size_t>(input_depth)];
  if (!from.confined) {
    getpar_stack_par(val);
    return;
  }
  const std::string name = val != nullptr ? val : "";
  const std::string directory = from.par_dir;
  const int fd = open_beside(name, directory);
  if (fd < 0) {
    // Standard error only: on standard output the text would join the
    // history going to the next program.
    const std::string program = ruxxargv != nullptr && ruxxargv[0] != nullptr ? ruxxargv[0] : "";
    std::fprintf(stderr,
                 "%s%sthe parameter file \"%s\" named in %s is not a regular file in "
                 "that history's own directory: not read\n",
                 program.c_str(), program.empty() ? "" : ": ", name.c_str(),
                 from.source.empty() ? "a history" : from.source.c_str());
    std::fflush(stderr);
    return;
  }
  push_par_file(fd, name.c_str());
  text_frame &pushed = input_stack[static_cast<size_t>(input_depth)];
  pushed.confined = true;
  pushed.par_dir = directory;
}

}  // namespace

void rux::params::name_current_text(std::string source) {
  if (input_depth >= 0) input_stack[static_cast<size_t>(input_depth)].source = std::move(source);
}

void rux::params::confine_par_files(std::string directory) {
  if (input_depth < 0) return;
  text_frame &f = input_stack[static_cast<size_t>(input_depth)];
  f.confined = true;
  f.par_dir = std::move(directory);
}

#ifdef RUX_FUZZING
void rux::fuzz::reset_scanner() {
  while (input_depth >= 0) getpar_pop_input();
  value_state = false;
  yy = current_pair{};
}
#endif

extern "C" {

void getpar_push_input(char *buffer, int dealloc) {
  if (input_depth + 1 >= kMaxDepth) {
    // A text given to the library is its to release, refused or not.
    if (dealloc != 0) std::free(buffer);
    ruxerr("too many nested par files\n");
  }
  text_frame &f = input_stack[static_cast<size_t>(input_depth + 1)];
  if (dealloc != 0) {
    f.owned.reset(buffer);
    f.text = buffer != nullptr ? std::string_view(buffer) : std::string_view();
  } else {
    try {
      f.copy.assign(buffer != nullptr ? buffer : "");
    } catch (const std::bad_alloc &) {
      scanner_fatal("out of dynamic memory in yy_scan_bytes()\n");
    }
    f.text = f.copy;
  }
  f.pos = 0;
  f.line_start = true;
  f.source.clear();
  f.confined = false;
  f.par_dir.clear();
  ++input_depth;
  // A text never inherits a value state left dangling by an earlier one
  // (say `a="` at the end of an argument): its first token starts fresh.
  value_state = false;
}

int getpar_pop_input(void) {
  return rux::detail::guarded("getpar_pop_input", [&] {
    if (input_depth < 0) return 1;
    text_frame &f = input_stack[static_cast<size_t>(input_depth)];
    f.owned.reset();
    std::string().swap(f.copy);  // a history may be large: give its copy back
    f.text = std::string_view();
    --input_depth;
    return input_depth < 0 ? 1 : 0;
  });
}

int getpar_lexscan(void) {
  while (input_depth >= 0) {
    text_frame &f = input_stack[static_cast<size_t>(input_depth)];
    if (f.pos >= f.text.size()) {
      if (getpar_pop_input() != 0) return 0;
      continue;
    }
    const size_t p = f.pos;
    const token t = next_token(f);
    if (t.length >= kTokenLimit) token_too_large(f);
    f.pos += t.length;
    f.line_start = f.text[f.pos - 1] == '\n';
    if (act(t, f.text, p)) return 1;
  }
  return 0;
}

void getpar_current_pair(char **tag, int *tlen, char **val, int *vlen) {
  if (tag != nullptr) *tag = yy.tag;
  if (tlen != nullptr) *tlen = yy.tlen;
  if (val != nullptr) *val = yy.val;
  if (vlen != nullptr) *vlen = yy.vlen;
}

void getpar_stack_par(const char *val) {
  rux::detail::guarded("getpar_stack_par", [&] {
    // A par without value names no file; let file() report it like any other.
    const char *name = val != nullptr ? val : "";
    push_par_file(file(name, 0), name);
  });
}

void getpar_scan(hash_item **q, int qlen) {
  rux::detail::guarded("getpar_scan", [&] {
    // A fatal error handed back to the caller (catch_fatal) must not leave
    // texts stacked for the next scan.
    struct drop_on_unwind {
      ~drop_on_unwind() {
        if (std::uncaught_exceptions() == 0) return;
        while (getpar_pop_input() == 0) {
        }
        value_state = false;
      }
    } texts;
    // What the scan stores belongs to the table and goes with it.
    const rux::params::arena_scope pool(rux::params::queue_arena(q));
    while (getpar_lexscan() != 0) {
      getpar_hash_store(q, qlen, yy.tag, yy.val, yy.tlen, yy.vlen);
      if (yy.tlen == 3 && std::memcmp(yy.tag, "par", 3) == 0) stack_par_of_current(yy.val);
    }
  });
}

void getpar_string_store(hash_item **q, int qsize, char *string) {
  rux::detail::guarded("getpar_string_store", [&] {
    if (string == nullptr) return;
    if (std::strpbrk(string, "\"'") != nullptr) {
      getpar_push_input(string, 0);
      rux::params::name_current_text("the command line");
      getpar_scan(q, qsize);
      return;
    }
    // Direct path: the name is not checked, and the table points into string.
    char *equals = std::strchr(string, '=');
    if (equals == nullptr || equals == string) return;
    const int tlen = static_cast<int>(equals - string);
    char *value = equals + 1;
    if (*value == '\0') {
      getpar_hash_store(q, qsize, string, nullptr, tlen, 0);
      return;
    }
    getpar_hash_store(q, qsize, string, value, tlen, static_cast<int>(std::strlen(value)));
    if (tlen == 3 && std::memcmp(string, "par", 3) == 0) {
      getpar_stack_par(value);
      getpar_scan(q, qsize);
    }
  });
}

}  // extern "C"
