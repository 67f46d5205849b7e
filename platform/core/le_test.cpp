/*
 * Checks that le::Writer stores 16-, 32- and 64-bit values low byte first and that le::Reader
 * reads them back. It also checks that a reader or writer running past its buffer fails, stays
 * failed, and yields zero or an empty span.
 */
#include "platform/core/le.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(LittleEndianTest, FieldsAreWrittenLowByteFirst) {
    std::array<std::uint8_t, 14> buf{};
    le::Writer w(buf);
    w.u16(0x0300);
    w.u32(0x80040000);
    w.u64(0x0102030405060708ull);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0x03);
    EXPECT_EQ(buf[2], 0x00);
    // The u32 fills offsets 2..5 as 00 00 04 80, so its high byte 0x80 lands at offset 5.
    EXPECT_EQ(buf[5], 0x80);
    // The u64 takes offsets 6..13, so its lowest byte 0x08 is first and its highest byte 0x01 is
    // last.
    EXPECT_EQ(buf[6], 0x08);
    EXPECT_EQ(buf[13], 0x01);
    le::Reader r(buf);
    EXPECT_EQ(r.u16(), 0x0300);
    EXPECT_EQ(r.u32(), 0x80040000u);
    EXPECT_EQ(r.u64(), 0x0102030405060708ull);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(LittleEndianTest, ReadPastTheEndFailsAndYieldsZero) {
    std::array<std::uint8_t, 6> buf{1, 2, 3, 4, 5, 6};
    le::Reader r(buf);
    // Bytes 1, 2, 3, 4 read low byte first give 0x04030201.
    EXPECT_EQ(r.u32(), 0x04030201u);
    EXPECT_EQ(r.u32(), 0u);  // only two bytes left
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0);  // stays failed
    EXPECT_TRUE(r.take(1).empty());
}

TEST(LittleEndianTest, WritePastTheEndWritesNothing) {
    std::array<std::uint8_t, 5> buf{};
    le::Writer w(buf);
    w.u32(0xFFFFFFFF);
    w.u32(0xAAAAAAAA);
    EXPECT_FALSE(w.ok());
    // The second u32 needs four bytes at offset 4 where only one is left, so that byte keeps its
    // zero.
    EXPECT_EQ(buf[4], 0);
    std::array<std::uint8_t, 3> big{9, 9, 9};
    le::Writer w2(std::span<std::uint8_t>(buf).subspan(0, 2));
    w2.bytes(big.data(), big.size());
    EXPECT_FALSE(w2.ok());
    // The refused three-byte copy leaves the 0xFF written by the first writer.
    EXPECT_EQ(buf[0], 0xFF);
}

TEST(LittleEndianTest, HugeLengthDoesNotWrap) {
    std::array<std::uint8_t, 4> buf{};
    le::Reader r(buf);
    r.skip(2);
    // Two bytes remain, and a length of SIZE_MAX must fail rather than wrap past the end.
    EXPECT_TRUE(r.take(static_cast<std::size_t>(-1)).empty());
    EXPECT_FALSE(r.ok());
}

}  // namespace
