#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fastpar.h"
#include "params/table_view.h"

namespace {

using rux::test::shown;

TEST(Hash, KnownValues) {
  struct hash_case {
    std::string bytes;
    int expected;
  };
  const hash_case cases[] = {
      {"", 0},
      {"a", 97 * 31},
      {"n1", 110 * 31 + 49 * 29},
      {"abcdefghij", 15773},
      {"abcdefghijXYZ", 15773},  // only the first ten bytes count
      {std::string(10, '\x7f'), 20066},  // the largest for 7-bit names
      {"\xff", -31},  // bytes are signed
      {std::string(12, '\x80'), -20224},
  };
  for (const hash_case &c : cases) {
    EXPECT_EQ(getpar_hash(c.bytes.data(), static_cast<int>(c.bytes.size())), c.expected)
        << "bytes: " << c.bytes;
  }
  EXPECT_EQ(getpar_hash("abcdef", 2), 97 * 31 + 98 * 29);  // len bounds the bytes read
}

TEST(HashStore, LaterStoreReplacesValueInPlace) {
  hash_item **q = new_queue(7);
  char a1[] = "a", b[] = "b", a2[] = "a", one[] = "1", two[] = "2", three[] = "3";
  getpar_hash_store(q, 7, a1, one, 1, 1);
  getpar_hash_store(q, 7, b, two, 1, 1);
  hash_item *a = getpar_hash_lookup(q, 7, "a", 1);
  ASSERT_NE(a, nullptr);
  const int t = a->timestamp;
  EXPECT_EQ(getpar_hash_lookup(q, 7, "b", 1)->timestamp, t + 1);

  getpar_hash_store(q, 7, a2, three, 1, 1);
  EXPECT_EQ(getpar_hash_lookup(q, 7, "a", 1), a);
  EXPECT_EQ(a->tag, a1);  // keeps the tag it was created with
  EXPECT_EQ(a->val, three);
  EXPECT_EQ(a->timestamp, t + 2);
  EXPECT_EQ(getpar_store_counter(), t + 3);

  getpar_hash_store(q, 7, a2, nullptr, 1, 5);
  EXPECT_EQ(a->val, nullptr);
  EXPECT_EQ(a->vlen, 0);
}

TEST(HashStore, CounterIsSharedByAllTables) {
  hash_item **q1 = new_queue(7);
  hash_item **q2 = new_queue(251);
  char x[] = "x", v[] = "v";
  getpar_hash_store(q1, 7, x, v, 1, 1);
  getpar_hash_store(q2, 251, x, v, 1, 1);
  EXPECT_EQ(getpar_hash_lookup(q2, 251, "x", 1)->timestamp,
            getpar_hash_lookup(q1, 7, "x", 1)->timestamp + 1);
}

TEST(HashStore, LookupMatchesWholeNameExactly) {
  hash_item **q = new_queue(7);
  char abc[] = "abc", v[] = "v";
  getpar_hash_store(q, 7, abc, v, 3, 1);
  EXPECT_EQ(getpar_hash_lookup(q, 7, "ab", 2), nullptr);
  EXPECT_EQ(getpar_hash_lookup(q, 7, "abcd", 4), nullptr);
  EXPECT_EQ(getpar_hash_lookup(q, 7, "ABC", 3), nullptr);
  EXPECT_NE(getpar_hash_lookup(q, 7, "abcdef", 3), nullptr);  // the name need not end there
}

TEST(HashStore, SharedPrefixNamesChainInStoreOrder) {
  hash_item **q = new_queue(13);
  char first[] = "abcdefghij1", second[] = "abcdefghij2", v1[] = "1", v2[] = "2";
  getpar_hash_store(q, 13, first, v1, 11, 1);
  getpar_hash_store(q, 13, second, v2, 11, 1);
  EXPECT_EQ(shown(q, 13, "abcdefghij1"), "1");
  EXPECT_EQ(shown(q, 13, "abcdefghij2"), "2");
  const hash_item *head = q[15773 % 13];
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->tag, first);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->tag, second);
  EXPECT_EQ(head->next->next, nullptr);
}

TEST(HashStore, NegativeHashFoldsIntoTable) {
  // Guard slots on both sides catch a bucket outside 0..qlen-1.
  struct fold_case {
    std::string name;
    int bucket;  // remainder of the hash, plus qlen when negative
  };
  const fold_case cases[] = {{"\xff", 4}, {std::string(10, '\x80'), 6}, {"\xe9", 1}};
  for (const fold_case &c : cases) {
    std::vector<hash_item *> heads(9, nullptr);
    hash_item **q = heads.data() + 1;
    std::string name = c.name;
    char value[] = "v";
    ASSERT_LT(getpar_hash(name.data(), static_cast<int>(name.size())), 0);
    getpar_hash_store(q, 7, &name[0], value, static_cast<int>(name.size()), 1);
    EXPECT_EQ(heads.front(), nullptr);
    EXPECT_EQ(heads.back(), nullptr);
    ASSERT_NE(q[c.bucket], nullptr) << c.bucket;
    EXPECT_EQ(getpar_hash_lookup(q, 7, name.data(), static_cast<int>(name.size())), q[c.bucket]);
  }
}

TEST(Suballoc, CarvesEightByteMultiplesFromBlocks) {
  suballoc(4096);  // uses up whatever block is current
  char *a = static_cast<char *>(suballoc(1));
  char *b = static_cast<char *>(suballoc(13));
  char *c = static_cast<char *>(suballoc(8));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(c, b + 16);

  // Large requests come from elsewhere and leave the block alone.
  char *big = static_cast<char *>(suballoc(5001));
  std::memset(big, 1, 5008);  // rounded up too (a sanitizer build checks the bound)
  EXPECT_EQ(static_cast<char *>(suballoc(8)), c + 8);

  // 40 bytes used: 4056 fit exactly, then a request that does not fit starts
  // a new block and abandons the rest of the old one.
  char *rest = static_cast<char *>(suballoc(4056));
  EXPECT_EQ(rest, c + 16);
  char *fresh = static_cast<char *>(suballoc(4000));
  EXPECT_EQ(static_cast<char *>(suballoc(96)), fresh + 4000);
  std::memset(fresh, 2, 4000);
}

}  // namespace
