/*
 * Tests of the allocation and address helpers, called by their C names and through twins with a
 * trailing underscore, which take counts by pointer. Calls that succeed run in the test process
 * itself. Calls that run out of memory end the process, so they are made in a child whose address
 * space is capped first, and the child's exit status and output streams are compared afterwards.
 * Cases that depend on how or where the heap is laid out are skipped under the address sanitizer.
 */
#include <sys/resource.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "ruxlib.h"
#include "support/child.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif

TEST(Alloc, GivesUsableMemoryAlsoForZeroBytes) {
  char *p = static_cast<char *>(alloc(100));
  ASSERT_NE(p, nullptr);
  std::memset(p, 'x', 100);
  std::free(p);
  void *empty = alloc(0);
  EXPECT_NE(empty, nullptr);
  std::free(empty);
}

TEST(Alloc, ExhaustionEndsTheProcessWithItsMessage) {
  if (kUnderAsan) GTEST_SKIP() << "the sanitizer's allocator cannot be starved by rlimit";
  const auto r = rux::test::run_in_child([] {
    initpar(0, nullptr);
    // The request of 1 << 30 = 1073741824 bytes is four times this cap of 256 MiB, so it fails
    // however much memory the machine has.
    rlimit limit{256 << 20, 256 << 20};
    setrlimit(RLIMIT_AS, &limit);
    alloc(1 << 30);
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "alloc(rux):can't allocate 1073741824 bytes\n");
  EXPECT_EQ(r.out, r.err);
}

TEST(Fsbrk, ZeroCountGivesNullAndReportsNothing) {
  EXPECT_EQ(fsbrk(0), nullptr);
  int zero = 0;
  EXPECT_EQ(fsbrk_(&zero), nullptr);
  void *p = fsbrk(16);
  EXPECT_NE(p, nullptr);
  std::free(p);
}

TEST(Fsbrk, ExhaustionPrintsTheSystemErrorThenEnds) {
  if (kUnderAsan) GTEST_SKIP() << "the sanitizer's allocator cannot be starved by rlimit";
  const auto r = rux::test::run_in_child([] {
    initpar(0, nullptr);
    rlimit limit{256 << 20, 256 << 20};
    setrlimit(RLIMIT_AS, &limit);
    fsbrk(1u << 30);
  });
  EXPECT_EQ(r.status, 23);
  EXPECT_EQ(r.err, "fsbrk: Cannot allocate memory\nunable to allocate 1073741824 bytes\n");
  EXPECT_EQ(r.out, "unable to allocate 1073741824 bytes\n");
}

TEST(Fortalloc, RefusesABlockBeyondThirtyTwoBitReach) {
  // Counted from address 0, any heap block of a 64-bit process is out of reach.
  EXPECT_EQ(fortalloc(nullptr, 64), 1);
}

TEST(Fortalloc, OffsetCountedFromOneReachesTheNewBlock) {
  if (kUnderAsan) GTEST_SKIP() << "the sanitizer's heap lies far from static data";
  // A base array and a 1-based byte offset, as a caller indexing base(k) sees it.
  static char base[8];
  const int offset = fortalloc(base, 13);
  ASSERT_NE(offset, 1);
  // Offset 1 would name base itself, which leaves the value 1 free to mean refusal. The sum is
  // formed on integers because the block lies outside the array, where pointer arithmetic on base
  // is not defined.
  auto *block = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(base) + (offset - 1));
  std::memset(block, 'y', 16);  // rounded up to a multiple of 8
  EXPECT_EQ(fortfree(block), 0);

  const int len = 5;
  const int again = fortalloc_(base, &len);
  ASSERT_NE(again, 1);
  EXPECT_EQ(fortfree_(reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(base) + (again - 1))),
            0);
}

TEST(Ruxloc, GivesTheLowThirtyTwoBitsOfAnAddress) {
  int x = 0;
  const auto bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&x));
  EXPECT_EQ(static_cast<uint32_t>(ruxloc(&x)), bits);
  EXPECT_EQ(static_cast<uint32_t>(ruxloc_(&x)), bits);
  EXPECT_EQ(noieeeinterupt(), 0);
  EXPECT_EQ(noieeeinterupt_(), 0);
}

}  // namespace
