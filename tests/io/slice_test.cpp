// Datasets that grow by slices or traces: the shape their history carries
// from call to call and from run to run, the count kept as the history's
// last line, the mismatches and missing entries that stop a program, and
// snap, which adds only to a dataset that is already there.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_child.h"
#include "ruxlib.h"
#include "ruxstream.h"
#include "support/child.h"
#include "support/history_text.h"

namespace {

using rux::test::child_result;
using rux::test::data_name_in;
using rux::test::masked;
using rux::test::read_file;
using rux::test::run_io;
using rux::test::temp_dir;
using rux::test::xdr_floats;

// Runs slice and snap in a child process inside a temporary directory, then reads back the files
// the child left and compares them with the expected text and bytes. The fixture ties the steps
// together: run starts the child, history reads the header file grow, and data follows the name
// found there to the samples. Tests that call run more than once keep the same directory, so the
// files left by one run are what the next one starts from. The helpers samples and joined build
// the floats that go in and the concatenation that must come out.
const std::string kTitle = rux::test::title_of("prog");

// Counts up from a chosen start, so that blocks can be told apart in the data file: with starts 0,
// 1000 and 2000 and 100 samples each, a lost, repeated or swapped block changes the bytes. Whole
// numbers this small are exact as floats.
std::vector<float> samples(int n, float from) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(from + static_cast<float>(i));
  return v;
}

std::vector<float> joined(const std::vector<std::vector<float>> &parts) {
  std::vector<float> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// googletest builds a new fixture object for every test, so dir starts out without a history from
// another test; inside one test the files stay until the test removes them.
class Slices : public ::testing::Test {
 protected:
  temp_dir dir;

  child_result run(const std::function<void()> &body, const std::vector<std::string> &words = {}) {
    return run_io(dir, words, body);
  }
  std::string history() { return read_file(dir.path() + "/grow"); }
  // Finds the data through the name stored in the history instead of assuming a path, so it needs
  // a run that has already written a history.
  std::string data() { return read_file(data_name_in(history())); }
  // The lines that prepare a history for data, written once per run.
  std::string ready() {
    return "\t\tsets next: in=\"" + dir.path() + "/grow@\"\n\t\tdata_format=\"xdr_float\"\n";
  }
};

// The four numbers after the tag are element size, n1, n2 and the samples. A slice with one axis
// of length 1 is a trace: its length becomes n1, n3 stays 1 and n2 counts the calls.
TEST_F(Slices, TracesGrowTheDatasetAcrossCallsAndRuns) {
  const auto a = samples(100, 0), b = samples(100, 1000), c = samples(100, 2000);
  const child_result first = run([&] {
    slice("grow", 4, 100, 1, a.data());
    // n1 = 1: the n2 samples are one trace as well.
    slice("grow", 4, 1, 100, b.data());
  });
  ASSERT_EQ(first.status, 0) << first.err;
  // Two calls leave a single count line, n2=2: within a run the last line is replaced, not added
  // to. The shape lines come once, before the line that names the data.
  const std::string after_first =
      kTitle + "\t\tn1=100\n\t\tesize=4\n\t\tn3=1\n" + ready() + "\t\tputlast: n2=2\n";
  EXPECT_EQ(masked(history()), after_first);

  const child_result second = run([&] {
    slice("grow", 4, 100, 1, c.data());
    // Reading the shape back in the same run shows that the new count is visible before the
    // program ends: 2 from the first run plus 1 gives 3.
    int n[4] = {};
    auxpar("n1", "d", &n[0], "grow");
    auxpar("n2", "d", &n[1], "grow");
    auxpar("n3", "d", &n[2], "grow");
    auxpar("esize", "d", &n[3], "grow");
    std::printf("%d %d %d %d\n", n[0], n[1], n[2], n[3]);
  });
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "100 3 1 4\n");
  // The earlier run's text stays as it was, its n2=2 included. The later run repeats neither n1,
  // esize nor n3; it adds its title, the data lines and n2=3, which wins because it comes last.
  EXPECT_EQ(masked(history()), after_first + kTitle + ready() + "\t\tputlast: n2=3\n");
  EXPECT_EQ(data(), xdr_floats(joined({a, b, c})));
}

