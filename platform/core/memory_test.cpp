/*
 * Exercises the tracked local heap: zero-filled allocation and its recorded size, refusal to free
 * unknown or freed pointers, IsBadReadPtr bounds, and injected allocation failures.
 */
#include "platform/core/memory.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalMemoryTest, ZeroInitAndSize) {
    auto* p = static_cast<BYTE*>(LocalAlloc(LPTR, 188));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 188; ++i) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(LocalSize(p), 188u);
    EXPECT_EQ(LocalFree(p), nullptr);
}

TEST(LocalMemoryTest, FreeOfAnUnknownPointerFailsInsteadOfCorrupting) {
    int local = 0;
    EXPECT_EQ(LocalFree(&local), &local);
    auto* p = LocalAlloc(LPTR, 8);
    EXPECT_EQ(LocalFree(p), nullptr);
    EXPECT_EQ(LocalFree(p), p);  // a second free is refused
}

TEST(LocalMemoryTest, BadReadPtrKnowsLiveBlocks) {
    // Counts are taken relative to this value, so blocks held elsewhere in the process do not
    // matter.
    std::size_t before = platform::LiveLocalBlocks();
    auto* p = static_cast<BYTE*>(LocalAlloc(LPTR, 16));
    EXPECT_EQ(platform::LiveLocalBlocks(), before + 1);
    EXPECT_FALSE(IsBadReadPtr(p, 16));
    EXPECT_FALSE(IsBadReadPtr(p + 8, 8));
    EXPECT_TRUE(IsBadReadPtr(p, 17));
    // Eight bytes in, nine bytes reach one past the block's end.
    EXPECT_TRUE(IsBadReadPtr(p + 8, 9));
    EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
    int stack = 0;
    // A stack address lies in no recorded block.
    EXPECT_TRUE(IsBadReadPtr(&stack, sizeof stack));
    LocalFree(p);
    // A freed block is gone from the map, so even its first byte counts as bad.
    EXPECT_TRUE(IsBadReadPtr(p, 1));
    EXPECT_EQ(platform::LiveLocalBlocks(), before);
}

TEST(LocalMemoryTest, InjectedFailures) {
    platform::FailNextLocalAllocs(2);
    EXPECT_EQ(LocalAlloc(LPTR, 4), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(LocalAlloc(LPTR, 4), nullptr);
    // Both injected failures are used up, so this allocation succeeds.
    void* p = LocalAlloc(LPTR, 4);
    EXPECT_NE(p, nullptr);
    LocalFree(p);
}

}  // namespace
