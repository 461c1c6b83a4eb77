// For random scripts of seeks, writes and windows, a data set over 1, 2 or
// 5 files (of random sizes) holds, and gives back to a reader, exactly
// the bytes the same script leaves in one file.  Each script comes from a
// seed shown with any failure; RUX_MULTIFILE_SEED=<seed> runs that script
// alone.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_child.h"
#include "io/window_support.h"
#include "ruxlib.h"
#include "support/child.h"

namespace {

using rux::test::data_name_in;
using rux::test::engine;
using rux::test::move_window;
using rux::test::read_file;
using rux::test::run_io;
using rux::test::temp_dir;
using rux::test::window_shape;

// Builds a random script from a seed, runs it in child processes against two data sets and
// compares the results. make_script() draws the steps and works out where the written data should
// end; check() hands the script to a writer child, then compares the files, then hands it to a
// reader child. Both children apply each step to the tag "one" and then to "multi", and print only
// when the two disagree, so empty output means success. The reader depends on the histories and
// data that the writer left, so it runs second and only if the writer ended with status 0.
constexpr long long kMiB = 1024 * 1024;
// Scripts stay below this, so that five files of 1 MB are all reached.
constexpr long long kReach = 6 * kMiB;
// window_in() halves windows down to this count, so with elements of at most 8 bytes one window
// moves at most 160000 bytes.
constexpr int64_t kMostWindowElements = 20000;

// One step of a script.  Positions are absolute for the writer's model;
// `relative` steps reach them by a seek from the current position.
struct step {
  // In the list of reads, `write` simply means a plain stretch that is not a window; the list a
  // step sits in decides the direction.
  enum kind { write, window } what = write;
  bool relative = false;
  // Used by plain steps only; a window takes its place from `shape`.
  long long at = 0;
  std::string bytes;
  window_shape shape;
  engine how = engine::rux_window;
};

struct script {
  unsigned seed = 0;
  int nfiles = 1;
  // May hold fewer values than there are files; the last value then serves the remaining files.
  std::vector<int> filesize;  // megabytes, as given on the command line
  long long reach = 0;  // every byte of the script lies below
  long long end = 0;  // of the data written
  std::vector<step> writes;
  std::vector<step> reads;  // `bytes` holds only the length to read
  std::string text;  // the script in words, for failures
};

// Every draw comes from one engine, so the order of the calls decides the script: adding, dropping
// or moving a draw changes what each later step of a known seed does.
class generator {
 public:
  explicit generator(unsigned seed) : gen_(seed) {}

  // Both ends can be drawn, and lo must not exceed hi.
  long long between(long long lo, long long hi) {
    return std::uniform_int_distribution<long long>(lo, hi)(gen_);
  }

  std::string bytes(size_t n) {
    std::string b(n, '\0');
    for (size_t i = 0; i < n; i += 8) {
      const uint64_t word = gen_();
      // The last word is cut to what is left: for n = 10 the second round copies 2 bytes.
      std::memcpy(&b[i], &word, std::min<size_t>(8, n - i));
    }
    return b;
  }

  // A place near a file boundary, or anywhere.
  long long place(const std::vector<long long> &bounds, long long room) {
    // One place in three lies within 5000 bytes of a boundary. A single file has no boundaries, so
    // its places are always drawn from the whole range.
    if (!bounds.empty() && between(0, 2) == 0) {
      const long long b = bounds[static_cast<size_t>(between(0, bounds.size() - 1))];
      // The clamp matters where a boundary lies beyond the room: with room for 6 MiB, a place near
      // a boundary at 8 MiB becomes the last position allowed.
      return std::clamp(b + between(-5000, 5000), 0LL, room);
    }
    return between(0, room);
  }

  long long length(long long room) {
    // One stretch in six may reach 1.5 MiB, longer than a 1 MB file, so a single call can touch
    // three files.
    const long long most = between(0, 5) == 0 ? 3 * kMiB / 2 : 200000;
    // The result is at least 1 even when no room is left, so a caller that must stay within the
    // room has to pass at least 1.
    return between(1, std::max(1LL, std::min(most, room)));
  }

