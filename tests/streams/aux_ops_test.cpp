// Auxiliary datasets: opening a tag one way and refusing it another, closing
// and forgetting tags, removing their files, and the questions and copies
// around histories; then their binding entry points.
#include <fcntl.h>
#include <malloc.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rux_fatal.hpp"
#include "ruxlib.h"
#include "ruxstream.h"
#include "streams/no_attributes.h"
#include "streams/stream_child.h"
#include "support/child.h"
#include "support/history_text.h"

namespace {

using rux::test::masked;
using rux::test::read_file;
using rux::test::temp_dir;
using rux::test::visible;
using rux::test::with_args;

// Expected histories are put together from this title and the entries around it; the files are
// passed through masked() before they are compared. Entries copied from another history stand
// before the title, entries of the program's own after it.
const std::string kTitle = rux::test::title_of("prog");

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Whether a descriptor is closed; asked before anything could reuse it.
bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// A record of the given kind for tag, linked by hand: the only way to have
// kinds whose openers a test cannot run.
streaminf *made_record(const char *tag, tagtype type) {
  // Creating the record does not make it known: ruxstr_addend links it into the list, where a
  // later call with the same tag finds it. No stream or file is opened along the way.
  streaminf *r = ruxstr_new(tag, type);
  ruxstr_addend(r);
  return r;
}

// Called only inside a child, so the test process keeps its own directory. A tag without a word on
// the command line uses a file named like the tag, and the change of directory puts such files
// into the temporary one. Status 120 is expected by no test, so a failure here cannot pass for a 0
// or a 23.
void enter(const temp_dir &dir) {
  if (::chdir(dir.path().c_str()) != 0) std::_Exit(120);
}

// ---- Opening -------------------------------------------------------------------

TEST(AuxOpen, RefusesATagFirstUsedAnotherWay) {
  // The openers share one signature, which lets a case name its opener as text and find the
  // function in the table.
  struct opener {
    const char *name;
    FILE *(*open)(const char *);
  };
  const opener openers[] = {{"auxin", auxin},   {"auxout", auxout}, {"auxinout", auxinout},
                            {"auxscr", auxscr}, {"auxtmp", auxtmp}, {"auxsockout", auxsockout}};
  struct refusal_case {
    const char *op;
    tagtype first_use;
    const char *message;
  };
  // The messages are matched to the letter, and the name in them is not always that of the
  // function called: auxtmp reports as auxscr, auxsockout as auxsocket, and these two and auxscr
  // as auxiscr when the first use was input. There is no row for auxtmp with TAG_SCR, since that
  // is the kind it works on.
  const refusal_case cases[] = {
      {"auxin", TAG_OUT, "auxin(\"x\"): Already opened for output only\n"},
      {"auxin", TAG_INOUT, "auxin(\"x\"): Already opened for input/output\n"},
      {"auxin", TAG_SOCKET, "auxin(\"x\"): Already opened for socket file\n"},
      {"auxin", TAG_SCR, "auxin(\"x\"): Already opened for scratch file\n"},
      {"auxout", TAG_IN, "auxout(\"x\"): Already opened for input only\n"},
      {"auxout", TAG_INOUT, "auxout(\"x\"): Already opened for input/output\n"},
      {"auxout", TAG_SCR, "auxout(\"x\"): Already opened for scratch file\n"},
      {"auxout", TAG_SOCKET, "auxout(\"x\"): Already opened for socket out file\n"},
      {"auxinout", TAG_OUT, "auxinout(\"x\"): Already opened for output only\n"},
      {"auxinout", TAG_IN, "auxinout(\"x\"): Already opened for input only\n"},
      {"auxinout", TAG_SCR, "auxinout(\"x\"): Already opened for scratch file\n"},
      {"auxinout", TAG_SOCKET, "auxinout(\"x\"): Already opened for temporary file file\n"},
      {"auxscr", TAG_OUT, "auxscr(\"x\"): Already opened for output only\n"},
      {"auxscr", TAG_IN, "auxiscr(\"x\"): Already opened for input only\n"},
      {"auxscr", TAG_INOUT, "auxscr(\"x\"): Already opened for input/output\n"},
      {"auxscr", TAG_SOCKET, "auxscr(\"x\"): Already opened as auxilary output socket \n"},
      {"auxtmp", TAG_OUT, "auxscr(\"x\"): Already opened for output only\n"},
      {"auxtmp", TAG_IN, "auxiscr(\"x\"): Already opened for input only\n"},
      {"auxtmp", TAG_INOUT, "auxscr(\"x\"): Already opened for input/output\n"},
      {"auxtmp", TAG_SOCKET, "auxscr(\"x\"): Already opened as auxilary output socket \n"},
      {"auxsockout", TAG_OUT, "auxsocket(\"x\"): Already opened for output only\n"},
      {"auxsockout", TAG_IN, "auxiscr(\"x\"): Already opened for input only\n"},
      {"auxsockout", TAG_INOUT, "auxsocket(\"x\"): Already opened for input/output\n"},
      {"auxsockout", TAG_SCR, "auxsocket(\"x\"): Already opened for scratch file \n"},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(std::string(c.op) + " after first use as " + std::to_string(c.first_use));
    const opener *op = nullptr;
    for (const opener &o : openers)
      if (std::strcmp(o.name, c.op) == 0) op = &o;
    ASSERT_NE(op, nullptr);
    // A refusal ends the process, so each case has a child of its own. For the first row the child
    // links "x" as TAG_OUT, calls auxin("x") and ends with 23, leaving the message on both
    // streams.
    const auto r = with_args({}, [&] {
      made_record("x", c.first_use);
      op->open("x");
    });
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.err, std::string("prog: ") + c.message);
    EXPECT_EQ(r.out, std::string("prog: ") + c.message);
  }

