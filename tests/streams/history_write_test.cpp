/*
 * Checks the code that formats name=value entries and writes them to history files. One table of
 * cases is formatted row by row and then joined into one text, which the scanner reads back. Tests
 * that need a command line or expect the process to end run their body in a child:
 * capture_command_line supplies the arguments, the body writes, and the parent then compares exit
 * status, stderr and the files left behind. Refusals with a message end in status 23, failed
 * assertions in 128 + SIGABRT. The last tests write to hand-built records and call the entry
 * points that take blank-padded text with lengths.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fastpar.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/syscalls.h"
#include "support/child.h"

namespace {

using rux::test::capture_command_line;
using rux::test::child_result;
using rux::test::read_file;
using rux::test::run_in_child;
using rux::test::temp_dir;

struct value {
  int i = 0;
  float f = 0;
  double g = 0;
  long long m = 0;
  const char *s = nullptr;
  // For 's' this returns the characters themselves, while a number gives the address of its
  // member. Unlisted letters, among them i, d, l and 1, fall through to the int. The numeric
  // addresses point into this object, so it has to outlive the call that reads them.
  const void *ptr(char type) const {
    switch (type) {
      case 'f':
      case 'r': return &f;
      case 'g': return &g;
      case 'm': return &m;
      case 's': return s;
      default: return &i;
    }
  }
};

// This helper and its siblings set one member and leave the rest at their defaults, so a numeric
// row whose letter doesn't match its helper would format 0 instead of its number.
value int_value(int i) {
  value v;
  v.i = i;
  return v;
}
value float_value(float f) {
  value v;
  v.f = f;
  return v;
}
value double_value(double g) {
  value v;
  v.g = g;
  return v;
}
value long_value(long long m) {
  value v;
  v.m = m;
  return v;
}
value string_value(const char *s) {
  value v;
  v.s = s;
  return v;
}

// The first character of type selects the member that is passed, but the whole string goes to
// putch_format. The expected line includes the two leading tabs and the newline.
struct format_case {
  const char *name;
  const char *type;
  value v;
  const char *line;
};

// Row order matters: the read-back test joins the lines as they stand and the last definition of a
// name wins, so flag=yes has to follow flag=no and a"b has to be the last file row. The smallest
// long long is written as a subtraction because 9223372036854775808 doesn't fit the type as a
// literal.
const format_case kFormatCases[] = {
    {"n1", "i", int_value(100), "\t\tn1=100\n"},
    {"n1", "d", int_value(-7), "\t\tn1=-7\n"},
    {"n1", "i,", int_value(3), "\t\tn1=3\n"},  // only the first letter counts
    {"d1", "f", float_value(0.004f), "\t\td1=0.004\n"},
    {"d1", "f", float_value(0.1f), "\t\td1=0.1\n"},  // six digits hide the float's rounding
    {"big", "r", float_value(123456789.0f), "\t\tbig=1.23457e+08\n"},
    {"g", "g", double_value(0.1), "\t\tg=0.1\n"},
    {"third", "g", double_value(1.0 / 3.0), "\t\tthird=0.333333333333333\n"},
    {"m", "m", long_value(8589934592LL), "\t\tm=8589934592\n"},
    {"m", "m", long_value(-9223372036854775807LL - 1), "\t\tm=-9223372036854775808\n"},
    {"flag", "l", int_value(0), "\t\tflag=no\n"},
    {"flag", "1", int_value(7), "\t\tflag=yes\n"},
    {"file", "s", string_value("my file"), "\t\tfile=\"my file\"\n"},
    {"file", "s", string_value(""), "\t\tfile=\"\"\n"},
    {"file", "s", string_value("\"already quoted\" tail"), "\t\tfile=\"already quoted\" tail\n"},
    {"file", "s", string_value("a\"b"), "\t\tfile=\"a\"b\"\n"},  // nothing is escaped
};

TEST(PutchFormat, WritesEachTypeLetterInItsForm) {
  for (const auto &c : kFormatCases) {
    char line[RUX_ENTRY_LINE_SIZE];
    putch_format(line, c.name, c.type, c.v.ptr(c.type[0]));
    EXPECT_STREQ(line, c.line) << c.type;
    // A null buffer with capacity 0 makes the call measure without writing. The result leaves out
    // the NUL: "\t\tn1=100\n" counts 9.
    EXPECT_EQ(putch_format_n(nullptr, 0, c.name, c.type, c.v.ptr(c.type[0])), std::strlen(c.line));
  }
}

TEST(PutchFormat, WrittenEntriesReadBackThroughTheScanner) {
  // What a later program sees of these lines when it scans the history.
  std::string history;
  for (const auto &c : kFormatCases) {
    char line[RUX_ENTRY_LINE_SIZE];
    putch_format(line, c.name, c.type, c.v.ptr(c.type[0]));
    history += line;
  }
  int no = 0, yes = 0;
  double g = 0;
  char text[64];
  // Each name keeps the last definition: flag=yes, file="a"b".
  hash_item **q = new_queue(31);
  // The pointer goes into the string's own buffer, so history is complete before the push and
  // stays unchanged until the scan is done.
  getpar_push_input(&history[0], 0);
  getpar_scan(q, 31);
  // Holds the destination for getpar_decode. Before each decode the member that matches the type
  // letter has to be set, since the same m serves int, text and double in turn.
  MIXED m;
  m.i = &yes;
  EXPECT_EQ(getpar_decode(q, 31, "flag", "l", m), 1);
  EXPECT_EQ(yes, 1);
  m.s = text;
  EXPECT_EQ(getpar_decode(q, 31, "file", "s", m), 1);
  // The entry was written as file="a"b" with its inner quote unescaped, so reading stops at that
  // quote and the b is lost.
  EXPECT_STREQ(text, "a");
  m.g = &g;
  EXPECT_EQ(getpar_decode(q, 31, "third", "g", m), 1);
  // The line carries fifteen digits, so the value read back equals that decimal and not 1.0 / 3.0.
  EXPECT_EQ(g, 0.333333333333333);

  // A second, fresh table shows the values that later definitions hide in the first one: flag=no
  // and a string with a blank in it.
  std::string single = "\t\tflag=no\n\t\tfile=\"my file\"\n";
  hash_item **q2 = new_queue(31);
  getpar_push_input(&single[0], 0);
  getpar_scan(q2, 31);
  // Starts at neither 0 nor 1, so that finding 0 afterwards proves the decode stored it.
  no = 5;
  m.i = &no;
  EXPECT_EQ(getpar_decode(q2, 31, "flag", "1", m), 1);
  EXPECT_EQ(no, 0);
  m.s = text;
  EXPECT_EQ(getpar_decode(q2, 31, "file", "s", m), 1);
  EXPECT_STREQ(text, "my file");
}

TEST(PutchFormat, BoundedFormCutsWithinItsCapacity) {
  const int v = 12345;
  char buffer[16];
  // The buffer is twice the capacity passed below and filled with a marker, so a write past the
  // eighth byte would show at buffer[8].
  std::memset(buffer, '#', sizeof buffer);
  // "\t\tname=12345\n" needs 13 characters; 8 bytes hold 7 and the NUL.
  EXPECT_EQ(putch_format_n(buffer, 8, "name", "i", &v), 13u);
  EXPECT_STREQ(buffer, "\t\tname=");
  EXPECT_EQ(buffer[8], '#');
}

// A refusal ends the process, so each case runs in its own child. The message gives the type
// letter as its character code: 'x' appears as 120, and an empty type as 0, its terminating NUL.
TEST(PutchFormat, RefusesUnknownLettersAndLinesBeyondItsBuffer) {
  const int v = 1;
  const struct {
    std::function<void()> body;
    const char *message;
  } cases[] = {
      {[&] {
         char line[RUX_ENTRY_LINE_SIZE];
         putch_format(line, "n1", "x", &v);
       },
       "prog: putch_format(): unknown conversion type 120\nn1\nx\n"},
      {[&] {
         char line[RUX_ENTRY_LINE_SIZE];
         putch_format(line, "n1", "", &v);
       },
       "prog: putch_format(): unknown conversion type 0\nn1\n\n"},
      {[&] {
         char line[RUX_ENTRY_LINE_SIZE];
         // The name alone is as long as the buffer, so the line can't fit whatever the value is.
         const std::string name(RUX_ENTRY_LINE_SIZE, 'n');
         putch_format(line, name.c_str(), "i", &v);
       },
       "a history line holds at most 16373\n"},
  };
  for (const auto &c : cases) {
    const child_result r = run_in_child([&] {
      capture_command_line({});
      c.body();
    });
    EXPECT_EQ(r.status, 23);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// ---- Entries in histories --------------------------------------------------

// An auxiliary history aux.H in dir, without title, so the file holds
// exactly what the entries wrote.
std::vector<std::string> aux_args(const temp_dir &dir) {
  return {"aux=" + dir.path() + "/aux.H", "aux.write_title=0", "datapath=" + dir.path() + "/"};
}

TEST(Ruxstrput, EntriesUpToTheLineBufferAreWrittenLongerOnesRefusedWhole) {
  // "\t\t" + name + "=1\n" is the name's length + 5 characters.
  const struct {
    // The two lengths sit on either side of the limit. With a buffer of 16374, a name of 16368
    // makes a line of 16373 characters that fills it together with the NUL; a name of 16369 makes
    // 16374 and is refused.
    size_t name_length;
    bool accepted;
  } cases[] = {{RUX_ENTRY_LINE_SIZE - 1 - 5, true}, {RUX_ENTRY_LINE_SIZE - 5, false}};
  for (const auto &c : cases) {
    temp_dir dir;
    const std::string name(c.name_length, 'a');
    const child_result r = run_in_child([&] {
      capture_command_line(aux_args(dir));
      const int one = 1;
      // This short entry comes first so that the refused case can show two things: what was
      // written earlier stays in the file, and no part of the long line reaches it.
      auxputch("first", "i", &one, "aux");
      auxputch(name.c_str(), "i", &one, "aux");
    });
    const std::string history = read_file(dir.path() + "/aux.H");
    if (c.accepted) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(history, "\t\tfirst=1\n\t\t" + name + "=1\n");
    } else {
      EXPECT_EQ(r.status, 23);
      EXPECT_NE(r.err.find("ruxstrput(): entry " + name +
                           " for tag aux needs 16374 characters, a history line holds at most "
                           "16373\n"),
                std::string::npos);
      EXPECT_EQ(history, "\t\tfirst=1\n");
    }
  }
}

// One run of writes and the text expected after the padding line, which the comparison puts in
// front of history.
struct last_case {
  const char *what;
  std::function<void()> writes;  // to tag aux
  const char *history;
};

void put(const char *name, const char *type, const void *v) { auxputch(name, type, v, "aux"); }
// ruxstrputlast takes the stream's record where auxputch takes a tag name, so the record is looked
// up first.
void put_last(const char *name, const char *type, const void *v) {
  ruxstrputlast(tag_info("aux", TAG_OUT), name, type, v);
}

// This is the line that put("comment", "s", pad) leaves in the file, so its text has to stay in
// step with pad in the test below. It has to be long enough for the history to exceed the window
// before the first running line is replaced.
const char kPad[] = "\t\tcomment=\"a line to make the history longer than the window\"\n";

// A running line is replaced when it is the last line of the history and carries the same name;
// otherwise the new one is appended. The cases vary the name, the kind of the last line and the
// length of the new one.
TEST(Ruxstrputlast, KeepsOneRunningLineAtTheEnd) {
  static const int one = 1, two = 2, big = 1000000, five = 5;
  const char *pad = "a line to make the history longer than the window";
  const last_case cases[] = {
      {"replaces its own last line",
       [&] {
         put("comment", "s", pad);
         put_last("n3", "i", &one);
         put_last("n3", "i", &two);
       },
       "\t\tputlast: n3=2\n"},
      {"appends after another name's line",
       [&] {
         put("comment", "s", pad);
         put_last("n3", "i", &one);
         put_last("n2", "i", &two);
       },
       "\t\tputlast: n3=1\n\t\tputlast: n2=2\n"},
      {"leaves the line of a longer name that it prefixes",
       [&] {
         put("comment", "s", pad);
         put_last("n3", "i", &one);
         // "n" is the start of "n3", so a comparison that stopped after the name's length, without
         // looking at the '=', would overwrite the wrong line.
         put_last("n", "i", &two);
       },
       "\t\tputlast: n3=1\n\t\tputlast: n=2\n"},
      {"appends after an ordinary last line",
       [&] {
         put("comment", "s", pad);
         put_last("n3", "i", &one);
         // An ordinary entry has the same name but no putlast marker, so the next running line
         // must leave it alone and go after it.
         put("n3", "i", &two);
         put_last("n3", "i", &five);
       },
       "\t\tputlast: n3=1\n\t\tn3=2\n\t\tputlast: n3=5\n"},
      {"cuts the file after a shorter new line",
       [&] {
         put("comment", "s", pad);
         put_last("n3", "i", &big);
         // The new line is six characters shorter than the old one. Without a cut, "00000\n" from
         // 1000000 would remain after it.
         put_last("n3", "i", &five);
       },
       "\t\tputlast: n3=5\n"},
  };
  for (const auto &c : cases) {
    temp_dir dir;
    const child_result r = run_in_child([&] {
      capture_command_line(aux_args(dir));
      c.writes();
    });
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(read_file(dir.path() + "/aux.H"), kPad + std::string(c.history)) << c.what;
  }
}

// Takes the place of ftruncate and always fails. It sets errno because the expected message
// contains the system's text for EIO.
int failing_truncate(int, off_t) {
  errno = EIO;
  return -1;
}

TEST(Ruxstrputlast, AFailedCutAfterAShorterLineEndsTheProgram) {
  static const int big = 1000000, five = 5;
  temp_dir dir;
  const child_result r = run_in_child([&] {
    capture_command_line(aux_args(dir));
    put("comment", "s", "a line to make the history longer than the window");
    put_last("n3", "i", &big);
    // Starting from the real table leaves the other calls working, so the cut is the one step made
    // to fail.
    rux::services::syscall_table t = rux::services::real_syscalls();
    t.ftruncate = failing_truncate;
    // Installed after the long line is written and named so that it lives until the end of the
    // body; an unnamed temporary would be gone before put_last runs.
    const rux::services::scoped_syscalls seam(t);
    put_last("n3", "i", &five);
    // If the program survived the failed cut, this text would land in stderr and break the exact
    // comparison below.
    std::fprintf(stderr, "went on\n");
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, std::string("ruxstrputlast(): ") + std::strerror(EIO) +
                       "\nprog: ruxstrputlast() I/O error on output header for tag aux\n");
}

// Without the padding line the file is too short for the window to be read, so the second entry is
// appended even though its name matches, and both values stay.
TEST(Ruxstrputlast, AppendsWhileTheHistoryIsShorterThanItsWindow) {
  temp_dir dir;
  const child_result r = run_in_child([&] {
    capture_command_line(aux_args(dir));
    const int one = 1, two = 2;
    put_last("n3", "i", &one);
    put_last("n3", "i", &two);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The window of "\t\tputlast: n3=2\n" is 26 bytes; 16 are there.
  EXPECT_EQ(read_file(dir.path() + "/aux.H"), "\t\tputlast: n3=1\n\t\tputlast: n3=2\n");
}

TEST(Ruxstrputlast, RefusesLinesBeyond255CharactersAndHeadersItCannotReread) {
  // "\t\tputlast: " + name + "=1\n" is the name's length + 14 characters.
  const std::string fits(255 - 14, 'n'), too_long(256 - 14, 'n');
  temp_dir dir;
  const child_result ok = run_in_child([&] {
    capture_command_line(aux_args(dir));
    const int one = 1;
    put_last(fits.c_str(), "i", &one);
  });
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(read_file(dir.path() + "/aux.H"), "\t\tputlast: " + fits + "=1\n");

  const child_result refused = run_in_child([&] {
    capture_command_line(aux_args(dir));
    const int one = 1;
    put_last(too_long.c_str(), "i", &one);
  });
  EXPECT_EQ(refused.status, 23);
  EXPECT_NE(refused.err.find("ruxstrputlast(): entry " + too_long +
                             " for tag aux needs 256 characters, a last line holds at most 255\n"),
            std::string::npos)
      << refused.err;
  // Both children use the same path. The second one starts the file anew, so the 255-character
  // line is gone, and the refused line adds nothing.
  EXPECT_EQ(read_file(dir.path() + "/aux.H"), "");

  const child_result piped = run_in_child([&] {
    // Here the header goes to a command through a pipe, which can't be read back to find its last
    // line, so the call stops at an assertion.
    capture_command_line({"aux=|cat > /dev/null", "aux.out=" + dir.path() + "/data"});
    const int one = 1;
    put_last("n3", "i", &one);
  });
  EXPECT_EQ(piped.status, 128 + SIGABRT);
  EXPECT_NE(piped.err.find("assertion failed: info->isapipe == 0"), std::string::npos) << piped.err;
}

// Two kinds of ending are told apart here. Writing to a closed or uncreated header gives a message
// and status 23, while an input record, or a closed one passed to ruxstrputlast, fails an
// assertion and aborts.
TEST(HistoryWriters, RefuseClosedHeadersAndRecordsThatAreNotOutputs) {
  temp_dir dir;
  const std::vector<std::string> args = {
      "head=" + dir.path() + "/out.H", "aux=" + dir.path() + "/aux.H",
      "bad=" + dir.path() + "/missing/bad.H", "datapath=" + dir.path() + "/"};
  const int one = 1;
  const struct {
    const char *what;
    std::function<void()> body;
    int status;
    std::string message;
  } cases[] = {
      {"putch after hclose",
       [&] {
         hclose();
         putch("n1", "i", &one);
       },
       23, "prog: ruxstrput(): Attempt to putch to invalid or closed header for tag out"},
      {"putlin after hclose",
       [&] {
         hclose();
         putlin("text");
       },
       23, "prog: putlin() called after header is closed"},
      {"auxputch after auxhclose",
       [&] {
         // The entry before the close shows that the header was writable, so the refusal that
         // follows comes from closing it.
         auxputch("n1", "i", &one, "aux");
         auxhclose("aux");
         auxputch("n1", "i", &one, "aux");
       },
       23, "prog: ruxstrput(): Attempt to putch to invalid or closed header for tag aux"},
      {"auxputhead after auxhclose",
       [&] {
         auxputhead("aux", "line %d", 1);
         auxhclose("aux");
         auxputhead("aux", "line %d", 2);
       },
       23, "prog: auxputhead(): Attempt to write to invalid or closed header for tag aux\n"},
      {"a header that could not be created", [&] { auxputch("n1", "i", &one, "bad"); }, 23,
       "prog: ruxstrput(): Attempt to putch to invalid or closed header for tag bad\n"
       "cannot create the history file " +
           dir.path() +
           "/missing/bad.H: No such file or "
           "directory\n"},
      {"ruxstrputlast after auxhclose",
       [&] {
         auxputch("n1", "i", &one, "aux");
         auxhclose("aux");
         ruxstrputlast(tag_info("aux", TAG_OUT), "n1", "i", &one);
       },
       128 + SIGABRT, "assertion failed: info->headfile != nullptr"},
      {"an entry for an input",
       [&] {
         // Looking the tag up as an input first settles the kind of its record, which the later
         // write then finds and rejects.
         tag_info("in", TAG_IN);
         auxputch("n1", "i", &one, "in");
       },
       128 + SIGABRT, "assertion failed: is_writable_kind(info)"},
      {"a line for an input",
       [&] {
         tag_info("in", TAG_IN);
         auxputhead("in", "x");
       },
       128 + SIGABRT, "assertion failed: is_writable_kind(info)"},
  };
  for (const auto &c : cases) {
    const child_result r = run_in_child([&] {
      capture_command_line(args);
      c.body();
    });
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
  }
}

// /dev/full opens normally but fails each write for lack of space, so these cases reach the write
// errors and not the open errors. The third one leaves the title switched on, so it fails there
// before its entry is written.
TEST(HistoryWriters, EndTheProcessWhenTheHeaderCannotBeWritten) {
  const int one = 1;
  const struct {
    std::vector<std::string> args;
    std::function<void()> body;
    const char *message;
  } cases[] = {
      {{"aux=/dev/full", "aux.write_title=0", "aux.out=/dev/null"},
       [&] { auxputch("n1", "i", &one, "aux"); },
       "ruxstrput(): No space left on device\n"
       "ruxstrput(): writing the history of tag \"aux\" to /dev/full\n"
       "prog: ruxstrput() I/O error on output header for tag aux\n"},
      {{"aux=/dev/full", "aux.write_title=0", "aux.out=/dev/null"},
       [&] { auxputhead("aux", "axis %d", 1); },
       "putch(): No space left on device\n"
       "putch(): writing the history of tag \"aux\" to /dev/full\n"
       "prog: putch() I/O error on output header\n"},
      {{"aux=/dev/full", "aux.out=/dev/null"},
       [&] { auxputch("n1", "i", &one, "aux"); },
       "write_title: No space left on device\n"
       "write_title: writing the history of tag \"aux\" to /dev/full\n"
       "prog: write_title: unable to write to output header /dev/full for tag aux\n"},
  };
  for (const auto &c : cases) {
    const child_result r = run_in_child([&] {
      capture_command_line(c.args);
      c.body();
    });
    EXPECT_EQ(r.status, 23);
    // The whole of stderr is compared, which also fixes the order: the system's reason, then the
    // tag and path, then the final message.
    EXPECT_EQ(r.err, c.message);
  }
}

TEST(HistoryWriters, FeedInOutAndScratchHistoriesIntoTheirOwnTable) {
  // Records as their openers leave them: an open history and an empty table.
  for (const strtype kind : {STREAMSCR, STREAMINOUT}) {
    std::FILE *history = std::tmpfile();
    ASSERT_NE(history, nullptr);
    // Zero-initialised, so fields not set below are null or 0 and not leftovers from the stack.
    streaminf r{};
    r.tagname = const_cast<char *>("scr");
    r.headername = const_cast<char *>("scr.H");
    r.entrytype = kind;
    r.headfile = history;
    r.header_title = 1;
    r.hetch_queue = new_queue(NEW_STREAM_QUEUE_SIZE);
    // Has to equal the size given to new_queue, because the lookups below pass it along with the
    // table.
    r.hqlen = NEW_STREAM_QUEUE_SIZE;

    int got = 0;
    MIXED m;
    m.i = &got;
    const int first = 10, second = 20, count = 3;
    ruxstrput(&r, "n1", "i", &first);
    EXPECT_EQ(getpar_decode(r.hetch_queue, r.hqlen, "n1", "i", m), 1);
    EXPECT_EQ(got, 10);
    ruxstrput(&r, "n1", "i", &second);  // the later entry overrides
    EXPECT_EQ(getpar_decode(r.hetch_queue, r.hqlen, "n1", "i", m), 1);
    EXPECT_EQ(got, 20);
    ruxstrputlast(&r, "count", "i", &count);  // the marker hides behind its colon
    EXPECT_EQ(getpar_decode(r.hetch_queue, r.hqlen, "count", "i", m), 1);
    EXPECT_EQ(got, 3);

    // The same stream was just written, and C requires a repositioning or flush before reading
    // from it. Reading one byte less than the zeroed buffer holds keeps the text terminated.
    std::rewind(history);
    char text[128] = {};
    EXPECT_GT(std::fread(text, 1, sizeof text - 1, history), 0u);
    EXPECT_STREQ(text, "\t\tn1=10\n\t\tn1=20\n\t\tputlast: count=3\n");
    std::fclose(history);
  }
}

// ---- Binding entry points ----------------------------------------------------

TEST(HistoryBindings, TrimPaddedArgumentsAndPlaceTheTagAfterAStringValue) {
  temp_dir dir;
  const child_result r = run_in_child([&] {
    capture_command_line({"head=" + dir.path() + "/out.H", "out.write_title=0",
                          "out=" + dir.path() + "/data", "aux=" + dir.path() + "/aux.H",
                          "aux.write_title=0", "aux.out=" + dir.path() + "/auxdata"});
    // The number is passed by address with a made-up length of 99 in the calls that use it; the
    // output must still be 42, so that length must not be used.
    const int n = 42;
    const float d = 0.5f;
    // Blank-padded buffers without NUL, lengths after all other arguments.
    putch_("n1   ", "i  ", &n, 5, 3, 99);
    // A string value does need its length: 7 belongs to the name, 2 to the type and 11 to the
    // padded text, which is trimmed to "my file".
    putch_("label  ", "s ", "my file    ", 7, 2, 11);
    puthed_("d1  ", "f ", &d, 4, 2);
    putlin_("a free line   ", 14);
    // With a string value the lengths run name, type, value, tag, so the tag's 6 comes fourth.
    auxputch_("title ", "s  ", "text  ", "aux   ", 6, 3, 6, 6);
    // With a number the tag's length moves up to third place, here 5, ahead of the 99. Reading it
    // from the fourth place would take 99 characters as the tag.
    auxputch_("n2 ", "i ", &n, "aux  ", 3, 2, 5, 99);
    auxputlin_("aux  ", "axis line   ", 5, 12);
    hclose_();
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The free line from putlin_ gets one leading tab here, while the one from auxputlin_ in the
  // other file gets none.
  EXPECT_EQ(read_file(dir.path() + "/out.H"), "\t\tsets next: in=\"" + dir.path() +
                                                  "/data\"\n"
                                                  "\t\tn1=42\n"
                                                  "\t\tlabel=\"my file\"\n"
                                                  "\t\td1=0.5\n"
                                                  "\ta free line\n"
                                                  "\t\tdata_format=\"xdr_float\"\n"
                                                  "\n");
  EXPECT_EQ(read_file(dir.path() + "/aux.H"), "\t\ttitle=\"text\"\n"
                                              "\t\tn2=42\n"
                                              "axis line\n"
                                              "\n");
}

}  // namespace
