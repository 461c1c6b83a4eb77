#include <sys/mman.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fastpar.h"
#include "params/lookup.h"
#include "ruxlib.h"
#include "support/child.h"

namespace {

using rux::test::run_in_child;

constexpr int kQlen = 31;
// Larger than the longest expected list, which has 7 values, so at least 5 sentinel slots follow
// the data in each case.
constexpr size_t kSlots = 12;

// A table holding the given command-line style words.
hash_item **table_of(const std::vector<std::string> &words) {
  // The table points into the words, so they live as long as the process.
  static std::deque<std::string> kept;
  hash_item **q = new_queue(kQlen);
  for (const std::string &w : words) {
    // push_back on a deque leaves existing elements in place, so tables built earlier keep valid
    // pointers. A vector could move its strings, and short ones hold their characters inside the
    // moved object.
    kept.push_back(w);
    getpar_string_store(q, kQlen, &kept.back()[0]);
  }
  return q;
}

// Only the address travels in the result, not its element type, so the type string passed with it
// must match the buffer.
MIXED to(void *p) {
  MIXED m;
  m.v = p;
  return m;
}

struct list_case {
  const char *word;  // stored as v
  const char *type;
  // Where the last element starts plus its repeat count, which can be less than the slots written:
  // "1,2,-1*5" fills two slots, then 2 + -1 gives 1.
  int result;
  std::vector<double> stored;  // slots written; the rest keep their sentinel
};

// 1e300 is beyond the range of float, so narrowing it gives infinity; the same text under type g
// stays finite.
const double kInf = std::numeric_limits<double>::infinity();

// Both x and * mark a repeat, and only the first one in an element counts: "2*3*4" stores 3 twice.
// An empty element between commas stores 0, while a trailing comma adds nothing. 4294967297 is
// 2^32 + 1, hence 1. For flags, "true" gives 0 because it starts with neither y, Y nor 1.
const list_case kListCases[] = {
    {"v=1,2,3", "i", 3, {1, 2, 3}},
    {"v=2x1,3", "d", 3, {1, 1, 3}},
    {"v=1,,3", "i", 3, {1, 0, 3}},
    {"v=1,2,", "i", 2, {1, 2}},
    {"v=3*", "i", 3, {0, 0, 0}},
    {"v=2*3*4", "i", 2, {3, 3}},
    {"v= 7, -3", "i", 2, {7, -3}},
    {"v=12abc,abc", "i", 2, {12, 0}},
    {"v=7", "i,", 1, {7}},
    // Repeat counts of 0 or less store nothing; the last element's sets the result.
    {"v=0x10", "i", 0, {}},
    {"v=0*5,7", "i", 1, {7}},
    {"v=1,2,0*5", "i", 2, {1, 2}},
    {"v=1,2,-1*5", "i", 1, {1, 2}},
    {"v=\"\"", "i", 0, {}},
    // 32-bit integers keep the low 32 bits.
    {"v=4294967297", "i", 1, {1}},
    {"v=2147483648", "d", 1, {-2147483648.0}},
    {"v=99999999999999999999", "i", 1, {-1}},
    {"v=1.5,2*3", "f", 3, {1.5, 3, 3}},
    {"v=4*0.5", "r", 4, {0.5, 0.5, 0.5, 0.5}},
    {"v=1e300", "f", 1, {kInf}},
    {"v=0.1,1e300", "g", 2, {0.1, 1e300}},
    {"v=8589934592,-9223372036854775808", "m", 2, {8589934592.0, -9223372036854775808.0}},
    {"v=yes,Y,1,no,n,0,true", "1", 7, {1, 1, 1, 0, 0, 0, 0}},
    {"v=2*y,n", "l", 3, {1, 1, 0}},
};

template <class T>
void check_list(const list_case &c, hash_item **q) {
  std::array<T, kSlots> slots;
  // Exactly representable in each T used here and absent from the expected values, so an untouched
  // slot can't pass for a stored one.
  const T sentinel = static_cast<T>(-7777);
  slots.fill(sentinel);
  EXPECT_EQ(getpar_decode(q, kQlen, "v", c.type, to(slots.data())), c.result) << c.word;
  for (size_t k = 0; k < kSlots; ++k) {
    // Slots are compared by what was stored, not by the result, since the two differ for negative
    // repeats. Expected values must survive conversion to double exactly, which is why 0.1 appears
    // under g and not under f.
    const double expected = k < c.stored.size() ? c.stored[k] : static_cast<double>(sentinel);
    EXPECT_EQ(static_cast<double>(slots[k]), expected) << c.word << " slot " << k;
  }
}

TEST(Decode, ListsByType) {
  for (const list_case &c : kListCases) {
    hash_item **q = table_of({c.word});
    switch (c.type[0]) {
      case 'f':
      case 'r': check_list<float>(c, q); break;
      case 'g': check_list<double>(c, q); break;
      case 'm': check_list<long long>(c, q); break;
      default: check_list<int>(c, q); break;
    }
  }
}

TEST(Decode, StringsAreCopiedWhole) {
  struct string_case {
    const char *word;
    const char *type;
    const char *expected;
  };
  const string_case cases[] = {
      {"v=my title", "s", "my title"},
      {"v=1,2*3", "s,", "1,2*3"},
      {"v=\"\"", "s", ""},
  };
  for (const string_case &c : cases) {
    hash_item **q = table_of({c.word});
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(getpar_decode(q, kQlen, "v", c.type, to(buffer)), 1) << c.word;
    const size_t n = std::strlen(c.expected);
    // Compares the text, its zero byte and one byte more: for "1,2*3" that is 7 bytes, the last
    // still '#'.
    EXPECT_EQ(std::string(buffer, n + 2), std::string(c.expected) + '\0' + '#') << c.word;
  }
  // A name without a value differs from a quoted empty one: it returns 0 and leaves the buffer
  // alone, where "" returns 1 and writes a zero byte.
  hash_item **q = table_of({"v="});
  char buffer[4] = "xyz";
  EXPECT_EQ(getpar_decode(q, kQlen, "v", "s", to(buffer)), 0);
  EXPECT_STREQ(buffer, "xyz");
}

TEST(Decode, NameListTakesLatestStored) {
  struct names_case {
    std::vector<std::string> words;
    const char *names;
    int result;
    int value;  // -1: left untouched
  };
  // The store order decides, not the order in the name list: the same list "n1 nt" yields 7 or 5
  // depending on which word came last.
  const names_case cases[] = {
      {{"nt=5", "n1=7"}, "n1 nt", 1, 7},
      {{"n1=7", "nt=5"}, "n1 nt", 1, 5},
      {{"n1=7", "nt=5"}, "  n1   nt  ", 1, 5},
      {{"n1=7", "n1=8"}, "n1", 1, 8},
      // The latest is given without value: nothing, even though nt has one.
      {{"nt=5", "n1="}, "n1 nt", 0, -1},
      {{"nt=5"}, "xx yy", 0, -1},
      {{"nt=5"}, "", 0, -1},
  };
  for (const names_case &c : cases) {
    hash_item **q = table_of(c.words);
    int value = -1;
    EXPECT_EQ(getpar_decode(q, kQlen, c.names, "i", to(&value)), c.result) << c.names;
    EXPECT_EQ(value, c.value) << c.names;
  }
}

TEST(Decode, NothingToLookAt) {
  hash_item **q = table_of({"v=3"});
  int value = -1;
  EXPECT_EQ(getpar_decode(q, kQlen, nullptr, "i", to(&value)), 0);
  EXPECT_EQ(getpar_decode(q, kQlen, "v", nullptr, to(&value)), 0);
  // The table still holds v=3, so the 0 here comes from the length alone.
  EXPECT_EQ(getpar_decode(q, 0, "v", "i", to(&value)), 0);
  EXPECT_EQ(value, -1);
}

TEST(Decode, UnknownTypeOnlyMattersForAValue) {
  hash_item **q = table_of({"v=1", "e=", "z=\"\""});
  int value = -1;
  EXPECT_EQ(getpar_decode(q, kQlen, "absent", "q", to(&value)), 0);
  EXPECT_EQ(getpar_decode(q, kQlen, "e", "q", to(&value)), 0);
  EXPECT_EQ(getpar_decode(q, kQlen, "z", "q", to(&value)), 0);
  EXPECT_EQ(value, -1);

  // An unknown type for a real value ends the process, hence the child. initpar supplies the
  // "prog" that starts the message.
  const auto r = run_in_child([&] {
    const char *argv[] = {"prog", nullptr};
    initpar(1, const_cast<char **>(argv));
    getpar_decode(q, kQlen, "v", "q", to(&value));
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "prog: getpar() unknown conversion type q\n");
  EXPECT_EQ(r.out, "prog: getpar() unknown conversion type q\n");
}

TEST(Decode, FindValue) {
  hash_item **q = table_of({"a=1,2", "b=", "c=\"\""});
  const auto a = rux::params::find_value(q, kQlen, "x a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, "1,2");
  // The same address as the stored value: the result is a view into the table, not a copy.
  EXPECT_EQ(a->data(), getpar_hash_lookup(q, kQlen, "a", 1)->val);
  EXPECT_FALSE(rux::params::find_value(q, kQlen, "b").has_value());
  EXPECT_FALSE(rux::params::find_value(q, kQlen, "x").has_value());
  // Holds only if a value is present and empty, which sets c apart from b.
  EXPECT_EQ(rux::params::find_value(q, kQlen, "c"), std::string_view(""));
}

// ---- capacity ----------------------------------------------------------------

TEST(DecodeCapacity, ExactFit) {
  // "1,2*3" expands to 1, 3, 3 and fills all three slots; "abc" needs four bytes with its zero
  // byte.
  hash_item **q = table_of({"v=1,2*3", "s=abc"});
  int values[3];
  EXPECT_EQ(getpar_decode_cap(q, kQlen, "v", "i", to(values), 3), 3);
  EXPECT_EQ(values[2], 3);
  char text[4];
  EXPECT_EQ(getpar_decode_cap(q, kQlen, "s", "s", to(text), 4), 1);
  EXPECT_STREQ(text, "abc");
}

TEST(DecodeCapacity, SurplusIsFatalAndWritesNothing) {
  struct surplus_case {
    const char *word;
    const char *names;
    const char *type;
    size_t capacity;  // SIZE_MAX: the plain form
    const char *message;
  };
  // Text needs room for its zero byte too, so 3 characters are refused by a capacity of 3. The
  // plain form still has a limit, 2147483647 values.
  const surplus_case cases[] = {
      {"v=1,2,3", "v", "i", 2, "parameter v has 3 values, room for 2\n"},
      {"v=1,2,3", "w v", "g", 2, "parameter v has 3 values, room for 2\n"},
      // Slots needed, not the result, decide (the result here would be 1).
      {"v=1,2,-1*5", "v", "i", 1, "parameter v has 2 values, room for 1\n"},
      {"v=5000000000*1", "v", "m", 10, "parameter v has 5000000000 values, room for 10\n"},
      {"v=abc", "v", "s", 3, "parameter v: value of 3 characters does not fit in 3\n"},
      {"v=3000000000*1", "v", "i", SIZE_MAX,
       "parameter v has 3000000000 values, room for 2147483647\n"},
  };
  // Shared with the child, so the parent sees whether anything was written.
  constexpr size_t kBytes = 4096;
  void *shared = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto *bytes = static_cast<unsigned char *>(shared);
  for (const surplus_case &c : cases) {
    // Refilled for each case, so that every byte that no longer reads 0xA5 was changed by this
    // child.
    std::memset(bytes, 0xA5, kBytes);
    hash_item **q = table_of({c.word});
    const auto r = run_in_child([&] {
      const char *argv[] = {"prog", nullptr};
      initpar(1, const_cast<char **>(argv));
      if (c.capacity == SIZE_MAX) {
        getpar_decode(q, kQlen, c.names, c.type, to(shared));
      } else {
        getpar_decode_cap(q, kQlen, c.names, c.type, to(shared), c.capacity);
      }
    });
    EXPECT_EQ(r.status, 23) << c.word;
    EXPECT_EQ(r.err, std::string("prog: ") + c.message);
    EXPECT_EQ(r.out, std::string("prog: ") + c.message);
    size_t touched = 0;
    for (size_t k = 0; k < kBytes; ++k) touched += bytes[k] != 0xA5;
    EXPECT_EQ(touched, 0u) << c.word;
  }
  ::munmap(shared, kBytes);
}

}  // namespace
