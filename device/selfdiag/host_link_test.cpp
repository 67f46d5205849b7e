// The host link's framing of the byte stream and its reading of the station's commands.
#include "device/selfdiag/host_link.h"

#include <gtest/gtest.h>

namespace {

// A std::string made with the s suffix keeps its embedded NULs in size(), so the framer sees them.
// A plain literal would stop at its first NUL.
std::span<const std::byte> Bytes(std::string_view s) {
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

TEST(HostFramerTest, MessagesComeWholeAndInOrderAcrossFeeds) {
    CHostMessageFramer framer;
    using namespace std::string_literals;
    // The two NULs complete "H0001" and "H0002". The trailing "H00" has no NUL, so its 3 bytes
    // stay pending.
    EXPECT_EQ(framer.Feed(Bytes("H0001\0H0002\0H00"s)),
              (std::vector<std::string>{"H0001", "H0002"}));
    EXPECT_EQ(framer.Pending(), 3u);
    // The pending bytes grow to "H0004,But" with no NUL, so nothing is handed out yet.
    EXPECT_TRUE(framer.Feed(Bytes("04,But"s)).empty());
    EXPECT_EQ(framer.Feed(Bytes("ton\0"s)), (std::vector<std::string>{"H0004,Button"}));
    // A lone NUL completes an empty message, which is handed out rather than skipped.
    EXPECT_EQ(framer.Feed(Bytes("\0"s)), (std::vector<std::string>{""}));
}

TEST(HostFramerTest, AMessageOverFourKilobytesIsDroppedAndTheNextTaken) {
    CHostMessageFramer framer;
    // 5000 bytes with no NUL pass the 4096 limit, so the message counts as dropped. The framer
    // discards instead of buffering, which keeps Pending under the limit.
    const std::string longOne(5000, 'x');
    EXPECT_TRUE(framer.Feed(Bytes(longOne)).empty());
    EXPECT_EQ(framer.Dropped(), 1u);
    EXPECT_LT(framer.Pending(), kHostMessageLimit);
    // Still without a NUL, these 3000 bytes belong to the dropped message. They are discarded and
    // not counted again.
    EXPECT_TRUE(framer.Feed(Bytes(std::string(3000, 'y'))).empty());  // still the same message
    using namespace std::string_literals;
    // The NUL after "zz" ends the dropped message, and framing resumes with "H1". Dropped stays 1
    // because each message is counted once, not per Feed.
    EXPECT_EQ(framer.Feed(Bytes("zz\0H1\0"s)), (std::vector<std::string>{"H1"}));
    EXPECT_EQ(framer.Dropped(), 1u);
    // The longest message taken: 4095 bytes and its NUL.
    const std::string most(kHostMessageLimit - 1, 'm');
    // 4095 bytes and their NUL are taken; 4096 bytes (next line) are dropped, raising the count to
    // 2. A message is taken only while shorter than kHostMessageLimit.
    EXPECT_EQ(framer.Feed(Bytes(most + "\0"s)), (std::vector<std::string>{most}));
    EXPECT_TRUE(framer.Feed(Bytes(std::string(kHostMessageLimit, 'n') + "\0"s)).empty());
    EXPECT_EQ(framer.Dropped(), 2u);
}

TEST(HostCommandTest, EachMessageIsReadAsTheLinkActsOnIt) {
    // Fields left out default to what HostCommand holds: row -1, empty name and args, argsAt 0,
    // value 0. A number of nullopt means the message must be rejected.
    const struct {
        const char* message;
        std::optional<DWORD> number;
        int row = -1;
        const char* name = "";
        const char* args = "";
        std::size_t argsAt = 0;
        char value = 0;
    } cases[] = {
        {"H0001", 1},
        {"H1", 1},
        {"H0002", 2},
        {"H0006", 6},
        {"H0011", 11},
        {"H0004,Button /S", 4, 0, "Button", "/S", 13},
        {"H0004,Button", 4, 0, "Button", "", 12},
        // The name ends at the first blank; a row matches a name that begins with its own.
        {"H0004,Buttonx /S", 4, 0, "Buttonx", "/S", 14},
        {"H0004,OS Version", 4, -1, "OS", "Version", 9},
        {"H0004,OS Version /T 5 /X", 4, -1, "OS", "Version /T 5 /X", 9},
        {"H0004,Battery Status", 4, -1, "Battery", "Status", 14},
        {"H0004,LED  /X", 4, 8, "LED", " /X", 10},
        {"H0004;Driver", 4, 9, "Driver", "", 12},  // the separator is any character
        {"H4,Video", 4, -1, "Video", "", 8},
        {"H0004,button", 4, -1, "button", "", 12},
        {"H0004,Nothing here", 4, -1, "Nothing", "here", 14},
        {"H0004,", 4, -1, "", "", 6},
        {"H0004", std::nullopt},
        // H8 and H9 take the character one after the separator, whatever it is.
        {"H0008,7", 8, -1, "", "", 0, '7'},
        {"H0008,x", 8, -1, "", "", 0, 'x'},
        {"H8,0", 8, -1, "", "", 0, '0'},
        {"H0008", std::nullopt},
        {"H0008,", std::nullopt},
        {"H0009,0", 9, -1, "", "", 0, '0'},
        {"H0009,1", 9, -1, "", "", 0, '1'},
        {"H0009,", std::nullopt},
        {"H0009", std::nullopt},
        {"H10000", std::nullopt},
        {"H9999", std::nullopt},
        {"H0003", std::nullopt},
        {"H0", std::nullopt},
        {"H", std::nullopt},
        {"Hxyz", std::nullopt},
        {"H99999999999999", std::nullopt},
        {"D0001", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto command = ParseHostCommand(c.message);
        // ASSERT stops the whole test at the first acceptance mismatch, so *c.number and command->
        // are read only when both agree.
        ASSERT_EQ(command.has_value(), c.number.has_value());
        if (!command) continue;
        EXPECT_EQ(command->number, *c.number);
        EXPECT_EQ(command->row, c.row);
        EXPECT_EQ(command->name, c.name);
        EXPECT_EQ(command->args, c.args);
        // argsAt counts from the message's start: in "H0004,Button /S", "H0004" takes 5 bytes, the
        // separator is at 5, the name at 6 to 11, the blank at 12, so the args start at 13.
        EXPECT_EQ(command->argsAt, c.argsAt);
        EXPECT_EQ(command->value, c.value);
    }
}

TEST(DeviceTextTest, TextsFitTheirSixteenBytesWithoutACutCharacter) {
    const struct {
        std::u16string text;
        UINT codePage;
        std::string field;
    } cases[] = {
        {u"PXA270", 1252, std::string("PXA270") + std::string(10, '\0')},
        {u"0123456789ABCDEFGHIJ", 1252, "0123456789ABCDEF"},
        // Nine double-byte characters: eight fit, the ninth would be cut and stays out.
        {u"\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e", 932,
         "\x93\xfa\x96\x7b\x8c\xea\x93\xfa\x96\x7b\x8c\xea\x93\xfa\x96\x7b"},
        {u"A\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e\u65e5\u672c", 932,
         std::string("A\x93\xfa\x96\x7b\x8c\xea\x93\xfa\x96\x7b\x8c\xea\x93\xfa") + '\0'},
        {u"", 1252, std::string(16, '\0')},
    };
    for (const auto& c : cases) {
        // The field starts zeroed, so the expected trailing NULs show that PutDeviceText leaves
        // the unused bytes untouched.
        char field[16] = {};
        PutDeviceText(field, c.text, c.codePage);
        // All 16 bytes are compared, NULs included. In the second code-page 932 case, "A" and 7
        // double-byte characters fill 15 bytes; the 8th would need 2 more, so byte 16 stays zero.
        EXPECT_EQ(std::string(field, 16), c.field);
    }
}

}  // namespace
