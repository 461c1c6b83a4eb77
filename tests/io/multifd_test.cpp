// Data sets spread over several files: names split at ';', the files read
// and written as one, positions across them, a full disk or quota spilling
// into the next file (injected, and on a real tmpfs), and the refusals.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_child.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "services/syscalls.h"
#include "support/child.h"
#include "support/history_text.h"

namespace {

using rux::test::bytes_pattern;
using rux::test::read_file;
using rux::test::run_io;
using rux::test::temp_dir;

// Runs small programs in child processes that write, seek and read one tag whose data lie in
// several files, then checks their exit status, their output and the files left on disk. Input
// tests write the pieces and a history naming them; output tests name the files, or let the
// library do so, and compare the joined pieces with a known pattern. For the full-disk tests a
// table of system calls is swapped in within the child, so writes to chosen files run out of room
// at an exact byte. The last spill test repeats this on a mounted tmpfs and is skipped where
// mounting fails.
constexpr size_t kMiB = 1024 * 1024;

// In the output tests this shows the files reached so far, while the history names the whole set.
// "(none)" stands in when there is no stream or no name, so that printf never gets a null pointer.
std::string dataname_of(const char *tag) {
  const streaminf *r = tag_info(tag, TAG_INQUIRE);
  return r != nullptr && r->dataname != nullptr ? r->dataname : "(none)";
}

// "@" in a text stands for the directory.
std::string in_dir(std::string text, const temp_dir &dir) {
  // The search starts over after each replacement, so the directory's path must not hold an "@"
  // itself. Names that really contain one, such as t.H@1, have to be built by hand.
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.path());
  return text;
}

// A missing file gives -1, which sets it apart from an empty one.
long long file_size(const std::string &path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(n);
}

// The data of input tag t, its data name given as in= of its history.
void input_over(const temp_dir &dir, const std::string &names) {
  dir.write("t.H", "\t\tin=\"" + names + "\"\n\t\tdata_format=\"xdr_byte\"\n");
}

// The result has the length actually read. Both the end of the data and a failing read give an
// empty string, so callers that need the difference must look at more than this.
std::string read_raw(const char *tag, int n) {
  std::string b(static_cast<size_t>(n), '\0');
  const int got = sreed_raw(tag, &b[0], n);
  b.resize(static_cast<size_t>(std::max(got, 0)));
  return b;
}

// ---- The worked examples --------------------------------------------------------

