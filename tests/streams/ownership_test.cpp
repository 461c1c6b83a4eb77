// Data files that the naming rule would share between datasets: histories
// of one name in several directories, writers starting together on one data
// path, and links planted where others can write.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_child.h"
#include "rux_owned.hpp"
#include "support/child.h"

namespace {

namespace fs = std::filesystem;
using rux::test::data_name_in;
using rux::test::program_options;
using rux::test::read_file;
using rux::test::run_program;
using rux::test::temp_dir;
using rux::test::xdr_floats;

const char *const text_files[] = {"Dat/wgstack-2DPEF.txt", "Dat/wgPEF1.txt", "Dat/wgPEF2.txt",
                                  "Dat/wgPEF11.txt", "Dat/wgPEF12.txt"};

std::set<std::string> files_in(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// One program writing out.H into directory `dir` with a value of its own in
// every sample; run() writes, data() reads back what out.H names.
struct writer {
  std::string program;
  bool converter;  // txt2dataset: the value goes into its text files
  bool sidecars = false;  // sees no user attributes: records go beside the data

  std::vector<std::string> args(float value) const {
    if (converter) return {program, "n1=2", "o1=0", "d1=1", "n2=1", "o2=0", "d2=1"};
    return {program, "n1=4", "value=" + std::to_string(value)};
  }
  std::string expected(float value) const {
    return converter ? xdr_floats({value, value}) : xdr_floats({value, value, value, value});
  }
  rux::test::child_result run(const temp_dir &dir, float value, const std::vector<std::string> &env,
                              const std::vector<std::string> &more = {}) const {
    if (converter)
      for (const char *f : text_files)
        dir.write(f, std::to_string(value) + "\n" + std::to_string(value) + "\n");
    program_options options;
    options.cwd = dir.path();
    options.stdout_path = dir.path() + "/out.H";
    options.extra_env = env;
    std::vector<std::string> argv = args(value);
    argv.insert(argv.end(), more.begin(), more.end());
    return run_program(argv, options);
  }
};

std::string data_of(const temp_dir &dir) {
  const std::string name = data_name_in(read_file(dir.path() + "/out.H"));
  return name.empty() ? "(no in=)" : read_file(name);
}

// The default data path, /tmp//<user>/_, for a user name of the test's own
// (from USER: children have no login name).
class DefaultPathOwnership : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getlogin() != nullptr) GTEST_SKIP() << "a login name is set; USER would not count";
    if (std::getenv("DATAPATH") != nullptr) GTEST_SKIP() << "DATAPATH is set";
    static int counter = 0;
    user_ = "rux-owner-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    data_dir_ = "/tmp/" + user_;
    fs::remove_all(data_dir_);
    env_ = {"USER=" + user_, "HOME=" + home_.path()};
  }
  void TearDown() override {
    if (!data_dir_.empty()) fs::remove_all(data_dir_);
  }

  temp_dir home_;
  std::string user_, data_dir_;
  std::vector<std::string> env_;
};

// The record kept beside data file `data`, or "(none)".
std::string sidecar_of(const std::string &data) {
  const fs::path p(data);
  const fs::path side = p.parent_path() / ("." + p.filename().string() + ".owner");
  return fs::exists(fs::symlink_status(side)) ? read_file(side.string()) : "(none)";
}

