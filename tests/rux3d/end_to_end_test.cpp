// A 3-D dataset written by one program and read by another: every key,
// axis and value the writer described comes back to the reader.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/peer.h"

namespace {

using rux::test::connect_loopback;
using rux::test::exit_within;
using rux::test::mark_words;
using rux::test::program_options;
using rux::test::read_within;
using rux::test::receipt_for;
using rux::test::run_chain;
using rux::test::run_pipeline;
using rux::test::run_program;
using rux::test::send_text;
using rux::test::temp_dir;

const std::string kProbe = DATASET3D_PROBE;
const std::string kSurvey = SURVEY_PROBE;
const std::string kChain = CHAIN3D_PROBE;

const std::string kRecovered = "keys=3 bytes=12\n"
                               "key1=sx scalar_float xdr_float at 0, index 1\n"
                               "key2=offset scalar_float xdr_float at 4, index 2\n"
                               "key3=cdp scalar_int xdr_int at 8, index 3\n"
                               "axes=2 2 3\n"
                               "data1=4 0 0.004 time\n"
                               "data2=3 10 25 trace\n"
                               "header2=3 0 1 trace_in_file\n"
                               "grid2=3 100 10 cdp\n"
                               "grid3=2 0 1 line\n"
                               "headers=36: 1 2 3 4 5 6 7 8 9\n"
                               "grid=24: 3 1 2 0 0 0\n"
                               "data=48: 0 0.5 1 1.5 2 2.5 3 3.5 4 4.5 5 5.5\n";

TEST(EndToEnd, AReaderRecoversEveryDescriptionFromFiles) {
  const temp_dir dir;
  const std::string datapath = "datapath=" + dir.path() + "/";
  program_options options;
  options.cwd = dir.path();
  const auto writer = run_program({kProbe, "mode=write", "stdout=out.H", datapath}, options);
  ASSERT_EQ(writer.status, 0) << writer.err;
  const auto reader = run_program({kProbe, "mode=read", "stdin=out.H", datapath}, options);
  EXPECT_EQ(reader.status, 0) << reader.err;
  EXPECT_EQ(reader.out, kRecovered) << reader.err;
}

// A companion history made for a piped out: hff_ or gff_, digits, then
// @@ or @@@@ (its data files carry one @ more).
bool companion_history(const std::string &name) {
  if (name.size() < 6 || (name.compare(0, 4, "hff_") != 0 && name.compare(0, 4, "gff_") != 0))
    return false;
  size_t at = 4;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
  const std::string rest = name.substr(at);
  return at > 4 && (rest == "@@" || rest == "@@@@");
}

// The companions' history files left in dir (the data files stay).
std::string companion_histories(const std::string &dir) {
  std::string found;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (companion_history(name)) found += name + " ";
  }
  return found;
}

TEST(EndToEnd, ThroughAPipeTheCompanionsComeOverSockets) {
  // Over two files, the companions' data keep every file their histories
  // name, also the one they did not fill.
  for (const std::string files : {"nfiles=1", "nfiles=2"}) {
    SCOPED_TRACE(files);
    const temp_dir dir;
    const std::string datapath = "datapath=" + dir.path() + "/";
    const auto r = run_pipeline({kProbe, "mode=write", datapath, "timeout=20", files},
                                {kProbe, "mode=read", datapath}, dir.path());
    ASSERT_EQ(r.writer.status, 0) << r.writer.err;
    EXPECT_EQ(r.reader.status, 0) << r.reader.err;
    EXPECT_EQ(r.reader.out, kRecovered) << r.reader.err;
    // Handed on, the companions' histories leave the data path.
    EXPECT_EQ(companion_histories(dir.path()), "");
  }
}