  // A cube that fits below reach and a window of it.
  window_shape window_in(long long reach) {
    window_shape s;
    const int sizes[] = {1, 2, 4, 8};
    s.esize = sizes[between(0, 3)];
    const int ndim = static_cast<int>(between(1, 3));
    long long room = std::min(reach, 2 * kMiB) / s.esize;
    for (int i = 0; i < ndim; ++i) {
      // The last axis takes the elements that remain, and the earlier ones at most 2000. With
      // 4-byte elements and 2 MiB, room is 524288; a first axis of 1000 leaves 524 for the second,
      // 524000 elements in all.
      const long long n = i + 1 == ndim ? std::max(1LL, room) : between(1, std::min(room, 2000LL));
      s.n_cube.push_back(static_cast<int>(std::max(1LL, std::min(n, room))));
      room = std::max(1LL, room / s.n_cube.back());
    }
    for (int n : s.n_cube) {
      const int j = static_cast<int>(between(1, std::min(4, n)));
      const int f = static_cast<int>(between(0, n - 1));
      s.j_wind.push_back(j);
      s.f_wind.push_back(f);
      // This bound keeps the last index inside the axis: for n = 10, f = 3 and j = 4 it gives 6 /
      // 4 + 1 = 2, the indexes 3 and 7.
      s.n_wind.push_back(static_cast<int>(between(1, (n - 1 - f) / j + 1)));
    }
    // Halving a count leaves first index and step alone, so the window stays inside its cube. An
    // axis already at 1 stays there and the loop draws again.
    while (s.window_elements() > kMostWindowElements) {
      const size_t i = static_cast<size_t>(between(0, ndim - 1));
      s.n_wind[i] = std::max(1, s.n_wind[i] / 2);
    }
    return s;
  }

