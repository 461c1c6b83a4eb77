/*
 * Checks how the stream library finds a data path, turns it into data file names and picks a back
 * end for them. Nearly all scenarios run in a child process: the child sets up its directory and
 * environment, hands the library a command line through start(), makes the calls and prints what
 * it got. The parent then compares the child's output, error text and exit status. Fatal library
 * errors are expected as status 23, while set-up failures in a child use 90 to 93, so the two
 * cannot be confused. Temporary directories belong to the parent, which can therefore look for
 * files left behind after the child has ended.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruxlib.h"
#include "ruxstream.h"
#include "support/child.h"

namespace {

namespace fs = std::filesystem;
using rux::test::run_in_child;
using rux::test::temp_dir;

// Starts the library in this (child) process: "prog" and these words.
void start(const std::vector<std::string> &words) { rux::test::capture_command_line(words); }

// Takes over a malloc'ed result.
std::string take(char *p) {
  // A std::string must not be built from a null pointer, so a null result becomes the text
  // "(null)" and shows up as an ordinary mismatch in the comparison.
  std::string s = p != nullptr ? p : "(null)";
  std::free(p);
  return s;
}

// The buffer has the full RUX_PATH_SIZE bytes the library may fill. Returning through c_str() cuts
// the string at the first null byte, so the unused zero bytes do not become part of the result.
std::string current_datapath() {
  std::string buffer(RUX_PATH_SIZE, '\0');
  datapath(&buffer[0]);
  return buffer.c_str();
}

// Replaces every "{key}" in text.
std::string subst(std::string text, const std::string &key, const std::string &value) {
  const std::string mark = "{" + key + "}";
  // Each search begins again at the start of the text, so value must not contain the mark itself
  // or the loop would never end. With key "cwd" and value "/w", "{cwd}/a;{cwd}/b" becomes
  // "/w/a;/w/b" in two rounds.
  for (size_t pos; (pos = text.find(mark)) != std::string::npos;)
    text.replace(pos, mark.size(), value);
  return text;
}

// Matches text against pattern, where each "{rnd}" stands for six letters
// or digits as mkstemp picks them; the picks are appended to picks.
bool matches(const std::string &text, const std::string &pattern,
             std::vector<std::string> *picks = nullptr) {
  const std::string mark = "{rnd}";
  // t walks through the text and p through the pattern. For "x@Ab12Cd\n" against "x@{rnd}\n", the
  // fixed part "x@" moves t to 2, the pick "Ab12Cd" moves it to 8, and the last fixed part "\n"
  // takes it to 9, the end of the text.
  size_t t = 0, p = 0;
  for (;;) {
    const size_t next = pattern.find(mark, p);
    const std::string fixed = pattern.substr(p, next == std::string::npos ? next : next - p);
    // compare() throws if t lies beyond the end. It cannot here, because t grows only by lengths
    // already matched or checked; a text that is too short simply compares as different.
    if (text.compare(t, fixed.size(), fixed) != 0) return false;
    t += fixed.size();
    // After the last mark the whole text has to be used up, so extra output behind an otherwise
    // good match counts as a failure.
    if (next == std::string::npos) return t == text.size();
    if (t + 6 > text.size()) return false;
    const std::string pick = text.substr(t, 6);
    // isalnum() is undefined for negative values, which a plain char can have, hence the cast.
    if (!std::all_of(pick.begin(), pick.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      return false;
    if (picks != nullptr) picks->push_back(pick);
    t += 6;
    p = next + mark.size();
  }
}

// Makes the directory if needed and returns its path with symbolic links resolved. Tests compare
// this string with names the library builds from the current directory; if the temporary path ran
// through a link, the two spellings of one directory could differ. An empty sub gives the
// temporary directory itself.
std::string canonical_dir(const temp_dir &t, const std::string &sub = "") {
  const fs::path p = fs::path(t.path()) / sub;
  fs::create_directories(p);
  return fs::canonical(p).string();
}

// A record as the registry makes it, not linked and with nothing open; it
// lives as long as the (child) process, like the registry's own.
streaminf *new_record(const char *tag, const char *header, strtype type) {
  static streaminf *records[16];  // plain array: never destroyed before exit
  static size_t count = 0;
  // calloc leaves the fields not set below zero or null, among them headfile and dataname. Tests
  // rely on that for a record with no open header and for one with no data name.
  auto *r = static_cast<streaminf *>(std::calloc(1, sizeof(streaminf)));
  // There is room for sixteen records in a process; a seventeenth ends it with status 92, which no
  // test expects.
  if (count == sizeof records / sizeof records[0]) std::_Exit(92);
  records[count++] = r;
  r->tagname = strdup(tag);
  r->headername = strdup(header);
  r->entrytype = type;
  r->valid = 1;
  r->iotype = FILE_IO;
  // Zero would be a valid descriptor, standard input, so "nothing open" has to be written as -1.
  r->streamfd = -1;
  r->format_num = -1;
  r->n_key = -1;
  return r;
}

// The node name as the .datapath reader compares it.
std::string short_node() {
  utsname u;
  // An empty name is returned if the system gives none.
  if (::uname(&u) != 0) return "";
  const std::string node = u.nodename;
  // "shorthost.example.org" becomes "shorthost" and "blank host" becomes "blank". Without a dot or
  // blank, find_first_of() gives npos and substr() keeps the whole name.
  return node.substr(0, node.find_first_of(". "));
}

// Runs the scenario in a clean environment: cwd work (no .datapath unless
// written), HOME home, DATAPATH unset.
void clean_environment(const std::string &work, const std::string &home) {
  // _Exit ends the child at once, without exit handlers or destructors, and status 90 marks a
  // failed set-up rather than an answer of the library.
  if (::chdir(work.c_str()) != 0) std::_Exit(90);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("DATAPATH");
}

// ---- Data path sources ---------------------------------------------------

TEST(DataPath, FirstSourceThatAnswersWins) {
  // Each row switches off the source that won in the row above and leaves the later ones on, so
  // together the four rows pin down the complete order: command line, DATAPATH, ./.datapath,
  // $HOME/.datapath.
  const struct {
    const char *what;
    bool command_line, environment, cwd_file, home_file;
    const char *expected;
  } cases[] = {
      {"command line", true, true, true, true, "/cmd/"},
      {"DATAPATH", false, true, true, true, "/env/"},
      {"./.datapath", false, false, true, true, "/cwd/"},
      {"$HOME/.datapath", false, false, false, true, "/home/"},
  };
  for (const auto &c : cases) {
    // A new directory for each case keeps a .datapath file of one row from answering in the next.
    temp_dir t;
    const std::string work = canonical_dir(t, "work"), home = canonical_dir(t, "home");
    if (c.cwd_file) t.write("work/.datapath", "datapath=/cwd/\n");
    if (c.home_file) t.write("home/.datapath", "datapath=/home/\n");
    const auto r = run_in_child([&] {
      clean_environment(work, home);
      // This has to follow clean_environment(), which unsets DATAPATH.
      if (c.environment) ::setenv("DATAPATH", "/env/", 1);
      start(c.command_line ? std::vector<std::string>{"datapath=/cmd/"}
                           : std::vector<std::string>{});
      std::printf("%s\n", current_datapath().c_str());
    });
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, std::string(c.expected) + "\n") << c.what;
  }
}

// A value of RUX_PATH_SIZE characters has no room left for its terminating null. The limit in the
// message is RUX_PATH_SIZE - 1, so the literal 4095 ties this test to a size of 4096.
TEST(DataPath, OverlongEnvironmentValueIsRefused) {
  const auto r = run_in_child([] {
    ::setenv("DATAPATH", std::string(RUX_PATH_SIZE, 'd').c_str(), 1);
    start({});
    std::printf("%s\n", current_datapath().c_str());
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: DATAPATH is longer than 4095 characters\n");
}

// ---- .datapath files -----------------------------------------------------

struct datapath_file_case {
  // Names the case in failure messages.
  const char *what;
  std::string contents;  // "{node}" stands for the short node name
  const char *node;  // set in a namespace of its own; null: the machine's
  std::string expected;
};

// Writes each case's contents to a file in a child, lets readpath() read it and compares the path
// found. Cases with a node name of their own need the right to make a UTS namespace; callers whose
// cases all use the machine's name do not.
void run_datapath_file_cases(const std::vector<datapath_file_case> &cases) {
  for (const auto &c : cases) {
    temp_dir t;
    const auto r = run_in_child([&] {
      if (c.node != nullptr) {
        // The host name is changed inside a new UTS namespace, so only this child sees it. The
        // order matters: without the unshare() first, sethostname() would rename the machine.
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(c.node, std::strlen(c.node)) != 0) {
          // This line is a signal to the parent, which looks for exactly this output and reports
          // that the case could not be set up instead of a puzzling path mismatch.
          std::printf("no namespace\n");
          return;
        }
      }
      // The file is written only after the node name has been set, because short_node() asks the
      // system for the current name and puts it in place of "{node}".
      const std::string name = t.write("dp", subst(c.contents, "node", short_node()));
      start({});
      std::string buffer(RUX_PATH_SIZE, '\0');
      // readpath() takes an open stream, so the file may have any name and the search through the
      // data path sources is left out of these cases.
      readpath(std::fopen(name.c_str(), "r"), &buffer[0]);
      std::printf("%s\n", buffer.c_str());
    });
    if (r.out == "no namespace\n") {
      ADD_FAILURE() << c.what << ": cannot set a node name here";
      // Nothing was read in this case, so the checks below would only add misleading failures.
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, c.expected + "\n") << c.what;
  }
}

// A line for this host beats the default, a later one beats an earlier one, and lines for other
// hosts count for nothing. In the second row the path goes from /default/ to /first/ to /second/,
// while "other" and "another" are passed over. The longest path has 1 + (RUX_PATH_SIZE - 2)
// characters, which leaves one byte for the null.
TEST(DatapathFile, LastLineForThisHostWins) {
  run_datapath_file_cases({
      {"default only", "datapath=/default/\n", nullptr, "/default/"},
      {"two host lines and others",
       "datapath=/default/\nother datapath=/other/\n{node} datapath=/first/\n"
       "{node} datapath=/second/\nanother datapath=/x/\n",
       nullptr, "/second/"},
      {"other hosts only", "datapath=/default/\nother datapath=/other/\n", nullptr, "/default/"},
      {"path longest that fits", "datapath=/" + std::string(RUX_PATH_SIZE - 2, 'p') + "\n", nullptr,
       "/" + std::string(RUX_PATH_SIZE - 2, 'p')},
      // Reading stops at the first line not of the host-line form.
      {"malformed line ends the reading",
       "datapath=/default/\n{node} /no-keyword/\n{node} datapath=/late/\n", nullptr, "/default/"},
  });
}

TEST(DatapathFile, NodeNameIsCutAtItsFirstDotOrBlank) {
  // The attempt is made in a child because unshare() changes the calling process; the test process
  // itself stays in its namespace. Where it is not permitted the test is skipped.
  if (run_in_child([] { std::_Exit(::unshare(CLONE_NEWUTS) == 0 ? 0 : 1); }).status != 0)
    GTEST_SKIP() << "no node name of our own can be set here";
  // With node name "shorthost.example.org" the reader compares "shorthost". The first row
  // therefore takes /short/ although a line with the long name follows it, and the second row,
  // which has only the long name, falls back to the default.
  run_datapath_file_cases({
      {"short name of a long node name",
       "datapath=/d/\nshorthost datapath=/short/\nshorthost.example.org datapath=/long/\n",
       "shorthost.example.org", "/short/"},
      {"long name never matches", "datapath=/d/\nshorthost.example.org datapath=/long/\n",
       "shorthost.example.org", "/d/"},
      {"cut at a blank", "datapath=/d/\nblank datapath=/b/\n", "blank host", "/b/"},
  });
}

// Every row must end the child inside readpath(), so the "read" line is never reached. Too long a
// word is quoted by its first 40 characters only: for the host path that is the slash and 39
// letters.
TEST(DatapathFile, UnreadableOrOverlongContentsAreFatal) {
  const std::string long_word(RUX_PATH_SIZE, 'w');
  const struct {
    const char *what;
    std::string contents;
    std::string message;
  } cases[] = {
      {"empty", "", "prog:  Error reading .datapath file\n"},
      {"no keyword", "path=/x/\n", "prog:  Error reading .datapath file\n"},
      {"keyword not at the start", " datapath=/x/\n", "prog:  Error reading .datapath file\n"},
      {"keyword without a path", "datapath=\n", "prog:  Error reading .datapath file\n"},
      {"default path too long", "datapath=" + long_word + "\n",
       "prog: .datapath file: a word longer than 4095 characters: " + long_word.substr(0, 40) +
           "...\n"},
      {"host path too long", "datapath=/d/\nh datapath=/" + long_word + "\n",
       "prog: .datapath file: a word longer than 4095 characters: /" + long_word.substr(0, 39) +
           "...\n"},
  };
  for (const auto &c : cases) {
    temp_dir t;
    const std::string name = t.write("dp", c.contents);
    const auto r = run_in_child([&] {
      start({});
      std::string buffer(RUX_PATH_SIZE, '\0');
      readpath(std::fopen(name.c_str(), "r"), &buffer[0]);
      std::printf("read %s\n", buffer.c_str());
    });
    EXPECT_EQ(r.status, 23) << c.what;
    EXPECT_EQ(r.err, c.message) << c.what;
  }
}

// ---- Built-in default under /tmp -----------------------------------------

class DefaultDataPath : public ::testing::Test {
 protected:
  // Gives each test a user name of its own and thereby its own default directory under /tmp, which
  // is cleared before the test and removed after it.
  void SetUp() override {
    // Children have no terminal, so the user name comes from USER; with a
    // login name the default would name a real user's directory.
    if (::getlogin() != nullptr) GTEST_SKIP() << "a login name is set; USER would not count";
    // The process id keeps test programs running at the same time apart, and the counter keeps the
    // tests within one program apart.
    static int counter = 0;
    user_ = "rux-naming-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    dir_ = "/tmp/" + user_;
    // Process ids are used again, so a directory from an earlier run may have the same name.
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // TearDown also runs when SetUp has skipped the test, and dir_ is still empty then.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // datapath() in a clean environment with USER set.
  rux::test::child_result run(const std::string &user) {
    // Both directories are empty, so neither ./.datapath nor $HOME/.datapath can answer before the
    // built-in default.
    const std::string work = canonical_dir(t_, "work"), home = canonical_dir(t_, "home");
    return run_in_child([&] {
      clean_environment(work, home);
      ::setenv("USER", user.c_str(), 1);
      start({});
      std::printf("%s\n", current_datapath().c_str());
      // Asked a second time because the answer must stay the same once the directory exists; the
      // first test expects two equal lines.
      std::printf("%s\n", current_datapath().c_str());
    });
  }

  temp_dir t_;
  std::string user_, dir_;
};

TEST_F(DefaultDataPath, CreatesAPrivateDirectoryAndKeepsTheDoubledSlash) {
  const auto r = run(user_);
  ASSERT_EQ(r.status, 0) << r.err;
  // The path ends in "_" and not in a slash, so it is a prefix: the underscore becomes the start
  // of each data file name, as in "_vel.H@".
  const std::string expected = "/tmp//" + user_ + "/_\n";
  EXPECT_EQ(r.out, expected + expected);
  struct stat st;
  // lstat() does not follow links, so a symbolic link to a directory would fail the next check.
  ASSERT_EQ(::lstat(dir_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 also covers the set-id and sticky bits; the mode has to be exactly 0700, with
  // nothing extra set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

// Puts something unsuitable in the place of the default directory, one kind per row, and expects a
// refusal that gives the reason. The link target is kept in a directory of its own, so the end of
// the test can show that nothing was written through the link.
TEST_F(DefaultDataPath, RefusesADirectoryOthersCouldControl) {
  temp_dir target;
  const passwd *nobody = ::getpwnam("nobody");
  const struct {
    const char *what;
    // Sets up the unsuitable entry at the given path and returns false if that did not work, which
    // the loop reports as a failed set-up.
    std::function<bool(const std::string &)> make;
    std::string reason;
    bool needs_root;
  } cases[] = {
      {"symbolic link",
       [&](const std::string &d) { return ::symlink(target.path().c_str(), d.c_str()) == 0; },
       "it is a symbolic link", false},
      {"plain file",
       [](const std::string &d) {
         std::FILE *f = std::fopen(d.c_str(), "w");
         return f != nullptr && std::fclose(f) == 0;
       },
       "it is not a directory", false},
      {"someone else's",
       [&](const std::string &d) {
         // Giving a directory to another user takes root, so this row is marked needs_root and the
         // loop passes over it otherwise. That also covers a system without a user nobody, for
         // which the reason text is left empty.
         return nobody != nullptr && ::geteuid() == 0 && ::mkdir(d.c_str(), 0700) == 0 &&
                ::chown(d.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
       },
       nobody != nullptr ? "it is owned by uid " + std::to_string(nobody->pw_uid) +
                               ", not by this user (uid " + std::to_string(::geteuid()) + ")"
                         : "",
       true},
      {"group-writable",
       [](const std::string &d) {
         // The mode passed to mkdir() is reduced by the umask: with 022, a wanted 0770 would
         // become 0750 and the case would test nothing. chmod() sets the bits exactly.
         return ::mkdir(d.c_str(), 0700) == 0 && ::chmod(d.c_str(), 0770) == 0;
       },
       "it is writable by group or others (mode 770)", false},
      {"world-writable like /tmp",
       [](const std::string &d) {
         // chmod() is needed here as well, since the umask would otherwise take away the write
         // permission for others that this row is about.
         return ::mkdir(d.c_str(), 0700) == 0 && ::chmod(d.c_str(), 01777) == 0;
       },
       "it is writable by group or others (mode 1777)", false},
  };
  for (const auto &c : cases) {
    // Clears the entry of the previous row. For a symbolic link remove_all() deletes the link and
    // not what it points to, so target is still there for the last check.
    fs::remove_all(dir_);
    if (c.needs_root && (::geteuid() != 0 || nobody == nullptr)) {
      std::cout << "[ NOTE ] " << c.what << ": needs root and a user nobody, not run\n";
      continue;
    }
    if (!c.make(dir_)) {
      ADD_FAILURE() << c.what << ": cannot be set up here";
      continue;
    }
    const auto r = run(user_);
    EXPECT_EQ(r.status, 23) << c.what;
    // The error text appears on standard output as well as on standard error. Only the beginning
    // of the output is compared.
    EXPECT_EQ(r.out.substr(0, r.err.size()), r.err) << c.what;
    EXPECT_EQ(r.err,
              "prog: refusing default data directory /tmp//" + user_ + ": " + c.reason + "\n")
        << c.what;
  }
  // The refused link pointed here; had the library followed it, its files would be in this
  // directory.
  EXPECT_TRUE(fs::is_empty(target.path()));
}

TEST_F(DefaultDataPath, RefusesUserNamesThatAreNotPlainNames) {
  // Joined to /tmp, these names would lead to its parent, to /tmp itself and to a directory one
  // level deeper, none of them a directory of the user's own.
  for (const char *user : {"..", ".", "a/b"}) {
    const auto r = run(user);
    EXPECT_EQ(r.status, 23) << user;
    EXPECT_EQ(r.err, std::string("prog: refusing default data directory /tmp//") + user +
                         ": user name \"" + user + "\" is not a plain name\n");
  }
}

TEST_F(DefaultDataPath, NamesTheDataOfAHeaderInTheCurrentDirectory) {
  const std::string work = canonical_dir(t_, "work"), home = canonical_dir(t_, "home");
  const auto r = run_in_child([&] {
    clean_environment(work, home);
    ::setenv("USER", user_.c_str(), 1);
    start({});
    streaminf *out = new_record("out", "stdout", STREAMOUT);
    // The record's header name is "stdout", so the "vel.H" in the expected result can come only
    // from the open file, looked up in the current directory.
    out->headfile = std::fopen("vel.H", "w");
    open_outstream(out);
    std::printf("%s\n", out->dataname);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "/tmp//" + user_ + "/_vel.H@\n");
}

// ---- Data file names -----------------------------------------------------

TEST(MakeNames, SpreadsFilesOverPrefixesBySize) {
  const struct {
    std::vector<std::string> args;
    const char *path;
    const char *expected;  // {cwd}: the current directory
  } cases[] = {
      {{}, "/d/", "/d/vel@"},
      {{"nfiles=3"}, "/d/", "/d/vel@;/d/vel@1;/d/vel@2"},
      // Every prefix gets a file, even beyond nfiles.
      {{}, "/a/;/b/", "/a/vel@;/b/vel@1"},
      {{}, "/a/;;/b/;", "/a/vel@;/b/vel@1"},
      {{"nfiles=5", "dirsize=3,100", "filesize=2"},
       "/a/;/b/",
       "/a/vel@;/a/vel@1;/b/vel@2;/b/vel@3;/b/vel@4"},
      // The last size given repeats for later files and prefixes.
      {{"nfiles=4", "dirsize=10", "filesize=4,3"}, "/a/;/b/", "/a/vel@;/a/vel@1;/a/vel@2;/b/vel@3"},
      {{"nfiles=6", "dirsize=4", "filesize=2"},
       "/a/;/b/;/c/",
       "/a/vel@;/a/vel@1;/b/vel@2;/b/vel@3;/c/vel@4;/c/vel@5"},
      {{"nfiles=3", "dirsize=0"}, "/a/;/b/", "/a/vel@;/b/vel@1"},
      // A prefix may end in part of a file name; relative ones are made
      // absolute, "./" and $ ones stay as written.
      {{}, "/tmp//u/_", "/tmp//u/_vel@"},
      {{}, "data/", "{cwd}/data/vel@"},
      {{}, "./;$D/", "./vel@;$D/vel@1"},
      {{}, "", "{cwd}/vel@"},
  };
  temp_dir t;
  // Relative prefixes are expected with this directory in front, so it has to be the resolved
  // path.
  const std::string cwd = canonical_dir(t);
  for (const auto &c : cases) {
    const auto r = run_in_child([&] {
      if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
      start(c.args);
      // The last argument 0 asks for plain names; with 1, six random characters are added to each.
      std::printf("%s\n", take(makenames(c.path, "vel", 0)).c_str());
    });
    EXPECT_EQ(r.status, 0) << c.path << ": " << r.err;
    EXPECT_EQ(r.out, subst(c.expected, "cwd", cwd) + "\n") << c.path;
  }
}

TEST(MakeNames, AtMostAThousandFiles) {
  // With the default sizes a prefix holds ten files (10 x 999999 >= 9999000).
  const struct {
    // Both rows ask for 1000 files on one prefix. Files of 999999 fill it after ten, so the last
    // is number 9 whatever nfiles says; files of size 1 all fit, and the last is number 999.
    const char *filesize, *expected;
  } sizes[] = {{"filesize=999999", "10 /d/v@9\n"}, {"filesize=1", "1000 /d/v@999\n"}};
  for (const auto &c : sizes) {
    const auto r = run_in_child([&] {
      start({"nfiles=1000", c.filesize});
      const std::string names = take(makenames("/d/", "v", 0));
      // There is one separator fewer than there are files, hence the + 1. For a single name
      // rfind() gives npos, and npos + 1 wraps to 0, so the whole string is printed.
      std::printf("%zu %s\n", static_cast<size_t>(std::count(names.begin(), names.end(), ';')) + 1,
                  names.substr(names.rfind(';') + 1).c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }

  const auto too_many = run_in_child([] {
    start({"nfiles=1001"});
    std::printf("%s\n", take(makenames("/d/", "v", 0)).c_str());
  });
  EXPECT_EQ(too_many.status, 23);
  EXPECT_EQ(too_many.err, "prog: nfiles to large, max 1000 \n");
  // The message is the only output, because the call ends the child before printf() can run; it
  // also shows that the text goes to both streams.
  EXPECT_EQ(too_many.out, too_many.err);

  std::string prefixes;
  // The loop makes 1001 prefixes. Each of them needs at least one file, so the limit is passed
  // although nfiles is not given.
  for (int i = 0; i <= 1000; ++i) prefixes += "/p" + std::to_string(i) + "/;";
  const auto too_many_prefixes = run_in_child([&] {
    start({});
    std::printf("%s\n", take(makenames(prefixes.c_str(), "v", 0)).c_str());
  });
  EXPECT_EQ(too_many_prefixes.status, 23);
  EXPECT_EQ(too_many_prefixes.err,
            "prog: makenames(): data path " + prefixes + " asks for more than 1000 data files\n");
}

// filesize and dirsize count whole megabytes, nfiles whole files: a value
// read as another number would name other files or none that can hold data.
TEST(MakeNames, SizesAndCountsThatAreNotWholeNumbersAreRefusedByName) {
  const std::string mib = ": give whole numbers of megabytes (MiB), one per ";
  const struct {
    const char *arg;
    std::string message;  // after "prog: "; empty: accepted
  } cases[] = {
      {"filesize=0.5", "filesize=0.5" + mib + "file\n"},
      {"filesize=4,2.5", "filesize=4,2.5" + mib + "file\n"},
      {"filesize=-2", "filesize=-2" + mib + "file\n"},
      {"filesize=4mb", "filesize=4mb" + mib + "file\n"},
      {"dirsize=1.5", "dirsize=1.5" + mib + "prefix\n"},
      {"dirsize=-1", "dirsize=-1" + mib + "prefix\n"},
      {"nfiles=2.5", "nfiles=2.5: give a whole number of files from 1 to 1000\n"},
      {"nfiles=0", "nfiles=0: give a whole number of files from 1 to 1000\n"},
      {"filesize=2*4,8", ""},
      {"dirsize=0", ""},
      {"filesize=0", ""},
      {"nfiles=+3", ""},
  };
  for (const auto &c : cases) {
    const auto r = run_in_child([&] {
      start({c.arg});
      std::printf("%s\n", take(makenames("/d/", "v", 0)).c_str());
    });
    // For accepted values only the exit status is checked; the names they lead to are the business
    // of the tests above.
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << c.arg << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 23) << c.arg;
    EXPECT_EQ(r.err, "prog: " + c.message) << c.arg;
  }
}

TEST(MakeNames, RandomFormAddsSixFreeCharactersAndLeavesNoFile) {
  temp_dir t;
  const std::string dir = canonical_dir(t, "data");
  const auto r = run_in_child([&] {
    start({"nfiles=2"});
    std::printf("%s\n", take(makenames((dir + "/").c_str(), "prog", 1)).c_str());
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The random characters come after the file number, so the second name is "prog@1" and six more
  // characters.
  EXPECT_TRUE(matches(r.out, dir + "/prog@{rnd};" + dir + "/prog@1{rnd}\n")) << r.out;
  // However a free name is found, no file may stay behind under it.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(MkrandomString, NamesNoExistingFileAndLeavesNone) {
  temp_dir t;
  const std::string dir = canonical_dir(t, "data");
  const auto r = run_in_child([&] {
    ::setenv("RNDDIR", dir.c_str(), 1);
    start({});
    // The first two inputs are the same, to compare their picks. The third shows that a variable
    // is followed to find the directory but stays as written in the result.
    for (const std::string &in : {dir + "/x@", dir + "/x@", std::string("$RNDDIR/y@")}) {
      // Room for the input, six added characters and the terminating null.
      std::string out(in.size() + 7, '\0');
      const int status = mkrandom_string(in.c_str(), &out[0]);
      std::printf("%d %s\n", status, out.c_str());
    }
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> picks;
  ASSERT_TRUE(
      matches(r.out, "0 " + dir + "/x@{rnd}\n0 " + dir + "/x@{rnd}\n0 $RNDDIR/y@{rnd}\n", &picks))
      << r.out;
  EXPECT_NE(picks[0], picks[1]);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(MkrandomString, DirectoryWithoutRoomForAFileIsFatal) {
  const auto r = run_in_child([] {
    start({});
    // The input has 23 characters, so with six more and the null 30 bytes would be used.
    char out[64];
    mkrandom_string("/nonexistent-rux-dir/x@", out);
    std::printf("%s\n", out);
  });
  EXPECT_EQ(r.status, 23);
  // Two lines are expected: the system's reason with the function name in front, then the
  // library's own message, which shows the template with XXXXXX in place of the picks.
  EXPECT_EQ(r.err, "mkrandom_string: No such file or directory\n"
                   "prog: mkrandom_string(): cannot make a free name from "
                   "/nonexistent-rux-dir/x@XXXXXX\n");
}

// ---- Absolute names ------------------------------------------------------

TEST(ExpandName, RelativeNamesGetTheCurrentDirectory) {
  temp_dir t;
  const std::string cwd = canonical_dir(t);
  const auto r = run_in_child([&] {
    if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
    // Names beginning with "/", "./" or "$" stay as they are and all others get the directory in
    // front. ".hidden" shows that a dot alone is not enough, and the empty name gives the
    // directory with a slash after it.
    for (const char *name : {"a/b", "vel.H", "./a", "/x/y", "$V/y", ".hidden", ""})
      std::printf("[%s]\n", take(expand_name(name)).c_str());
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, subst("[{cwd}/a/b]\n[{cwd}/vel.H]\n[./a]\n[/x/y]\n[$V/y]\n[{cwd}/.hidden]\n"
                         "[{cwd}/]\n",
                         "cwd", cwd));
}

TEST(ExpandName, FullnmCutsToTheLimitAndCountsWhatDidNotFit) {
  temp_dir t;
  const std::string cwd = canonical_dir(t);
  const auto r = run_in_child([&] {
    if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
    // maxlen counts the terminating null: the directory, the seven characters of "/abcdef" and one
    // more. At exactly this size nothing is cut, one byte less loses "f" and returns 1, and four
    // less leave "/ab" and return 4.
    const int whole = static_cast<int>(cwd.size() + std::strlen("/abcdef") + 1);
    for (int maxlen : {whole, whole - 1, whole - 4}) {
      char name[RUX_PATH_SIZE] = "abcdef";
      const int cut = fullnm(name, maxlen);
      std::printf("%d %s\n", cut, name);
    }
    char absolute[RUX_PATH_SIZE] = "/abs";
    // A name that is already absolute is returned unchanged with 0, even though "/abs" does not
    // fit in 3. C++ does not fix the order in which arguments are evaluated, but absolute is
    // passed as a pointer, and its text is read only after fullnm() has returned.
    std::printf("%d %s\n", fullnm(absolute, 3), absolute);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, subst("0 {cwd}/abcdef\n1 {cwd}/abcde\n4 {cwd}/ab\n0 /abs\n", "cwd", cwd));
}

TEST(ExpandName, NameTooLongToMakeAbsoluteIsFatal) {
  // With 4093 characters the name fits by itself. A current directory of even two characters and a
  // slash make it 4096, one more than the limit.
  const std::string name(RUX_PATH_SIZE - 3, 'n');
  const auto r = run_in_child([&] {
    start({});
    std::printf("%s\n", take(expand_name(name.c_str())).c_str());
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: expand_name(): the absolute form of " + name +
                       " is longer than 4095 characters\n");
}

// "/tmp_mnt" counts as a prefix only if a slash follows: from /tmp_mnt/leaf the name becomes
// /leaf/f, while /tmp_mntleaf, which merely starts with the same letters, is kept whole.
TEST(ExpandName, AutomounterPrefixIsDroppedOnlyAsAWholeComponent) {
  const std::string leaf = "rux-naming-" + std::to_string(::getpid());
  // Remembered so that the clean-up removes /tmp_mnt only if this test has made it, and otherwise
  // just its own directory inside.
  const bool made_base = !fs::exists("/tmp_mnt");
  const std::string mounted = "/tmp_mnt/" + leaf, lookalike = "/tmp_mnt" + leaf;
  std::error_code ec;
  // The forms with an error code do not throw when the user may not write to the root directory;
  // the check below then skips the test.
  fs::create_directories(mounted, ec);
  fs::create_directories(lookalike, ec);
  if (!fs::is_directory(mounted) || !fs::is_directory(lookalike))
    GTEST_SKIP() << "cannot make directories at the file system root";
  const auto r = run_in_child([&] {
    for (const std::string &dir : {mounted, lookalike}) {
      if (::chdir(dir.c_str()) != 0) std::_Exit(90);
      std::printf("%s\n", take(expand_name("f")).c_str());
    }
  });
  // Cleaning up comes before the assertions, because a failed ASSERT leaves the test at once and
  // the directories would stay.
  fs::remove_all(lookalike, ec);
  if (made_base) fs::remove_all("/tmp_mnt", ec);
  else fs::remove_all(mounted, ec);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "/" + leaf + "/f\n" + lookalike + "/f\n");
}

// ---- $variables ------------------------------------------------------------

TEST(Envhead, VariableNameOfADollarName) {
  const struct {
    const char *name, *head;  // head null: no variable
  } cases[] = {
      {"$HOME/x/y", "HOME"}, {"$V", "V"},        {"$/x", ""},
      {"plain", nullptr},    {"/a/$V", nullptr}, {"", nullptr},
  };
  for (const auto &c : cases) {
    char *head = envhead(c.name);
    if (c.head == nullptr) {
      EXPECT_EQ(head, nullptr) << c.name;
    } else {
      ASSERT_NE(head, nullptr) << c.name;
      EXPECT_STREQ(head, c.head) << c.name;
    }
    // The result belongs to the caller. free() accepts null, so both kinds of case can end here.
    std::free(head);
  }
}

TEST(ExpandInfo, VariableFromEnvironmentThenCommandLine) {
  const auto r = run_in_child([] {
    ::setenv("RUXV", "/env", 1);
    ::unsetenv("RUXW");
    // RUXV is set in both places and its environment value must win; RUXW is only on the command
    // line.
    start({"RUXV=/cmdv", "RUXW=/cmd"});
    for (const char *name : {"$RUXV/data@", "$RUXW/data@", "$RUXW", "plain/$RUXV", "./rel"})
      std::printf("[%s]\n", take(expand_info(name, nullptr)).c_str());
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[/env/data@]\n[/cmd/data@]\n[/cmd]\n[plain/$RUXV]\n[./rel]\n");
}

TEST(ExpandInfo, UnknownVariableIsFatal) {
  const auto r = run_in_child([] {
    ::unsetenv("RUXNOPE");
    // The variable is neither in the environment nor on the command line, so there is nothing to
    // put in its place and the child must end.
    start({});
    std::printf("%s\n", take(expand_info("$RUXNOPE/x", nullptr)).c_str());
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: Unable to obtain pathname variable RUXNOPE\n");
}

TEST(ExpandInfo, InputHistoryAnswersAfterTheCommandLine) {
  // RUXH is found only in this history, whereas RUXC is also on the command line, which has to
  // win.
  const std::string history = "\t\tRUXH=/hist\n\t\tRUXC=/histc\n";
  const auto r = run_in_child(
      [] {
        ::unsetenv("RUXH");
        ::unsetenv("RUXC");
        start({"RUXC=/cmd"});
        std::printf("%s\n", take(expandnm("$RUXH/d", "in")).c_str());
        std::printf("%s\n", take(expandnm("$RUXC/d", "in")).c_str());
        // The next call is meant to end the process, so the two results are written out beforehand
        // and do not depend on how it exits.
        std::fflush(stdout);
        // Without a tag no history is searched, so the variable that was found two calls earlier
        // is now unknown.
        std::printf("%s\n", take(expandnm("$RUXH/d", nullptr)).c_str());
      },
      history);
  EXPECT_EQ(r.status, 23);
  // The two expected lines have 8 and 7 characters. Only these 15 are compared, since the error
  // message can follow on standard output.
  EXPECT_EQ(r.out.substr(0, 15), "/hist/d\n/cmd/d\n");
  EXPECT_EQ(r.err, "prog: Unable to obtain pathname variable RUXH\n");
}

// ---- Open files listed in the current directory ------------------------------

TEST(Findnm, FindsTheNameOfAnOpenFileHere) {
  temp_dir t;
  const std::string cwd = canonical_dir(t);
  t.write("sub/elsewhere", "x");
  const auto r = run_in_child([&] {
    if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
    const int listed = ::open("listed.H", O_CREAT | O_WRONLY, 0644);
    const int elsewhere = ::open("sub/elsewhere", O_RDONLY);
    const int device = ::open("/dev/null", O_RDONLY);
    const struct {
      int fd, maxlen;
    } cases[] = {{listed, 256}, {listed, 9}, {listed, 8}, {elsewhere, 256}, {device, 256}};
    for (const auto &c : cases) {
      char name[256] = "junk";
      const int n = findnm(c.fd, name, c.maxlen);
      // After -1 the buffer is not looked at, so the test demands nothing about its contents in
      // that case.
      std::printf("%d [%s]\n", n, n < 0 ? "-" : name);
    }
    char name[16];
    std::printf("%d\n", findnm(-1, name, 16));
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "8 [listed.H]\n8 [listed.H]\n-1 [-]\n0 []\n0 []\n-1\n");
  EXPECT_EQ(r.err, "findnm: Bad file descriptor\n");
}

// ---- Naming the data of an output ----------------------------------------

TEST(Outname, ParameterElsePipeElseDataPathAndHeaderTail) {
  const struct {
    const char *header;
    std::vector<std::string> args;
    int isapipe;
    const char *expected;
  } cases[] = {
      {"file1", {"file1.out=rel/name", "datapath=/d/"}, 0, "rel/name"},
      {"file1", {"file1.out=rel/name", "datapath=/d/"}, 1, "rel/name"},
      {"file1", {"datapath=/d/"}, 1, "follow_hdr"},
      {"file1", {"file2.out=x", "datapath=/d/"}, 0, "/d/file1@"},
      {"sub/Hfile", {"datapath=/d/"}, 0, "/d/Hfile@"},
      {"file1", {"datapath=/a/;/b/"}, 0, "/a/file1@;/b/file1@1"},
  };
  for (const auto &c : cases) {
    const auto r = run_in_child([&] {
      start(c.args);
      streaminf *rec = new_record("file1", c.header, STREAMOUT);
      rec->isapipe = c.isapipe;
      outname(rec);
      std::printf("%s\n", rec->dataname);
    });
    EXPECT_EQ(r.status, 0) << c.expected << ": " << r.err;
    EXPECT_EQ(r.out, std::string(c.expected) + "\n");
  }
}

// How the header of an output record is open in a scenario.
enum class header_kind { file_here, file_elsewhere, on_stdout, pipe };

// One open_outstream() scenario: the command line, the way the header is open, and the data name
// and back end that must come out.
struct outstream_case {
  const char *what;
  std::vector<std::string> args;
  header_kind header;
  const char *header_file;  // for the file kinds
  const char *expected;  // {cwd}
  IOtyp iotype;
};

// Opens the header as the case says, lets open_outstream() name the data and choose the back end,
// and compares both. The tag doubles as the record's header name.
void run_outstream_cases(const std::vector<outstream_case> &cases, const char *tag = "out") {
  for (const auto &c : cases) {
    temp_dir t;
    const std::string cwd = canonical_dir(t, "work");
    // Some cases put their header in sub, which has to exist before fopen() can create a file
    // there.
    canonical_dir(t, "work/sub");
    const auto r = run_in_child([&] {
      if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
      ::unsetenv("DATAPATH");
      start(c.args);
      streaminf *rec = new_record(tag, tag, STREAMOUT);
      switch (c.header) {
        // Both file kinds are opened alike; the path in header_file alone decides whether the
        // header lies in the current directory.
        case header_kind::file_here:
        case header_kind::file_elsewhere: rec->headfile = std::fopen(c.header_file, "w"); break;
        case header_kind::on_stdout: rec->headfile = stdout; break;
        case header_kind::pipe: {
          // Only the writing end is used. The reading end stays open, so a write to the header
          // would not fail for want of a reader.
          int fds[2];
          if (::pipe(fds) != 0) std::_Exit(91);
          rec->headfile = ::fdopen(fds[1], "w");
          break;
        }
      }
      open_outstream(rec);
      // The result goes to standard error because standard output can be the header's own stream.
      std::fprintf(stderr, "%s %d\n", rec->dataname, static_cast<int>(rec->iotype));
    });
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, subst(c.expected, "cwd", cwd) + " " +
                         std::to_string(static_cast<int>(c.iotype)) + "\n")
        << c.what;
  }
}

TEST(OpenOutstream, NamesTheDataOfOut) {
  // For tag out a leading H is dropped from the header's file name, so Hvel gives "vel@" but vel.H
  // gives "vel.H@". A relative out= is made absolute, while names with "./", "$" or ";" stay as
  // written. More than one file in the name means MULTI_FD_IO. If header and data both go to
  // standard output the name is "follow_hdr", but with the header in a file it stays "stdout".
  run_outstream_cases({
      {"header Hvel here",
       {"datapath=/data/"},
       header_kind::file_here,
       "Hvel",
       "/data/vel@",
       FD_IO},
      {"header vel.H here",
       {"datapath=/data/"},
       header_kind::file_here,
       "vel.H",
       "/data/vel.H@",
       FD_IO},
      {"two prefixes",
       {"datapath=/a/;/b/"},
       header_kind::file_here,
       "Hvel",
       "/a/vel@;/b/vel@1",
       MULTI_FD_IO},
      {"head names an existing file",
       {"datapath=/data/", "head=sub/Hhead"},
       header_kind::file_elsewhere,
       "sub/Hhead",
       "/data/head@",
       FD_IO},
      {"out=stdout, header on stdout",
       {"out=stdout"},
       header_kind::on_stdout,
       nullptr,
       "follow_hdr",
       FILE_IO},
      {"out=stdout, header in a file",
       {"out=stdout"},
       header_kind::file_here,
       "Hvel",
       "stdout",
       FILE_IO},
      {"relative out", {"out=rel/vel@"}, header_kind::file_here, "Hvel", "{cwd}/rel/vel@", FD_IO},
      {"out with ./", {"out=./vel@"}, header_kind::file_here, "Hvel", "./vel@", FD_IO},
      {"out with $", {"out=$D/vel@"}, header_kind::file_here, "Hvel", "$D/vel@", FD_IO},
      {"out with ;", {"out=/a/x;/b/y"}, header_kind::file_here, "Hvel", "/a/x;/b/y", MULTI_FD_IO},
      {"header through a pipe",
       {"datapath=/data/"},
       header_kind::pipe,
       nullptr,
       "follow_hdr",
       FILE_IO},
      {"data path stdout",
       {"datapath=stdout"},
       header_kind::file_here,
       "Hvel",
       "follow_hdr",
       FILE_IO},
  });
}

TEST(OpenOutstream, HeaderMarkedAsAPipeGetsFollowHdr) {
  const auto r = run_in_child([] {
    start({"datapath=/data/"});
    streaminf *rec = new_record("out", "out", STREAMOUT);
    // A temporary file is not a pipe, so the isapipe mark set below is the only thing that can
    // lead to "follow_hdr".
    rec->headfile = std::tmpfile();
    rec->isapipe = 1;
    open_outstream(rec);
    std::printf("%s\n", rec->dataname);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "follow_hdr\n");
}

TEST(OpenOutstream, OtherTagsAreNamedByOutname) {
  // The value "x" stays relative for this tag, whereas out= is made absolute in the cases above.
  run_outstream_cases(
      {
          {"parameter",
           {"file1.out=x", "datapath=/data/"},
           header_kind::file_here,
           "file1",
           "x",
           FD_IO},
          {"data path and header",
           {"datapath=/data/"},
           header_kind::file_here,
           "file1",
           "/data/file1@",
           FD_IO},
      },
      "file1");
}

TEST(OpenOutstream, HeaderElsewhereGetsTheProgramNameMadeUnique) {
  temp_dir t;
  const std::string cwd = canonical_dir(t, "work"), data = canonical_dir(t, "data");
  canonical_dir(t, "other");
  const auto r = run_in_child([&] {
    if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
    ::setenv("DATAPATH", (data + "/").c_str(), 1);
    start({});
    streaminf *rec = new_record("out", "stdout", STREAMOUT);
    // The header is not in the current directory, so no name is found for it there. The data are
    // then named after the program, "prog", with random characters to keep runs apart.
    rec->headfile = std::fopen("../other/Hvel", "w");
    open_outstream(rec);
    std::printf("%s\n", rec->dataname);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(matches(r.out, data + "/prog@{rnd}\n")) << r.out;
  EXPECT_TRUE(fs::is_empty(data));
}

TEST(OpenOutstream, RecordWithoutAnOpenHeaderIsRefused) {
  const auto r = run_in_child([] {
    start({});
    // new_record() leaves headfile null, which is the state this test needs.
    open_outstream(new_record("out", "stdout", STREAMOUT));
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: open_outstream(): tag out is not an output with an open header\n");
}

// ---- Through the registry and the output opener --------------------------------

// Standard output goes to file (relative to the current directory).
void stdout_to(const char *file) {
  const int fd = ::open(file, O_CREAT | O_TRUNC | O_WRONLY, 0644);
  // dup2() makes standard output a second reference to the file, so closing fd afterwards does not
  // close the file itself.
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(93);
  ::close(fd);
}

TEST(OutputNaming, DataOfOutAsTheHistoryRecordsIt) {
  const struct {
    const char *what;
    std::vector<std::string> args;
    const char *stdout_file;  // null: standard output stays a pipe
    const char *datapath_env;
    const char *expected;  // {cwd}
  } cases[] = {
      {"DATAPATH and a header Hvel here", {}, "Hvel", "/data/", "/data/vel@"},
      {"header through a pipe", {}, nullptr, "/data/", "follow_hdr"},
      {"out=stdout, header on stdout", {"out=stdout"}, "Hvel", "/data/", "follow_hdr"},
      {"out=stdout, head a file", {"out=stdout", "head=Hhead"}, nullptr, "/data/", "stdout"},
      {"head a file", {"head=Hhead"}, nullptr, "/data/", "/data/head@"},
      {"relative out", {"out=rel/v@"}, "Hvel", "/data/", "{cwd}/rel/v@"},
      {"out with ./", {"out=./v@"}, "Hvel", "/data/", "./v@"},
      {"nfiles=3", {"nfiles=3"}, "Hvel", "/data/", "/data/vel@;/data/vel@1;/data/vel@2"},
  };
  for (const auto &c : cases) {
    temp_dir t;
    const std::string cwd = canonical_dir(t);
    const auto r = run_in_child([&] {
      if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
      ::setenv("DATAPATH", c.datapath_env, 1);
      // Standard output is redirected before the library is asked for anything, because the file
      // it leads to decides the data name.
      if (c.stdout_file != nullptr) stdout_to(c.stdout_file);
      start(c.args);
      // Standard output carries the header in these scenarios, so the name is reported on standard
      // error.
      std::fprintf(stderr, "%s\n", tag_info("out", TAG_OUT)->dataname);
    });
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, subst(c.expected, "cwd", cwd) + "\n") << c.what;
  }
}

TEST(OutputNaming, HistoryInTheCurrentDirectoryNamesDataUnderTheDefaultPath) {
  if (::getlogin() != nullptr) GTEST_SKIP() << "a login name is set; USER would not count";
  const std::string user = "rux-naming-test-" + std::to_string(::getpid()) + "-history";
  temp_dir t;
  const std::string work = canonical_dir(t, "work"), home = canonical_dir(t, "home");
  const auto r = run_in_child([&] {
    clean_environment(work, home);
    ::setenv("USER", user.c_str(), 1);
    stdout_to("vel.H");
    start({});
    hclose();
  });
  // The default directory lies outside the temporary one and is removed by hand, before an
  // assertion can leave the test.
  fs::remove_all("/tmp/" + user);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string history = rux::test::read_file(work + "/vel.H");
  EXPECT_NE(history.find("\t\tsets next: in=\"/tmp//" + user + "/_vel.H@\"\n"), std::string::npos)
      << history;
}

TEST(OutputNaming, AuxiliaryOutputTakesItsOutParameterAsWritten) {
  temp_dir t;
  const std::string cwd = canonical_dir(t);
  const auto r = run_in_child([&] {
    if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
    start({"file1.out=name", "file2.out=./x", "datapath=/data/"});
    // file1 and file2 have parameters and get them unchanged, without the current directory in
    // front; file3 has none and is named from the data path.
    for (const char *tag : {"file1", "file2", "file3"})
      std::fprintf(stderr, "%s\n", tag_info(tag, TAG_OUT)->dataname);
    char name[RUX_PATH_SIZE] = "junk";
    // file4 appears nowhere on the command line. The call returns 0 and the bare name "file4", to
    // which the data name adds the path and "@".
    const int status = get_data_name("file4", name);
    std::fprintf(stderr, "%d %s %s\n", status, name, tag_info("file4", TAG_INQUIRE)->dataname);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "name\n./x\n/data/file3@\n0 file4 /data/file4@\n");
}

// Data names that a history's in= entry could not give back whole (its
// value is one token of the history scanner, quotes included) are refused
// when the data are named, before any data file is made.
TEST(OutputNaming, EveryDataNameAcceptedReadsBackFromItsHistory) {
  temp_dir t;
  const std::string cwd = canonical_dir(t);
  const std::string data = canonical_dir(t, "data");
  const struct {
    const char *what;
    std::vector<std::string> args;
  } refused[] = {
      {"300 files: longer than the scanner takes", {"nfiles=300", "filesize=1"}},
      {"1000 files: longer than a history line", {"nfiles=1000", "filesize=1"}},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.push_back("datapath=" + data + "/");
    args.push_back("t=" + cwd + "/t.H");
    const auto r = run_in_child([&] {
      if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
      start(args);
      // Writing a single byte is enough to make the library name the data and, if the name were
      // accepted, create a data file.
      srite_raw("t", "x", 1);
    });
    EXPECT_EQ(r.status, 23);
    EXPECT_NE(r.err.find("prog: data name of tag \"t\" is "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" characters long; the in= entry of its history holds at most 8189\n"),
              std::string::npos)
        << r.err;
    // An empty directory shows that the refusal came before any data file was made.
    EXPECT_TRUE(fs::is_empty(data));
  }

  // The data path gives n - 1 files under data/ and the last one under
  // data/ and m letters, so that the length of the data name can be set
  // to the character.
  const auto data_name = [&](int n, size_t m) {
    // Repeats the naming rule so that the length can be worked out in advance: for n = 2 and m = 3
    // the list is "data/t.H@;data/yyyt.H@1", with the full path of data in both places.
    std::string list;
    for (int k = 0; k < n; ++k) {
      list += k > 0 ? ";" : "";
      list += data + "/" + std::string(k + 1 < n ? 0 : m, 'y') + "t.H@";
      list += k > 0 ? std::to_string(k) : "";
    }
    return list;
  };
  // Takes as many files as fit while the list is still shorter than 8189. One more would reach
  // that length, so the letters needed to fill the gap number no more than about one entry.
  int n = 2;
  while (data_name(n + 1, 0).size() < 8189) ++n;
  for (const size_t length : {8189u, 8190u}) {
    SCOPED_TRACE(length);
    // The run with 8189 leaves data files here, which would spoil the check for an empty directory
    // in the run with 8190.
    fs::remove_all(data);
    fs::create_directory(data);
    // Each letter adds exactly one character to the list, so the difference is the number of
    // letters needed.
    const size_t m = length - data_name(n, 0).size();
    // With files of size 1 and dirsize n - 1, the first prefix is full after n - 1 files and the
    // last file goes to the second prefix, the one with the letters. For n = 5 that is four files
    // and one.
    const std::vector<std::string> args = {
        "nfiles=" + std::to_string(n), "filesize=1", "dirsize=" + std::to_string(n - 1),
        "datapath=" + data + "/;" + data + "/" + std::string(m, 'y'), "t=" + cwd + "/t.H"};
    const auto writer = run_in_child([&] {
      if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
      start(args);
      srite_raw("t", "x", 1);
      // Closes the output so that its history and data are complete before another process reads
      // them.
      auxclose("t");
    });
    if (length == 8189) {
      ASSERT_EQ(writer.status, 0) << writer.err;
      EXPECT_NE(rux::test::read_file(cwd + "/t.H").find("in=\"" + data_name(n, m) + "\"\n"),
                std::string::npos);
      // The reader is a new process that is given only the history, so it can find the byte only
      // if the long in= value was read back whole.
      const auto reader = run_in_child([&] {
        if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
        start({"t=" + cwd + "/t.H"});
        char byte = '\0';
        const int got = sreed_raw("t", &byte, 1);
        std::printf("%d %c\n", got, byte);
      });
      EXPECT_EQ(reader.status, 0) << reader.err;
      EXPECT_EQ(reader.out, "1 x\n");
    } else {
      EXPECT_EQ(writer.status, 23);
      EXPECT_EQ(writer.err, "prog: data name of tag \"t\" is 8190 characters long; the in= "
                            "entry of its history holds at most 8189\n");
      EXPECT_TRUE(fs::is_empty(data));
    }
  }

  // A quote or a newline would end the entry's value early.
  for (const char *directory : {"q\"x", "q\nx"}) {
    const std::string where = canonical_dir(t, directory);
    const auto r = run_in_child([&] {
      if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
      ::setenv("DATAPATH", (where + "/").c_str(), 1);
      start({"t=" + cwd + "/t.H"});
      srite_raw("t", "x", 1);
    });
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.err, "prog: data name of tag \"t\" holds a double quote or a newline, which the "
                     "in= entry of its history cannot hold: " +
                         where + "/t.H@\n");
    // The directory itself exists and could hold files, so its being empty shows that the name was
    // refused beforehand.
    EXPECT_TRUE(fs::is_empty(where));
  }
}

// A ';' separates the files of a data set: a base name holding one would
// name other files (an existing one among them) instead of its own.
TEST(OutputNaming, ASemicolonInTheNameTheDataAreNamedAfterIsRefused) {
  const struct {
    const char *what;
    std::vector<std::string> args;
    const char *stdout_file;  // null: standard output to other/h
    // With no header name to use, the data are named after the program. The message quotes
    // "semi;colon" without the leading "./", so only the last part of the path counts.
    const char *program;
    std::string message;
  } cases[] = {
      {"an auxiliary history",
       {"t=semi;colon.H"},
       nullptr,
       "prog",
       "prog: tag \"t\": data cannot be named after \"semi;colon.H\", whose ';' would split "
       "the data file name in two\n"},
      {"the history of out named by head",
       {"head=semi;colon.H"},
       nullptr,
       "prog",
       "prog: tag \"out\": data cannot be named after \"semi;colon.H\", whose ';' would "
       "split the data file name in two\n"},
      {"the history of out found here",
       {},
       "semi;colon.H",
       "prog",
       "prog: tag \"out\": data cannot be named after \"semi;colon.H\", whose ';' would "
       "split the data file name in two\n"},
      {"the program, its history elsewhere",
       {},
       nullptr,
       "./semi;colon",
       "./semi;colon: tag \"out\": data cannot be named after \"semi;colon\", whose ';' "
       "would split the data file name in two\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir t;
    const std::string cwd = canonical_dir(t);
    canonical_dir(t, "other");
    // Split at the semicolon, a data name such as "semi;colon.H@" in this directory would have
    // this existing file as its first part. Its contents are checked at the end.
    t.write("semi", "keep me");
    std::vector<std::string> args = c.args;
    args.push_back("datapath=" + cwd + "/");
    const auto r = run_in_child([&] {
      if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
      // For the rows without a file of their own the header goes to another directory, so no name
      // for it can be found in the current one.
      stdout_to(c.stdout_file != nullptr ? c.stdout_file : "other/h");
      rux::test::capture_command_line(args, c.program);
      // Only the first row has an argument starting with "t", its t= parameter; all others write
      // to out. The test for empty arguments has to come first.
      const bool aux = !c.args.empty() && c.args[0][0] == 't';
      srite_raw(aux ? "t" : "out", "x", 1);
    });
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(rux::test::read_file(cwd + "/semi"), "keep me");
    std::string left;
    // Data file names get an "@", so such a character in the listing would mean that a data file
    // had been made.
    for (const auto &e : fs::directory_iterator(cwd)) left += e.path().filename().string() + " ";
    EXPECT_TRUE(left.find('@') == std::string::npos) << left;
  }
  const auto direct = run_in_child([] {
    start({});
    std::printf("%s\n", take(makenames("/d/", "a;b", 0)).c_str());
  });
  EXPECT_EQ(direct.status, 23);
  EXPECT_EQ(direct.err, "prog: makenames(): base name \"a;b\" holds a ';', which separates data "
                        "files\n");
}

// ---- Header base names -------------------------------------------------------

TEST(GetDataName, TailOfTheHeaderNameOrItsNameHere) {
  temp_dir t;
  const std::string cwd = canonical_dir(t);
  const auto r = run_in_child([&] {
    if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
    // One file in a subdirectory, one command behind a pipe, one host with a port and one plain
    // name. The files return 0 and the last part of their name; the other two return 1 and leave
    // the caller's buffer as it was.
    start({"file1=sub/dir/Hx.H", "file2=|cat", "file3=host:4000", "file4=plain"});
    for (const char *tag : {"file1", "file2", "file3", "file4"})
      ruxstr_addend(ruxstr_new(tag, TAG_OUT));
    streaminf *out = ruxstr_new("out", TAG_OUT);
    ruxstr_addend(out);
    for (const char *tag : {"file1", "file2", "file3", "file4", "out"}) {
      char name[RUX_PATH_SIZE] = "junk";
      const int status = get_data_name(tag, name);
      std::fprintf(stderr, "%s %d [%s]\n", tag, status, name);
    }
    // The header on standard output, which is a file listed here.
    const int fd = ::open("listed.H", O_CREAT | O_WRONLY, 0644);
    ::dup2(fd, STDOUT_FILENO);
    // Before this the record of out gives 1 and an empty name. With its header on standard output,
    // now the file listed.H, the call returns 8, the length of that name, and not 0.
    out->headfile = stdout;
    char name[RUX_PATH_SIZE] = "junk";
    const int status = get_data_name("out", name);
    std::fprintf(stderr, "out %d [%s]\n", status, name);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "file1 0 [Hx.H]\nfile2 1 [junk]\nfile3 1 [junk]\nfile4 0 [plain]\nout 1 []\n"
                   "out 8 [listed.H]\n");
}

// ---- Back-end choice -----------------------------------------------------------

TEST(InitIo, DataNameChoosesTheBackEnd) {
  const struct {
    const char *dataname;
    strtype type;
    IOtyp expected;
  } cases[] = {
      {"stdin", STREAMIN, FILE_IO},       {"stdout", STREAMOUT, FILE_IO},
      {"follow_hdr", STREAMOUT, FILE_IO}, {"follow_hdr", STREAMSOCKOUT, FILE_IO},
      {"a;b;c", STREAMOUT, MULTI_FD_IO},  {";", STREAMIN, MULTI_FD_IO},
      {"/d/vel@", STREAMOUT, FD_IO},      {"stdout ", STREAMOUT, FD_IO},
      {"xstdin", STREAMIN, FD_IO},        {"hdr", STREAMOUT, FD_IO},
      {"/d/other@", STREAMINOUT, FD_IO},  {"/d/other@", STREAMSCR, FD_IO},
  };
  for (const auto &c : cases) {
    const auto r = run_in_child([&] {
      streaminf *rec = new_record("t", "hdr", c.type);
      rec->dataname = strdup(c.dataname);
      init_io(rec);
      // Which back end's table was installed, told by its open operation.
      const char *table = rec->open_func == fd_open     ? "fd"
                          : rec->open_func == file_open ? "file"
                          : rec->open_func != nullptr   ? "other"
                                                        : "none";
      std::printf("%d %s\n", static_cast<int>(rec->iotype), table);
    });
    // For MULTI_FD_IO it is checked only that some open function is installed and that it is
    // neither of the other two.
    const char *table = c.expected == FD_IO ? "fd" : c.expected == FILE_IO ? "file" : "other";
    EXPECT_EQ(r.status, 0) << c.dataname << ": " << r.err;
    EXPECT_EQ(r.out, std::to_string(static_cast<int>(c.expected)) + " " + table + "\n")
        << c.dataname;
  }
}

TEST(InitIo, InOutAndScratchDataMayNotBeTheHeader) {
  temp_dir t;
  const std::string cwd = canonical_dir(t);
  // The header file really exists, so that the different spellings below can all lead to one and
  // the same file.
  t.write("scr.H", "");
  const struct {
    const char *dataname;  // {cwd}
    strtype type;
  } cases[] = {
      {"follow_hdr", STREAMINOUT},
      {"follow_hdr", STREAMSCR},
      {"scr.H", STREAMINOUT},
      {"scr.H", STREAMSCR},
      {"{cwd}/scr.H", STREAMINOUT},
      {"./scr.H", STREAMSCR},
      // Each file of a data set over several files.
      {"d1@;scr.H", STREAMINOUT},
      {"{cwd}/scr.H;d2@", STREAMSCR},
      {"d1@;;./scr.H;d3@", STREAMINOUT},
      {"d1@;$HERE/scr.H", STREAMSCR},
  };
  for (const auto &c : cases) {
    const std::string dataname = subst(c.dataname, "cwd", cwd);
    const auto r = run_in_child([&] {
      if (::chdir(cwd.c_str()) != 0) std::_Exit(90);
      ::setenv("HERE", cwd.c_str(), 1);
      start({});
      // The header name is always "scr.H", while the data name reaches it plainly, by its full
      // path, with "./", through a variable or as one of several files. Comparing the two strings
      // would miss most of these.
      streaminf *rec = new_record("t1", "scr.H", c.type);
      rec->dataname = strdup(dataname.c_str());
      init_io(rec);
    });
    EXPECT_EQ(r.status, 23) << dataname;
    EXPECT_EQ(r.err,
              "prog: tag \"t1\" in/out dataset cannot be a pipe or the same file as the header\n")
        << dataname;
  }
  const auto missing = run_in_child([] {
    start({});
    // The record comes with a null dataname, since new_record() does not set one.
    init_io(new_record("t2", "hdr", STREAMOUT));
  });
  EXPECT_EQ(missing.status, 23);
  EXPECT_EQ(missing.err, "prog: init_io(): tag t2 has no data name\n");
}

// ---- Binding entry points ----------------------------------------------------

TEST(NamingBindings, DatapathFillsTheCallersBufferOrRefuses) {
  // The path "/cmd/path/" has 10 characters. A buffer of 20 gets it with ten blanks behind, one of
  // exactly 10 is enough because no null is stored, and 9 is refused.
  for (size_t length : {20u, 10u, 9u}) {
    const auto r = run_in_child([length] {
      start({"datapath=/cmd/path/"});
      std::string buffer(length, 'Z');
      const int n = datapath_(&buffer[0], buffer.size());
      std::printf("%d [%s]\n", n, buffer.c_str());
    });
    if (length >= 10) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "10 [/cmd/path/" + std::string(length - 10, ' ') + "]\n");
    } else {
      EXPECT_EQ(r.status, 23);
      EXPECT_EQ(r.err, "prog: datapath_(): the data path of 10 characters does not fit in 9\n");
    }
  }
}

TEST(NamingBindings, MkrandomStringIsBoundedByTheOutputLength) {
  temp_dir t;
  const std::string dir = canonical_dir(t, "d");
  const std::string in = dir + "/x@";
  // Six characters are added to the name: with 10 extra, four blanks follow them, with 6 the
  // result fits exactly, and with 5 the call is refused.
  for (size_t extra : {10u, 6u, 5u}) {
    const auto r = run_in_child([&] {
      start({});
      // Blanks at the end of the input are padding and must not show up in front of the random
      // characters.
      const std::string padded = in + "    ";
      std::string out(in.size() + extra, '#');
      // The lengths of both strings follow the other arguments, since neither string needs a
      // terminating null.
      const int status = mkrandom_string_(padded.data(), &out[0], padded.size(), out.size());
      std::printf("%d [%s]\n", status, out.c_str());
    });
    if (extra >= 6) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(matches(r.out, "0 [" + in + "{rnd}" + std::string(extra - 6, ' ') + "]\n"))
          << r.out;
    } else {
      EXPECT_EQ(r.status, 23);
      EXPECT_EQ(r.err, "prog: mkrandom_string_(): " + in + " and six characters do not fit in " +
                           std::to_string(in.size() + extra) + " characters\n");
    }
  }
  EXPECT_TRUE(fs::is_empty(dir));
  const auto null_name = run_in_child([] {
    start({});
    // Eight null bytes: the length is not zero, yet there is no name in it, and the call has to
    // notice that.
    const char none[8] = {};
    char out[32];
    mkrandom_string_(none, out, sizeof none, sizeof out);
  });
  EXPECT_EQ(null_name.status, 23);
  EXPECT_EQ(null_name.err, "prog: mkrandom_string_(): no name given\n");
}

}  // namespace