// A writer that marks its out as having no grid hands over the headers
// alone: rux_3d_close offers no companion that is marked as none.
TEST(EndToEnd, ThroughAPipeADatasetWithoutAGridHandsOverItsHeaders) {
  const temp_dir dir;
  const std::string datapath = "datapath=" + dir.path() + "/";
  const auto r = run_pipeline({kProbe, "mode=write", "grid=no", datapath, "timeout=20"},
                              {kProbe, "mode=read", datapath}, dir.path());
  ASSERT_EQ(r.writer.status, 0) << r.writer.err;
  EXPECT_EQ(r.reader.status, 0) << r.reader.err;
  std::string expected = kRecovered;
  expected.replace(expected.find("axes=2 2 3"), 10, "axes=2 2 0");
  for (const char *gone : {"grid2=3 100 10 cdp\n", "grid3=2 0 1 line\n"})
    expected.erase(expected.find(gone), std::string(gone).size());
  expected.replace(expected.find("grid=24: 3 1 2"), 14, "grid=0: 0 0 0");
  EXPECT_EQ(r.reader.out, expected) << r.reader.err;
}

// Plain programs between writer and reader (a copy taken with tee, a meter)
// are followed back to the writer: the reader still proves itself to it and
// takes the companions.
TEST(EndToEnd, PlainProgramsBetweenWriterAndReaderKeepTheHandshake) {
  const temp_dir dir;
  const std::string datapath = "datapath=" + dir.path() + "/";
  const auto r = run_chain({{kProbe, "mode=write", datapath, "timeout=20"},
                            {"/usr/bin/tee", "copy.H"},
                            {"/bin/cat"},
                            {kProbe, "mode=read", datapath}},
                           dir.path());
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].status, 0) << r[0].err;
  EXPECT_EQ(r[3].status, 0) << r[3].err;
  EXPECT_EQ(r[3].out, kRecovered) << r[3].err;
}

TEST(EndToEnd, AWriterWhoseReaderNeverConnectsStopsAfterTheTimeout) {
  const temp_dir dir;
  const auto r = run_pipeline({kProbe, "mode=write", "datapath=" + dir.path() + "/", "timeout=1"},
                              {"/bin/cat"}, dir.path());
  EXPECT_EQ(r.writer.status, 23);
  EXPECT_EQ(r.writer.err, kProbe + ": rux_3d_close(): pipe synch failed for hff\n");
  // Past the end mark the pipe carries data: the message stays out of it.
  ASSERT_FALSE(r.reader.out.empty());
  EXPECT_EQ(r.reader.out.back(), '\x04');
  EXPECT_EQ(r.reader.out.find("pipe synch failed"), std::string::npos);
}

// The value of the last entry name="value" of a history.
std::string entry(const std::string &history, const std::string &name) {
  const size_t at = history.rfind("\t" + name + "=\"");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 3;
  return history.substr(start, history.find('"', start) - start);
}

// host:port:token, split.
std::vector<std::string> address_parts(const std::string &address) {
  std::vector<std::string> parts;
  std::stringstream in(address);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  return parts;
}

// The probe writing a 3-D dataset into a pipe, its end mark answered as its
// reader would: the history read up to byte 4, then the receipt.
struct piped_writer {
  pid_t pid = -1;
  int data = -1;  // the pipe's read end
  std::string history;

  // The companions' titles name the program as invoked: a long name makes
  // histories longer than one buffer of the stream that copies them.
  explicit piped_writer(const std::string &dir, const std::string &invoked = kProbe) {
    int p[2];
    if (::pipe(p) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(p[1], STDOUT_FILENO);
      ::close(p[0]);
      ::close(p[1]);
      if (::chdir(dir.c_str()) != 0 || !std::freopen("writer.err", "w", stderr)) ::_exit(126);
      const std::string datapath = "datapath=" + dir + "/";
      ::execl(kProbe.c_str(), invoked.c_str(), "mode=write", datapath.c_str(), "timeout=5",
              static_cast<char *>(nullptr));
      ::_exit(127);
    }
    ::close(p[1]);
    data = p[0];
    history = read_within(data, 10, true);
  }
  ~piped_writer() {
    if (data >= 0) ::close(data);
  }

