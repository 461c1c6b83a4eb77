/*
 * Checks how a program shows its own documentation, by running each call in a child whose standard
 * input, PATH and environment are arranged first. Small shell scripts take the place of the pagers
 * and print a mark before what they pass on, so the expected text also tells which command was
 * used. The documentation arrives on standard error: the child ends with 1 once it has been shown,
 * with 23 after a fatal message, and with 0 when the call returns to the program. The search path
 * functions need no child; they run in the test process under an environment variable that is put
 * back afterwards.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruxlib.h"
#include "support/child.h"

namespace {

using rux::test::capture_command_line;
using rux::test::child_result;
using rux::test::run_in_child;
using rux::test::temp_dir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif

const std::string kBase = "/opt/RUX/ruxlib/ruxlib_base";
const std::string kSource = "/usr/local/RUX/src/";

// Stand-ins for the pagers and Docskim that mark what passed through them.
// Docskim keeps its input in the file "skimmed" and hands pod2text a
// heading of its own.
class commands {
 public:
  commands() {
    script("more", "printf '[more]'; cat");
    script("pager", "printf '[pager]'; cat");
    // The script finds its own directory from $0, so "skimmed" lands beside it whatever the
    // working directory is, and the parent can read it after the child has ended.
    script("Docskim", "cat > \"$(dirname \"$0\")/skimmed\"; printf '=head1 SKIMMED\\n'");
  }
  const std::string &dir() const { return dir_.path(); }
  std::string skimmed() const { return rux::test::read_file(dir() + "/skimmed"); }
  std::string pager() const { return dir() + "/pager"; }

 private:
  // A file of this name becomes a command only once it is executable and its directory is on PATH;
  // run_doc sees to the second part.
  void script(const std::string &name, const std::string &body) {
    const std::string path = dir_.write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  temp_dir dir_;
};

// An empty string and no value are different settings: the first sets the variable to nothing, the
// second removes it.
struct env_setting {
  const char *name;
  std::optional<std::string> value;  // none: unset
};

// A program run in a child with these arguments, standard input a terminal
// or not, the stand-in commands first on PATH and no PAGER or RUX_DOC_PATH
// unless given.
child_result run_doc(const commands &c, const std::function<void()> &body,
                     const std::vector<env_setting> &env = {},
                     const std::vector<std::string> &args = {}, bool terminal = true) {
  return run_in_child([&] {
    if (terminal) rux::test::stdin_from_terminal();
    ::setenv("PATH", (c.dir() + ":" + std::getenv("PATH")).c_str(), 1);
    ::unsetenv("PAGER");
    ::unsetenv("RUX_DOC_PATH");
    for (const auto &e : env) {
      if (e.value) ::setenv(e.name, e.value->c_str(), 1);
      else ::unsetenv(e.name);
    }
    capture_command_line(args);
    body();
  });
}

TEST(Doc, RunsTheProgramWithArgumentsOrWithStandardInputRedirected) {
  const commands c;
  // Either condition alone is enough to make doc return 0 and show nothing, even with a line
  // registered: arguments at a terminal, no arguments with redirected input, and then both
  // together.
  const struct {
    std::vector<std::string> args;
    bool terminal;
  } cases[] = {{{"n1=1"}, true}, {{}, false}, {{"n1=1"}, false}};
  for (const auto &k : cases) {
    const auto r = run_doc(
        c,
        [] {
          rux_add_doc_line("registered");
          std::printf("doc %d\n", doc("# the text"));
        },
        {}, k.args, k.terminal);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "doc 0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Doc, ShowsRegisteredLinesThroughThePagerOnStandardErrorWhateverTheName) {
  const commands c;
  const struct {
    std::optional<std::string> pager;
    const char *mark;
  } cases[] = {{c.pager(), "[pager]"},
               {std::nullopt, "[more]"},
               {"", "[more]"},
               // A command far longer than any fixed buffer.
               {c.pager() + " " + std::string(5000, 'a'), "[pager]"}};
  // An empty PAGER falls back to more just as an unset one does. In the long case the 5000 letters
  // are an argument that the script ignores, so its mark appears only if the whole command line
  // got through.
  for (const auto &k : cases) {
    for (const char *name : {"missing-source.c", "# a text", static_cast<const char *>(nullptr)}) {
      const auto r = run_doc(c,
                             [&] {
                               std::printf("before ");
                               rux_add_doc_line("first");
                               rux_add_doc_line("");
                               rux_add_doc_line("third");
                               doc(name);
                               std::printf("not reached\n");
                             },
                             {{"PAGER", k.pager}});
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, std::string(k.mark) + "first\n\nthird\n");
      // The unfinished line printed before doc still comes out, so the process ends with its
      // buffers flushed, and nothing after the call is reached.
      EXPECT_EQ(r.out, "before ");
    }
  }
}

TEST(Doc, ShowsANameThatIsTextItselfThroughMore) {
  const commands c;
  for (const char *text :
       {"/* prog: does this\n */", "# shown whole, #% and */ too", "!x", "c x", "C usage\nC%"}) {
    const auto r = run_doc(c, [&] { doc(text); });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, std::string("[more]") + text);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Doc, ShowsASourceFileUpToItsEndMarkInPlainOrPodForm) {
  const commands c;
  const temp_dir sources;
  const struct {
    const char *contents;
    const char *shown;
    bool pod;
  } cases[] = {
      {"/*$\nName: prog\n*/\nint main;\n", "/*$\nName: prog\n*", true},
      {"!!$ pod\n! more\n!%\nrest\n", "!!$ pod\n! more\n!", true},
      {"#$\n=head1 x\n#%\n", "#$\n=head1 x\n#", true},
      {"C prog: does this\nC usage: prog\nC%\n      program p\n",
       "C prog: does this\nC usage: prog\nC", false},
      {"# a 50% rise\nc%\nrest\n", "# a 50% rise\nc", false},
      {"/* not pod */ int x;", "/* not pod *", false},
      {"*/ at once", "*", false},
      {"%first, after the initial blank\n", "%first, after the initial blank\n", false},
      {"no end mark at all\n", "no end mark at all\n", false},
      {"", "", false},
  };
  for (const auto &k : cases) {
    const std::string source = sources.write("prog.f", k.contents);
    const auto r = run_doc(c, [&] { doc(source.c_str()); });
    EXPECT_EQ(r.status, 1) << k.contents << r.err;
    EXPECT_EQ(r.out, "");
    if (k.pod) {
      // The cut is checked on what Docskim received. Behind it the text is the script's own
      // heading laid out by pod2text, so on standard error only the pager's mark and the heading's
      // word are looked for, not the exact layout.
      EXPECT_EQ(c.skimmed(), k.shown);
      EXPECT_EQ(r.err.rfind("[more]", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("SKIMMED"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, std::string("[more]") + k.shown);
    }
  }
}

TEST(Doc, FindsASourceByItsRelativeNameAlongRuxDocPath) {
  const commands c;
  const temp_dir sources;
  sources.write("prog/x.f", "C from the search path\nC%\n");
  // The built-in base directory at the front of the name is dropped, and the remaining prog/x.f is
  // then found below the directory that RUX_DOC_PATH names.
  const auto r = run_doc(c, [] { doc("/opt/RUX/ruxlib/ruxlib_base/prog/x.f"); },
                         {{"RUX_DOC_PATH", sources.path()}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "[more]C from the search path\nC");
}

TEST(Doc, AMissingSourceEndsWithItsMessage) {
  const commands c;
  const auto r = run_doc(c, [] { doc("/nonexistent/x.f"); });
  EXPECT_EQ(r.status, 23);
  // The system's error text goes to standard error alone, while the message after it appears on
  // both streams.
  EXPECT_EQ(r.err, "doc(): No such file or directory\n"
                   "prog: doc() source not at  /nonexistent/x.f \n");
  EXPECT_EQ(r.out, "prog: doc() source not at  /nonexistent/x.f \n");
}

TEST(Doc, APagerThatCannotStartIsReportedWithoutWritingIntoAMissingPipe) {
  const commands c;
  const temp_dir empty;
  const struct {
    std::vector<env_setting> env;
    bool registered;
    std::string message;
  } cases[] = {
      {{{"PAGER", "/nonexistent/pager"}},
       true,
       "prog: page_doc: unable to start the pager /nonexistent/pager 1>&2\n"},
      {{{"PATH", empty.path()}}, false, "prog: doc() unable to pipe to more command\n"},
  };
  for (const auto &k : cases) {
    const auto r = run_doc(
        c,
        [&] {
          // More than a pipe holds, so the writes meet the missing reader.
          for (int i = 0; i < 2000 && k.registered; ++i)
            rux_add_doc_line(std::string(99, 'x').c_str());
          // Both ways offer about 200000 bytes, against the 65536 a Linux pipe usually holds: 2000
          // lines of 99 characters and a newline, or one text of 200002 characters. The exit
          // status 23 shows that the process ended through its own message and not by SIGPIPE. The
          // temporary string lives until the end of this statement, so it outlasts the call.
          doc(k.registered ? nullptr : ("# " + std::string(200000, 'x')).c_str());
        },
        k.env);
    EXPECT_EQ(r.status, 23) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
  }
}

TEST(Doc, APagerQuitEarlyEndsTheDocumentationAsShown) {
  const commands c;
  const auto r = run_doc(c,
                         [] {
                           for (int i = 0; i < 5000; ++i)
                             rux_add_doc_line(("line " + std::to_string(i)).c_str());
                           doc(nullptr);
                         },
                         {{"PAGER", "head -n 1"}});
  // head leaves after one line with thousands still unread. That counts as documentation shown:
  // the status is 1, as after a complete display, and no complaint follows the line.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "line 0\n");
}

TEST(AddDocLine, KeepsCopiesInOrderAndNewRecordsGoAtTheEnd) {
  const commands c;
  const auto r = run_doc(c,
                         [] {
                           char buffer[] = "one";
                           rux_add_doc_line(buffer);
                           // The caller's buffer changes after the call, and the output must still
                           // read "one".
                           buffer[0] = 'O';
                           rux_add_doc_line("two");
                           // The list ends in a blank record whose line and next are both null,
                           // hence the "1 1". Filling in its line is enough to make page_doc show
                           // it after the registered ones.
                           rux_self_doc *last = get_last_doc_line();
                           std::printf("%d %d ", last->line == nullptr, last->next == nullptr);
                           static char three[] = "three";
                           last->line = three;
                           page_doc();
                         },
                         {{"PAGER", "cat"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "1 1 ");
  EXPECT_EQ(r.err, "one\ntwo\nthree\n");
}

TEST(AddDocLine, ExhaustedMemoryEndsTheProcessWithItsMessage) {
  if (kUnderAsan) GTEST_SKIP() << "the sanitizer's allocator cannot be starved by rlimit";
  const commands c;
  const auto r = run_doc(c, [] {
    const std::string line(256 << 20, 'x');
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The first number in statm is the size of the address space in pages, taken here as 4096
    // bytes each. The line already exists at this point, so the limit leaves 64 MiB of room, while
    // a copy of the line needs 256 MiB.
    const rlim_t room = static_cast<rlim_t>(pages) * 4096 + (64 << 20);
    const rlimit limit{room, room};
    setrlimit(RLIMIT_AS, &limit);
    rux_add_doc_line(line.c_str());
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: rux_add_doc_line: out of memory\n");
}

// Sets an environment variable for the life of the object.
class scoped_env {
 public:
  scoped_env(const char *name, const std::optional<std::string> &value) : name_(name) {
    // Copied into a string, because the pointer from getenv may not outlive the setenv that
    // follows.
    if (const char *old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~scoped_env() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Kept as a bare pointer, so the name has to outlive the object; the tests pass string literals.
  const char *name_;
  std::optional<std::string> old_;
};

TEST(DocSearchPath, IsTheBuiltInDirectoriesThenRuxDocPathElementByElement) {
  const std::string long_dir = "/" + std::string(5000, 'd');
  const struct {
    std::optional<std::string> doc_path;
    std::vector<std::string> elements;
  } cases[] = {
      {std::nullopt, {kBase, kSource}},
      {"/a:/b", {kBase, kSource, "/a", "/b"}},
      {"/a::/b:", {kBase, kSource, "/a", "", "/b", ""}},
      {"", {kBase, kSource, ""}},
      {long_dir + ":/z", {kBase, kSource, long_dir, "/z"}},
  };
  for (const auto &k : cases) {
    const scoped_env env("RUX_DOC_PATH", k.doc_path);
    std::vector<std::string> got;
    // Only a null pointer ends the list. An empty element comes back as an empty string and does
    // not stop the loop, so "/a::/b:" gives "/a", "", "/b" and "" after the two built-in
    // directories.
    for (int i = 0; const char *element = get_doc_path(i); ++i) got.emplace_back(element);
    EXPECT_EQ(got, k.elements) << k.doc_path.value_or("unset");
    EXPECT_EQ(get_doc_path(-1), nullptr);
  }
}

TEST(FindDoc, LooksForTheRelativeNameAlongTheSearchPath) {
  const temp_dir a, b;
  const std::string bx = b.write("prog/x.f", "C x");
  const std::string ay = a.write("y.f", "C y");
  b.write("y.f", "C later y");
  const std::string long_name(5000, 'n');
  const struct {
    std::string name;
    std::string found;
  } cases[] = {
      {"prog/x.f", bx},
      {kBase + "//prog/x.f", bx},
      {kBase + "/y.f", ay},
      {"y.f", ay},
      {"/elsewhere/prog/x.f", "/elsewhere/prog/x.f"},
      {"not-there.f", "not-there.f"},
      {"prog", "prog"},  // a directory is no source
      {long_name, long_name},
  };
  const scoped_env env("RUX_DOC_PATH", a.path() + ":" + b.path());
  // A name below a built-in directory loses that prefix and the slashes after it, so kBase +
  // "//prog/x.f" is looked up as prog/x.f. y.f lies in both directories and the earlier one wins.
  // A name that is not found comes back unchanged, which is also how the absolute name outside the
  // built-in directories is answered.
  for (const auto &k : cases) EXPECT_EQ(std::string(find_doc(k.name.c_str())), k.found) << k.name;
}

}  // namespace
