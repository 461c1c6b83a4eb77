// Dimension queries of module rux: axis sizes and sample sizes from a
// history, the esize rule with 48, folding, the axis counts and axisname.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rux.hpp"
#include "rux3d.h"
#include "scenario.h"

namespace {

using rux::test::fatal;
using rux::test::run_scenario;
using rux::test::scenario;

// Sizes as a child reports them on standard error.
void show(const std::vector<int> &n) {
  // The separator goes before each size but the first, so the line has no trailing blank and can
  // be compared exactly.
  for (size_t i = 0; i < n.size(); ++i) std::fprintf(stderr, i == 0 ? "%d" : " %d", n[i]);
  std::fputc('\n', stderr);
}

// One call run in a child process. The body is a plain function pointer, so its lambda cannot
// capture and declares its own variables.
struct dim_case {
  const char *name;
  scenario s;
  void (*body)();
  int status;
  std::string err;  // the sizes shown, or the fatal message
};

// Four axes with distinct sizes, so the product shows which were folded: 3*4*5 = 60 without n1 and
// 600 with it.
const std::string kFour = "\t\tn1=10 n2=3 n3=4 n4=5 esize=4\n";

TEST(Dimensions, SizesComeFromTheHistoryUnderTheEsizeRule) {
  const dim_case cases[] = {
      {"n1 and n2",
       {{}, "\t\tn1=100 n2=20 esize=4\n"},
       [] {
         // Sizes start at 0, which no case expects, so an argument left unfilled would show.
         int n1 = 0, n2 = 0;
         rux::from_history_dim(n1, &n2);
         show({n1, n2});
       },
       0,
       "100 20\n"},
      {"n3 missing counts 1",
       {{}, "\t\tn1=100 n2=20 esize=4\n"},
       [] {
         // An absent n3 is not an error: it is reported as 1, so the product of the sizes stays
         // right.
         int n1 = 0, n2 = 0, n3 = 0;
         rux::from_history_dim(n1, &n2, &n3);
         show({n1, n2, n3});
       },
       0,
       "100 20 1\n"},
      {"no esize",
       {{}, "\t\tn1=100 n2=20\n"},
       [] {
         // esize is required even though the caller asks only for n1.
         int n1 = 0;
         rux::from_history_dim(n1);
       },
       23,
       fatal("missing history value: esize")},
      {"no n1",
       {{}, "\t\tn2=20 esize=4\n"},
       [] {
         int n1 = 0;
         rux::from_history_dim(n1);
       },
       23,
       fatal("missing history value: n1")},
      {"esize 8 without an esize argument",
       {{}, "\t\tn1=100 esize=8\n"},
       [] {
         // Without an esize argument the history must say 4; an 8 stops the program instead of
         // being passed on.
         int n1 = 0;
         rux::from_history_dim(n1);
       },
       23,
       fatal("esize /= 4")},
      {"esize 8 asked for",
       {{}, "\t\tn1=100 esize=8\n"},
       [] {
         int n1 = 0;
         rux::from_history_dim(n1, nullptr, nullptr, nullptr, 8);
         show({n1});
       },
       0,
       "100\n"},
      {"esize 8 with 48: complex samples count as two reals",
       {{}, "\t\tn1=100 esize=8\n"},
       [] {
         // 48 accepts an esize of 4 or 8. At 8 each sample counts as two 4-byte values, so n1
         // becomes 100*2 = 200.
         int n1 = 0;
         rux::from_history_dim(n1, nullptr, nullptr, nullptr, 48);
         show({n1});
       },
       0,
       "200\n"},
      {"esize 4 with 48",
       {{}, "\t\tn1=100 esize=4\n"},
       [] {
         int n1 = 0;
         rux::from_history_dim(n1, nullptr, nullptr, nullptr, 48);
         show({n1});
       },
       0,
       "100\n"},
      {"esize 2 with 48",
       {{}, "\t\tn1=100 esize=2\n"},
       [] {
         // 2 is neither of the sizes 48 admits, and the message differs from the one for a single
         // requested size.
         int n1 = 0;
         rux::from_history_dim(n1, nullptr, nullptr, nullptr, 48);
       },
       23,
       fatal("esize /= 4 or 8")},
      {"esize 4 when 8 is asked for",
       {{}, "\t\tn1=100 esize=4\n"},
       [] {
         // A single requested size must match exactly; 4 is not accepted in place of 8.
         int n1 = 0;
         rux::from_history_dim(n1, nullptr, nullptr, nullptr, 8);
       },
       23,
       fatal("wrong esize")},
      {"compress folds axes 2 to 4 into n2",
       {{}, kFour},
       [] {
         // The product 3*4*5 = 60 goes into n2, and n3 and n4 are set to 1, so the total of 600
         // samples is kept.
         int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
         rux::from_history_dim(n1, &n2, &n3, &n4, std::nullopt, true);
         show({n1, n2, n3, n4});
       },
       0,
       "10 60 1 1\n"},
      {"compress without n2 folds everything into n1",
       {{}, kFour},
       [] {
         // With a null n2 there is nowhere else to fold, so n1 takes the whole product, 10*3*4*5 =
         // 600.
         int n1 = 0;
         rux::from_history_dim(n1, nullptr, nullptr, nullptr, std::nullopt, true);
         show({n1});
       },
       0,
       "600\n"},
      {"compress false leaves the axes apart",
       {{}, kFour},
       [] {
         // n3 and n4 are in the history but not asked for, and without folding they have no effect
         // on the result.
         int n1 = 0, n2 = 0;
         rux::from_history_dim(n1, &n2, nullptr, nullptr, std::nullopt, false);
         show({n1, n2});
       },
       0,
       "10 3\n"},
      {"n1 doubles before it is folded",
       {{}, "\t\tn1=10 n2=3 n3=4 esize=8\n"},
       [] {
         // Doubling and folding combine: 10*2 = 20, then 20*3*4 = 240. The absent n4 counts as 1.
         int n1 = 0;
         rux::from_history_dim(n1, nullptr, nullptr, nullptr, 48, true);
         show({n1});
       },
       0,
       "240\n"},
      {"array: missing axes count 1",
       {{}, "\t\tn1=7 esize=4\n"},
       [] {
         // The length of the vector sets how many axes are looked up, so it must be sized before
         // the call.
         std::vector<int> n(3, 0);
         rux::from_history_dim_array(n);
         show(n);
       },
       0,
       "7 1 1\n"},
      {"array: n(1) doubles with 48",
       {{}, "\t\tn2=7 esize=8\n"},
       [] {
         // Unlike the separate arguments, the array form accepts a missing n1. It counts as 1 and
         // is then doubled by 48, giving 2.
         std::vector<int> n(3, 0);
         rux::from_history_dim_array(n, 48);
         show(n);
       },
       0,
       "2 7 1\n"},
  };
  // Each case needs its own child because the fatal ones end the process. Standard output is not
  // compared here.
  for (const auto &c : cases) {
    const auto r = run_scenario(c.s, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(Dimensions, AuxAndEitherMembersLookElsewhereAndKnowNo48) {
  // Each dataset serves a different failure: a is complete with esize 8, b lacks n1 and c lacks
  // esize.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a", "\t\tn1=5 n2=6 esize=8\n"}, {"b", "\t\tn2=6 esize=4\n"}, {"c", "\t\tn1=5\n"}};
  const dim_case cases[] = {
      {"aux: n1, n2 and n3 defaulted",
       {{}, "", files},
       [] {
         int n1 = 0, n2 = 0, n3 = 0;
         rux::from_aux_dim("a", n1, &n2, &n3, 8);
         show({n1, n2, n3});
       },
       0,
       "5 6 1\n"},
      {"aux: 48 is just a wrong esize",
       {{}, "", files},
       [] {
         // Here 48 is compared with the 8 in the dataset like an ordinary size, so it fails where
         // the history form would double n1.
         int n1 = 0;
         rux::from_aux_dim("a", n1, nullptr, nullptr, 48);
       },
       23,
       fatal("wrong esize")},
      {"aux: no n1",
       {{}, "", files},
       [] {
         int n1 = 0;
         rux::from_aux_dim("b", n1);
       },
       23,
       fatal("missing history value: n1 from file: b")},
      {"aux array: 48 doubles n(1)",
       {{}, "", files},
       [] {
         // The array form does know 48, unlike the separate arguments: 5*2 = 10 for the first
         // axis, then 6, then 1 for the missing third.
         std::vector<int> n(3, 0);
         rux::from_aux_dim_array("a", n, 48);
         show(n);
       },
       0,
       "10 6 1\n"},
      {"aux array: no esize",
       {{}, "", files},
       [] {
         std::vector<int> n(2, 0);
         rux::from_aux_dim_array("c", n);
       },
       23,
       fatal("missing history value: esize from file: c")},
      {"either: n1 from the command line, n2 from the history",
       {{"n1=50"}, "\t\tn1=99 n2=20 esize=4\n"},
       [] {
         // Each name is looked up separately: 50 on the command line hides the 99 in the history,
         // while n2 still comes from the history.
         int n1 = 0, n2 = 0;
         rux::from_either_dim(n1, &n2);
         show({n1, n2});
       },
       0,
       "50 20\n"},
      {"either: n2 asked for and missing",
       {{"n1=50"}, "\t\tesize=4\n"},
       [] {
         // A null pointer means n2 is not wanted; a pointer makes it required, with no fallback to
         // 1.
         int n1 = 0, n2 = 0;
         rux::from_either_dim(n1, &n2);
       },
       23,
       fatal("missing either value: n2")},
      {"either: 48 is just a wrong esize",
       {{"n1=50"}, "\t\tesize=4\n"},
       [] {
         int n1 = 0;
         rux::from_either_dim(n1, nullptr, nullptr, 48);
       },
       23,
       fatal("wrong esize")},
  };
  for (const auto &c : cases) {
    const auto r = run_scenario(c.s, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(Dimensions, EitherEchoesEachValueItFound) {
  const auto r = run_scenario({{"n1=50"}, "\t\tn1=99 n2=20 esize=8\n"}, [] {
    int n1 = 0, n2 = 0;
    rux::from_either_dim(n1, &n2, nullptr, 8);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  // The three echoes must be adjacent and in this order. A search is used because the output holds
  // other text besides them.
  EXPECT_NE(r.out.find("\t\tFrom either: n1=50\n\t\tFrom either: n2=20\n"
                       "\t\tFrom either: esize=8\n"),
            std::string::npos)
      << r.out;
}

TEST(Dimensions, AxisCountsAndAxisNames) {
  const dim_case cases[] = {
      {"data axes of in",
       {{}, "\t\tn1=100 n2=20 n3=1\n"},
       [] {
         // The trailing n3=1 is not counted as an axis, and leaving out the tag means the same as
         // naming in.
         show({rux::rux_dimension(), rux::rux_dimension("in")});
       },
       0,
       "2 2\n"},
      {"data axes of a dataset whose name passes 80 characters",
       {{}, "", {{std::string(90, 'd'), "\t\tn1=10 n2=3\n"}}},
       [] { show({rux::rux_dimension(std::string(90, 'd'))}); },
       0,
       "2\n"},
      {"grid axes of in after init_3d",
       {{}, "\t\tn1=5\n\t\tgff=g\n", {{"g", "\t\tn2_grid=4 n3_grid=2\n"}}},
       [] {
         // init_3d() has to come first. The data has only n1, so a count of 3 shows that the grid
         // sizes of dataset g were used.
         init_3d();
         show({rux::number_grid_axes()});
       },
       0,
       "3\n"},
      {"grid axes of a dataset without a grid",
       {{}, "\t\tn1=5\n"},
       [] {
         init_3d();
         rux::number_grid_axes();
       },
       23,
       fatal("Error: RUX77, NEED RUX90!")},
      {"grid axes of an unknown tag",
       {},
       [] { rux::number_grid_axes("nobody"); },
       23,
       fatal("Error: No RUX history file!")},
      {"axis names",
       {},
       [] {
         // The prefix is n unless one is given, and 99 is the last number accepted; 100 stops the
         // program in the next case.
         std::fprintf(stderr, "%s %s %s %s\n", rux::axisname(7).c_str(), rux::axisname(12).c_str(),
                      rux::axisname(3, "o").c_str(), rux::axisname(99, "label").c_str());
       },
       0,
       "n7 n12 o3 label99\n"},
      {"axis number 100",
       {},
       [] { rux::axisname(100); },
       23,
       fatal("axisname: axis number 100 is outside 0 to 99")},
  };
  for (const auto &c : cases) {
    const auto r = run_scenario(c.s, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

}  // namespace