// With both axes longer than 1, n2=20 is part of the fixed shape and n3 does the counting, so two
// calls of 10 by 20 samples end in n3=2.
TEST_F(Slices, SlicesCountTheirThirdAxis) {
  const auto a = samples(200, 0), b = samples(200, 500);
  const child_result r = run([&] {
    slice("grow", 4, 10, 20, a.data());
    slice("grow", 4, 10, 20, b.data());
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked(history()),
            kTitle + "\t\tn1=10\n\t\tesize=4\n\t\tn2=20\n" + ready() + "\t\tputlast: n3=2\n");
  EXPECT_EQ(data(), xdr_floats(joined({a, b})));
}

TEST_F(Slices, ASliceThatDoesNotFitTheDatasetStopsTheProgram) {
  // Large enough for the biggest shape named in the table: 10 by 30 elements of 4 bytes take 300
  // floats, and 100 elements of 8 bytes take 200.
  const std::vector<float> v(400, 1.0f);
  const struct {
    const char *what;
    std::string history;  // written before the run; empty: none
    std::function<void()> calls;
    std::string message;
  } cases[] = {
      {"another n1", "",
       [&] {
         slice("grow", 4, 100, 1, v.data());
         slice("grow", 4, 50, 1, v.data());
       },
       "slice(): n1=50 doesn't match earlier n1=100 for tag \"grow\"\n"},
      {"another element size", "",
       [&] {
         slice("grow", 4, 100, 1, v.data());
         slice("grow", 8, 100, 1, v.data());
       },
       "slice(): esize=8 doesn't match earlier esize=4, tag \"grow\"\n"},
      {"another n2", "",
       [&] {
         slice("grow", 4, 10, 20, v.data());
         slice("grow", 4, 10, 30, v.data());
       },
       "slice(): n2=30 doesn't match earlier n2=20 for tag \"grow\"\n"},
      {"another n1 in a later run", "\t\tn1=100\n\t\tesize=4\n\t\tn3=1\n\t\tn2=2\n",
       [&] { slice("grow", 4, 60, 1, v.data()); },
       "slice(): n1=60 doesn't match earlier n1=100 for tag \"grow\"\n"},
      {"a history without n3", "\t\tn1=100\n\t\tn2=2\n\t\tesize=4\n",
       [&] { slice("grow", 4, 100, 1, v.data()); },
       "slice(): n3 required in existing header for tag \"grow\"\n"},
      {"a history without esize", "\t\tn1=100\n\t\tn2=2\n\t\tn3=1\n",
       [&] { slice("grow", 4, 100, 1, v.data()); },
       "slice(): esize required in existing header for tag \"grow\"\n"},
      // A list where the shape has one number is refused, not stored past it.
      {"a history with a list for n2", "\t\tn1=100\n\t\tn2=40*1\n\t\tn3=1\n\t\tesize=4\n",
       [&] { slice("grow", 4, 100, 1, v.data()); }, "parameter n2 has 40 values, room for 1\n"},
      {"a history with a list for esize", "\t\tn1=100\n\t\tn2=1\n\t\tn3=1\n\t\tesize=4,4\n",
       [&] { slice("grow", 4, 100, 1, v.data()); }, "parameter esize has 2 values, room for 1\n"},
      {"a count with no room for one more",
       "\t\tn1=10\n\t\tn2=20\n\t\tn3=2147483647\n\t\tesize=4\n",
       [&] { slice("grow", 4, 10, 20, v.data()); },
       "slice(): n3=2147483647 in the header of tag \"grow\" cannot count one more slice\n"},
      {"a count below zero", "\t\tn1=100\n\t\tn2=-3\n\t\tn3=1\n\t\tesize=4\n",
       [&] { slice("grow", 4, 100, 1, v.data()); },
       "slice(): n2=-3 in the header of tag \"grow\" cannot count one more slice\n"},
      {"no elements", "", [&] { slice("grow", 4, 0, 5, v.data()); },
       "slice(): esize=4 n1=0 n2=5 for tag \"grow\": each must be at least 1\n"},
  };
  // The history is removed before each case, so a count or shape left by the previous one cannot
  // cause the refusal. Where two calls are listed, the first sets the shape and the second must be
  // the one that fails.
  for (const auto &c : cases) {
    ::unlink((dir.path() + "/grow").c_str());
    if (!c.history.empty()) dir.write("grow", c.history);
    const child_result r = run(c.calls);
    EXPECT_EQ(r.status, 23) << c.what;
    // The whole error text is compared, because the exit status is the same for every case and
    // cannot show which check stopped the program.
    EXPECT_EQ(r.err, "prog: " + c.message) << c.what;
  }
}

// snap returns 0 whether it skips the call or stores the samples, so the test has to look at the
// files to tell the two apart.
TEST_F(Slices, SnapAddsOnlyToADatasetThatIsThere) {
  const auto a = samples(6, 0), b = samples(6, 10);
  // No history: nothing happens, nothing is made.
  const child_result none = run([&] { std::printf("%d\n", snap("grow", 3, 2, a.data())); });
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "0\n");
  EXPECT_NE(::access((dir.path() + "/grow").c_str(), F_OK), 0);

  // The history named on the command line exists (empty): a new dataset.
  dir.write("g.H", "");
  const std::vector<std::string> named = {"grow=" + dir.path() + "/g.H"};
  const child_result made = run([&] { std::printf("%d\n", snap("grow", 3, 2, a.data())); }, named);
  ASSERT_EQ(made.status, 0) << made.err;
  // The same history is named again, so this run finds the shape and count of the one before and
  // appends b after a.
  const child_result added = run([&] { std::printf("%d\n", snap("grow", 3, 2, b.data())); }, named);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(made.out + added.out, "0\n0\n");
  EXPECT_EQ(read_file(data_name_in(read_file(dir.path() + "/g.H"))), xdr_floats(joined({a, b})));
}

}  // namespace