TEST_F(DefaultPathOwnership, TwoDirectoriesWritingOutHKeepTheirOwnDataRunAfterRun) {
  for (const writer &w : {writer{TXT2DATASET, true}, writer{WRITE_PROBE, false},
                          writer{WRITE_PROBE_NO_ATTRIBUTES, false, true}}) {
    SCOPED_TRACE(w.program);
    fs::remove_all(data_dir_);
    const temp_dir one, two;
    const std::string one_h = fs::canonical(one.path()).string() + "/out.H";
    const std::string two_h = fs::canonical(two.path()).string() + "/out.H";

    const auto first = w.run(one, 1, env_);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    const std::string rule_name = data_name_in(read_file(one_h));
    EXPECT_EQ(rule_name, "/tmp//" + user_ + "/_out.H@");

    const auto second = w.run(two, 2, env_);
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string fresh = data_name_in(read_file(two_h));
    ASSERT_EQ(fresh.size(), rule_name.size() + 6) << fresh;
    EXPECT_EQ(fresh.substr(0, rule_name.size()), rule_name);
    EXPECT_TRUE(std::all_of(fresh.end() - 6, fresh.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    const std::string said = w.program + ": data file " + rule_name + " belongs to the dataset " +
                             one_h + ": the data of " + two_h + " go to " + fresh + "\n";
    EXPECT_NE(second.err.find(said), std::string::npos) << second.err;
    // One line per dataset that had to move (txt2dataset writes five).
    EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), w.converter ? 5 : 1)
        << second.err;
    EXPECT_TRUE(data_of(one) == w.expected(1));
    EXPECT_TRUE(data_of(two) == w.expected(2));

    // Re-runs into the same histories reuse their data files.
    const std::set<std::string> files = files_in(data_dir_);
    EXPECT_EQ(files.size(), w.converter ? 10u : w.sidecars ? 4u : 2u);
    if (w.sidecars) {
      EXPECT_EQ(sidecar_of(rule_name).rfind("history=" + one_h + "\n", 0), 0u);
      EXPECT_EQ(sidecar_of(fresh).rfind("history=" + two_h + "\n", 0), 0u);
    } else {
      EXPECT_EQ(sidecar_of(rule_name), "(none)");
    }
    for (int run = 1; run <= 10; ++run) {
      SCOPED_TRACE(run);
      ASSERT_EQ(w.run(two, 20 + run, env_).status, 0);
      ASSERT_EQ(w.run(one, 10 + run, env_).status, 0);
      EXPECT_EQ(data_name_in(read_file(one_h)), rule_name);
      EXPECT_EQ(data_name_in(read_file(two_h)), fresh);
      EXPECT_TRUE(data_of(one) == w.expected(10 + run));
      EXPECT_TRUE(data_of(two) == w.expected(20 + run));
    }
    EXPECT_EQ(files_in(data_dir_), files);
  }
}

// A history that is gone leaves nothing at stake: the next history of that
// name takes the rule's name again.
TEST_F(DefaultPathOwnership, ADataFileWhoseHistoryIsGoneIsTheRulesNameAgain) {
  const writer w{WRITE_PROBE, false};
  {
    const temp_dir one;
    ASSERT_EQ(w.run(one, 1, env_).status, 0);
  }
  const temp_dir two;
  const auto r = w.run(two, 2, env_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(data_name_in(read_file(two.path() + "/out.H")), "/tmp//" + user_ + "/_out.H@");
  EXPECT_TRUE(data_of(two) == w.expected(2));
}

// Writers of one history name started at once on one data path: each
// history names data of its own, holding what its writer wrote.
TEST(DataOwnership, WritersStartingTogetherOnOneDataPathEachKeepTheirData) {
  for (const writer &w :
       {writer{WRITE_PROBE, false}, writer{WRITE_PROBE_NO_ATTRIBUTES, false, true}}) {
    SCOPED_TRACE(w.program);
    constexpr int kWriters = 8;
    const temp_dir data;
    std::vector<temp_dir> dirs(kWriters);
    std::string script;
    for (int i = 0; i < kWriters; ++i)
      script += "(cd '" + dirs[static_cast<size_t>(i)].path() + "' && exec '" + w.program +
                "' value=$((ROUND * 10 + " + std::to_string(i) + ")) datapath='" + data.path() +
                "/' > out.H) &\n";
    script += "wait\n";
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(round);
      const std::string body = "ROUND=" + std::to_string(round) + "\n" + script;
      const auto r = run_program({"/bin/sh", "-c", body}, data.path());
      ASSERT_EQ(r.status, 0) << r.err;
      std::set<std::string> names;
      for (int i = 0; i < kWriters; ++i) {
        const temp_dir &dir = dirs[static_cast<size_t>(i)];
        names.insert(data_name_in(read_file(dir.path() + "/out.H")));
        const float v = static_cast<float>(round * 10 + i);
        EXPECT_TRUE(data_of(dir) == xdr_floats({v, v, v, v})) << i;
      }
      EXPECT_EQ(names.size(), static_cast<size_t>(kWriters));
    }
    EXPECT_EQ(files_in(data.path()).size(), static_cast<size_t>(w.sidecars ? 2 : 1) * kWriters);
  }
}