  // PIPE host port token pid; a mark without a token gets the receipt alone.
  bool answer_mark() const {
    const std::vector<std::string> mark = mark_words(history);
    if (mark.size() < 4) return false;
    const int handshake = connect_loopback(mark[2]);
    const bool sent =
        send_text(handshake, mark.size() > 4 ? receipt_for(mark[3]) : std::string("TAKEN", 6));
    const bool confirmed = rux::test::read_count_within(handshake, 4, 5) == std::string("YES", 4);
    ::close(handshake);
    return sent && confirmed;
  }
};

// The writer serves its companions only to the reader of its history, who
// alone knows the tokens; a stranger who comes first gets nothing, and the
// companions still reach the reader.
TEST(EndToEnd, AStrangerAtACompanionsPortTakesNothing) {
  const temp_dir dir;
  piped_writer w(dir.path());
  const std::string &history = w.history;
  ASSERT_TRUE(w.answer_mark()) << history;

  const std::vector<std::string> hff = address_parts(entry(history, "hff"));
  const std::vector<std::string> gff = address_parts(entry(history, "gff"));
  ASSERT_GE(hff.size(), 2u) << entry(history, "hff");
  ASSERT_GE(gff.size(), 2u) << entry(history, "gff");
  EXPECT_EQ(hff.size(), 3u) << "no token";
  EXPECT_EQ(hff[0], "127.0.0.1");
  for (const std::string &guess : {std::string(), std::string(32, '0') + std::string(1, '\0')}) {
    const int stranger = connect_loopback(hff[1]);
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(send_text(stranger, guess));
    if (guess.empty()) ::shutdown(stranger, SHUT_WR);  // says nothing, hangs up
    EXPECT_EQ(read_within(stranger, 5, false), "");
    ::close(stranger);
  }
  for (const auto &companion : {hff, gff}) {
    const int reader = connect_loopback(companion[1]);
    if (companion.size() > 2) {
      ASSERT_TRUE(send_text(reader, companion[2] + std::string(1, '\0')));
    }
    EXPECT_NE(read_within(reader, 5, false).find("data_format="), std::string::npos);
    ::close(reader);
  }
  EXPECT_EQ(read_within(w.data, 10, false).size(), 48u);
  EXPECT_EQ(exit_within(w.pid, 10), 0);
}

