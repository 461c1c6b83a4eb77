// Self-documentation: a program run bare from a terminal shows its
// documentation through a pager on standard error and ends with status 1.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ruxlib.h"
#include "services/boundary.h"
#include "services/owned.h"

namespace {

using rux::services::unique_file;

constexpr std::string_view kBaseDir = "/opt/RUX/ruxlib/ruxlib_base";
constexpr std::string_view kSourceDir = "/usr/local/RUX/src/";
constexpr const char *kPlainCommand = "more";
constexpr const char *kPodCommand = "Docskim | /usr/bin/pod2text | more";

rux_self_doc *prog_list = nullptr;

// The search path is rebuilt on every use, so a changed RUX_DOC_PATH counts.
// It grows as needed: a long RUX_DOC_PATH is used whole, never cut.
std::string search_path() {
  std::string path(kBaseDir);
  path += ':';
  path += kSourceDir;
  if (const char *extra = std::getenv("RUX_DOC_PATH"); extra != nullptr) {
    path += ':';
    path += extra;
  }
  return path;
}

// Element index (from 0) of a colon-separated list; false past its end.
bool path_element(std::string_view list, int index, std::string &element) {
  if (index < 0) return false;
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const size_t colon = list.find(':', start);
    if (colon == std::string_view::npos) return false;
    start = colon + 1;
  }
  const size_t end = list.find(':', start);
  element.assign(list.substr(start, end == std::string_view::npos ? list.npos : end - start));
  return true;
}

bool is_file(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// One of the given characters; never the NUL that ends the set.
bool is_one_of(int c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; }

bool is_doc_text(const char *name) {
  return std::strncmp(name, "/*", 2) == 0 || is_one_of(name[0], "#!cC");
}

// A documentation line ends before '%' after C, c, ! or #, and before '/'
// after '*'.
bool is_end_mark(int previous, int c) {
  return (c == '%' && is_one_of(previous, "Cc!#")) || (c == '/' && previous == '*');
}

// Shell status 126 or 127: the command was not found or could not run.
bool pager_did_not_start(int status) {
  return status == -1 ||
         (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127));
}

// A pipe to a pager.  Writing into a pager that ended would raise SIGPIPE
// and kill the program without a word: while the pipe is open the signal is
// ignored and a write into it fails with EPIPE instead.
class pager_pipe {
 public:
  explicit pager_pipe(const char *command) {
    previous_ = std::signal(SIGPIPE, SIG_IGN);
    pipe_ = ::popen(command, "w");
  }
  pager_pipe(const pager_pipe &) = delete;
  pager_pipe &operator=(const pager_pipe &) = delete;
  ~pager_pipe() {
    if (pipe_ != nullptr) ::pclose(pipe_);
    std::signal(SIGPIPE, previous_);
  }
  bool started() const { return pipe_ != nullptr; }
  // False after a write error; remembers whether the pager had gone.
  bool put(int c) {
    if (std::fputc(c, pipe_) != EOF) return true;
    pager_gone_ = errno == EPIPE;
    return false;
  }
  bool put_line(std::string_view line) {
    for (char c : line)
      if (!put(static_cast<unsigned char>(c))) return false;
    return put('\n');
  }
  // Waits for the pager; its wait status, -1 when that cannot be had.
  int close() {
    if (std::fflush(pipe_) == EOF && errno == EPIPE) pager_gone_ = true;
    const int status = ::pclose(pipe_);
    pipe_ = nullptr;
    return status;
  }
  bool pager_gone() const { return pager_gone_; }

 private:
  FILE *pipe_ = nullptr;
  void (*previous_)(int) = SIG_DFL;
  bool pager_gone_ = false;
};

// Ends the showing of documentation through the pipe.  A pager the user
// quit early closed its end: that is a normal end, not an I/O error.
[[noreturn]] void finish(pager_pipe &pager, bool written, const char *write_error) {
  const int status = pager.close();
  if (pager_did_not_start(status)) ruxerr("doc() unable to pipe to more command\n");
  if (!written && !pager.pager_gone()) {
    std::perror("doc()");
    ruxerr("%s", write_error);
  }
  std::exit(1);
}

// The pager writes to standard output: from here on that is standard error.
void stdout_to_stderr() {
  std::fflush(stdout);
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) ruxerr("doc(): dup2 bomb\n");
}

[[noreturn]] void show_text(const char *text) {
  stdout_to_stderr();
  pager_pipe pager(kPlainCommand);
  if (!pager.started()) ruxerr("doc() unable to pipe to more command\n");
  bool written = true;
  for (const char *p = text; *p != '\0' && written; ++p)
    written = pager.put(static_cast<unsigned char>(*p));
  finish(pager, written, "doc() I/O error piping to more command\n");
}

unique_file open_source(const char *name) {
  unique_file source(std::fopen(find_doc(name), "r"));
  if (!source) {
    std::perror("doc()");
    ruxerr("doc() source not at  %s \n", name);
  }
  return source;
}

