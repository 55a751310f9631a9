// The handle's arena: blocks of any size, each whole and apart from the
// others, aligned for records; a block that cannot be had changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "common/arena.h"

using namespace kiv;

namespace {

TEST(Arena, BlocksOfEverySizeStayApart) {
  KIVArena arena;
  // Small ones fill chunks, some are larger than a chunk, some get a chunk
  // of their own.
  const std::size_t sizes[] = {1, 7, 8, 24, 100, 4095, 4096, 5000, 9000, 16384, 70000, 3, 1 << 20, 12};
  std::vector<std::pair<unsigned char *, std::size_t>> blocks;
  for (int round = 0; round < 20; ++round)
    for (std::size_t size : sizes) {
      // Records from the bottom, blocks beside them from the top.
      auto *block = static_cast<unsigned char *>(round % 2 ? KIVArenaCallocAside(&arena, 1, size)
                                                           : KIVArenaAlloc(&arena, size));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(void *), 0u);
      std::memset(block, static_cast<int>(blocks.size() & 0xFF), size);
      blocks.emplace_back(block, size);
    }
  for (std::size_t i = 0; i < blocks.size(); ++i)
    for (std::size_t j = 0; j < blocks[i].second; ++j)
      ASSERT_EQ(blocks[i].first[j], i & 0xFF) << "block " << i << " byte " << j;
  char *text = KIVArenaStrdup(&arena, "copied");
  EXPECT_STREQ(text, "copied");
  auto *zeros = static_cast<unsigned char *>(KIVArenaCalloc(&arena, 100, 3));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(zeros[i], 0);
  KIVArenaRelease(&arena);
  EXPECT_EQ(arena.chunks, nullptr);
  EXPECT_NE(KIVArenaAlloc(&arena, 10), nullptr);  // usable again
  KIVArenaRelease(&arena);
}

TEST(Arena, TextsLeaveNoGapsBetweenRecords) {
  KIVArena arena;
  char *first = static_cast<char *>(KIVArenaAlloc(&arena, 24));
  ASSERT_NE(KIVArenaStrdup(&arena, "odd"), nullptr);
  ASSERT_NE(KIVArenaStrdup(&arena, "lengths"), nullptr);
  char *second = static_cast<char *>(KIVArenaAlloc(&arena, 24));
  EXPECT_EQ(second, first + 24);
  KIVArenaRelease(&arena);
}

TEST(Arena, TheBlockCarvedLastFromTheBottomShrinks) {
  KIVArena arena;
  char *records = static_cast<char *>(KIVArenaAlloc(&arena, 640));
  auto *aside = static_cast<unsigned char *>(KIVArenaCallocAside(&arena, 3, 16));
  ASSERT_NE(aside, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aside) % alignof(void *), 0u);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(aside[i], 0);
  ASSERT_NE(KIVArenaStrdup(&arena, "text"), nullptr);
  EXPECT_TRUE(KIVArenaShrink(&arena, records, 640, 128));
  char *next = static_cast<char *>(KIVArenaAlloc(&arena, 8));
  EXPECT_EQ(next, records + 128);
  // Only the last one: the block before it keeps its size.
  EXPECT_FALSE(KIVArenaShrink(&arena, records, 128, 64));
  EXPECT_EQ(KIVArenaAlloc(&arena, 8), next + 8);
  KIVArenaRelease(&arena);
}

TEST(Arena, AFailedBlockChangesNothing) {
  KIVArena arena;
  ASSERT_NE(KIVArenaAlloc(&arena, 4000), nullptr);
  const KIVArena before = arena;
  kiv_alloc_fail_at(1, true);
  EXPECT_EQ(KIVArenaAlloc(&arena, 5000), nullptr);
  EXPECT_EQ(KIVArenaAlloc(&arena, 1 << 20), nullptr);
  EXPECT_EQ(KIVArenaCallocAside(&arena, 1, 5000), nullptr);
  EXPECT_EQ(KIVArenaStrdup(&arena, std::string(5000, 'x').c_str()), nullptr);
  EXPECT_EQ(KIVArenaCalloc(&arena, SIZE_MAX / 2, 4), nullptr);
  kiv_alloc_fail_at(0, false);
  EXPECT_EQ(arena.chunks, before.chunks);
  EXPECT_EQ(arena.next, before.next);
  EXPECT_EQ(arena.end, before.end);
  // What is left of the chunk still serves without a new one.
  kiv_alloc_fail_at(1, true);
  EXPECT_NE(KIVArenaAlloc(&arena, 16), nullptr);
  kiv_alloc_fail_at(0, false);
  KIVArenaRelease(&arena);
}

}  // namespace
