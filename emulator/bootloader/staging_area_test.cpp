#include "emulator/bootloader/staging_area.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace emulator {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Pieces land in order, nothing beyond the capacity is taken, and a new reservation starts afresh.
TEST(StagingAreaTest, HoldsThePiecesInOrderUpToItsRoom) {
    StagingArea area;
    const std::size_t room = (3u << 20) + 5;  // more than one large page, not a whole number
    ASSERT_TRUE(area.Reserve(room));
    std::vector<std::uint8_t> expected;
    for (std::size_t at = 0; at < room;) {
        auto piece = Pattern(8192, static_cast<std::uint8_t>(at / 8192));
        const std::size_t took = area.Append(piece);
        ASSERT_EQ(took, std::min<std::size_t>(piece.size(), room - at));
        expected.insert(expected.end(), piece.begin(), piece.begin() + took);
        at += took;
    }
    EXPECT_EQ(area.Append(Pattern(10, 1)), 0u);
    ASSERT_EQ(area.Bytes().size(), room);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), area.Bytes().begin()));

    // A smaller download uses the room already made.
    ASSERT_TRUE(area.Reserve(4));
    EXPECT_EQ(area.Room(), room);
    EXPECT_TRUE(area.Bytes().empty());
    EXPECT_EQ(area.Append(Pattern(6, 9)), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(area.Bytes().begin(), area.Bytes().end()),
              (std::vector<std::uint8_t>{9, 10, 11, 12}));

    area.Release();
    EXPECT_TRUE(area.Bytes().empty());
    EXPECT_EQ(area.Append(Pattern(1, 0)), 0u);
    ASSERT_TRUE(area.Reserve(0));
    EXPECT_EQ(area.Append(Pattern(1, 0)), 0u);
}

TEST(StagingAreaTest, RoomThatCannotBeHadIsRefused) {
    StagingArea area;
    EXPECT_FALSE(area.Reserve(SIZE_MAX - 1));
    EXPECT_EQ(area.Capacity(), 0u);
    EXPECT_EQ(area.Append(Pattern(1, 0)), 0u);
}

}  // namespace
}  // namespace emulator
