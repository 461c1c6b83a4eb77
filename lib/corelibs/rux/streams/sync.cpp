// The seam between a history and the data that follows it in one stream:
// the end mark the writer puts after the history, the optional receipt
// handshake over TCP, and the removal of the mark on the reading side.
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/misuse_check.h"
#include "services/owned.h"
#include "services/syscalls.h"
#include "streams/socket_address.h"

using rux::services::unique_fd;

namespace {

// The words of the handshake, each sent with its NUL in one write.  Every
// program built on the library must use the same texts.
constexpr char receipt_word[] = "TAKEN";  // reader to writer
constexpr char confirm_word[] = "YES";    // writer to reader
static_assert(sizeof receipt_word == 6 && sizeof confirm_word == 4, "fixed word lengths");

constexpr char form_feed = 12;
constexpr char end_of_header = 4;
constexpr int pid_digits = 9;
// How far back from the process id the reader looks for "PIPE".
constexpr int pipe_search_limit = 300;
// gethostname's room, and the texts read back from a handshake mark.
constexpr size_t host_name_size = 256;
constexpr size_t port_text_size = 32;
constexpr int default_timeout = 5;

// Reads until count bytes arrived or the peer is done; the bytes read.
size_t read_up_to(int fd, char *buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = rux::services::syscalls().read(fd, buffer + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// One message and its NUL; false when it could not all be sent.
bool send_word(int fd, const char *word, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, word + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool all_digits(const char *text, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Start of "PIPE" at or before from, looking at no more than limit positions.
int find_pipe_word(const char *text, int from, int limit) {
  for (int p = from, seen = 0; p >= 0 && seen < limit; --p, ++seen) {
    if (std::strncmp(text + p, "PIPE", 4) == 0) return p;
  }
  return -1;
}

// Confirms receipt to the writer named in the mark at text; silent when the
// mark is incomplete or the writer cannot be reached.
void answer_writer(streaminf *r, const char *mark) {
  char host[host_name_size] = "";
  char port[port_text_size] = "";
  if (std::sscanf(mark, "PIPE %255s %31s ", host, port) != 2) return;
  const int fd = opensock2(host, port);
  if (fd < 0) return;
  r->sockfd = fd;
  char answer[sizeof confirm_word];
  if (!send_word(fd, receipt_word, sizeof receipt_word) ||
      read_up_to(fd, answer, sizeof answer) != sizeof answer ||
      std::memcmp(answer, confirm_word, sizeof answer) != 0)
    ruxerr("syncin() sync err\n");
}

}  // namespace

extern "C" {

void syncin(streaminf *r) {
  RUX_REQUIRE(r != nullptr && r->headerbuf != nullptr);
  char *text = r->headerbuf;
  const int length = r->hdrlen;
  if (length < 2) return;
  if (text[length - 1] == form_feed && text[length - 2] == form_feed) {
    r->hdrlen = length - 2;
    text[length - 2] = '\0';
    return;
  }
  if (length < pid_digits + 1) return;
  const int blank = length - pid_digits - 1;
  if (text[blank] != ' ' || !all_digits(text + blank + 1, pid_digits)) return;
  const int limit = length - pid_digits < pipe_search_limit ? length - pid_digits : pipe_search_limit;
  const int mark = find_pipe_word(text, blank, limit);
  if (mark < 0) {
    // Nobody to answer: the writer's wait ends by its time limit.
    r->hdrlen = length - pid_digits;
    return;
  }
  r->hdrlen = mark;
  answer_writer(r, text + mark);
}

void syncout(streaminf *r) {
  RUX_REQUIRE(r != nullptr && r->headfile != nullptr);
  int isoutstream = 0;
  getch_cap("isoutstream", "1", &isoutstream, 1);
  if (r->isapipe == 0 || isoutstream != 0) {
    std::fprintf(r->headfile, "\n%c%c%c", form_feed, form_feed, end_of_header);
    if (std::fflush(r->headfile) != 0)
      ruxerr("syncout(): unable to write the end mark for tag %s\n", r->tagname);
    return;
  }
  char port[port_text_size] = "";
  unique_fd listener(opensock1(port, 0));
  char host[host_name_size];
  if (::gethostname(host, sizeof host) != 0) ruxerr("syncout(): getting hostname\n");
  host[sizeof host - 1] = '\0';
  std::fprintf(r->headfile, "PIPE %s %s %09d%c", host, port, static_cast<int>(::getpid()),
               end_of_header);
  if (std::fflush(r->headfile) != 0)
    ruxerr("syncout(): unable to write the end mark for tag %s\n", r->tagname);

  int timeout = default_timeout;
  getch_cap("timeout", "d", &timeout, 1);
  r->sockfd = socklisten(listener.get(), timeout);
  if (r->sockfd < 0) return;  // no reader answered in time; the data follows anyway
  char receipt[sizeof receipt_word];
  if (read_up_to(r->sockfd, receipt, sizeof receipt) != sizeof receipt ||
      std::memcmp(receipt, receipt_word, sizeof receipt) != 0 ||
      !send_word(r->sockfd, confirm_word, sizeof confirm_word))
    ruxerr("syncout(): pipe synch failed!\n");
}

}  // extern "C"