// A reader that proves itself for a companion and hangs up at once, in each
// of the ways a peer can: the writer is told so and ends with a message, or
// finishes when the bytes were taken before the hang-up was seen; it is
// never killed by SIGPIPE.
TEST(EndToEnd, AReaderThatHangsUpOnACompanionDoesNotKillTheWriter) {
  enum class hang_up { close, shutdown, reset };
  for (const hang_up how : {hang_up::close, hang_up::shutdown, hang_up::reset}) {
    SCOPED_TRACE(static_cast<int>(how));
    const temp_dir dir;
    piped_writer w(dir.path(), std::string(8192, '/') + kProbe);
    ASSERT_TRUE(w.answer_mark()) << w.history;
    for (const char *name : {"hff", "gff"}) {
      const std::vector<std::string> companion = address_parts(entry(w.history, name));
      ASSERT_EQ(companion.size(), 3u) << entry(w.history, name);
      const int reader = connect_loopback(companion[1]);
      ASSERT_TRUE(send_text(reader, companion[2] + std::string(1, '\0')));
      if (how == hang_up::shutdown) ::shutdown(reader, SHUT_RDWR);
      if (how == hang_up::reset) {
        const struct linger abort_close = {1, 0};
        ::setsockopt(reader, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
      }
      // A reset that came before the writer read the proof would discard it.
      if (how == hang_up::reset) ::usleep(100000);
      ::close(reader);
    }
    read_within(w.data, 10, false);
    const int status = exit_within(w.pid, 15);
    const std::string err = rux::test::read_file(dir.path() + "/writer.err");
    EXPECT_TRUE(status == 0 || status == 23) << "status " << status << ": " << err;
    if (status == 23) {
      EXPECT_NE(err.find("rux_3d_close()"), std::string::npos) << err;
    }
  }
}

// A survey recorded in shuffled order, sorted by a header key read through
// its grid, and checked by a third program: each trace keeps its headers.
TEST(EndToEnd, ASurveySortedByAHeaderKeyKeepsEachTraceWithItsHeaders) {
  const temp_dir dir;
  const std::string datapath = "datapath=" + dir.path() + "/";
  program_options options;
  options.cwd = dir.path();
  const auto written = run_program({kSurvey, "mode=write", "stdout=survey.H", datapath}, options);
  ASSERT_EQ(written.status, 0) << written.err;
  const auto before = run_program({kSurvey, "mode=check", "stdin=survey.H", datapath}, options);
  EXPECT_EQ(before.out, "keys=3 bytes=12 cells=12\n"
                        "cell 1: record 5 cdp 10 offset 100 shot 2 samples match\n"
                        "cell 2: record 7 cdp 11 offset 100 shot 3 samples match\n"
                        "cell 3: record 4 cdp 12 offset 100 shot 2 samples match\n"
                        "cell 4: record 2 cdp 13 offset 100 shot 1 samples match\n"
                        "cell 5: record 3 cdp 10 offset 200 shot 1 samples match\n"
                        "cell 6: record 10 cdp 11 offset 200 shot 4 samples match\n"
                        "cell 7: empty\n"
                        "cell 8: record 9 cdp 13 offset 200 shot 3 samples match\n"
                        "cell 9: record 8 cdp 10 offset 300 shot 3 samples match\n"
                        "cell 10: record 1 cdp 11 offset 300 shot 1 samples match\n"
                        "cell 11: record 11 cdp 12 offset 300 shot 4 samples match\n"
                        "cell 12: record 6 cdp 13 offset 300 shot 2 samples match\n")
      << before.err;

  // By offset, through files: the grid order was already by offset.
  const auto sorted = run_program(
      {kSurvey, "mode=sort", "key=offset", "stdin=survey.H", "stdout=by_offset.H", datapath},
      options);
  ASSERT_EQ(sorted.status, 0) << sorted.err;
  const auto by_offset =
      run_program({kSurvey, "mode=check", "stdin=by_offset.H", datapath}, options);
  EXPECT_EQ(by_offset.out, "keys=3 bytes=12 cells=11\n"
                           "cell 1: record 1 cdp 10 offset 100 shot 2 samples match\n"
                           "cell 2: record 2 cdp 11 offset 100 shot 3 samples match\n"
                           "cell 3: record 3 cdp 12 offset 100 shot 2 samples match\n"
                           "cell 4: record 4 cdp 13 offset 100 shot 1 samples match\n"
                           "cell 5: record 5 cdp 10 offset 200 shot 1 samples match\n"
                           "cell 6: record 6 cdp 11 offset 200 shot 4 samples match\n"
                           "cell 7: record 7 cdp 13 offset 200 shot 3 samples match\n"
                           "cell 8: record 8 cdp 10 offset 300 shot 3 samples match\n"
                           "cell 9: record 9 cdp 11 offset 300 shot 1 samples match\n"
                           "cell 10: record 10 cdp 12 offset 300 shot 4 samples match\n"
                           "cell 11: record 11 cdp 13 offset 300 shot 2 samples match\n")
      << by_offset.err;

  // By shot, the sorted survey piped into the checker.
  const auto piped =
      run_pipeline({kSurvey, "mode=sort", "key=shot", "stdin=survey.H", datapath, "timeout=20"},
                   {kSurvey, "mode=check", datapath}, dir.path());
  ASSERT_EQ(piped.writer.status, 0) << piped.writer.err;
  EXPECT_EQ(piped.reader.out, "keys=3 bytes=12 cells=11\n"
                              "cell 1: record 1 cdp 13 offset 100 shot 1 samples match\n"
                              "cell 2: record 2 cdp 10 offset 200 shot 1 samples match\n"
                              "cell 3: record 3 cdp 11 offset 300 shot 1 samples match\n"
                              "cell 4: record 4 cdp 10 offset 100 shot 2 samples match\n"
                              "cell 5: record 5 cdp 12 offset 100 shot 2 samples match\n"
                              "cell 6: record 6 cdp 13 offset 300 shot 2 samples match\n"
                              "cell 7: record 7 cdp 11 offset 100 shot 3 samples match\n"
                              "cell 8: record 8 cdp 13 offset 200 shot 3 samples match\n"
                              "cell 9: record 9 cdp 10 offset 300 shot 3 samples match\n"
                              "cell 10: record 10 cdp 11 offset 200 shot 4 samples match\n"
                              "cell 11: record 11 cdp 12 offset 300 shot 4 samples match\n")
      << piped.reader.err;
}

// What the reader at the end of writer -> copier -> reader recovers: the
// values the writer put, whatever way the data went.
std::string chain_end(const std::string &grid) {
  return "keys=3 bytes=12\n"
         "name1=offset\ntype1=scalar_float\nfmt1=native_float\n"
         "name2=cdp\ntype2=scalar_int\nfmt2=xdr_int\n"
         "name3=scale\ntype3=scalar_float\nfmt3=xdr_float\n"
         "record1=100.5 11 0.25\nrecord2=200.5 12 0.5\nrecord3=300.5 13 0.75\n"
         "record4=400.5 14 1\nrecord5=500.5 15 1.25\nrecord6=600.5 16 1.5\n"
         "offsets=100.5 200.5 300.5 400.5 500.5 600.5 \n"
         "grid=0 axes=3 3x2: " +
         grid +
         "\n"
         "samples=96: 10 11 12 13 20 21 22 23 30 31 32 33 40 41 42 43 50 51 52 53 "
         "60 61 62 63\n";
}

// The chain through files, then through pipes; the reader's lines compared
// with what was written and with each other.
void expect_chain_keeps_everything(const std::string &grid, const std::string &cells) {
  const temp_dir dir;
  const std::string datapath = "datapath=" + dir.path() + "/";
  program_options options;
  options.cwd = dir.path();
  const auto written =
      run_program({kChain, "mode=write", "grid=" + grid, "stdout=a.H", datapath}, options);
  ASSERT_EQ(written.status, 0) << written.err;
  const auto copied =
      run_program({kChain, "mode=copy", "stdin=a.H", "stdout=b.H", datapath}, options);
  ASSERT_EQ(copied.status, 0) << copied.err;
  const auto from_files = run_program({kChain, "mode=read", "stdin=b.H", datapath}, options);
  EXPECT_EQ(from_files.status, 0) << from_files.err;
  EXPECT_EQ(from_files.out, chain_end(cells)) << "through files, " << grid << " grid\n"
                                              << from_files.err;

  const auto piped = run_chain({{kChain, "mode=write", "grid=" + grid, datapath, "timeout=20"},
                                {kChain, "mode=copy", datapath, "timeout=20"},
                                {kChain, "mode=read", datapath}},
                               dir.path());
  EXPECT_EQ(piped[0].status, 0) << piped[0].err;
  EXPECT_EQ(piped[1].status, 0) << piped[1].err;
  EXPECT_EQ(piped[2].status, 0) << piped[2].err;
  EXPECT_EQ(piped[2].out, from_files.out) << "through pipes, " << grid << " grid\n" << piped[2].err;
}

TEST(EndToEnd, ThroughACopierTheReaderGetsTheWritersHeadersGridAndSamples) {
  expect_chain_keeps_everything("data", "4 2 6 1 5 3");
  expect_chain_keeps_everything("regular", "1 2 3 4 5 6");
}

}  // namespace
