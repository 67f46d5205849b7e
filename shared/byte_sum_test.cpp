/*
 * Checks ByteSum against hand-worked sums and against SlowSum, a plain loop that adds each byte
 * into a wrapping 32-bit total. The cases cover empty input, wrapping at 2^32, tail lengths around
 * the eight-byte words and 256-word chunks at unaligned offsets, and buffers large enough to run
 * through many chunks.
 */
#include "shared/byte_sum.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

std::uint32_t SlowSum(const std::vector<std::uint8_t>& v, std::size_t off, std::size_t n, std::uint32_t start) {
    std::uint32_t s = start;
    for (std::size_t i = 0; i < n; ++i) s += v[off + i];
    return s;
}

TEST(ByteSumTest, KnownValues) {
    // 97 + 98 + 99 = 294.
    EXPECT_EQ(ByteSum("abc", 3, 0), 294u);
    EXPECT_EQ(ByteSum("", 0, 1234), 1234u);  // empty: the start value
    std::vector<std::uint8_t> ff(16384, 0xFF);
    EXPECT_EQ(ByteSum(ff.data(), ff.size(), 0), 255u * 16384u);
}

TEST(ByteSumTest, WrapsAt32Bits) {
    // 0xFFFFFFFF + 2 wraps to 1.
    EXPECT_EQ(ByteSum("\x02", 1, 0xFFFFFFFFu), 1u);
}

TEST(ByteSumTest, MatchesByteByByteSumForEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> data(70000);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    // Lengths around the eight-byte words and the 256-word chunks, at odd offsets.
    for (std::size_t off : {0u, 1u, 3u, 7u}) {
        // 2048 bytes is exactly one 256-word chunk. 69000 plus the largest offset, 7, stays inside
        // the 70000 bytes.
        for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 2047u, 2048u, 2049u, 4096u, 65535u, 69000u}) {
            EXPECT_EQ(ByteSum(data.data() + off, n, 5), SlowSum(data, off, n, 5)) << off << " " << n;
        }
    }
}

TEST(ByteSumTest, AllOnesOverManyChunksDoesNotLoseCarries) {
    std::vector<std::uint8_t> ff(1 << 20, 0xFF);
    EXPECT_EQ(ByteSum(ff.data(), ff.size(), 0), 255u * (1u << 20));
}

TEST(ByteSumTest, ALargeBufferWrapsAt32Bits) {
    // 17 MB of 0xFF sums past 2^32: only the low 32 bits remain.
    std::vector<std::uint8_t> ff(17u << 20, 0xFF);
    const std::uint64_t exact = 255ull * ff.size() + 9;
    // 17825792 bytes times 255 is 4545576960; adding 9 and dropping 2^32 leaves 250609673.
    EXPECT_EQ(ByteSum(ff.data(), ff.size(), 9), static_cast<std::uint32_t>(exact));
}

}  // namespace
