/*
 * Checks the mapping between data format names and numbers in both directions. Successful and
 * failed name lookups run in the test process itself. A number without a name ends the process, so
 * that case runs in a child, judged by exit status and error text.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ruxlib.h"
#include "support/child.h"

namespace {

using rux::test::run_in_child;

TEST(FormatNames, EveryNameMapsToItsNumberAndBack) {
  // Position is the format number, so the order matters and the list needs at least
  // RUX_FORMAT_COUNT entries, or the loop reads past its end.
  const char *const names[] = {"xdr_float",   "xdr_int", "xdr_byte",  "native_float",
                               "native_byte", "vplot",   "tmc_float", "tmc_byte"};
  for (int num = 0; num < RUX_FORMAT_COUNT; ++num) {
    EXPECT_EQ(get_format_num(names[num]), num) << names[num];
    char *name = get_format_name(num);
    EXPECT_STREQ(name, names[num]);
    std::free(name);
  }
}

TEST(FormatNames, OnlyExactNamesMatch) {
  for (const char *name :
       {"", "xdr", "XDR_FLOAT", "xdr_float ", " xdr_float", "xdr_floats", "tmc_byte\n", "segy"})
    EXPECT_EQ(get_format_num(name), -1) << '"' << name << '"';
  EXPECT_EQ(get_format_num(nullptr), -1);
}

TEST(FormatNames, EachNameIsANewCopyOwnedByTheCaller) {
  char *first = get_format_name(3);
  char *second = get_format_name(3);
  ASSERT_NE(first, second);
  first[0] = 'X';
  EXPECT_STREQ(second, "native_float");
  // Asked for after the edit to first, so a changed shared master copy would show here.
  char *again = get_format_name(3);
  EXPECT_STREQ(again, "native_float");
  std::free(first);
  std::free(second);
  std::free(again);
}

TEST(FormatNames, NumberWithoutANameIsFatal) {
  // Both neighbours of the valid range 0 to 7, then a distant value.
  for (int num : {-1, static_cast<int>(RUX_FORMAT_COUNT), 1000}) {
    const auto r = run_in_child([num] {
      static char *argv[] = {const_cast<char *>("prog"), nullptr};
      initpar(1, argv);
      char *name = get_format_name(num);
      std::printf("returned %s\n", name);
    });
    EXPECT_EQ(r.status, 23) << num;
    EXPECT_EQ(r.err, "prog: get_format_name(): format number " + std::to_string(num) +
                         " has no name (known: 0 to 7)\n");
  }
}

}  // namespace
