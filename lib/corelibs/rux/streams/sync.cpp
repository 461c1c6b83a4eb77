// The seam between a history and the data that follows it in one stream:
// the end mark the writer puts after the history, the optional receipt
// handshake over TCP, and the removal of the mark on the reading side.
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ruxlib.h"
#include "ruxstream.h"
#include "services/boundary.h"
#include "services/error_report.h"
#include "services/misuse_check.h"
#include "services/owned.h"
#include "services/syscalls.h"
#include "streams/end_mark.h"
#include "streams/host_name.h"
#include "streams/peer_watch.h"
#include "streams/peers.h"
#include "streams/socket_address.h"

using rux::services::unique_fd;

namespace {

// The words of the handshake, each sent with its NUL in one write.  Every
// program built on the library must use the same texts.
constexpr char kReceiptWord[] = "TAKEN";  // reader to writer
constexpr char kConfirmWord[] = "YES";  // writer to reader
static_assert(sizeof kReceiptWord == 6 && sizeof kConfirmWord == 4, "fixed word lengths");

constexpr char kFormFeed = 12;
constexpr int kPidDigits = 9;
// How far back from the process id the reader looks for "PIPE".
constexpr int kPipeSearchLimit = 300;
// The port text read back from a handshake mark.
constexpr size_t kPortTextSize = 32;

// The data follow the mark: on standard output, messages must stay off it.
void data_begin(const streaminf *r) {
  if (fileno(r->headfile) == STDOUT_FILENO) rux::services::note_data_on_stdout();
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

// The words of a handshake mark between "PIPE" and the process id: host,
// port and, from writers that prove their readers, the run's token.
std::vector<std::string> mark_words(std::string_view mark) {
  std::vector<std::string> words;
  std::istringstream in{std::string(mark)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A mark is answered where it comes from a writer of this program's own
// pipeline, running now: through a pipe or socket, naming a listener of a
// process upstream (streams/pipeline.h).  A history file that kept a mark,
// cat into a reader or not, names a writer long gone, or anyone.
bool may_answer(const streaminf *r, const std::string &host, const std::string &port) {
  if (r->headfile == nullptr) return false;
  // A history that came over TCP from another host names, in its mark, a
  // listener on that host, reachable or not: the data are on their way.
  if (rux::streams::peer_elsewhere(fileno(r->headfile))) return false;
  if (rux::streams::histories_trusted()) return true;
  return isapipe(fileno(r->headfile)) != 0 &&
         rux::streams::listens_in(host, port, rux::streams::history_upstream(r));
}

// The writer has gone on: it no longer listens where its mark said.
bool writer_gone_on(const streaminf *r, const std::string &host, const std::string &port) {
  return !rux::streams::histories_trusted() &&
         !rux::streams::listens_in(host, port, rux::streams::history_upstream(r));
}

// Confirms receipt to the writer named in the mark; silent when the mark is
// incomplete or the writer cannot be reached.  With a token in the mark the
// receipt carries it back; an older mark gets the receipt alone.  Nothing
// else the stream chose is ever sent.
void answer_writer(streaminf *r, std::string_view mark) {
  const std::vector<std::string> words = mark_words(mark);
  if (words.size() < 3 || words.size() > 4 || words[1].size() >= rux::streams::kHostNameSize ||
      words[2].size() >= kPortTextSize)
    return;
  if (words.size() == 4 && !rux::streams::is_token(words[3])) return;
  if (!may_answer(r, words[1], words[2])) return;
  // A writer not reached (another host's loopback, a writer gone on) is no
  // news to the user: the data follow anyway.
  const int fd = rux::streams::connect_quietly(words[1].c_str(), words[2].c_str());
  if (fd < 0) return;
  r->sockfd = fd;
  std::string receipt(kReceiptWord, sizeof kReceiptWord);
  if (words.size() == 4) receipt += words[3] + '\0';
  char answer[sizeof kConfirmWord];
  if (rux::streams::send_all(fd, receipt.data(), receipt.size()) &&
      rux::streams::read_within(fd, answer, sizeof answer, rux::streams::peer_wait_seconds()) &&
      std::memcmp(answer, kConfirmWord, sizeof answer) == 0)
    return;
  // A late reader: the writer stopped waiting and went on with its data,
  // which are in the pipe; whoever took the port since is not answered.
  if (writer_gone_on(r, words[1], words[2])) {
    ::close(fd);
    r->sockfd = -1;
    return;
  }
  ruxerr("syncin() sync err\n");
}

// Writes the handshake mark and waits, at most the timeout, for the reader
// of this stream to prove itself; the data follow in any case.
void handshake_out(streaminf *r) {
  char port[kPortTextSize] = "";
  unique_fd listener(opensock1(port, 0));
  const std::string host = rux::streams::advertised_host();
  if (host.empty()) ruxerr("syncout(): getting hostname\n");
  // Only the reader of this stream learns the token, so only it can prove
  // itself on the port; strangers there are shown the door.
  const std::string token = rux::streams::new_token();
  std::fprintf(r->headfile, "PIPE %s %s %s %09d%c", host.c_str(), port, token.c_str(),
               static_cast<int>(::getpid()), rux::streams::kEndOfHeader);
  if (std::fflush(r->headfile) != 0)
    ruxerr("syncout(): unable to write the end mark for tag %s\n", r->tagname);
  data_begin(r);

  std::string receipt(kReceiptWord, sizeof kReceiptWord);
  receipt += token + '\0';
  r->sockfd =
      rux::streams::accept_proven(listener.get(), rux::streams::peer_wait_seconds(), receipt);
  // No reader proved itself in time, or it left before the confirmation:
  // the data follow anyway.
  if (r->sockfd >= 0) rux::streams::send_all(r->sockfd, kConfirmWord, sizeof kConfirmWord);
}

}  // namespace

extern "C" {

void syncin(streaminf *r) {
  RUX_REQUIRE(r != nullptr && r->headerbuf != nullptr);
  char *text = r->headerbuf;
  const int length = r->hdrlen;
  if (length < 2) return;
  if (text[length - 1] == kFormFeed && text[length - 2] == kFormFeed) {
    r->hdrlen = length - 2;
    text[length - 2] = '\0';
    return;
  }
  if (length < kPidDigits + 1) return;
  const int blank = length - kPidDigits - 1;
  if (text[blank] != ' ' || !all_digits(text + blank + 1, kPidDigits)) return;
  const int limit = length - kPidDigits < kPipeSearchLimit ? length - kPidDigits : kPipeSearchLimit;
  const int mark = find_pipe_word(text, blank, limit);
  if (mark < 0) {
    // Nobody to answer: the writer's wait ends by its time limit.
    r->hdrlen = length - kPidDigits;
    return;
  }
  r->hdrlen = mark;
  rux::detail::guarded("syncin", [&] {
    answer_writer(r, std::string_view(text + mark, static_cast<size_t>(blank - mark)));
  });
}

void syncout(streaminf *r) {
  RUX_REQUIRE(r != nullptr && r->headfile != nullptr);
  int isoutstream = 0;
  getch_cap("isoutstream", "1", &isoutstream, 1);
  // A reader on another host, at the far end of a TCP stream, cannot
  // connect back to a listener here; nothing to wait for.
  if (r->isapipe == 0 || isoutstream != 0 || rux::streams::peer_elsewhere(fileno(r->headfile))) {
    std::fprintf(r->headfile, "\n%c%c%c", kFormFeed, kFormFeed, rux::streams::kEndOfHeader);
    if (std::fflush(r->headfile) != 0)
      ruxerr("syncout(): unable to write the end mark for tag %s\n", r->tagname);
    data_begin(r);
    return;
  }
  rux::detail::guarded("syncout", [&] { handshake_out(r); });
}

}  // extern "C"
