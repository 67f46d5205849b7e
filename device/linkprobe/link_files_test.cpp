// The bytes of the library's files, written apart from the code that makes them.
#include "device/linkprobe/link_files.h"

#include <gtest/gtest.h>

namespace linkprobe {
namespace {

// Each byte of kA shows in the expected texts as two uppercase hex digits, in order: 001122AABBCC.
const Address kA{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
const Address kB{0x01, 0x02, 0x03, 0x0D, 0x0E, 0x0F};

TEST(LinkFilesTest, WritesTheFilesByteForByte) {
    EXPECT_EQ(BtidText(kA), "btid:001122AABBCC");
    // Five bytes of prefix and twelve digits: 5 + 12 = 17.
    EXPECT_EQ(BtidText(kA).size(), 17u);
    EXPECT_EQ(kBtidFailed.size(), 32u);
    EXPECT_EQ(AbtidText({}), "abtid:");
    EXPECT_EQ(AbtidText({"01020304050F", "001122AABBCC"}), "abtid:01020304050F,001122AABBCC");
    // Six bytes of prefix, two 12-digit addresses and one comma: 6 + 24 + 1 = 31.
    EXPECT_EQ(AbtidText({"01020304050F", "001122AABBCC"}).size(), 31u);
    // Entries are joined as given, whatever their length or content.
    EXPECT_EQ(AbtidText({"A", "B", "C"}), "abtid:A,B,C");
    EXPECT_EQ(kAbtidFailed.size(), 27u);
    EXPECT_EQ(MasterText(kB, true), "s:ffgghhjjkk btid:0102030D0E0F");
    // Up to the space the text is 12 bytes, then 1 for the space, 5 for "btid:" and 12 digits: 30.
    EXPECT_EQ(MasterText(kB, true).size(), 30u);
    EXPECT_EQ(MasterText(kB, false), "s:ffgghhjjkk btid:0102030D0E0F Failed");
    // The failure form adds a space and six letters: 30 + 7 = 37.
    EXPECT_EQ(MasterText(kB, false).size(), 37u);
}

TEST(LinkFilesTest, ReadsAnAddressOnlyFromAWholeBtid) {
    EXPECT_EQ(ReadBtid("btid:001122AABBCC"), "001122AABBCC");
    // Only the twelve characters after the prefix are taken: trailing bytes are ignored and
    // lowercase digits come back as written.
    EXPECT_EQ(ReadBtid("btid:001122aabbccXYZ"), "001122aabbcc");
    const std::string_view bads[] = {"",
                                     "btid",
                                     "btid:",
                                     "btid:001122AABBC",
                                     kBtidFailed,
                                     "bxid:001122AABBCC",
                                     "btid:0011 2AABBCC"};
    // Each fails for its own reason: too short, no digits, eleven digits, the failure text, a
    // wrong prefix, or a space among the digits.
    for (std::string_view bad : bads) EXPECT_FALSE(ReadBtid(bad)) << bad;
}

TEST(LinkFilesTest, CountsTheDevicesFromTheBytesPresent) {
    struct Case {
        std::string_view bytes;
        std::vector<std::string> want;
    };
    // The wanted counts fit (length - 5) / 13 slots of a separator and twelve digits: 44 bytes
    // give 3, 31 give 2, 29 give 1 and 16 give 0. A slot with a wrong separator or non-hex digits
    // ends the list, so the 27-byte failure text gives none.
    const Case cases[] = {
        {"abtid:", {}},
        {"", {}},
        {"abt", {}},  // under 5 bytes: (length - 5) / 13 would wrap
        {kAbtidFailed, {}},
        {"abtid:001122AABBCC", {"001122AABBCC"}},
        {"abtid:01020304050F,001122AABBCC", {"01020304050F", "001122AABBCC"}},
        {"abtid:01020304050F,001122AABBCC,01020304050F",
         {"01020304050F", "001122AABBCC", "01020304050F"}},
        {"abtid:01020304050F,001122AABB", {"01020304050F"}},  // cut short
        {"abtid:01020304050F;001122AABBCC", {"01020304050F"}},
        {"abtid:0102030405", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadAbtid(c.bytes), c.want) << c.bytes;
    EXPECT_EQ(std::string_view("abtid:01020304050F,001122AABBCC,01020304050F").size(), 44u);
}

TEST(LinkFilesTest, ReadsServerLinesSkipsThoseWithoutAnAddressAndZeroesABadOne) {
    // Lines end at \n and lose a trailing \r; a line needs a colon and a non-empty address. A
    // 20-byte name or a 20-byte address text drops the line, while 19 bytes of either are kept.
    const auto servers = ReadServerIds(
        "sbtid1:001122AABBCC\r\n"
        "sbtid2:01020304050f\n"
        "no colon 001122AABBCC\n"
        "\n"
        "noaddress:\r\n"
        "short:001122AABB\n"
        "badhex:00112GAABBCC\n"
        "a name of twenty chr:001122AABBCC\n"
        "long:001122AABBCC12345678\n"
        "nineteen chars name:001122AABBCC1234567\r\n"
        "last:0D0E0F010203");
    ASSERT_EQ(servers.size(), 6u);
    EXPECT_EQ(servers[0].name, "sbtid1");
    EXPECT_EQ(servers[0].addressText, "001122AABBCC");
    EXPECT_EQ(servers[0].address, kA);
    EXPECT_EQ(servers[1].address, (Address{0x01, 0x02, 0x03, 0x04, 0x05, 0x0F}));
    // An address that is not six pairs: still a server, its address zero.
    EXPECT_EQ(servers[2].name, "short");
    EXPECT_EQ(servers[2].addressText, "001122AABB");
    EXPECT_EQ(servers[2].address, Address{});
    EXPECT_EQ(servers[3].name, "badhex");
    EXPECT_EQ(servers[3].address, Address{});
    EXPECT_EQ(servers[4].name, "nineteen chars name");
    EXPECT_EQ(servers[4].addressText, "001122AABBCC1234567");
    // Only the first twelve digits of a longer address text are converted.
    EXPECT_EQ(servers[4].address, kA);
    EXPECT_EQ(servers[5].address, (Address{0x0D, 0x0E, 0x0F, 0x01, 0x02, 0x03}));
}

// The file is read 99 bytes at a time: a longer line is taken as several, and its rest after the
// 99th byte can be a server of its own.
TEST(LinkFilesTest, ALineOverNinetyNineBytesIsReadAsSeveral) {
    const std::string filler(99, 'x');
    // The first 99-byte read is all 'x' with no colon, so it is skipped and the next read starts
    // at "srv".
    auto servers = ReadServerIds(filler + "srv:001122AABBCC\n");
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].name, "srv");
    EXPECT_EQ(servers[0].address, kA);
    // 98 bytes before it: the colon falls into the first read, whose name is too long.
    servers = ReadServerIds(std::string(94, 'x') + "srv:001122AABBCC\n");
    EXPECT_TRUE(servers.empty());
}

TEST(LinkFilesTest, JoinsThePairsWithColons) {
    // Twelve digits make six pairs joined by five colons: 17 characters.
    EXPECT_EQ(PairsWithColons("001122AABBCC"), "00:11:22:AA:BB:CC");
}

}  // namespace
}  // namespace linkprobe