// The first characters of the first line choose the plain or the POD form.
const char *command_for(FILE *source) {
  char head[5] = {};
  for (size_t i = 0; i < 4; ++i) {
    const int c = std::getc(source);
    if (c == EOF || c == '\n') break;
    head[i] = static_cast<char>(c);
  }
  const std::string_view h(head);
  const bool pod = h.rfind("!!$", 0) == 0 || h.rfind("#$", 0) == 0 || h.rfind("/*$", 0) == 0;
  return pod ? kPodCommand : kPlainCommand;
}

[[noreturn]] void show_source(const char *name) {
  const char *command = command_for(open_source(name).get());
  unique_file source = open_source(name);
  stdout_to_stderr();
  pager_pipe pager(command);
  if (!pager.started()) ruxerr("doc() unable to pipe to more command\n");
  int previous = ' ';
  bool written = true;
  for (int c; written && (c = std::getc(source.get())) != EOF && !is_end_mark(previous, c);
       previous = c)
    written = pager.put(c);
  if (written && std::ferror(source.get())) {
    std::perror("doc()");
    ruxerr("doc() I/O error reading source file %s\n", name);
  }
  finish(pager, written, "doc() I/O error piping to more command\n");
}

[[noreturn]] void page_doc_impl() {
  const char *pager_name = std::getenv("PAGER");
  // An empty PAGER names no program: the default serves.
  std::string command = pager_name != nullptr && *pager_name != '\0' ? pager_name : "more";
  command += " 1>&2";
  std::fflush(stdout);
  pager_pipe pager(command.c_str());
  if (!pager.started()) ruxerr("page_doc: unable to start the pager %s\n", command.c_str());
  bool written = true;
  for (const rux_self_doc *d = prog_list; d != nullptr && written; d = d->next)
    written = pager.put_line(d->line);
  const int status = pager.close();
  if (pager_did_not_start(status))
    ruxerr("page_doc: unable to start the pager %s\n", command.c_str());
  if (!written && !pager.pager_gone()) {
    std::perror("page_doc");
    ruxerr("page_doc: I/O error piping to the pager\n");
  }
  std::exit(1);
}

int doc_impl(const char *name) {
  if (ruxxargc != 1 || !::isatty(STDIN_FILENO)) return 0;
  if (prog_list != nullptr) page_doc_impl();
  // Without a name there is nothing to show: the program runs.
  if (name == nullptr) return 0;
  if (is_doc_text(name)) show_text(name);
  show_source(name);
}

rux_self_doc *get_last_doc_line_impl() {
  auto *record = static_cast<rux_self_doc *>(std::calloc(1, sizeof(rux_self_doc)));
  if (record == nullptr) ruxerr("get_last_doc_line: out of memory\n");
  rux_self_doc **link = &prog_list;
  while (*link != nullptr) link = &(*link)->next;
  *link = record;
  return record;
}

int rux_add_doc_line_impl(const char *line) {
  // Copied before the record is linked, so a failure leaves the list whole.
  char *copy = ::strdup(line != nullptr ? line : "");
  if (copy == nullptr) ruxerr("rux_add_doc_line: out of memory\n");
  rux_self_doc *record = get_last_doc_line_impl();
  record->line = copy;
  record->next = nullptr;
  return 0;
}

// Results handed back to C callers live here until the next call.
std::string &result_buffer() {
  static std::string buffer;
  return buffer;
}

const char *get_doc_path_impl(int index) {
  std::string &element = result_buffer();
  return path_element(search_path(), index, element) ? element.c_str() : nullptr;
}

const char *find_doc_impl(const char *name) {
  const std::string_view n(name);
  std::string_view relative = n;
  if (n.rfind(kBaseDir, 0) == 0) {
    relative = n.substr(kBaseDir.size());
    relative.remove_prefix(std::min(relative.find_first_not_of('/'), relative.size()));
  } else if (!n.empty() && n[0] == '/') {
    return name;
  }
  const std::string list = search_path();
  std::string element;
  for (int i = 0; path_element(list, i, element); ++i) {
    std::string candidate = element + "/" + std::string(relative);
    if (is_file(candidate)) {
      result_buffer() = std::move(candidate);
      return result_buffer().c_str();
    }
  }
  return name;
}

}  // namespace

extern "C" {

int doc(const char *name) {
  return rux::detail::guarded("doc", [&] { return doc_impl(name); });
}

void page_doc(void) {
  rux::detail::guarded("page_doc", [] { page_doc_impl(); });
  __builtin_unreachable();  // page_doc_impl ends the process
}

int rux_add_doc_line(const char *line) {
  return rux::detail::guarded("rux_add_doc_line", [&] { return rux_add_doc_line_impl(line); });
}

rux_self_doc *get_last_doc_line(void) {
  return rux::detail::guarded("get_last_doc_line", [] { return get_last_doc_line_impl(); });
}

const char *get_doc_path(int index) {
  return rux::detail::guarded("get_doc_path", [&] { return get_doc_path_impl(index); });
}

const char *find_doc(const char *name) {
  return rux::detail::guarded("find_doc", [&] { return find_doc_impl(name); });
}

}  // extern "C"
