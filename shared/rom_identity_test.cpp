/*
 * Checks three things. An encoded identity block decodes to the same values. A block changed in
 * one byte, cut short by one byte or erased to 0xFF is refused. A 60-unit name comes back cut to
 * 39 units.
 */
#include "shared/rom_identity.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(RomIdentityTest, RoundTrip) {
    RomIdentity id{u"ZK62EN", u"1.10", 4, 14053, 0x0409};
    std::array<std::uint8_t, kRomIdentitySize> b{};
    EncodeRomIdentity(id, b);
    auto back = DecodeRomIdentity(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->romName, u"ZK62EN");
    EXPECT_EQ(back->romVersion, u"1.10");
    EXPECT_EQ(back->osMajor, 4u);
    EXPECT_EQ(back->osBuild, 14053u);
    EXPECT_EQ(back->langId, 0x0409u);
}

TEST(RomIdentityTest, DamagedOrShortBlocksAreRejected) {
    RomIdentity id{u"ZK62EN", u"1.10", 4, 1, 0x0407};
    std::array<std::uint8_t, kRomIdentitySize> b{};
    EncodeRomIdentity(id, b);
    // Byte 0 hits the magic, 9 the size field and 191 the stored sum. Bytes 20 and 180 lie in the
    // name and langId, and only the sum catches them.
    for (std::size_t at : {0u, 9u, 20u, 180u, 191u}) {
        auto copy = b;
        copy[at] ^= 0x01;
        EXPECT_FALSE(DecodeRomIdentity(copy)) << "flipped byte " << at;
    }
    EXPECT_FALSE(DecodeRomIdentity(std::span<const std::uint8_t>(b).first(kRomIdentitySize - 1)));
    std::array<std::uint8_t, kRomIdentitySize> erased{};
    erased.fill(0xFF);  // erased flash
    EXPECT_FALSE(DecodeRomIdentity(erased));
}

TEST(RomIdentityTest, LongNamesAreCutTo39) {
    RomIdentity id{std::u16string(60, u'N'), u"v", 3, 0, 0};
    std::array<std::uint8_t, kRomIdentitySize> b{};
    EncodeRomIdentity(id, b);
    auto back = DecodeRomIdentity(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->romName.size(), 39u);
}

}  // namespace