TEST(MultiFile, WorkedExamples) {
  struct example {
    const char *what;
    std::vector<std::string> args;  // "@" is the directory
    std::map<std::string, std::string> files;  // written beforehand
    // Runs in the child, where its printf output is captured; a failed expectation belongs in the
    // parent, so the cases only print.
    std::function<void(const temp_dir &)> run;  // prints what it saw
    std::string expected;  // "@" is the directory
  };
  // One single call writes the whole block, so the split over files happens inside the library and
  // not between calls.
  const auto write_mib = [](size_t mib) {
    const std::string block = bytes_pattern(mib * kMiB);
    const int wrote = srite_raw("t", block.data(), static_cast<int>(block.size()));
    std::printf("wrote %d, data %s\n", wrote, dataname_of("t").c_str());
  };
  // Sizes are printed in KiB: 10 MiB over files of 4 MiB shows as 4096, 4096 and 2048.
  const auto sizes = [](const temp_dir &d, std::vector<const char *> names) {
    for (const char *n : names) std::printf(" %s=%lld", n, file_size(d.path() + "/" + n) / 1024);
    std::printf("\n");
  };
  const example cases[] = {
      {"10 MB into three files of 4 MB",
       {"t.out=@/a;@/b;@/c", "filesize=4"},
       {},
       [&](const temp_dir &d) {
         write_mib(10);
         sizes(d, {"a", "b", "c"});
       },
       "wrote 10485760, data @/a;@/b;@/c\n a=4096 b=4096 c=2048\n"},
      {"3 MB use the first file only",
       {"t.out=@/a;@/b;@/c", "filesize=4"},
       {},
       [&](const temp_dir &d) {
         write_mib(3);
         sizes(d, {"a", "b", "c"});
       },
       "wrote 3145728, data @/a\n a=3072 b=0 c=0\n"},
      {"filesize=4,8: 4 MB first, 8 MB for every later file",
       {"t.out=;@/a;;@/b;@/c;", "filesize=4,8"},
       {},
       [&](const temp_dir &d) {
         // The separators at the start, at the end and doubled in the middle name nothing, so the
         // list still has three files, and 20 MiB splits as 4 + 8 + 8.
         write_mib(20);
         sizes(d, {"a", "b", "c"});
       },
       "wrote 20971520, data @/a;@/b;@/c\n a=4096 b=8192 c=8192\n"},
      {"files of 3, 0 and 5 bytes read in order, then the end",
       {"t=@/t.H"},
       {{"a", "abc"}, {"b", ""}, {"c", "defgh"}},
       [](const temp_dir &) {
         // One call has to pass from the first file over the empty second one into the third;
         // stopping at the empty file would give "abc".
         const std::string all = read_raw("t", 10);
         const std::string more = read_raw("t", 4);
         std::printf("%s|%s\n", all.c_str(), more.c_str());
       },
       "abcdefgh|\n"},
      {"a read of 10 with 6 bytes left returns 6, then nothing",
       {"t=@/t.H"},
       {{"a", "abc"}, {"b", ""}, {"c", "defghi"}},
       [](const temp_dir &) {
         // This read ends exactly at the end of the first file, so the next one starts on a border
         // with an empty file behind it.
         const std::string head = read_raw("t", 3);
         const std::string rest = read_raw("t", 10);
         const std::string more = read_raw("t", 10);
         std::printf("%s|%zu %s|%zu\n", head.c_str(), rest.size(), rest.c_str(), more.size());
       },
       "abc|6 defghi|0\n"},
      {"an absolute seek to byte 5 lands at byte 2 of the third file; to 9 fails",
       {"t=@/t.H"},
       {{"a", "abc"}, {"b", ""}, {"c", "defgh"}},
       [](const temp_dir &) {
         // The tag is opened for input before the first seek.
         tag_info("t", TAG_IN);
         // The first file holds bytes 0 to 2 and the third 3 to 7, so byte 5 is the third file's
         // byte 2, the "f". Position 9 lies beyond the 8 bytes there are.
         const int at = sseek("t", 5, SEEK_SET);
         const std::string next = read_raw("t", 2);
         std::printf("%d %s %d\n", at, next.c_str(), sseek("t", 9, SEEK_SET));
       },
       "5 fg -1\n"},
  };
  for (const example &c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    for (const auto &f : c.files) dir.write(f.first, f.second);
    // Only the cases that bring files read through a history; the others name their output on the
    // command line.
    if (!c.files.empty()) input_over(dir, in_dir("@/a;@/b;@/c", dir));
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(in_dir(a, dir));
    const auto r = run_io(dir, args, [&] { c.run(dir); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, in_dir(c.expected, dir));
  }
}

// The data of tag t as a reader finds them through the history t.H, read
// from the file or through a pipe.
std::string read_back(const temp_dir &dir, const std::string &history_source) {
  const auto r = run_io(dir, {"t=" + history_source}, [] {
    std::string back;
    // An empty piece ends the loop, so an empty file between two others must not make a read
    // return nothing.
    for (std::string piece; !(piece = read_raw("t", 1 << 20)).empty();) back += piece;
    // fwrite and not printf, since the data may hold zero bytes.
    std::fwrite(back.data(), 1, back.size(), stdout);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(MultiFile, EveryFileTheHistoryNamesStaysAndTheReaderReadsWhatWasWritten) {
  const struct {
    const char *what;
    size_t mib;
  } cases[] = {
      {"3 MB stay in the first of three files of 4 MB", 3},
      {"5 MB need the first two", 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string data = bytes_pattern(c.mib * kMiB);
    const auto r = run_io(dir, {"t=" + dir.path() + "/t.H", "nfiles=3", "filesize=4"}, [&] {
      srite_raw("t", data.data(), static_cast<int>(data.size()));
      // Closed inside the child, so the history and the files are finished before the parent looks
      // at them.
      auxclose("t");
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string d = dir.path();
    // Built without in_dir(), because here "@" is part of the file names.
    const std::string names = d + "/t.H@;" + d + "/t.H@1;" + d + "/t.H@2";
    EXPECT_EQ(rux::test::data_name_in(read_file(dir.path() + "/t.H")), names);
    long long held = 0;
    for (const char *name : {"t.H@", "t.H@1", "t.H@2"}) {
      // A file the data never reached must still exist, since the history names it and the reader
      // will open it.
      const long long size = file_size(dir.path() + "/" + name);
      EXPECT_GE(size, 0) << name;
      // A missing file counts as 0 here and not as -1, so the sum below stays the number of bytes
      // held.
      held += std::max(size, 0LL);
    }
    EXPECT_EQ(held, static_cast<long long>(data.size()));
    EXPECT_TRUE(read_back(dir, dir.path() + "/t.H") == data) << "through the file";
    // A history arriving through a pipe cannot be sought in, so the names must be found by reading
    // straight through it.
    EXPECT_TRUE(read_back(dir, "cat " + dir.path() + "/t.H|") == data) << "through a pipe";
  }
}

TEST(MultiFile, NamesThatCannotServeAreRefused) {
  temp_dir dir;
  dir.write("x", "x");
  const std::string many = [] {
    std::string names;
    // The loop runs to 1000 inclusive and so makes 1001 names, one above the limit. None of these
    // files exists, yet the complaint expected is about their number.
    for (int i = 0; i <= 1000; ++i) names += "f" + std::to_string(i) + ";";
    return names;
  }();
  const struct {
    const char *what;
    std::string in;  // the input history's in=
    std::string message;
  } cases[] = {
      {"data following the history", "follow_hdr;@/x",
       "follow_hdr is invalid for file descriptor I/O for tag \"t\"\n"},
      {"standard input", "@/x;stdin", "stdin is invalid for file descriptor I/O for tag \"t\"\n"},
      {"nothing but separators", ";;;",
       "multifd_open(): data name \";;;\" of tag \"t\" names no file\n"},
      {"more files than the back end holds", many,
       "multifd_open(): data name of tag \"t\" names more than 1000 files\n"},
      {"a missing file", "@/x;@/none", "unable to obtain input file \"@/none\" for tag \"t\"\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    input_over(dir, in_dir(c.in, dir));
    // Reading a single byte is enough to make the library open the data.
    const auto r = run_io(dir, {"t=" + dir.path() + "/t.H"}, [] { read_raw("t", 1); });
    EXPECT_EQ(r.status, 23);
    const std::string message = "prog: " + in_dir(c.message, dir);
    // Only the end of the error text is compared, as other lines may come first. The min() keeps
    // substr() in range when the text is shorter than the message.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), message.size())), message)
        << r.err;
  }
}

// A later file that is a FIFO would hold the reader at its opening until
// someone writes (for ever, when nobody does); a directory holds no data.
TEST(MultiFile, LaterFilesThatWouldBlockOrHoldNothingAreRefused) {
  temp_dir dir;
  dir.write("x", "x");
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/sub").c_str(), 0700), 0);
  const struct {
    const char *piece;
    const char *kind;
  } cases[] = {{"@/fifo", "a FIFO"}, {"@/sub", "a directory"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    // An ordinary file comes first, so the piece under test is reached as a later file of the set.
    input_over(dir, in_dir(std::string("@/x;") + c.piece, dir));
    const auto r = run_io(dir, {"t=" + dir.path() + "/t.H"}, [] {
      ::alarm(10);  // a wait for a writer ends here instead of never
      read_raw("t", 1);
    });
    EXPECT_EQ(r.status, 23) << r.err;
    const std::string name = in_dir(c.piece, dir);
    // The whole error text is compared: the reason from multifd_open, then the general refusal.
    EXPECT_EQ(r.err, "multifd_open: " + name + " is " + c.kind + ", not a file of data\n" +
                         "prog: unable to obtain input file \"" + name + "\" for tag \"t\"\n");
  }
}

// ---- Positions --------------------------------------------------------------------

TEST(MultiFile, PositionsAcrossFiles) {
  temp_dir dir;
  dir.write("a", "abc");
  dir.write("b", "");
  dir.write("c", "defgh");
  input_over(dir, in_dir("@/a;@/b;@/c", dir));
  const auto r = run_io(dir, {"t=" + dir.path() + "/t.H"}, [] {
    // Asks for 10 bytes where 8 exist, which leaves the position at the end.
    read_raw("t", 10);
    // At the end of the data the position stays askable and a rewind works.
    std::printf("end %lld\n", static_cast<long long>(sseek_l_l("t", 0, SEEK_CUR)));
    // 8 - 4 = 4, and bytes 4 and 5 of "abcdefgh" are "ef".
    const long long back = sseek_l_l("t", -4, SEEK_CUR);
    std::printf("back 4 %lld %s\n", back, read_raw("t", 2).c_str());
    // 8 - 2 = 6; the read asks for 5 bytes and gets the 2 that remain, "gh".
    const long long from_end = sseek_l_l("t", -2, SEEK_END);
    std::printf("from end -2 %lld %s\n", from_end, read_raw("t", 5).c_str());
    // Never before the first file; the position stays where it was.
    sseek("t", 1, SEEK_SET);
    // 1 - 2 would be -1. The seek by 0 that follows shows that a refused seek does not move the
    // position.
    const long long before = sseek_l_l("t", -2, SEEK_CUR);
    std::printf("before start %lld, still %lld\n", before,
                static_cast<long long>(sseek_l_l("t", 0, SEEK_CUR)));
    // 1 + 8 = 9 is one beyond the end at 8.
    std::printf("past end %lld\n", static_cast<long long>(sseek_l_l("t", 8, SEEK_CUR)));
    streaminf *t = tag_info("t", TAG_IN);
    // Asks the stream through its own function pointer, which must report the sum over the files,
    // 3 + 0 + 5.
    std::printf("data size %lld\n", static_cast<long long>(t->size_func(t, t->ioinf)));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "end 8\nback 4 4 ef\nfrom end -2 6 gh\nbefore start -1, still 1\n"
                   "past end -1\ndata size 8\n");
  EXPECT_NE(r.err.find("multifd_seek(): seeking past start of all available files for tag "
                       "\"t\" \n"),
            std::string::npos)
      << r.err;
}

TEST(MultiFile, AFileEndingBeforeItsShareEndsTheData) {
  // The first file shrinks after the data set was opened: its share is
  // counted at open, but reading must stop rather than wait for bytes.
  temp_dir dir;
  dir.write("a", "abcdef");
  dir.write("b", "XYZ");
  input_over(dir, in_dir("@/a;@/b", dir));
  const std::string a = dir.path() + "/a";
  const auto r = run_io(dir, {"t=" + dir.path() + "/t.H"}, [&] {
    ::alarm(10);
    // A read of no bytes opens the data set while the first file still has its 6 bytes.
    read_raw("t", 0);
    sseek("t", 0, SEEK_SET);
    // An exit status of 90 marks a failed preparation, so it cannot be taken for an error of the
    // library.
    if (::truncate(a.c_str(), 2) != 0) std::_Exit(90);
    // Two of the first file's 6 bytes are left. Going on into the second file would return
    // "abXYZ", with "XYZ" at offset 2 although it belongs at 6, so the read must stop after "ab".
    const std::string first = read_raw("t", 9);
    const std::string more = read_raw("t", 9);
    std::printf("%s|%zu\n", first.c_str(), more.size());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ab|0\n");
}

TEST(MultiFile, OutputPositionsFromTheEndOfWhatWasWritten) {
  temp_dir dir;
  const auto r = run_io(dir, {"t.out=" + in_dir("@/a;@/b", dir), "filesize=1"}, [] {
    // The first file takes 1048576 bytes and the second the last 10.
    const std::string block = bytes_pattern(kMiB + 10);
    srite_raw("t", block.data(), static_cast<int>(block.size()));
    std::printf("end %lld\n", static_cast<long long>(sseek_l_l("t", 0, SEEK_END)));
    std::printf("at 5 %lld\n", static_cast<long long>(sseek_l_l("t", 5, SEEK_SET)));
    // Overwrites bytes 5 to 9 in the first file while the data already reach into the second; the
    // end reported next must not change.
    srite_raw("t", "12345", 5);
    std::printf("end %lld\n", static_cast<long long>(sseek_l_l("t", 0, SEEK_END)));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "end 1048586\nat 5 5\nend 1048586\n");
  std::string expected = bytes_pattern(kMiB + 10);
  // The same overwrite in memory gives the bytes that the two files, joined, must hold.
  expected.replace(5, 5, "12345");
  EXPECT_EQ(read_file(dir.path() + "/a") + read_file(dir.path() + "/b"), expected);
}

TEST(MultiFile, FilesSkippedByASeekGetTheirFullShareSoEveryByteKeepsItsOffset) {
  temp_dir dir;
  const std::string marks = bytes_pattern(100);
  const auto writer = run_io(dir, {"t=" + dir.path() + "/t.H", "nfiles=3", "filesize=1"}, [&] {
    tag_info("t", TAG_OUT);
    // 2621440 is 2.5 MiB: two whole files of 1 MiB and 524288 bytes of the third.
    std::printf("at %lld\n", static_cast<long long>(sseek_l_l("t", 2621440, SEEK_SET)));
    srite_raw("t", marks.data(), 100);
    auxclose("t");
  });
  ASSERT_EQ(writer.status, 0) << writer.err;
  EXPECT_EQ(writer.out, "at 2621440\n");
  EXPECT_EQ(file_size(dir.path() + "/t.H@"), 1048576);
  EXPECT_EQ(file_size(dir.path() + "/t.H@1"), 1048576);
  // 524288 bytes skipped plus the 100 written.
  EXPECT_EQ(file_size(dir.path() + "/t.H@2"), 524388);
  const auto reader = run_io(dir, {"t=" + dir.path() + "/t.H"}, [&] {
    tag_info("t", TAG_IN);
    // The reader sees only file sizes, not filesize=. Had the skipped files stayed short, this
    // offset would fall somewhere else or beyond the end.
    const long long at = sseek_l_l("t", 2621440, SEEK_SET);
    std::printf("at %lld %d\n", at, read_raw("t", 100) == marks);
  });
  EXPECT_EQ(reader.status, 0) << reader.err;
  EXPECT_EQ(reader.out, "at 2621440 1\n");
  // The part skipped by the seek reads back as zeros.
  EXPECT_TRUE(read_back(dir, dir.path() + "/t.H") == std::string(2621440, '\0') + marks);
}

TEST(MultiFile, ATraceWrittenAsAWindowReadsBackAsTheSameTrace) {
  // 512 samples of 4 bytes: 512 traces fill a file of 1 MB, so trace 600
  // lies 88 traces into the second file.
  temp_dir dir;
  const int ndim = 2;
  // 512 x 1024 elements of 4 bytes are 2 MiB, exactly the room of the two files.
  const int n_cube[2] = {512, 1024};
  // Writing and reading share one window description, so both address the same trace: the whole
  // first axis, and one index on the second.
  const auto trace = [&](int which, std::vector<float> &values, bool write) {
    const int n_wind[2] = {512, 1};
    const int f_wind[2] = {0, which};
    const int j_wind[2] = {1, 1};
    return write ? srite_window("t", &ndim, n_cube, n_wind, f_wind, j_wind, 4, values.data())
                 : sreed_window("t", &ndim, n_cube, n_wind, f_wind, j_wind, 4, values.data());
  };
  std::vector<float> written(512);
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<float>(i) + 0.5f;
  const auto writer = run_io(dir, {"t=" + dir.path() + "/t.H", "nfiles=2", "filesize=1"}, [&] {
    std::printf("%d\n", trace(600, written, true));
    auxclose("t");
  });
  ASSERT_EQ(writer.status, 0) << writer.err;
  EXPECT_EQ(writer.out, "0\n");
  const auto reader = run_io(dir, {"t=" + dir.path() + "/t.H"}, [&] {
    // Filled with -1 so that the zeros expected from trace 88 can only come from the read.
    std::vector<float> at600(512, -1.0f), at88(512, -1.0f);
    const int rc600 = trace(600, at600, false);
    // If the reader took the second file's data to follow the start of the first, trace 600 would
    // turn up at 600 - 512 = 88. That place must hold zeros instead.
    const int rc88 = trace(88, at88, false);
    std::printf("%d %d %d %d\n", rc600, at600 == written, rc88,
                at88 == std::vector<float>(512, 0.0f));
  });
  EXPECT_EQ(reader.status, 0) << reader.err;
  EXPECT_EQ(reader.out, "0 1 0 1\n");
}

TEST(MultiFile, AnInOutDataSetGrowsFromItsLastFileOnALaterRun) {
  temp_dir dir;
  // Both runs get the same arguments; the second one finds the history and the files the first one
  // left.
  const std::vector<std::string> args = {"t=" + dir.path() + "/t.H",
                                         "t.out=" + in_dir("@/a;@/b;@/c", dir), "filesize=1"};
  // Fills the first file, puts 100 bytes in the second and leaves the third empty.
  const std::string first = bytes_pattern(kMiB + 100);
  const auto one = run_io(dir, args, [&] {
    // The tag is made in-out before anything is written to it.
    auxinout("t");
    srite_raw("t", first.data(), static_cast<int>(first.size()));
    auxhclose("t");
  });
  ASSERT_EQ(one.status, 0) << one.err;
  const auto two = run_io(dir, args, [&] {
    auxinout("t");
    // The end is where the data end, in the second file, not past the
    // room the later files were given.
    const long long end = sseek_l_l("t", 0, SEEK_END);
    // Written at the end just found, 1048576 + 100 = 1048676, so the 8 bytes belong in the second
    // file.
    srite_raw("t", "APPENDED", 8);
    sseek("t", 0, SEEK_SET);
    // The buffer is larger than the data, so the count returned shows where the data really end:
    // 1048684.
    std::string back(3 * kMiB, '\0');
    const int got = sreed_raw("t", &back[0], static_cast<int>(back.size()));
    back.resize(static_cast<size_t>(got));
    std::printf("end %lld got %d same %d\n", end, got, back == first + "APPENDED");
  });
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out, "end 1048676 got 1048684 same 1\n");
  // 100 bytes from the first run and 8 appended. Had the append gone to the third file, the sizes
  // would be 100 and 8.
  EXPECT_EQ(file_size(dir.path() + "/b"), 108);
  EXPECT_EQ(file_size(dir.path() + "/c"), 0);
}

TEST(MultiFile, ATemporaryDataSetOverTwoFilesLeavesNoFileWhileItServes) {
  temp_dir dir;
  const std::string data = bytes_pattern(kMiB + 10);
  const auto r = run_io(dir, {"tmp.out=" + in_dir("@/x;@/y", dir), "filesize=1"}, [&] {
    const bool stream = auxtmp("tmp") != nullptr;
    srite_raw("tmp", data.data(), static_cast<int>(data.size()));
    sseek("tmp", 0, SEEK_SET);
    // One byte more than was written, so that surplus data would show in the length.
    std::string back(data.size() + 1, '\0');
    back.resize(static_cast<size_t>(sreed_raw("tmp", &back[0], static_cast<int>(back.size()))));
    // The names are looked for while the tag is still open and its data have just been read back,
    // not after the program has ended.
    std::printf("stream %d same %d files %d%d%d\n", stream, back == data, ::access("x", F_OK) == 0,
                ::access("y", F_OK) == 0, ::access("tmp", F_OK) == 0);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "stream 1 same 1 files 000\n");
}

// ---- Full disk or quota --------------------------------------------------------------

// A small disk shared by every file whose name holds "/full/": writes beyond
// its room move what fits, then fail with `full_errno`.  Lives in the child.
struct small_disk {
  // Bytes that the files on this disk may hold together. A test can lower it between two writes to
  // make the disk full from then on.
  long long room = 0;
  int full_errno = ENOSPC;
  std::vector<int> fds;  // descriptors of files on it
  // Added up from the current file sizes on each call, so cutting a file back frees its room at
  // once without any bookkeeping.
  long long used() const {
    long long total = 0;
    for (int fd : fds) total += fsize(fd);
    return total;
  }
};

// One object shared by disk_open() and disk_write(), which as plain function pointers can carry no
// state. Tests set it inside the function they give to run_io().
small_disk &disk() {
  static small_disk d;
  return d;
}

int disk_open(const char *path, int flags, mode_t mode) {
  const int fd = rux::services::real_syscalls().open(path, flags, mode);
  // A descriptor is noted at its opening because a write sees only the number, not the path. The
  // table must therefore be in place before the library opens its files.
  if (fd >= 0 && std::strstr(path, "/full/") != nullptr) disk().fds.push_back(fd);
  return fd;
}

ssize_t disk_write(int fd, const void *buffer, size_t count) {
  const auto &fds = disk().fds;
  // Files elsewhere are written without a limit, which lets a spill succeed in the next file.
  if (std::find(fds.begin(), fds.end(), fd) == fds.end()) return ::write(fd, buffer, count);
  const long long left = disk().room - disk().used();
  // left turns negative when room is lowered below what the files already hold. Writing over
  // existing bytes then fails as well, since no offset is looked at.
  if (left <= 0) {
    errno = disk().full_errno;
    return -1;
  }
  // With room 10000 and 6000 used, a write of 6000 moves 4000; the next attempt finds left = 0 and
  // fails. The library thus sees a partial write first and the error after it, in that order.
  return ::write(fd, buffer, std::min<size_t>(count, static_cast<size_t>(left)));
}

// Only open and write are replaced, so seeking and cutting files act on the real ones.
rux::services::syscall_table disk_table() {
  rux::services::syscall_table t = rux::services::real_syscalls();
  t.open = disk_open;
  t.write = disk_write;
  return t;
}

TEST(MultiFile, AFullDiskOrQuotaSpillsTheSameBytesIntoTheNextFile) {
  // A used-up quota must be handled like a full disk.
  for (const int full : {ENOSPC, EDQUOT}) {
    SCOPED_TRACE(full);
    temp_dir dir;
    std::filesystem::create_directory(dir.path() + "/full");
    const std::string names = in_dir("@/full/a;@/b;@/c", dir);
    const std::string data = bytes_pattern(12000);
    const auto r = run_io(dir, {"t.out=" + names, "t=" + dir.path() + "/t.H"}, [&] {
      disk().room = 10000;
      disk().full_errno = full;
      // Set up before the first write, which opens the files, and kept until the end of the
      // child's work.
      rux::services::scoped_syscalls seam(disk_table());
      const int first = srite_raw("t", data.data(), 6000);
      // 4000 bytes still fit: they are cut off again and go to the next file.
      const int second = srite_raw("t", data.data() + 6000, 6000);
      // The cut file counts only what it kept.
      const long long at = sseek_l_l("t", 0, SEEK_CUR);
      // The tag's own name lists the two files reached; the third appears only in the history,
      // checked below.
      std::printf("%d %d at %lld data %s\n", first, second, at, dataname_of("t").c_str());
      auxhclose("t");
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "6000 6000 at 12000 data " + in_dir("@/full/a;@/b", dir) + "\n");
    // The file ends at 6000 and not at the 10000 bytes that once fitted. The failing write goes to
    // the next file as a whole.
    EXPECT_EQ(read_file(dir.path() + "/full/a"), data.substr(0, 6000));
    EXPECT_EQ(read_file(dir.path() + "/b"), data.substr(6000));
    // The history names every file; the data read back through it are whole.
    EXPECT_EQ(rux::test::data_name_in(read_file(dir.path() + "/t.H")), names);
    // Asks for more than the 12000 bytes there are, so surplus data would show. Printing with %s
    // relies on the pattern holding no zero byte.
    const auto back = run_io(dir, {"t=" + dir.path() + "/t.H"},
                             [] { std::printf("%s", read_raw("t", 20000).c_str()); });
    EXPECT_EQ(back.out, data);
  }
}

TEST(MultiFile, AMiddleFileThatASpillLeftEmptyStaysForTheReader) {
  temp_dir dir;
  std::filesystem::create_directory(dir.path() + "/full");
  const std::string names = in_dir("@/a;@/full/b;@/c", dir);
  const std::string data = bytes_pattern(kMiB + 10);
  const auto r = run_io(dir, {"t.out=" + names, "t=" + dir.path() + "/t.H", "filesize=1"}, [&] {
    // With no room at all the middle file cannot take even one byte.
    disk().room = 0;
    rux::services::scoped_syscalls seam(disk_table());
    // The first file takes its 1 MiB, the second refuses, and the last 10 bytes go to the third.
    std::printf("wrote %d\n", srite_raw("t", data.data(), static_cast<int>(data.size())));
    auxclose("t");
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote 1048586\n");
  EXPECT_EQ(file_size(dir.path() + "/full/b"), 0);
  // The history still names the empty middle file, so the reader has to step over it to reach the
  // last 10 bytes.
  EXPECT_TRUE(read_back(dir, dir.path() + "/t.H") == data);
}

TEST(MultiFile, NoFileLeftOrAnotherWriteErrorAreNotSilent) {
  temp_dir dir;
  std::filesystem::create_directory(dir.path() + "/full");
  const struct {
    const char *what;
    int error;
    std::string names;
    int status;
    // The last part of standard output, which is also where the messages of these two failing
    // cases are expected.
    std::string out;  // ends with
  } cases[] = {
      {"every file full: a short count", ENOSPC, "@/full/a;@/full/b", 0, "wrote 0 of 6000\n"},
      {"coded data that do not fit end the program", ENOSPC, "@/full/a;@/full/b", 23,
       "prog: xdr_rite(): I/O error on output for tag \"t\" -- ierr=0 \n"},
      {"a device error ends the program", EIO, "@/full/a;@/b", 23,
       "prog: multifd_write() : I/O error, tag \"t\" file number 0\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = bytes_pattern(6000);
    const auto r = run_io(dir, {"t.out=" + in_dir(c.names, dir)}, [&] {
      // The disk is full from the start, so nothing is stored in the first file in any case.
      disk().room = 0;
      disk().full_errno = c.error;
      rux::services::scoped_syscalls seam(disk_table());
      // The coded case goes through srite() and the other two through srite_raw(): a raw write
      // returns the short count to its caller, a coded one ends the program. Status and error
      // together tell the coded case from the device error, which also ends with 23.
      const int n = c.status == 23 && c.error == ENOSPC ? srite("t", data.data(), 6000)
                                                        : srite_raw("t", data.data(), 6000);
      std::printf("wrote %d of 6000\n", n);
    });
    EXPECT_EQ(r.status, c.status) << r.err;
    // Guards the substr() below, which throws when its start lies outside the text.
    ASSERT_GE(r.out.size(), c.out.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.out.size()), c.out);
    // A run that ends because every file is full says why.
    if (c.status == 23 && c.error == ENOSPC) {
      EXPECT_NE(r.err.find("xdr_rite(): No space left on device\n"), std::string::npos) << r.err;
    }
    // The device error leaves the first file empty as well, although the second file had room:
    // only a lack of space may spill.
    EXPECT_EQ(file_size(dir.path() + "/full/a"), 0);
  }
}

// Every file at its filesize is a limit of the data set, not an I/O error:
// the message says which limit and what to raise.
TEST(MultiFile, ADataSetWhoseFilesAreAllFullSaysWhichLimitToRaise) {
  const temp_dir dir;
  const std::string data = bytes_pattern(3 * kMiB);
  // 3 MiB are written where two files of 1 MiB can take 2.
  const auto r = run_io(dir, {"t=" + dir.path() + "/t.H", "nfiles=2", "filesize=1"},
                        [&] { srite("t", data.data(), static_cast<int>(data.size())); });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: srite(): tag \"t\": the data set is full: 2 data files of at most 1 MiB "
                   "each, 2 MiB in all; raise filesize= or nfiles=\n");
}

TEST(MultiFile, AFullDiskBeforeDataAlreadyWrittenEndsTheProgramInsteadOfMovingThem) {
  // A spill moves every later byte of the data set: with data beyond the
  // write it would overwrite or misplace them.
  const struct {
    const char *what;
    // 1 MiB is the first byte of the second file; 100 lies in the first file, beyond the 10 bytes
    // written at 0.
    long long earlier_at;  // where 10 bytes were written before the disk filled
    long long write_at;
  } cases[] = {
      {"data in a later file", kMiB, 0},
      {"data further on in the same file", 100, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    std::filesystem::create_directory(dir.path() + "/full");
    const auto r = run_io(dir, {"t.out=" + in_dir("@/full/a;@/b", dir), "filesize=1"}, [&] {
      // Enough for the 10 bytes at offset 100, which end at 110. The other case writes them to the
      // second file, which is not on the small disk.
      disk().room = 200;
      rux::services::scoped_syscalls seam(disk_table());
      tag_info("t", TAG_OUT);
      sseek_l_l("t", c.earlier_at, SEEK_SET);
      srite_raw("t", "0123456789", 10);
      // From here on the first file takes nothing more, not even over bytes it already holds.
      disk().room = 0;
      sseek_l_l("t", c.write_at, SEEK_SET);
      srite_raw("t", "abcdefghij", 10);
      // Must not appear: the program has to end inside the write above.
      std::printf("went on\n");
    });
    EXPECT_EQ(r.status, 23) << r.err;
    EXPECT_EQ(r.out, "prog: multifd_write() : I/O error, tag \"t\" file number 0\n");
    // Joining the files gives the right offsets only if the first one still has its full length
    // where the earlier data lie in the second.
    const std::string all = read_file(dir.path() + "/full/a") + read_file(dir.path() + "/b");
    ASSERT_GE(all.size(), static_cast<size_t>(c.earlier_at) + 10);
    // The bytes written before the disk filled are still at their offset.
    EXPECT_EQ(all.substr(static_cast<size_t>(c.earlier_at), 10), "0123456789");
  }
}

// A real tmpfs as the first of the data path's prefixes: writing more than it
// holds spills into the file on the second prefix.
class mounted_tmpfs {
 public:
  // A failing mount is kept as text and does not fail the test, so the caller can skip. The reason
  // is taken from errno straight after the call, before anything else can change it.
  mounted_tmpfs(const std::string &where, const char *options) : where_(where) {
    std::filesystem::create_directory(where);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~mounted_tmpfs() {
    // MNT_DETACH takes the mount out of the tree even while a file on it is open. Without an
    // unmount the directory could not be removed.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same place a second time.
  mounted_tmpfs(const mounted_tmpfs &) = delete;
  mounted_tmpfs &operator=(const mounted_tmpfs &) = delete;
  bool mounted() const { return mounted_; }
  const std::string &error() const { return error_; }

 private:
  std::string where_;
  bool mounted_ = false;
  std::string error_;
};

TEST(MultiFile, ARealFullDiskSpillsIntoTheNextPrefix) {
  temp_dir dir;
  // Declared after dir and so destroyed before it: the tmpfs is gone when the temporary directory
  // is cleaned up.
  mounted_tmpfs small(dir.path() + "/small", "size=64k");
  if (!small.mounted())
    GTEST_SKIP() << "mounting a 64 KiB tmpfs needs root or CAP_SYS_ADMIN (" << small.error()
                 << "); the injected full-disk cases cover the logic";
  std::filesystem::create_directory(dir.path() + "/big");
  std::filesystem::create_directory(dir.path() + "/spare");
  // 16 writes of 10000 bytes, far more than the tmpfs holds.
  const std::string data = bytes_pattern(160000);
  const std::string path = in_dir("@/small/;@/big/;@/spare/", dir);
  const auto writer = run_io(dir, {"datapath=" + path, "t=" + dir.path() + "/t.H"}, [&] {
    int wrote = 0;
    // Separate writes, so the disk fills in the middle of one while earlier ones are complete. 64
    // KiB is 65536 bytes, room for at most six whole writes.
    for (size_t at = 0; at < data.size(); at += 10000) wrote += srite_raw("t", &data[at], 10000);
    std::printf("wrote %d data %s\n", wrote, dataname_of("t").c_str());
    auxhclose("t");
  });
  const std::string first = dir.path() + "/small/t.H@";
  const std::string second = dir.path() + "/big/t.H@1";
  const std::string third = dir.path() + "/spare/t.H@2";
  ASSERT_EQ(writer.status, 0) << writer.err;
  // The third prefix is not reached, so the tag's name stops at the second file; the history
  // checked next names all three.
  EXPECT_EQ(writer.out, "wrote 160000 data " + first + ";" + second + "\n");
  EXPECT_EQ(rux::test::data_name_in(read_file(dir.path() + "/t.H")),
            first + ";" + second + ";" + third);
  // Cut back to where the failing write began.
  const long long kept = file_size(first);
  EXPECT_GT(kept, 0);
  EXPECT_LE(kept, 65536);
  // A remainder would mean that part of the failing write stayed behind in the first file.
  EXPECT_EQ(kept % 10000, 0);
  // 0 and not -1: the spare file exists although no data reached it.
  EXPECT_EQ(file_size(third), 0);
  EXPECT_EQ(read_file(first) + read_file(second), data);

  const auto reader = run_io(dir, {"t=" + dir.path() + "/t.H"}, [&] {
    // Room for one byte more than was written, so a reader returning too much would be noticed.
    std::string back(data.size() + 1, '\0');
    const int got = sreed_raw("t", &back[0], static_cast<int>(back.size()));
    back.resize(static_cast<size_t>(std::max(got, 0)));
    std::printf("read %d same %d\n", got, back == data);
  });
  EXPECT_EQ(reader.status, 0) << reader.err;
  EXPECT_EQ(reader.out, "read 160000 same 1\n");
}

TEST(MultiFile, DataFilesAreCreatedForReadingAndWritingByTheUmask) {
  temp_dir dir;
  const auto r = run_io(dir, {"t.out=" + in_dir("@/a;@/b", dir)}, [] {
    ::umask(022);
    // One byte fills only a little of the first file, yet both files are checked below: the second
    // is created as well.
    srite_raw("t", "x", 1);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *name : {"/a", "/b"}) {
    struct stat st;
    // Stops the test on failure, since st would otherwise be read without having been filled.
    ASSERT_EQ(::stat((dir.path() + name).c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. 0666 without the umask's 022 is
    // 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
  }
}

}  // namespace