 private:
  // The standard fixes this engine's sequence but not how uniform_int_distribution uses it, so a
  // seed repeats its script only with the same standard library.
  std::mt19937_64 gen_;
};

// Each axis reads as size/count@first+step: 10/2@3+4 is the indexes 3 and 7 of an axis of 10.
std::string shape_text(const window_shape &s) {
  std::string t = "esize " + std::to_string(s.esize) + ":";
  for (int i = 0; i < s.ndim(); ++i) {
    const size_t k = static_cast<size_t>(i);
    t += " " + std::to_string(s.n_cube[k]) + "/" + std::to_string(s.n_wind[k]) + "@" +
         std::to_string(s.f_wind[k]) + "+" + std::to_string(s.j_wind[k]);
  }
  return t;
}

std::string step_text(const step &s, bool writing) {
  if (s.what == step::window)
    return std::string(writing ? "write" : "read") + " window [" + shape_text(s.shape) + "] " +
           (s.how == engine::rux_window ? "rux_window" : "newer");
  return std::string(writing ? "write " : "read ") + std::to_string(s.bytes.size()) + " at " +
         std::to_string(s.at) + (s.relative ? " (relative seek)" : "");
}

script make_script(unsigned seed, int nfiles) {
  generator g(seed);
  script sc;
  sc.seed = seed;
  sc.nfiles = nfiles;
  const int values = static_cast<int>(g.between(1, nfiles));
  for (int i = 0; i < values; ++i) sc.filesize.push_back(static_cast<int>(g.between(1, 2)));
  std::vector<long long> bounds;
  long long capacity = 0;
  for (int i = 0; i < nfiles; ++i) {
    // With nfiles = 5 and the values 2,1 the files hold 2, 1, 1, 1 and 1 MiB: a capacity of 6 MiB
    // and boundaries at 2, 3, 4 and 5 MiB once the last entry is dropped.
    capacity += sc.filesize[static_cast<size_t>(std::min(i, values - 1))] * kMiB;
    bounds.push_back(capacity);
  }
  sc.reach = std::min(capacity, kReach);
  // The last entry is the end of the data set, not a border between two files.
  bounds.pop_back();

  const int steps = static_cast<int>(g.between(3, 12));
  for (int i = 0; i < steps; ++i) {
    step s;
    if (g.between(0, 4) == 0) {
      s.what = step::window;
      s.shape = g.window_in(sc.reach);
      s.how = g.between(0, 1) == 0 ? engine::rux_window : engine::newer;
      s.bytes = g.bytes(static_cast<size_t>(s.shape.window_elements() * s.shape.esize));
      // The last element written ends the window's stretch.
      const int64_t last = s.shape.cube_index(s.shape.window_elements() - 1);
      sc.end = std::max<long long>(sc.end, (last + 1) * s.shape.esize);
    } else {
      s.relative = g.between(0, 2) == 0;
      // Stopping at reach - 1 leaves length() at least one byte of room, so no plain write passes
      // reach.
      s.at = g.place(bounds, sc.reach - 1);
      s.bytes = g.bytes(static_cast<size_t>(g.length(sc.reach - s.at)));
      sc.end = std::max(sc.end, s.at + static_cast<long long>(s.bytes.size()));
    }
    sc.writes.push_back(s);
  }
  // Reads are drawn after the writes because their places and cubes depend on the final value of
  // end.
  const int reads = static_cast<int>(g.between(2, 8));
  for (int i = 0; i < reads; ++i) {
    step s;
    if (g.between(0, 3) == 0) {
      s.what = step::window;
      s.shape = g.window_in(sc.end);
      s.how = g.between(0, 1) == 0 ? engine::rux_window : engine::newer;
    } else {
      s.relative = g.between(0, 2) == 0;
      s.at = g.place(bounds, sc.end);
      // A read may start right at the end of the data and may ask for up to 1000 bytes beyond it,
      // so short and empty reads are compared too.
      s.bytes.assign(static_cast<size_t>(g.length(sc.end - s.at + 1000)), '\0');
    }
    sc.reads.push_back(s);
  }

  sc.text = "seed " + std::to_string(seed) + ", nfiles=" + std::to_string(nfiles) + " filesize=";
  for (size_t i = 0; i < sc.filesize.size(); ++i)
    sc.text += (i > 0 ? "," : "") + std::to_string(sc.filesize[i]);
  for (const step &s : sc.writes) sc.text += "\n  " + step_text(s, true);
  for (const step &s : sc.reads) sc.text += "\n  " + step_text(s, false);
  return sc;
}

const char *kTags[2] = {"one", "multi"};

// Positions the tag as the step says: an absolute seek, or a relative one
// from where the tag stands.
long long seek_for(const char *tag, const step &s) {
  if (!s.relative) return sseek_l_l(tag, s.at, SEEK_SET);
  // A seek by 0 only asks for the position. Standing at 300 with a target of 100, the next call
  // seeks by -200.
  const long long here = sseek_l_l(tag, 0, SEEK_CUR);
  return sseek_l_l(tag, s.at - here, SEEK_CUR);
}

// In the writer: the script on both tags; prints only where they differ.
void run_writes(const script &sc) {
  for (const char *tag : kTags) {
    tag_info(tag, TAG_OUT);
    set_format(tag, "native_byte");
  }
  for (size_t i = 0; i < sc.writes.size(); ++i) {
    step s = sc.writes[i];
    std::string results[2];
    for (int t = 0; t < 2; ++t) {
      if (s.what == step::window) {
        // Each tag gets its own copy, since move_window() takes a writable pointer; whatever
        // happens to the first copy cannot reach the second tag.
        std::string values = s.bytes;
        results[t] = std::to_string(move_window(s.how, true, kTags[t], s.shape, &values[0]));
      } else {
        const long long at = seek_for(kTags[t], s);
        const int wrote = srite_raw(kTags[t], s.bytes.data(), static_cast<int>(s.bytes.size()));
        results[t] = std::to_string(at) + " " + std::to_string(wrote);
      }
    }
    if (results[0] != results[1])
      std::printf("write %zu: one %s, multi %s\n", i, results[0].c_str(), results[1].c_str());
  }
  // Comparing with the script's own end as well catches an error that both data sets share.
  const long long ends[2] = {sseek_l_l("one", 0, SEEK_END), sseek_l_l("multi", 0, SEEK_END)};
  if (ends[0] != ends[1] || ends[0] != sc.end)
    std::printf("end: one %lld, multi %lld, script %lld\n", ends[0], ends[1], sc.end);
  for (const char *tag : kTags) auxclose(tag);
}

std::string read_all(const char *tag) {
  sseek_l_l(tag, 0, SEEK_SET);
  std::string all;
  std::string piece(kMiB, '\0');
  // A short count only shortens what is appended; the loop ends at a count of 0 or below.
  for (int got; (got = sreed_raw(tag, &piece[0], static_cast<int>(piece.size()))) > 0;)
    all.append(piece, 0, static_cast<size_t>(got));
  return all;
}

// In the reader: the same reads from both data sets.
void run_reads(const script &sc) {
  for (const char *tag : kTags) tag_info(tag, TAG_IN);
  for (size_t i = 0; i < sc.reads.size(); ++i) {
    const step &s = sc.reads[i];
    std::string got[2];
    std::string results[2];
    for (int t = 0; t < 2; ++t) {
      if (s.what == step::window) {
        got[t].assign(static_cast<size_t>(s.shape.window_elements() * s.shape.esize), '\0');
        results[t] = std::to_string(move_window(s.how, false, kTags[t], s.shape, &got[t][0]));
      } else {
        // Both buffers start as zeros, so bytes that a short read leaves untouched compare equal.
        got[t].assign(s.bytes.size(), '\0');
        const long long at = seek_for(kTags[t], s);
        const int n = sreed_raw(kTags[t], &got[t][0], static_cast<int>(got[t].size()));
        results[t] = std::to_string(at) + " " + std::to_string(n);
      }
    }
    if (results[0] != results[1] || got[0] != got[1])
      std::printf("read %zu: one %s, multi %s, bytes %s\n", i, results[0].c_str(),
                  results[1].c_str(), got[0] == got[1] ? "same" : "differ");
  }
  const std::string all[2] = {read_all("one"), read_all("multi")};
  if (all[0] != all[1] || static_cast<long long>(all[0].size()) != sc.end)
    std::printf("whole data: one %zu bytes, multi %zu bytes (%s), script %lld\n", all[0].size(),
                all[1].size(), all[0] == all[1] ? "same" : "differ", sc.end);
}

// The files of a data set, joined in order.
std::string joined_files(const std::string &names) {
  std::string all;
  size_t pos = 0;
  // A name without a separator after it ends at the size of the text, and end + 1 then stops the
  // loop. For "a;b" pos goes 0, 2, 4; empty pieces are skipped.
  while (pos <= names.size()) {
    const size_t end = std::min(names.find(';', pos), names.size());
    if (end > pos) all += read_file(names.substr(pos, end - pos));
    pos = end + 1;
  }
  return all;
}

void check(const script &sc) {
  SCOPED_TRACE(sc.text);
  temp_dir dir;
  std::string filesize = "filesize=";
  for (size_t i = 0; i < sc.filesize.size(); ++i)
    filesize += (i > 0 ? "," : "") + std::to_string(sc.filesize[i]);
  const std::string one_history = dir.path() + "/one.H", multi_history = dir.path() + "/multi.H";
  // Only "one" is told where its data go; the names of the other data set are read from its
  // history afterwards.
  const auto writer =
      run_io(dir,
             {"one=" + one_history, "multi=" + multi_history, "one.out=" + dir.path() + "/one.dat",
              "nfiles=" + std::to_string(sc.nfiles), filesize},
             [&] { run_writes(sc); });
  ASSERT_EQ(writer.status, 0) << writer.err;
  EXPECT_EQ(writer.out, "");
  const std::string one = read_file(dir.path() + "/one.dat");
  const std::string names = data_name_in(read_file(multi_history));
  EXPECT_EQ(static_cast<int>(std::count(names.begin(), names.end(), ';')) + 1, sc.nfiles);
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
  EXPECT_TRUE(joined_files(names) == one) << "the files of the data set differ from one file";
  // The reader gets neither nfiles nor filesize: the histories must be enough to find the data.
  const auto reader =
      run_io(dir, {"one=" + one_history, "multi=" + multi_history}, [&] { run_reads(sc); });
  ASSERT_EQ(reader.status, 0) << reader.err;
  EXPECT_EQ(reader.out, "");
}

TEST(MultiFileProperty, AnyScriptLeavesTheBytesOneFileWouldHold) {
  if (const char *only = std::getenv("RUX_MULTIFILE_SEED")) {
    // Text that is not a number gives seed 0.
    const unsigned seed = static_cast<unsigned>(std::strtoul(only, nullptr, 10));
    // The file count takes part in the first draw, so one seed can give a different script for
    // each count.
    for (int nfiles : {1, 2, 5}) check(make_script(seed, nfiles));
    return;
  }
  constexpr unsigned kFirstSeed = 20261215;
  for (unsigned k = 0; k < 6; ++k)
    for (int nfiles : {1, 2, 5}) {
      check(make_script(kFirstSeed + k, nfiles));
      // An ASSERT inside check() leaves only check(), so the loop has to ask before going on to
      // the next of the 18 scripts.
      if (HasFatalFailure()) return;
    }
}

}  // namespace
