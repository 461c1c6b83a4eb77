// The companions of 3-D datasets: their names for outputs and inputs, the
// codes when there are none, the set-up of in, the close of out, the marks
// and the copies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rux3d_child.h"

namespace {

using rux::test::expect_fatal;
using rux::test::expect_notes;
using rux::test::fatal_case;
using rux::test::grid_tag_of;
using rux::test::header_tag_of;
using rux::test::note;
using rux::test::note_case;
using rux::test::shown_file;

// Used where a history is compared from its first byte; the other cases cut the text at the first
// entry they care about.
const std::string kTitle = rux::test::title_of("prog");

// Asking for a companion of an output is what creates it: the name is the history's name plus "@@"
// for headers or "@@@@" for the grid, and an hff or gff entry is added to the history in the order
// of asking.
TEST(Companions, AnOutputsCompanionsAreNamedAfterItsHistoryAndRecordedInIt) {
  const note_case cases[] = {
      {"out on out.H: out.H@@ and out.H@@@@, written into out.H, opened as outputs",
       {{"stdout=out.H"}},
       [] {
         tag_info("out", TAG_OUT);
         note("hff", header_tag_of("out"));
         note("gff", grid_tag_of("out"));
         // A repeated question must give the same name without recording it again; the expected
         // entries hold a single hff line.
         note("again", header_tag_of("out"));
         // The kind is printed as a plain number: 1 for this output's companion, against 0 for an
         // input's and 4 for a scratch one in later cases.
         note("hff kind", tag_info("out.H@@", TAG_INQUIRE)->entrytype);
         note("gff format",
              tag_info("out.H@@@@", TAG_INQUIRE)->format_num == get_format_num("xdr_int"));
         // The data_format entry is expected only because the history is closed before it is read;
         // the auxiliary output below is read while open and has no such line.
         hclose();
         const std::string h = shown_file("out.H");
         note("entries", h.substr(h.find("\t\thff")));
       },
       "hff=0 out.H@@\ngff=0 out.H@@@@\nagain=0 out.H@@\nhff kind=1\ngff format=1\n"
       "entries=\t\thff=\"out.H@@\"\n\t\tgff=\"out.H@@@@\"\n\t\tdata_format=\"xdr_float\"\n\n\n"},
      {"names given on the command line win",
       {{"stdout=out.H", "hff=h.x", "gff=g.x"}},
       [] {
         tag_info("out", TAG_OUT);
         note("hff", header_tag_of("out"));
         note("gff", grid_tag_of("out"));
         // The names alone would not prove that the companions were opened, so both files must
         // exist; shown_file gives "(none)" for a missing one.
         note("files", shown_file("h.x") != "(none)" && shown_file("g.x") != "(none)");
       },
       "hff=0 h.x\ngff=0 g.x\nfiles=1\n"},
      {"an auxiliary output is named after its header name",
       {{"t=hist.t"}},
       [] {
         // The tag is t but its history is hist.t, and the companions take the latter's name.
         auxout("t");
         note("hff", header_tag_of("t"));
         note("gff", grid_tag_of("t"));
         note("history", shown_file("hist.t"));
       },
       "hff=0 hist.t@@\ngff=0 hist.t@@@@\n"
       "history=" +
           kTitle + "\t\thff=\"hist.t@@\"\n\t\tgff=\"hist.t@@@@\"\n\n"},
      {"hff=-1 on the command line marks an output as having no headers",
       {{"stdout=out.H", "hff=-1"}},
       [] {
         tag_info("out", TAG_OUT);
         note("hff", header_tag_of("out"));
         note("again", header_tag_of("out"));
       },
       "hff=2\nagain=2\n"},
  };
  for (const auto &c : cases) expect_notes(c);
}

// hff_in and gff_in on the command line come first, then the history's hff and gff; with neither,
// or with -1, there is no companion. The codes are 0 followed by the name, 2 for a known tag
// without a companion and 1 for an unknown tag.
TEST(Companions, AnInputsCompanionsComeFromItsHistoryOrHffIn) {
  const note_case cases[] = {
      {"named in the history: opened as inputs",
       {{},
        "",
        {{"d", "\t\thff=d.h\n\t\tgff=d.g\n"}, {"d.h", "\t\tn1=0\n"}, {"d.g", "\t\tn2_grid=1\n"}}},
       [] {
         auxin("d");
         note("hff", header_tag_of("d"));
         note("gff", grid_tag_of("d"));
         note("hff kind", tag_info("d.h", TAG_INQUIRE)->entrytype);
       },
       "hff=0 d.h\ngff=0 d.g\nhff kind=0\n"},
      {"hff=-1 and gff=-1: none",
       {{}, "", {{"d", "\t\thff=-1\n\t\tgff=-1\n"}}},
       [] {
         auxin("d");
         note("hff", header_tag_of("d"));
         note("gff", grid_tag_of("d"));
       },
       "hff=2\ngff=2\n"},
      {"no entries: none",
       {{}, "", {{"d", "\t\tn1=3\n"}}},
       [] {
         auxin("d");
         note("hff", header_tag_of("d"));
         note("gff", grid_tag_of("d"));
       },
       "hff=2\ngff=2\n"},
      {"hff_in=-1 on the command line wins over the history",
       {{"hff_in=-1", "gff_in=-1"}, "", {{"d", "\t\thff=d.h\n\t\tgff=d.g\n"}}},
       [] {
         auxin("d");
         note("hff", header_tag_of("d"));
         note("gff", grid_tag_of("d"));
       },
       "hff=2\ngff=2\n"},
      {"hff_in names a companion the history has not",
       {{"hff_in=e.h"}, "", {{"d", "\t\thff=-1\n"}, {"e.h", "\t\tn1=0\n"}}},
       [] {
         // The precedence works in this direction too: a -1 in the history does not stop hff_in
         // from supplying a companion.
         auxin("d");
         note("hff", header_tag_of("d"));
       },
       "hff=0 e.h\n"},
      {"an unknown tag",
       {},
       [] {
         note("hff", header_tag_of("nobody"));
         note("gff", grid_tag_of("nobody"));
         // Asking about an unknown tag must not leave an entry for it behind.
         note("created", tag_info("nobody", TAG_INQUIRE) != nullptr);
       },
       "hff=1\ngff=1\ncreated=0\n"},
  };
  for (const auto &c : cases) expect_notes(c);
}

// For in, the companions are set up by init_3d and not by the first question, so it has to run
// before any call that asks for them.
TEST(Companions, InitOpensTheCompanionsOfIn) {
  const note_case cases[] = {
      {"from in's history",
       {{}, "\t\thff=in.h\n\t\tgff=in.g\n", {{"in.h", "\t\tn1=2\n"}, {"in.g", "\t\tn2_grid=1\n"}}},
       [] {
         init_3d();
         note("hff", header_tag_of("in"));
         note("gff", grid_tag_of("in"));
         note("opened",
              tag_info("in.h", TAG_INQUIRE) != nullptr && tag_info("in.g", TAG_INQUIRE) != nullptr);
       },
       "hff=0 in.h\ngff=0 in.g\nopened=1\n"},
      {"hff_in and gff_in win",
       {{"hff_in=x.h", "gff_in=x.g"}, "\t\thff=in.h\n", {{"x.h", "\t\tn1=2\n"}, {"x.g", "\n"}}},
       [] {
         init_3d();
         note("hff", header_tag_of("in"));
         note("gff", grid_tag_of("in"));
       },
       "hff=0 x.h\ngff=0 x.g\n"},
      {"none named: nothing opened, later questions answer 2",
       {{}, "\t\tn1=3\n"},
       [] {
         // Finding no companion is not an error for init_3d; it only makes the later question
         // answer 2, where the same question without init_3d would end the process.
         init_3d();
         note("hff", header_tag_of("in"));
       },
       "hff=2\n"},
  };
  for (const auto &c : cases) expect_notes(c);
}

// Expected message for a refused name, without the "prog: " in front. The name appears twice
// because a companion's tag is its own header name; would is the verb phrase, such as "run a
// command".
std::string from_history(const std::string &name, const char *would) {
  return "the header name \"" + name + "\" of tag \"" + name +
         "\" comes from a history and would " + would +
         "; give trust_history=y on the command line to allow it\n";
}

// A companion named by a history runs no command and opens no connection,
// but for the token-carrying address a writer of this machine hands on
// through a pipe (the end-to-end tests).
TEST(Companions, NamesFromAHistoryRunNoCommandAndOpenNoConnection) {
  // The form of the name decides the refusal: a trailing "|" is a command, an empty host before
  // ":" listens, and host:port connects. A loopback address is refused for want of a token, and
  // another machine's is refused even with one.
  const fatal_case cases[] = {
      {"in's hff runs a command",
       {{}, "\t\thff=\"touch ran|\"\n"},
       [] { init_3d(); },
       from_history("touch ran|", "run a command")},
      {"in's gff listens",
       {{}, "\t\tgff=:0\n"},
       [] { init_3d(); },
       from_history(":0", "listen on a socket")},
      {"in's hff connects without a token",
       {{}, "\t\thff=127.0.0.1:9\n"},
       [] { init_3d(); },
       from_history("127.0.0.1:9", "open a connection")},
      {"in's hff names another machine",
       {{}, "\t\thff=192.0.2.1:9:0123456789abcdef0123456789abcdef\n"},
       [] { init_3d(); },
       from_history("192.0.2.1:9:0123456789abcdef0123456789abcdef", "open a connection")},
      {"an input's hff, from a history file, runs a command",
       {{}, "", {{"d", "\t\thff=\"touch ran|\"\n"}}},
       [] {
         // The same rule must hold for a dataset other than in, whose companion is reached without
         // init_3d.
         auxin("d");
         header_tag_of("d");
       },
       from_history("touch ran|", "run a command")},
  };
  for (const auto &c : cases) expect_fatal(c);
}

// A history that comes down a pipe from no writer of ours (cat e.H |
// reader) names a loopback listener with a token: the reader does not
// connect, since no process upstream of it listens there.
TEST(Companions, APipedHistoryConnectsOnlyToAListenerOfItsOwnPipeline) {
  // Carries the listener's port number back to the test, and by its arrival also the news that the
  // listener is ready.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The listener is a child of the test and a sibling of the reader, so it is not part of the
  // pipeline that feeds the reader.
  const pid_t stranger = ::fork();
  if (stranger == 0) {
    ::close(ready[0]);
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system choose a free one; getsockname then reads back the
    // number chosen.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(sock, 5) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) != 0)
      ::_exit(2);
    // The newline marks the end of the number, where the parent cuts it off. It is sent only after
    // listen has succeeded, so a reader that did try to connect would get through and be noticed.
    const std::string port = std::to_string(ntohs(address.sin_port)) + "\n";
    if (::write(ready[1], port.data(), port.size()) != static_cast<ssize_t>(port.size()))
      ::_exit(3);
    ::close(ready[1]);
    // The exit status is the verdict: 1 if a connection arrives within 2000 ms, 0 if none does. 2
    // and 3 stand for a failed set-up, so those cannot pass for a quiet listener.
    pollfd w = {sock, POLLIN, 0};
    ::_exit(::poll(&w, 1, 2000) == 1 ? 1 : 0);
  }
  ::close(ready[1]);
  // Zero-filled and read one byte short of its size, so the text stays terminated for strcspn.
  char port[16] = "";
  // The parent has closed its own write end by now; if the listener exits without sending a port,
  // the read returns 0 and the assertion fails instead of waiting forever.
  ASSERT_GT(::read(ready[0], port, sizeof port - 1), 0);
  ::close(ready[0]);
  // A well-formed loopback name with a token of 32 hexadecimal digits, so neither the host nor a
  // missing token can be the reason for the refusal.
  const std::string hff = "127.0.0.1:" + std::string(port, std::strcspn(port, "\n")) +
                          ":0123456789abcdef0123456789abcdef";
  const auto r = rux::test::run_fed(
      [] {
        // The empty command line matters: trust_history=y would allow the connection.
        rux::test::capture_command_line({});
        init_3d();
      },
      [&](int to, pid_t) {
        const std::string history = "\t\tn1=1\n\t\thff=\"" + hff + "\"\n";
        ASSERT_EQ(::write(to, history.data(), history.size()),
                  static_cast<ssize_t>(history.size()));
      });
  // The reader must stop with the fatal status and this message alone; from_history leaves out the
  // program name, so it is added here.
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: " + from_history(hff, "open a connection"));
  int status = -1;
  // Waiting here makes the verdict final, as the listener may still be polling when the reader has
  // ended. A passing run therefore lasts about the full two seconds.
  ASSERT_EQ(::waitpid(stranger, &status, 0), stranger);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the reader connected";
}

TEST(Companions, MisuseEndsTheProcessWithItsMessage) {
  const fatal_case cases[] = {
      {"in's header format before init_3d",
       {{}, "\t\thff=x.h\n"},
       [] {
         // Opening in by itself is not enough: although its history names hff, the companion is
         // not set up until init_3d runs.
         tag_info("in", TAG_IN);
         header_tag_of("in");
       },
       "rux_get_header_tag():must call init_3d at the begining of your rux3d program \n"},
      {"in's grid format before init_3d",
       {{"gff_in=x.g"}, "\t\tn1=1\n"},
       [] {
         tag_info("in", TAG_IN);
         grid_tag_of("in");
       },
       "rux_get_grid_tag():must call init_3d at the begining of your rux3d program \n"},
      {"init_3d twice with hff_in",
       {{"hff_in=x.h"}, "\t\tn1=1\n", {{"x.h", "\t\tn1=0\n"}}},
       [] {
         // The first call stores the companion given by hff_in, and the second stops because it
         // finds one already stored.
         init_3d();
         init_3d();
       },
       "headerformatfile already set in structure init_3d should be the first call in a rux3d "
       "program \n"},
      {"init_3d twice with gff_in",
       {{"gff_in=x.g"}, "\t\tn1=1\n", {{"x.g", "\t\tn2_grid=1\n"}}},
       [] {
         init_3d();
         init_3d();
       },
       "gridformatfile already set in structure init_3d should be the first call in a rux3d "
       "program \n"},
      {"a companion put for an input",
       {{}, "", {{"d", "\t\tn1=1\n"}}},
       [] {
         // The companion of an input comes from its history or the command line, so putting one is
         // refused. Unlike a put for an unknown tag, which returns 1, this ends the process.
         auxin("d");
         rux_put_header_format_tag("d", "d.h");
       },
       "Can not call rux_put_grid_format_tag for STREAMIN tag \n"},
      {"out's history in another directory, no hff given",
       {{"stdout=sub/out.H"}},
       [] {
         ::mkdir("sub", 0700);
         // The directory is made first so that out.H can be opened there. A history name with a
         // directory part gives no default companion name, so the stop comes on the question and
         // not on opening out.
         tag_info("out", TAG_OUT);
         header_tag_of("out");
       },
       "When stdout is not in the same directory you need to specify the Headerr Format file "
       "with hff on the command line"},
      {"the same for the grid",
       {{"stdout=sub/out.H"}},
       [] {
         ::mkdir("sub", 0700);
         tag_info("out", TAG_OUT);
         grid_tag_of("out");
       },
       "When stdout is not in the same directory you need to specify the Grid Format file "
       "with gff on the command line"},
  };
  for (const auto &c : cases) expect_fatal(c);
}

TEST(Companions, PutForAnUnknownTagAnswers1AndCreatesNothing) {
  const note_case c{"unknown tag",
                    {},
                    [] {
                      note("hff", rux_put_header_format_tag("t", "t.h"));
                      note("gff", rux_put_grid_format_tag("t", "t.g"));
                      // Neither the dataset's tag nor the companion's may have come into being
                      // through the refused puts.
                      note("created", tag_info("t", TAG_INQUIRE) != nullptr ||
                                          tag_info("t.h", TAG_INQUIRE) != nullptr);
                    },
                    "hff=1\ngff=1\ncreated=0\n"};
  expect_notes(c);
}

// The answer is 1 for out on a pipe, -1 for another tag on a pipe and 0 for a file. An unknown tag
// also gives 1, so a caller must know that the tag exists before reading 1 as a pipe.
TEST(Companions, TagIsPipeTellsOutOnAPipeFromOtherPipedTags) {
  const note_case cases[] = {
      {"out on the standard output, a pipe here",
       {},
       [] {
         tag_info("out", TAG_OUT);
         note("out", rux_tag_is_pipe("out"));
       },
       "out=1\n"},
      {"out on a file",
       {{"stdout=out.H"}},
       [] {
         tag_info("out", TAG_OUT);
         note("out", rux_tag_is_pipe("out"));
       },
       "out=0\n"},
      {"an auxiliary output into a command",
       {{"t=|cat >/dev/null"}},
       [] {
         auxout("t");
         note("t", rux_tag_is_pipe("t"));
       },
       "t=-1\n"},
      {"an auxiliary output on a file, and an unknown tag",
       {},
       [] {
         auxout("t");
         note("t", rux_tag_is_pipe("t"));
         note("unknown", rux_tag_is_pipe("u"));
       },
       "t=0\nunknown=1\n"},
  };
  for (const auto &c : cases) expect_notes(c);
}

TEST(Companions, CloseOfOutOnAFileOnlyClosesItsHistory) {
  const note_case cases[] = {
      {"out with companions",
       {{"stdout=out.H"}},
       [] {
         tag_info("out", TAG_OUT);
         header_tag_of("out");
         rux_3d_close();
         // Closing releases the history file but keeps out's record, so the tag can still be
         // looked up afterwards.
         note("closed", tag_info("out", TAG_INQUIRE)->headfile == nullptr);
         const std::string h = shown_file("out.H");
         note("end", h.substr(h.find("\t\thff")));
       },
       "closed=1\nend=\t\thff=\"out.H@@\"\n\t\tdata_format=\"xdr_float\"\n\n\n"},
      {"an out never used is opened and closed",
       {{"stdout=out.H"}},
       [] {
         // No earlier call has touched out, so the close has to open it first; otherwise the
         // history would lack its data_format entry.
         rux_3d_close();
         const std::string h = shown_file("out.H");
         note("end", h.substr(h.find("\t\tdata_format")));
       },
       "end=\t\tdata_format=\"xdr_float\"\n\n\n"},
  };
  for (const auto &c : cases) expect_notes(c);
}

TEST(Companions, MarksOfNoCompanionAndOfARegularGrid) {
  const note_case cases[] = {
      {"no grid and no headers: -1 in the history, 2 from then on",
       {{"stdout=out.H"}},
       [] {
         tag_info("out", TAG_OUT);
         // The order of these two calls is the order of the entries, which is why the text is cut
         // at gff below.
         note("no grid", rux_set_no_grid("out"));
         note("no headers", rux_set_no_headers("out"));
         note("gff", grid_tag_of("out"));
         note("hff", header_tag_of("out"));
         // The mark has to replace the default name: without it the question just above would have
         // created out.H@@.
         note("companions made", shown_file("out.H@@") != "(none)");
         hclose();
         const std::string h = shown_file("out.H");
         note("entries", h.substr(h.find("\t\tgff")));
       },
       "no grid=0\nno headers=0\ngff=2\nhff=2\ncompanions made=0\n"
       "entries=\t\tgff=\"-1\"\n\t\thff=\"-1\"\n\t\tdata_format=\"xdr_float\"\n\n\n"},
      {"a regular grid points its data at -1, also once the grid is finished",
       {{"stdout=out.H"}},
       [] {
         tag_info("out", TAG_OUT);
         note("regular", rux_set_regular_grid("out"));
         // Closing the grid adds its data_format but must not point in at a data file, since
         // in="-1" is what marks the grid as regular. The mark lives in the grid's history, not in
         // out's.
         auxhclose("out.H@@@@");
         note("grid", shown_file("out.H@@@@"));
       },
       "regular=0\ngrid=" + kTitle + "\t\tsets next: in=\"-1\"\n\t\tdata_format=\"xdr_int\"\n\n\n"},
      {"a dataset marked so is read as having no grid",
       {{}, "", {{"d", "\t\tgff=\"-1\"\n\t\tn1=1\n"}}},
       [] {
         auxin("d");
         note("gff", grid_tag_of("d"));
         // A dataset marked as having no grid cannot be given a regular one: the call answers 2.
         note("regular", rux_set_regular_grid("d"));
       },
       "gff=2\nregular=2\n"},
  };
  for (const auto &c : cases) expect_notes(c);
}

TEST(Companions, CopyDataPointerNamesTheInputsData) {
  const note_case c{"known and unknown tags",
                    {{"t=hist.t"}, "", {{"d", "\t\tin=\"d.data\"\n"}, {"d.data", ""}}},
                    [] {
                      auxin("d");
                      auxout("t");
                      // An unknown tag on either side gives -1 and must write nothing; the history
                      // read at the end holds only the entry from the successful copy.
                      note("unknown in", rux_copy_data_pointer("nobody", "t"));
                      note("unknown out", rux_copy_data_pointer("d", "nobody"));
                      note("copied", rux_copy_data_pointer("d", "t"));
                      note("history", shown_file("hist.t"));
                    },
                    "unknown in=-1\nunknown out=-1\ncopied=0\nhistory=" + kTitle +
                        "\t\tsets next: in=\"d.data\"\n\n"};
  expect_notes(c);
}

TEST(Companions, DatasetsReadBackInThisProcessGetScratchCompanions) {
  const note_case cases[] = {
      {"a scratch dataset: named after it, entries readable at once",
       {},
       [] {
         auxscr("s");
         note("hff", header_tag_of("s"));
         note("kind", tag_info("s@@", TAG_INQUIRE)->entrytype);
         // The number of keys is kept as n1 of the header format, so putting 2 keys must make n1
         // of s@@ read 2. The scratch companion allows that in the same process, without a close
         // in between.
         int n = 2, found = 0;
         rux_put_number_keys("s", &n);
         auxpar("n1", "d", &found, "s@@");
         note("n1", found);
       },
       "hff=0 s@@\nkind=4\nn1=2\n"},
      {"an in-out dataset: hff of its history as it stands, a grid made",
       {{}, "", {{"io", "\t\thff=io.h\n"}}},
       [] {
         // The two companions take different paths: hff is already in io's history and is used as
         // named, while gff is absent and so is made as io@@@@, of the scratch kind.
         auxinout("io");
         note("hff", header_tag_of("io"));
         note("gff", grid_tag_of("io"));
         note("grid kind", tag_info("io@@@@", TAG_INQUIRE)->entrytype);
       },
       "hff=0 io.h\ngff=0 io@@@@\ngrid kind=4\n"},
  };
  for (const auto &c : cases) expect_notes(c);
}

TEST(Companions, ASocketOutputTakesNoCompanionBeforeItsConnection) {
  // A companion's name has to be recorded in the dataset's history, and a socket output has none
  // open before its connection. The stop therefore comes from the routine that writes the entry.
  expect_fatal({"a socket-output dataset",
                {},
                [] {
                  auxsockout("so");
                  header_tag_of("so");
                },
                "ruxstrput(): Attempt to putch to invalid or closed header for tag so"});
}

}  // namespace