  // The same through real openings: an output asked for as an input.
  temp_dir dir;
  const auto r = with_args({}, [&] {
    enter(dir);
    auxout("x");
    auxin("x");
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: auxin(\"x\"): Already opened for output only\n");
}

TEST(AuxOpen, InputOpensOnceAndNullWithoutData) {
  temp_dir dir;
  dir.write("aux.data", "0123456789");
  dir.write("aux.H", "\t\tin=\"" + dir.path() + "/aux.data\"\n");
  dir.write("lost.H", "\t\tin=\"" + dir.path() + "/none.data\"\n");
  // In the words, @ stands for the directory passed as the last argument. An @ at the end of a
  // file name, as in "aux.H@" further down, is something else: it belongs to the name the library
  // gives a data file.
  const auto r = with_args(
      {"aux=@/aux.H", "nohist=@/none.H", "lost=@/lost.H"},
      [] {
        FILE *first = auxin("aux");
        // The state behind the stream is compared as well as the stream itself, and the reads
        // check the position: 0123 through the first pointer, then 45 through the second.
        const void *state = tag_info("aux", TAG_INQUIRE)->ioinf;
        char head[5] = "", tail[3] = "";
        const size_t got_head = std::fread(head, 1, 4, first);
        FILE *second = auxin("aux");
        // Not reopened: the stream goes on where the first reads stopped.
        const size_t got_tail = std::fread(tail, 1, 2, second);
        std::printf("%s %s %zu:%s %zu:%s\n", first != nullptr && first == second ? "same" : "other",
                    tag_info("aux", TAG_INQUIRE)->ioinf == state ? "kept" : "reopened", got_head,
                    head, got_tail, tail);
        // Neither absence ends the process. A missing history and a history whose data file is
        // missing both give null, and the child goes on to end with 0; for the second a message on
        // standard error names the file and the tag.
        std::printf("no history: %s\n", auxin("nohist") == nullptr ? "null" : "stream");
        std::printf("no data: %s\n", auxin("lost") == nullptr ? "null" : "stream");
      },
      "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "same kept 4:0123 2:45\nno history: null\nno data: null\n");
  EXPECT_NE(
      r.err.find("unable to obtain input file \"" + dir.path() + "/none.data\" for tag \"lost\"\n"),
      std::string::npos)
      << r.err;
}

TEST(AuxOpen, OutputIsReadBackByAnotherProcess) {
  temp_dir dir;
  const auto writer = with_args(
      {"aux=@/aux.H", "datapath=@/"},
      [&] {
        enter(dir);
        const int n = 3;
        // Written before auxout is called, so n=3 stands before the "sets next" entry in the
        // history.
        auxputch("n", "i", &n, "aux");
        FILE *data = auxout("aux");
        if (data == nullptr || std::fwrite("DATA", 1, 4, data) != 4) std::printf("no stream\n");
        // Adds the closing entries, data_format and an empty line. auxclose, used on most outputs
        // below, ends a history without them.
        auxhclose("aux");
      },
      "", dir.path());
  ASSERT_EQ(writer.status, 0) << writer.err;
  EXPECT_EQ(writer.out, "");
  EXPECT_EQ(masked(read_file(dir.path() + "/aux.H")),
            kTitle + "\t\tn=3\n\t\tsets next: in=\"" + dir.path() +
                "/aux.H@\"\n\t\tdata_format=\"xdr_float\"\n\n");

  // The second child shares nothing with the first but the files. It is told only where the
  // history is and learns the name of the data file from the in= entry there.
  const auto reader = with_args(
      {"aux=@/aux.H"},
      [] {
        FILE *data = auxin("aux");
        char text[5] = "";
        const size_t got = data != nullptr ? std::fread(text, 1, 4, data) : 0;
        // Starts at a value the history does not hold, so an entry that is not found shows up in
        // the output.
        int n = -1;
        auxpar("n", "i", &n, "aux");
        std::printf("%zu:%s n=%d\n", got, text, n);
      },
      "", dir.path());
  EXPECT_EQ(reader.status, 0) << reader.err;
  EXPECT_EQ(reader.out, "4:DATA n=3\n");
}

TEST(AuxOpen, TemporaryFilesVanishWhileTheStreamServes) {
  // A scratch record set up by hand, with the descriptor back end.
  temp_dir dir;
  const std::string header = dir.write("scr.H", "");
  const std::string data = dir.path() + "/scr.data";
  const auto r = with_args({}, [&] {
    streaminf *scr = made_record("scr", TAG_SCR);
    // The record owns its names as malloc'd strings, so the old one is freed before it is
    // replaced, and the new ones come from strdup so that they can be freed the same way.
    std::free(scr->headername);
    scr->headername = strdup(header.c_str());
    scr->dataname = strdup(data.c_str());
    // Both names must be in place before this call and before auxtmp, which work on the files they
    // name.
    init_io(scr);
    auxtmp("scr");
    char back[5] = "";
    // The calls go through the record's own functions to a descriptor that is still open. On a
    // POSIX system a removed file lives on until its last descriptor is closed, so DATA can be
    // written, sought back to and read. The chain stops at the first step that fails, and the line
    // printed then says "nothing".
    const bool served = scr->streamfd >= 0 &&
                        scr->write_func(scr, scr->ioinf, const_cast<char *>("DATA"), 4) == 4 &&
                        scr->seek_func(scr, scr->ioinf, 0, SEEK_SET) == 0 &&
                        scr->read_func(scr, scr->ioinf, back, 4) == 4;
    std::printf("header %s, data %s, read back %s\n", exists(header) ? "kept" : "gone",
                exists(data) ? "kept" : "gone", served ? back : "nothing");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "header gone, data gone, read back DATA\n");
}

// ---- Closing -------------------------------------------------------------------

TEST(AuxClose, UnknownTagChangesNothing) {
  const auto r = with_args({}, [] {
    made_record("a", TAG_OUT);
    // An unknown tag is no error: the result is 0, and the record of "a" is still the only one in
    // the list.
    const int result = auxclose("b");
    std::printf("%d %s %s\n", result, ruxstr_head()->tagname,
                ruxstr_head()->next == nullptr ? "alone" : "more");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 a alone\n");
}

TEST(AuxClose, AnOutputUsedAgainStartsAfresh) {
  temp_dir dir;
  const std::string history = dir.path() + "/aux.H";
  const auto r = with_args(
      {"aux=@/aux.H", "datapath=@/"},
      [&] {
        enter(dir);
        const int first = 1, second = 2;
        auxputch("first", "i", &first, "aux");
        FILE *data = auxout("aux");
        std::fputs("OLD", data);  // left in the stream's buffer
        // Asked while the stream is still open, because the FILE may not be used after auxclose.
        const int fd = fileno(data);
        const int result = auxclose("aux");
        // TAG_INQUIRE looks a tag up without creating it, so null means the record is gone.
        // tag_exists still answers 1 because it also counts a history file that can be read.
        std::printf("%d %s %s exists=%d\n", result,
                    tag_info("aux", TAG_INQUIRE) == nullptr ? "forgotten" : "kept",
                    is_closed(fd) ? "closed" : "open", tag_exists("aux"));
        // Read between the close and the next use, since the auxputch below starts the history
        // over. That OLD is in the data file shows that auxclose wrote out what the stream still
        // held.
        std::printf("[%s] [%s]\n", visible(masked(read_file(history))).c_str(),
                    read_file(history + "@").c_str());
        auxputch("second", "i", &second, "aux");
      },
      "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Closed without the closing entries; reopened truncated.
  EXPECT_EQ(r.out,
            "0 forgotten closed exists=1\n[" + visible(kTitle) + "\\t\\tfirst=1\\n] [OLD]\n");
  EXPECT_EQ(masked(read_file(history)), kTitle + "\t\tsecond=2\n");
}

// A program opening many datasets in turn (an interpreter, a server) keeps
// no history's lookup table once its tag is closed: a table of a 4095
// buckets is 32 KiB, and 200 opens must not keep even one each.
TEST(AuxClose, AClosedInputGivesItsLookupTableBack) {
  temp_dir dir;
  dir.write("h.H", "\t\tn1=4 n2=3 title=\"t\"\n");
  const auto r = with_args(
      {"h=@/h.H"},
      [&] {
        // Each round has to look the tag up and read the history again. It returns the 4 it found,
        // so the sum of 200 rounds is 800 only if every one of them worked.
        const auto open_and_close = [] {
          int n1 = 0;
          auxpar("n1", "d", &n1, "h");
          auxclose("h");
          return n1;
        };
        // One round before the first measurement keeps what is allocated once per process out of
        // the difference.
        open_and_close();
        const size_t before = mallinfo2().uordblks;
        int sum = 0;
        for (int i = 0; i < 200; ++i) sum += open_and_close();
        const size_t grown = mallinfo2().uordblks - before;
        const size_t one_table = HETCH_QUEUE_SIZE * sizeof(hash_item *);
        // The bound is half of what 200 kept tables would take. With 4095 buckets of 8 bytes a
        // table has 32760 bytes, which puts the bound at 3276000. Small leftovers of other kinds
        // stay below it, while one kept table for each open goes well beyond it.
        std::printf("%d %s\n", sum, grown < 200 * one_table / 2 ? "given back" : "kept");
      },
      "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "800 given back\n");
}

TEST(AuxClose, OutCanBeWrittenAgain) {
  temp_dir dir;
  const std::string inherited = "\t\tfrom=before\n";
  dir.write("x.data", "X");
  dir.write("x.H", "\t\tin=\"" + dir.path() + "/x.data\"\n");
  const auto r = with_args(
      {"stdout=@/out.H", "datapath=@/", "x=@/x.H"},
      [&] {
        enter(dir);
        const int n1 = 1, n2 = 2;
        // First life of out: this entry and the AAAA below are written before the tag is closed,
        // and neither may be found in the files at the end.
        putch("n1", "i", &n1);
        std::fputs("AAAA", output());
        auxclose("out");
        // Streams opened now may take the addresses of those just freed.
        auxin("x");
        // Every path that reaches out must find the new record.
        putch("n2", "i", &n2);
        putlin("a free line");
        std::fputs("BBBB", output());
        hclose();
      },
      inherited, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The second opening starts both files over and writes the inherited history again, although the
  // input had already been read for the first one. The "sets next" entry stands before n2=2 even
  // though output() is called later, so opening out names its data at once, unlike an auxiliary
  // output, which does so when the data are first asked for.
  EXPECT_EQ(masked(read_file(dir.path() + "/out.H")),
            inherited + kTitle + "\t\tsets next: in=\"" + dir.path() +
                "/out.H@\"\n\t\tn2=2\n\ta free line\n\t\tdata_format=\"xdr_float\"\n\n");
  EXPECT_EQ(read_file(dir.path() + "/out.H@"), "BBBB");
}

TEST(AuxClose, DataSharingTheHistoryStreamIsClosedOnce) {
  temp_dir dir;
  // With in="stdin" the data follow their history in the same stream, after two form feeds and the
  // byte 4. The literal is split before DATA because D and A are hexadecimal digits and would
  // otherwise be read as part of the \x04 escape.
  const std::string follows = "\t\tin=\"stdin\"\n\n\f\f\x04"
                              "DATA";
  dir.write("in.H", follows);
  struct input_case {
    const char *tag;
    std::vector<std::string> words;
    std::string stdin_text;
  };
  // The same bytes are read once from a file under an auxiliary tag and once as the program's
  // standard input under "in".
  const input_case inputs[] = {{"aux", {"aux=@/in.H"}, ""}, {"in", {}, follows}};
  for (const input_case &c : inputs) {
    SCOPED_TRACE(c.tag);
    const auto r = with_args(
        c.words,
        [&] {
          FILE *data = auxin(c.tag);
          char text[5] = "";
          // The first byte read is the D, so auxin has consumed the history and the separator
          // before it hands out the stream.
          const size_t got = data != nullptr ? std::fread(text, 1, 4, data) : 0;
          const int fd = data != nullptr ? fileno(data) : -1;
          // History and data are one stream here, and closing a FILE twice is undefined behaviour.
          // The descriptor must be closed afterwards and the child must still end normally.
          const int result = auxclose(c.tag);
          std::printf("%zu:%s %d %s\n", got, text, result, is_closed(fd) ? "closed" : "open");
        },
        c.stdin_text, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "4:DATA 0 closed\n");
  }

  // Outputs whose data follow their history, in a file and through a command.
  const std::string expected = kTitle + "\t\tn=1\n\t\truxstr_ready_out() : sets next in=\"stdin\"\n"
                                        "\t\tdata_format=\"xdr_float\"\n\n\f\f\x04"
                                        "DATA";
  const std::vector<std::string> outputs[] = {{"aux=@/out.H", "aux.out=follow_hdr"},
                                              {"aux=|cat > @/out.H", "isoutstream=y"}};
  // Both ways of writing must give the same bytes. The output of the round before is removed
  // first, so a round that writes nothing cannot pass on the strength of an older file.
  for (const auto &words : outputs) {
    SCOPED_TRACE(words[0]);
    ::unlink((dir.path() + "/out.H").c_str());
    const auto r = with_args(
        words,
        [&] {
          const int n = 1;
          auxputch("n", "i", &n, "aux");
          // Writing the first data also completes the history: the "sets next" entry, the closing
          // entries and the separator all come before DATA in the same stream.
          srite_raw("aux", "DATA", 4);
          const int result = auxclose("aux");
          // Complete once closed: a command has taken it all.
          std::printf("%d [%s]\n", result,
                      visible(masked(read_file(dir.path() + "/out.H"))).c_str());
        },
        "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "0 [" + visible(expected) + "]\n");
  }
}

TEST(AuxClose, AFailedCloseOfAnOutputIsFatal) {
  struct failure_case {
    std::vector<std::string> words;
    std::string system_text;  // printed before the message
    std::string message;
  };
  // On Linux each write to /dev/full fails for lack of space, but a single byte stays in the stdio
  // buffer and meets the error only when auxclose flushes it. The command in the second case takes
  // its input without trouble and fails by its exit status alone, so no system error text precedes
  // the message.
  const failure_case cases[] = {
      // The bytes still buffered in the data stream cannot be written.
      {{"aux=@/aux.H", "aux.out=/dev/full"},
       "fd_close: No space left on device\n",
       "fd_close() : I/O error, tag \"aux\"\n"},
      {{"aux=|cat > /dev/null; exit 3"},
       "",
       "output pipe command cat > /dev/null; exit 3 for tag aux ended with status 3\n"},
  };
  temp_dir dir;
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.words[0]);
    const auto r = with_args(
        c.words,
        [] {
          const int n = 1;
          auxputch("n", "i", &n, "aux");
          // A tag whose data follow its history has follow_hdr as its data name and no data stream
          // of its own to fill. Only the /dev/full case needs a byte waiting in the buffer.
          if (std::strcmp(tag_info("aux", TAG_INQUIRE)->dataname, "follow_hdr") != 0)
            std::fputs("x", auxout("aux"));
          auxclose("aux");
        },
        "", dir.path());
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.err, c.system_text + "prog: " + c.message);
  }
}

// Handed back to the caller, a failed close still ends the tag: the record,
// its history and its tables go, so that a caller that goes on (an
// interpreter) neither finds the tag half closed nor keeps what it held.
TEST(AuxClose, AFailedCloseHandedBackLeavesNothingOpen) {
  temp_dir dir;
  const auto r = with_args(
      {"aux=@/aux.H", "aux.out=/dev/full"},
      [&] {
        enter(dir);
        const int n = 1;
        auxputch("n", "i", &n, "aux");
        std::fputs("x", auxout("aux"));
        // Both descriptors are noted before the close, while the record and its streams can still
        // be asked.
        const int history = fileno(tag_info("aux", TAG_INQUIRE)->headfile);
        const int data = fileno(auxout("aux"));
        std::string message;
        try {
          // Turns the fatal end into an exception, so the same failure that ends the child with 23
          // in the test above can be caught here and the state after it examined in the same
          // process.
          rux::catch_fatal([] { auxclose("aux"); });
        } catch (const rux::fatal_error &e) {
          message = e.what();
        }
        // Both descriptors are closed although the last flush failed. The message in the exception
        // is the bare one, without the "prog: " that standard error shows, and it keeps its
        // newline.
        std::printf("[%s] %s %s %s\n", message.c_str(),
                    tag_info("aux", TAG_INQUIRE) == nullptr ? "forgotten" : "kept",
                    is_closed(history) ? "closed" : "open", is_closed(data) ? "closed" : "open");
      },
      "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[fd_close() : I/O error, tag \"aux\"\n] forgotten closed closed\n");
}

// ---- Removing, asking, copying -------------------------------------------------

TEST(AuxUnlink, RemovesDataFilesAndHistory) {
  temp_dir dir;
  const std::string base = dir.path() + "/aux.H";
  // Two data files by name (made here), then one written by the library.
  const auto several = with_args(
      {"aux=@/aux.H", "datapath=@/", "nfiles=2"},
      [&] {
        const int n = 1;
        auxputch("n", "i", &n, "aux");
        // With nfiles=2 the data name is a list joined by a semicolon, aux.H@ and then aux.H@1, so
        // aux_unlink has to take it apart to remove each file.
        std::printf("%s\n", tag_info("aux", TAG_INQUIRE)->dataname);
        for (const std::string &name : {base + "@", base + "@1"})
          std::fclose(std::fopen(name.c_str(), "w"));
        const int result = aux_unlink("aux");
        std::printf("%d %d%d%d\n", result, exists(base), exists(base + "@"), exists(base + "@1"));
      },
      "", dir.path());
  EXPECT_EQ(several.status, 0) << several.err;
  EXPECT_EQ(several.out, base + "@;" + base + "@1\n0 000\n");

  const auto written = with_args(
      {"aux=@/aux.H", "datapath=@/"},
      [&] {
        srite_raw("aux", "DATA", 4);
        const bool before = exists(base) && exists(base + "@");
        const int result = aux_unlink("aux");
        std::printf("%d %d %d%d\n", result, before, exists(base), exists(base + "@"));
        // Sends the line above on its way before the next call ends the process, so that it comes
        // out ahead of the message.
        std::fflush(stdout);
        // Here an unknown tag is fatal, whereas auxclose answers 0 for one.
        aux_unlink("nope");
      },
      "", dir.path());
  EXPECT_EQ(written.status, 23);
  EXPECT_EQ(written.out, "0 1 00\nprog: no structure for tag(nope)\n");
  EXPECT_EQ(written.err, "prog: no structure for tag(nope)\n");

  // Over several files, also those that took no data: the history named
  // them all, though the tag's data name lists only those holding data.
  const auto spread = with_args(
      {"aux=@/aux.H", "datapath=@/", "nfiles=3"},
      [&] {
        srite_raw("aux", "DATA", 4);
        const bool before = exists(base + "@") && exists(base + "@1") && exists(base + "@2");
        // Copied before the call that removes the files, so that printing it afterwards does not
        // depend on what is left of the record.
        const std::string listed = tag_info("aux", TAG_INQUIRE)->dataname;
        aux_unlink("aux");
        std::printf("%d %s %d%d%d\n", before, listed.c_str(), exists(base + "@"),
                    exists(base + "@1"), exists(base + "@2"));
      },
      "", dir.path());
  EXPECT_EQ(spread.status, 0) << spread.err;
  EXPECT_EQ(spread.out, "1 " + base + "@ 000\n");

  // Without user attributes the owner's record lies beside the data, and
  // goes with them.
  const auto beside = with_args(
      {"aux=@/aux.H", "datapath=@/"},
      [&] {
        // Lasts until the end of the lambda, so the writing and the removal both run as on a
        // system without user attributes.
        const rux::services::scoped_syscalls no_attributes(rux::test::without_attributes());
        srite_raw("aux", "DATA", 4);
        // The record's name is that of the data file with a dot in front and ".owner" behind, in
        // the same directory.
        const std::string record = dir.path() + "/.aux.H@.owner";
        const bool before = exists(base + "@") && exists(record);
        aux_unlink("aux");
        std::printf("%d %d%d\n", before, exists(base + "@"), exists(record));
      },
      "", dir.path());
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(beside.out, "1 00\n");
}

TEST(TagExists, KnownTagsAndReadableHistories) {
  temp_dir dir;
  dir.write("named.data", "D");
  dir.write("named.H", "\t\tin=\"" + dir.path() + "/named.data\"\n");
  dir.write("plain", "");
  const auto r = with_args(
      {"named=@/named.H", "missing=@/none.H", "datapath=@/"},
      [&] {
        enter(dir);
        // Asked before anything has used the tag: the answer comes from the history file, and the
        // lookup after it shows that no record was made just by asking.
        const int named = tag_exists("named");
        std::printf("named %d %s\n", named,
                    tag_info("named", TAG_INQUIRE) == nullptr ? "uncreated" : "created");
        // "missing" has a word on the command line but no file behind it. "plain" and "nothing"
        // have no word, so the tag itself is taken as a file name in the current directory, where
        // only plain exists.
        std::printf("missing %d, plain %d, nothing %d\n", tag_exists("missing"),
                    tag_exists("plain"), tag_exists("nothing"));
        std::printf("auxin %s\n", auxin("named") != nullptr ? "stream" : "null");
        // A known tag is known whatever its files; once closed, only files count.
        auxout("gone");
        ::unlink("gone");
        const int known = tag_exists("gone");
        auxclose("gone");
        std::printf("gone %d then %d\n", known, tag_exists("gone"));
      },
      "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "named 1 uncreated\nmissing 0, plain 1, nothing 0\nauxin stream\ngone 1 then 0\n");
}

TEST(GrabHistory, CopiesLikeStrncpyWithoutTerminator) {
  struct grab_case {
    std::string history;
    int nmax;
    std::string buffer;  // all 12 bytes afterwards
    int nsize;
  };
  const std::string ten = "0123456789";
  // The size reported is the smaller of nmax and the length of the history, and no terminator is
  // added even where there is room: with nmax 11 the ten characters are followed by an untouched
  // "#". As with strncpy, copying stops at a zero byte and the rest up to nmax is filled with
  // zeros, so "ab", zero, "cd" with nmax 5 gives "ab" and three zeros, and the size is still 5.
  const grab_case cases[] = {
      {ten, 4, "0123########", 4},
      {ten, 10, "0123456789##", 10},
      {ten, 11, "0123456789##", 10},
      {ten, 0, "############", 0},
      {"", 5, "############", 0},
      {std::string("ab\0cd", 5), 5, std::string("ab\0\0\0", 5) + "#######", 5},
  };
  for (const grab_case &c : cases) {
    SCOPED_TRACE(visible(c.history) + " nmax " + std::to_string(c.nmax));
    const auto r = with_args(
        {},
        [&] {
          char buffer[12];
          // The fill makes every byte that grab_history leaves alone visible in the output.
          std::memset(buffer, '#', sizeof buffer);
          int nsize = -1;
          grab_history("in", buffer, c.nmax, &nsize);
          // Written by length, since the buffer has no terminator and may contain zero bytes.
          std::fwrite(buffer, 1, sizeof buffer, stdout);
          std::printf("|%d", nsize);
        },
        c.history);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.buffer + "|" + std::to_string(c.nsize));
  }
}

TEST(CopyHistory, IntoAFreshOutputOnly) {
  temp_dir dir;
  const std::string inherited = "\t\tn1=5\n";
  const auto r = with_args(
      {"aux=@/aux.H", "datapath=@/"},
      [&] {
        const int n = 1;
        // Opens aux by itself: the copied history comes first, then the title and the "sets next"
        // entry, and what the program puts later is added behind them.
        std::printf("%d\n", copy_history("in", "aux"));
        auxputch("n", "i", &n, "aux");
      },
      inherited, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(masked(read_file(dir.path() + "/aux.H")),
            inherited + kTitle + "\t\tsets next: in=\"" + dir.path() + "/aux.H@\"\n\t\tn=1\n");

  struct used_case {
    const char *to;
    std::function<void()> before;
  };
  const used_case used[] = {
      {"out", [] {}},  // opening out copies in by itself
      {"aux",
       [] {
         const int n = 1;
         auxputch("n", "i", &n, "aux");
       }},
  };
  for (const used_case &c : used) {
    SCOPED_TRACE(c.to);
    // The refusal ends the process with 23, so each destination gets a child of its own.
    const auto failed = with_args(
        {"aux=@/aux.H", "stdout=@/out.H"},
        [&] {
          c.before();
          copy_history("in", c.to);
        },
        inherited, dir.path());
    EXPECT_EQ(failed.status, 23);
    EXPECT_EQ(failed.err, std::string("prog: cannot copy header to output tag \"") + c.to +
                              "\" after it has been used \n");
  }
}

// An address that serves one connection (a writer's companion, waiting for
// the one reader that knows its token) is not copied on: the copy keeps the
// address without its token, and leaves every other value as it was.
TEST(CopyHistory, LeavesOutTheTokensOfLiveAddresses) {
  temp_dir dir;
  const std::string token = "0123456789abcdef0123456789abcdef";
  // A token goes only where it follows an address and has exactly 32 hexadecimal digits, and the
  // quotes around a value make no difference. What stays: 33 digits after host:7, the same 32
  // digits standing alone as a value, and "a:1:b", which has the shape of an address but no token
  // at its end.
  const std::string inherited =
      "\t\thff=\"127.0.0.1:40001:" + token + "\"\n" + "\t\tgff=127.0.0.1:40002:" + token + "\n" +
      "\t\tstdin=host:7:" + token + "0\n" + "\t\tsum=" + token + " label=\"a:1:b\"\n";
  const auto r = with_args(
      {"aux=@/aux.H", "datapath=@/"},
      [&] {
        copy_history("in", "aux");
        auxclose("aux");
      },
      inherited, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked(read_file(dir.path() + "/aux.H")),
            "\t\thff=\"127.0.0.1:40001\"\n\t\tgff=127.0.0.1:40002\n\t\tstdin=host:7:" + token +
                "0\n\t\tsum=" + token + " label=\"a:1:b\"\n" + kTitle + "\t\tsets next: in=\"" +
                dir.path() + "/aux.H@\"\n");
}

TEST(Redin, OneUnlessStandardInputIsATerminal) {
  struct redin_case {
    const char *what;
    std::function<bool()> setup;  // false: could not be set up
    int expected;
  };
  const redin_case cases[] = {
      {"terminal",
       [] {
         int master = -1, slave = -1;
         // Standard input becomes the slave end of a new pseudoterminal, which counts as a
         // terminal. The descriptors are left to the end of the child.
         return ::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0 && ::dup2(slave, 0) == 0;
       },
       0},
      {"pipe",
       [] {
         int ends[2];
         return ::pipe(ends) == 0 && ::dup2(ends[0], 0) == 0;
       },
       1},
      {"file", [] { return true; }, 1},
  };
  for (const redin_case &c : cases) {
    // A setup that fails prints -1, which is neither of the two expected answers, so it cannot
    // pass unnoticed. The third case changes nothing and takes the standard input the child is
    // given.
    const auto r = with_args({}, [&] { std::printf("%d\n", c.setup() ? redin() : -1); });
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, std::to_string(c.expected) + "\n") << c.what;
  }
}

// ---- Binding entry points ------------------------------------------------------

TEST(AuxBinding, EntryPointsTakeBlankPaddedStrings) {
  temp_dir dir;
  dir.write("aux.data", "D");
  const std::string history = "\t\tin=\"" + dir.path() + "/aux.data\"\n";
  dir.write("aux.H", history);
  const auto r = with_args(
      {"aux=@/aux.H", "datapath=@/"},
      [&] {
        enter(dir);
        // In the Fortran manner a string comes without a terminator, its length is passed
        // separately and trailing blanks are padding, so "aux     " with 8 is the tag aux. The
        // result is a file descriptor, which is why it is compared with the fileno of the stream
        // the C function returns.
        const int in_fd = auxin_("aux     ", 8);
        const int out_fd = auxout_("o  ", 3);
        std::printf("auxin_ %s, auxout_ %s\n", in_fd == fileno(auxin("aux")) ? "same" : "other",
                    out_fd >= 0 && out_fd == fileno(auxout("o")) ? "same" : "other");
        // Kinds whose openers cannot run here answer -1 for records without data.
        made_record("io", TAG_INOUT);
        made_record("scr", TAG_SCR);
        // Scratch kind as well, because that is the one auxtmp accepts; a record of kind TAG_OUT,
        // for one, would make it end the process.
        made_record("tmp", TAG_SCR);
        made_record("sock", TAG_SOCKET);
        std::printf("%d %d %d %d\n", auxinout_("io ", 3), auxscr_("scr", 3), auxtmp_("tmp ", 4),
                    auxsocketout_("sock  ", 6));
        std::printf("tag_exists_ %d %d\n", tag_exists_("aux   ", 6), tag_exists_("none", 4));

        char area[16];
        int nmax = 5, nsize = -1;
        std::memset(area, '.', sizeof area);
        // The lengths of both strings stand at the end in the order of the strings: 4 for the tag
        // and 12 for the area. Here nmax is the smaller limit, so 5 bytes are copied and the other
        // 11 keep their dots.
        grab_history_("aux ", area, &nmax, &nsize, 4, 12);
        std::printf("[%s] %d\n", visible(std::string(area, 16)).c_str(), nsize);
        nmax = 1000;  // more than the buffer: cut to its length
        std::memset(area, '.', sizeof area);
        // Now the length 8 is the limit, although the array has 16 bytes, so the last 8 must stay
        // as they were.
        grab_history__("aux", area, &nmax, &nsize, 3, 8);
        std::printf("[%s] %d\n", visible(std::string(area, 16)).c_str(), nsize);

        // The order in which the two calls run is not fixed, as they are arguments of one printf.
        // They write to different tags, so the result is the same either way.
        std::printf("copy %d %d\n", copy_history_("aux ", "c1  ", 4, 4),
                    copy_history__("aux", "c2", 3, 2));
        std::printf("unlink %d %d\n", aux_unlink_("c1  ", 4), aux_unlink__("c2", 2));
        const int closed = auxclose_("aux     ", 8);
        std::printf("auxclose_ %d %s\n", closed,
                    tag_info("aux", TAG_INQUIRE) == nullptr ? "forgotten" : "kept");
      },
      "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "auxin_ same, auxout_ same\n-1 -1 -1 -1\ntag_exists_ 1 0\n[" +
                       visible(history.substr(0, 5)) + "...........] 5\n[" +
                       visible(history.substr(0, 8)) + "........] 8\ncopy 0 0\nunlink 0 0\n" +
                       "auxclose_ 0 forgotten\n");
  // Checked from the test process once the child is gone. The copies had no words on the command
  // line and so lay in the directory under their tags' names.
  EXPECT_FALSE(exists(dir.path() + "/c1"));
  EXPECT_FALSE(exists(dir.path() + "/c2"));
}

}  // namespace