// Without user attributes a record beside the data counts only for the
// file it was written for: a link planted in its place, or one left by a
// data file removed by other means, leaves the rule's name free, and the
// link is replaced, not followed.
TEST(DataOwnership, ARecordBesideTheDataCountsOnlyForItsOwnFile) {
  const writer w{WRITE_PROBE_NO_ATTRIBUTES, false, true};
  const struct {
    const char *what;
    bool planted_link;
  } cases[] = {{"a link planted as the record", true},
               {"the record of a data file removed since", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const temp_dir one, two, data, victim;
    const std::vector<std::string> path = {"datapath=" + data.path() + "/"};
    const std::string rule_name = data.path() + "/out.H@";
    const std::string sidecar = data.path() + "/.out.H@.owner";
    ASSERT_EQ(w.run(one, 1, {}, path).status, 0);
    const std::string one_record = read_file(sidecar);
    ASSERT_EQ(one_record.rfind("history=" + fs::canonical(one.path()).string() + "/out.H\n", 0), 0u)
        << one_record;
    std::string target;
    if (c.planted_link) {
      // One's record, planted for another file: the data file is a new one.
      target = victim.write("record", one_record);
      ASSERT_EQ(::unlink(sidecar.c_str()), 0);
      ASSERT_EQ(::symlink(target.c_str(), sidecar.c_str()), 0);
    }
    // Held open, the removed file's inode cannot come back as the new one's.
    const rux::unique_fd removed(::open(rule_name.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(removed.valid());
    ASSERT_EQ(::unlink(rule_name.c_str()), 0);
    const auto r = w.run(two, 2, {}, path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(data_name_in(read_file(two.path() + "/out.H")), rule_name);
    EXPECT_TRUE(data_of(two) == xdr_floats({2, 2, 2, 2}));
    EXPECT_FALSE(fs::is_symlink(sidecar));
    EXPECT_EQ(
        read_file(sidecar).rfind("history=" + fs::canonical(two.path()).string() + "/out.H\n", 0),
        0u);
    if (c.planted_link) {
      EXPECT_EQ(read_file(target), one_record);
    }
  }
}

// A claim of the file that never ends (its writer stopped in the middle)
// holds the next writer only a few seconds; then it takes a fresh name.
TEST(DataOwnership, AClaimHeldForeverElsewhereIsWaitedForOnlyAWhile) {
  const temp_dir dir, data;
  const std::string rule_name = data.write("out.H@", "someone's");
  const rux::unique_fd held(::open(rule_name.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  const auto r = writer{WRITE_PROBE, false}.run(dir, 3, {}, {"datapath=" + data.path() + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(rule_name), "someone's");
  const std::string fresh = data_name_in(read_file(dir.path() + "/out.H"));
  EXPECT_EQ(fresh.substr(0, rule_name.size()), rule_name);
  EXPECT_EQ(fresh.size(), rule_name.size() + 6);
  EXPECT_TRUE(data_of(dir) == xdr_floats({3, 3, 3, 3}));
  EXPECT_EQ(r.err, std::string(WRITE_PROBE) + ": data file " + rule_name +
                       " belongs to the dataset being claimed by another writer: the data of " +
                       fs::canonical(dir.path()).string() + "/out.H go to " + fresh + "\n");
}

// A link planted under the data file's name, in a directory others can
// write, is not followed; in a directory of the user's alone it is the
// user's own and is.
TEST(DataOwnership, ALinkPlantedWhereOthersCanWriteIsNotFollowed) {
  const struct {
    const char *what;
    mode_t mode;
    bool followed;
  } cases[] = {
      {"shared like /tmp", 01777, false}, {"group-writable", 0770, false}, {"private", 0700, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const temp_dir dir, data, victim;
    const std::string target = victim.write("precious", "keep me");
    ASSERT_EQ(::chmod(data.path().c_str(), c.mode), 0);
    const std::string planted = data.path() + "/out.H@";
    ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
    const auto r = writer{WRITE_PROBE, false}.run(dir, 7, {}, {"datapath=" + data.path() + "/"});
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(read_file(target) == xdr_floats({7, 7, 7, 7}));
      continue;
    }
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(read_file(target), "keep me");
    EXPECT_EQ(r.err, std::string("fd_open: ") + planted +
                         " is a symbolic link in a directory others can write: not followed\n" +
                         "fd_open: Too many levels of symbolic links\n" +
                         " unable to open output datafile " + planted + " for tag out \n" +
                         WRITE_PROBE ": srite(): invalid output tag out\n");
  }
}

}  // namespace
