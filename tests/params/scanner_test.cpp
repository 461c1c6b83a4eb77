/*
 * Checks how parameter text is split into name=value pairs, stored in a hash table and expanded
 * where par= names a file. Text is handed over with getpar_push_input; then either getpar_lexscan
 * is called until it returns 0, with getpar_current_pair read after each hit, or getpar_scan
 * stores the pairs in a table. Single command-line words go through getpar_string_store instead.
 * The scanner's state and the store counter are shared by the whole process, so tests compare
 * counter differences and check that new text starts afresh. Cases that end the program run in a
 * child, whose status and output are compared.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fastpar.h"
#include "params/table_view.h"
#include "ruxlib.h"
#include "services/syscalls.h"
#include "support/child.h"

namespace {

using rux::test::run_in_child;
using rux::test::shown;
using rux::test::temp_dir;

struct pair {
  std::string name;
  // Kept apart from an empty string: e= before a blank has no value, while e="" has an empty one.
  std::optional<std::string> value;  // nullopt: given without a value
  bool operator==(const pair &o) const { return name == o.name && value == o.value; }
};

// Found by the test framework when a comparison fails, so the report shows readable pairs and
// tells an empty value from none.
std::ostream &operator<<(std::ostream &os, const pair &p) {
  return os << p.name << (p.value ? "=[" + *p.value + "]" : " (no value)");
}

pair with(const char *name, const char *value) { return {name, std::string(value)}; }
pair without(const char *name) { return {name, std::nullopt}; }

// Every pair the scanner completes for one pushed text, in order.
std::vector<pair> pairs_of(const std::string &text) {
  // getpar_push_input takes a pointer to writable characters, so a copy is passed instead of the
  // const text.
  std::string buffer = text;
  getpar_push_input(&buffer[0], 0);
  std::vector<pair> pairs;
  while (getpar_lexscan() != 0) {
    char *tag = nullptr;
    char *val = nullptr;
    int tlen = 0;
    int vlen = 0;
    getpar_current_pair(&tag, &tlen, &val, &vlen);
    // A null value pointer stands for a name without a value. Otherwise the byte right after the
    // value must be zero, because callers may use it as a C string.
    if (val != nullptr) {
      EXPECT_EQ(val[vlen], '\0') << "value of " << std::string(tag, tlen);
    }
    pairs.push_back(
        {std::string(tag, static_cast<size_t>(tlen)),
         val != nullptr ? std::optional<std::string>(std::string(val, vlen)) : std::nullopt});
  }
  return pairs;
}

struct scan_case {
  const char *text;
  std::vector<pair> expected;
};

// In a quoted value a doubled quote stands for one, so "say ""hi""" yields say "hi"; a backslash
// escapes nothing, so "a\"b" ends after a\. An unclosed quote runs to the end of the line. An
// unquoted value runs to the next blank or newline and keeps commas, equals signs and carriage
// returns. A bare name= needs a blank or newline after it: at the very end of the text it gives no
// pair.
const scan_case kScanCases[] = {
    {"a=1 b=2", {with("a", "1"), with("b", "2")}},
    {"\tn1=100", {with("n1", "100")}},
    {"\t\tn1=100", {with("n1", "100")}},
    {"a=1  b=2\tc=3", {with("a", "1"), with("b", "2"), with("c", "3")}},
    {"n-1_x2=3 N1=4", {with("n-1_x2", "3"), with("N1", "4")}},
    // Not names: each character is skipped.
    {"x.y=3\n_u=1\n2v=2\n-a=5\nrux.jobid=5", {}},
    // A name needs line start or one blank right before it.
    {"abc def=1", {with("def", "1")}},
    {"a=1,b=2", {with("a", "1,b=2")}},
    {"a==b c=#d e=x*y'z\"", {with("a", "=b"), with("c", "#d"), with("e", "x*y'z\"")}},
    {"r=1\r\ns=2", {with("r", "1\r"), with("s", "2")}},
    {"title=\"my title\" x=3", {with("title", "my title"), with("x", "3")}},
    {"q=\"say \"\"hi\"\"\" z=5", {with("q", "say \"hi\""), with("z", "5")}},
    {"t='it''s' u='say \"x\"'", {with("t", "it's"), with("u", "say \"x\"")}},
    {"p=\"a\\\"b\" k=1", {with("p", "a\\"), with("k", "1")}},
    {"e=\"\" f=1", {with("e", ""), with("f", "1")}},
    // A doubled quote may also close the value when nothing closes it later.
    {"d='ab''cd", {with("d", "ab")}},
    {"str=\"unterminated\nnext=9", {with("str", "unterminated"), with("next", "9")}},
    // The newline that ends a quoted value starts a line: here a comment.
    {"s='x\n#c b=1\nd=2", {with("s", "x"), with("d", "2")}},
    {"a=\"abc", {with("a", "abc")}},
    // After a lone quote, rule 3 may start at a blank and wins the tie.
    {"a=\" x=1", {with("a", " x=1")}},
    {"a=\"x\"y=2 w=\"v\" z=3", {with("a", "x"), with("w", "v"), with("z", "3")}},
    {"e= f=6", {without("e"), with("f", "6")}},
    {"g=\nh=7", {without("g"), with("h", "7")}},
    {"k=\t", {without("k")}},
    {"name=", {}},
    {"a=1 name=", {with("a", "1")}},
    {"#comment a=1", {}},
    {"#c\nb=2", {with("b", "2")}},
    {"  #x a=1", {with("a", "1")}},
    {"x=1 #c=2", {with("x", "1")}},
    {"", {}},
};

TEST(Scanner, RuleTable) {
  for (const scan_case &c : kScanCases) {
    EXPECT_EQ(pairs_of(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(Scanner, NewTextStartsInNameState) {
  // `a="` leaves a value pending; the next text must not supply it.
  EXPECT_EQ(pairs_of("a=\""), std::vector<pair>{});
  // Were the pending state kept, the start of this text would be taken as the value of a.
  EXPECT_EQ(pairs_of("b=2 c=3"), (std::vector<pair>{with("b", "2"), with("c", "3")}));
}

TEST(Scanner, ScansPrivateCopyOfPushedText) {
  char text[] = "a=1 b=2";
  getpar_push_input(text, 0);
  // Changed after the push but before the first scan. The expected "1" shows that the caller's
  // buffer is no longer read.
  text[2] = '9';
  std::vector<std::string> values;
  while (getpar_lexscan() != 0) {
    char *val = nullptr;
    // Outputs that are not wanted may be passed as null.
    getpar_current_pair(nullptr, nullptr, &val, nullptr);
    values.emplace_back(val);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));
  // Scanning past the end is harmless: it reports the end again.
  EXPECT_EQ(getpar_lexscan(), 0);
}

// Token limit: the scanner ends the process with status 2 and a bare message.
TEST(Scanner, TokenLimit) {
  struct limit_case {
    std::string text;
    bool fits;
  };
  const std::string a8191(8191, 'a');
  // Each pair of rows sits on both sides of the limit: 8191 characters fit, 8192 do not.
  // Everything the token spans is counted, so 8190 name characters plus '=' fit, as do 8189 quoted
  // characters plus two quotes.
  const limit_case cases[] = {
      {"v=" + a8191, true},
      {"v=" + a8191 + "a", false},
      {std::string(8190, 'n') + "=1", true},  // name and '=' make 8191
      {std::string(8191, 'n') + "=1", false},
      {"#" + std::string(8190, 'c') + "\nz=1", true},
      {"#" + std::string(8191, 'c') + "\nz=1", false},
      {"q=\"" + std::string(8189, 'x') + "\"", true},  // the quotes count
      {"q=\"" + std::string(8190, 'x') + "\"", false},
  };
  for (const limit_case &c : cases) {
    const auto r = run_in_child([&] {
      const char *argv[] = {"prog", nullptr};
      // Gives the library its program name, which the expected messages start with.
      initpar(1, const_cast<char **>(argv));
      hash_item **q = new_queue(31);
      std::string text = c.text;
      getpar_push_input(&text[0], 0);
      getpar_scan(q, 31);
    });
    // Keeps failure output short, as the texts are thousands of characters long.
    const std::string head = c.text.substr(0, 12);
    if (c.fits) {
      EXPECT_EQ(r.status, 0) << head;
      EXPECT_EQ(r.err, "") << head;
    } else {
      EXPECT_EQ(r.status, 2) << head;
      // Pushed text has no known origin, so the message speaks of "a text being scanned"; the next
      // test covers the cases where the source can be named.
      EXPECT_EQ(r.err, "prog: a text being scanned holds a token of 8192 characters or more\n"
                       "token too large, exceeds YYLMAX\n")
          << head;
      EXPECT_EQ(r.out, "") << head;
    }
  }
}

TEST(Scanner, ATokenTooLargeNamesTheProgramAndTheTextItStandsIn) {
  const temp_dir dir;
  const std::string big = "v=" + std::string(8192, 'a');
  const std::string par = dir.write("big.par", "a=1\n" + big + "\n");
  // The second word needs its quotes: they send it through the scanner, where the token limit
  // applies. An unquoted word is split directly and may be longer.
  const struct {
    const char *what;
    std::string word;  // one command-line word
    std::string where;
  } cases[] = {
      {"a parameter file", "par=" + par, "the parameter file \"" + par + "\""},
      {"a quoted argument", "q=\"x\" " + big, "the command line"},
  };
  for (const auto &c : cases) {
    const auto r = run_in_child([&] {
      const char *argv[] = {"prog", nullptr};
      initpar(1, const_cast<char **>(argv));
      hash_item **q = new_queue(31);
      std::string word = c.word;
      getpar_string_store(q, 31, &word[0]);
    });
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err, "prog: " + c.where +
                         " holds a token of 8192 characters or more\n"
                         "token too large, exceeds YYLMAX\n")
        << c.what;
  }
}

TEST(Scanner, AcceptsLongestValueWhole) {
  // The greatest length that fits, checked here for content as well: nothing may be cut off.
  const std::string value(8191, 'a');
  const auto pairs = pairs_of("v=" + value);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].value, value);
}

// ---- par files ---------------------------------------------------------------

class ParFiles : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so each starts with an empty table. The size 31 has
  // to be repeated in every call that uses it.
  hash_item **q = new_queue(31);
  temp_dir dir;

  // Takes the scanner's path, unlike tests that call getpar_string_store on a single word.
  void scan(const std::string &text) {
    std::string buffer = text;
    getpar_push_input(&buffer[0], 0);
    getpar_scan(q, 31);
  }
  std::string value(const std::string &name) { return shown(q, 31, name); }
  // The lookup's result is used unchecked, so the name must already be stored.
  int stamp(const char *name) {
    return getpar_hash_lookup(q, 31, name, static_cast<int>(std::strlen(name)))->timestamp;
  }
};

TEST_F(ParFiles, ContentsStandWhereParStands) {
  // Pairs are stored in the order a=1, par, a=5, b=7, b=2, and the later one wins: the file
  // overrides a, and the text after it overrides b.
  const std::string f = dir.write("f.par", "a=5\nb=7");
  scan("a=1 par=" + f + " b=2");
  EXPECT_EQ(value("a"), "5");
  EXPECT_EQ(value("b"), "2");
  EXPECT_EQ(value("par"), f);
  const hash_item *par = getpar_hash_lookup(q, 31, "par", 3);
  // par is stamped before the pairs its file supplies, so the order of stamps follows the order of
  // reading.
  EXPECT_LT(par->timestamp, stamp("a"));
  EXPECT_LT(stamp("a"), stamp("b"));
}

TEST_F(ParFiles, FileTextEdges) {
  struct file_case {
    std::string contents;
    int stores;  // par and x included
    std::vector<std::pair<const char *, const char *>> expected;
  };
  // The first row stores just par and x. In the last one the text ends at the zero byte, so z=2 is
  // not seen and three stores remain: par, y and x.
  const file_case cases[] = {
      {"", 2, {{"x", "1"}}},
      // The added final newline completes a last `name=`.
      {"y=9\nz=", 4, {{"y", "9"}, {"z", "<no value>"}, {"x", "1"}}},
      {"y=9\n#c=1\n  w=8", 4, {{"y", "9"}, {"c", "<absent>"}, {"w", "8"}}},
      {std::string("y=1\0z=2\n", 8), 3, {{"y", "1"}, {"z", "<absent>"}}},
  };
  int n = 0;
  for (const file_case &c : cases) {
    // A new table for each case, so a value left by an earlier file cannot satisfy a later check.
    q = new_queue(31);
    const std::string f = dir.write("f" + std::to_string(n++), c.contents);
    // The counter runs on across tables, so only its growth is meaningful.
    const int before = getpar_store_counter();
    scan("par=" + f + " x=1");
    EXPECT_EQ(getpar_store_counter() - before, c.stores) << c.contents;
    for (const auto &[name, expected] : c.expected) EXPECT_EQ(value(name), expected) << c.contents;
  }
}

TEST_F(ParFiles, IncludingTextKeepsItsOwnLineStart) {
  // The file ends with a newline; k must still not be at line start.
  const std::string f = dir.write("f.par", "a=5\n");
  // The closing quote lets k follow without a blank, so k is at neither a line start nor a blank
  // and must be skipped.
  scan("par=\"" + f + "\"k=1");
  EXPECT_EQ(value("a"), "5");
  EXPECT_EQ(value("k"), "<absent>");
}

TEST_F(ParFiles, DirectPathReadsParAndStoresWords) {
  const std::string f = dir.write("f.par", "a=5 par2=x");
  std::string word = "par=" + f;
  getpar_string_store(q, 31, &word[0]);
  EXPECT_EQ(value("a"), "5");
  // par2 is an ordinary parameter: only the exact name par opens a file.
  EXPECT_EQ(value("par2"), "x");
  std::string empty_par = "par=";
  getpar_string_store(q, 31, &empty_par[0]);  // stored without value, nothing read
  EXPECT_EQ(value("par"), "<no value>");
}

TEST_F(ParFiles, TenLevelsNestAndTheEleventhFails) {
  // Chain f1 -> f2 -> ... each naming the next; the deepest defines deep=1.
  auto chain = [this](int files) {
    std::string next;
    // Written from the deepest file upwards, because each file has to contain the path of the one
    // below it.
    for (int level = files; level >= 1; --level) {
      const std::string body =
          (next.empty() ? "deep=1" : "par=" + next) + "\nlevel" + std::to_string(level) + "=y";
      // The chain's length is part of the file name, so the two chains do not overwrite each
      // other.
      next = dir.write("chain" + std::to_string(files) + "_" + std::to_string(level), body);
    }
    return "par=" + next;
  };
  std::string ten = chain(10);
  getpar_string_store(q, 31, &ten[0]);
  EXPECT_EQ(value("deep"), "1");
  // Found at both ends of the chain, which shows that the rest of each file is still read after
  // the nested one returns.
  EXPECT_EQ(value("level1"), "y");
  EXPECT_EQ(value("level10"), "y");

  const std::string eleven = chain(11);
  const auto r = run_in_child([&] {
    const char *argv[] = {"prog", nullptr};
    initpar(1, const_cast<char **>(argv));
    std::string word = eleven;
    getpar_string_store(new_queue(31), 31, &word[0]);
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: too many nested par files\n");
  EXPECT_EQ(r.out, "prog: too many nested par files\n");
}

TEST_F(ParFiles, SelfIncludingFileFails) {
  // The path is put together by hand, since the file's text must contain it before the file is
  // written.
  const std::string f = dir.path() + "/self.par";
  dir.write("self.par", "n=1 par=" + f + "\n");
  const auto r = run_in_child([&] {
    const char *argv[] = {"prog", nullptr};
    initpar(1, const_cast<char **>(argv));
    std::string word = "par=" + f;
    getpar_string_store(new_queue(31), 31, &word[0]);
  });
  EXPECT_EQ(r.status, 23);
  // The loop is ended by the nesting limit, with the same message as a chain that is too long.
  EXPECT_EQ(r.err, "prog: too many nested par files\n");
  EXPECT_EQ(r.out, "prog: too many nested par files\n");
}

TEST_F(ParFiles, UnreadableParFilesAreFatal) {
  struct fail_case {
    std::string text;
    std::string reason;  // the system's error, printed first on stderr only
    std::string message;
  };
  const std::string missing = dir.path() + "/missing.par";
  // When scanned, par= followed by a blank tries to open a file with an empty name and fails. The
  // same empty par= given as a single word is merely stored.
  std::vector<fail_case> cases = {
      {"par= x=1", std::string("file(): ") + std::strerror(ENOENT) + "\n",
       "prog: file() can't open file \n"},
      {"par=" + missing, std::string("file(): ") + std::strerror(ENOENT) + "\n",
       "prog: file() can't open file " + missing + "\n"},
  };
  const std::string sub = dir.path() + "/sub";
  dir.write("sub/inside", "x");
  struct stat st {};
  ASSERT_EQ(::stat(sub.c_str(), &st), 0);
  if (st.st_size > 0) {  // a directory can only fail to read if it reports a size
    cases.push_back({"a=1\npar='" + sub + "'", std::string("read: ") + std::strerror(EISDIR) + "\n",
                     "prog: can't read parameter file " + sub + "\n"});
  }
  for (const fail_case &c : cases) {
    const auto r = run_in_child([&] {
      const char *argv[] = {"prog", nullptr};
      initpar(1, const_cast<char **>(argv));
      std::string text = c.text;
      getpar_push_input(&text[0], 0);
      getpar_scan(new_queue(31), 31);
    });
    EXPECT_EQ(r.status, 23) << c.text;
    // The system's reason appears on standard error alone, the message on both streams.
    EXPECT_EQ(r.err, c.reason + c.message) << c.text;
    EXPECT_EQ(r.out, c.message) << c.text;
  }
}

// Reads of a parameter file go through the system-call seam: an interrupted
// read is retried, a failed one names the file and ends the program.
ssize_t interrupted_once_read(int fd, void *buffer, size_t count) {
  // Set on the first call, so exactly one read is interrupted. The function runs in a forked
  // child, which changes its own copy of the flag.
  static bool interrupted = false;
  if (!interrupted) {
    interrupted = true;
    errno = EINTR;
    return -1;
  }
  return rux::services::real_syscalls().read(fd, buffer, count);
}

ssize_t failing_read(int, void *, size_t) {
  // The caller prints the system's text for errno, so it has to be set along with the -1.
  errno = EIO;
  return -1;
}

TEST_F(ParFiles, ReadsThroughTheSeamRetryingInterruptionsAndFailingOnErrors) {
  const std::string f = dir.write("p.par", "n=7\n");
  const struct {
    ssize_t (*read)(int, void *, size_t);
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {interrupted_once_read, 0, "n=7\n", ""},
      {failing_read, 23, "prog: can't read parameter file " + f + "\n",
       std::string("read: ") + std::strerror(EIO) + "\nprog: can't read parameter file " + f +
           "\n"},
  };
  for (const auto &c : cases) {
    const auto r = run_in_child([&] {
      const char *argv[] = {"prog", nullptr};
      initpar(1, const_cast<char **>(argv));
      // Starts from the real calls and replaces read alone, so opening the file still works as
      // usual.
      rux::services::syscall_table t = rux::services::real_syscalls();
      t.read = c.read;
      // The replacement is tied to this object's lifetime, so it has to stay in scope until the
      // scan is done.
      const rux::services::scoped_syscalls seam(t);
      hash_item **table = new_queue(31);
      std::string text = "par=" + f;
      getpar_push_input(&text[0], 0);
      getpar_scan(table, 31);
      // Reached only if the scan returns. In the failing case the program ends earlier, so its
      // output has no n= line.
      std::printf("n=%s\n", shown(table, 31, "n").c_str());
    });
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// ---- getpar_string_store -------------------------------------------------------

TEST(StringStore, DirectAndScannedPaths) {
  struct word_case {
    const char *word;
    int stores;
    const char *name;
    const char *expected;
  };
  // An unquoted word is split at its first '=', so "a=b=c" gives a the value "b=c". Its name is
  // not checked: x.y and 2v are stored here although the scanner skips them. A word with no '=' or
  // no name stores nothing.
  const word_case cases[] = {
      {"x.y=3", 1, "x.y", "3"},          {"2v=2", 1, "2v", "2"},
      {"a b=1", 1, "a b", "1"},          {"a=b=c", 1, "a", "b=c"},
      {"a=", 1, "a", "<no value>"},      {"=5", 0, "", "<absent>"},
      {"abc", 0, "abc", "<absent>"},     {"t='a b' u=2", 2, "t", "a b"},
      {"x.y='3'", 0, "x.y", "<absent>"},  // quotes send the word through the scanner
  };
  for (const word_case &c : cases) {
    hash_item **q = new_queue(31);
    std::string word = c.word;
    const int before = getpar_store_counter();
    getpar_string_store(q, 31, &word[0]);
    EXPECT_EQ(getpar_store_counter() - before, c.stores) << c.word;
    EXPECT_EQ(shown(q, 31, c.name), c.expected) << c.word;
  }
}

TEST(StringStore, DirectPathPointsIntoTheWord) {
  hash_item **q = new_queue(31);
  // More than twice the scanner's token limit, which does not apply to a word that is split
  // directly.
  std::string word = "long=" + std::string(20000, 'v');
  getpar_string_store(q, 31, &word[0]);
  const hash_item *item = getpar_hash_lookup(q, 31, "long", 4);
  ASSERT_NE(item, nullptr);
  // Name and value are pointers into the caller's buffer, the value at offset 5 right after
  // "long=". The word must therefore outlive the use of the table and stay unchanged.
  EXPECT_EQ(item->tag, &word[0]);
  EXPECT_EQ(item->val, &word[5]);
  EXPECT_EQ(item->vlen, 20000);
}

}  // namespace
