// "VETACFG": the parse rules both readers share, the file read whole, and the
// bytes a save writes.
#include "device/selfdiag/test_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device/selfdiag/test_items.h"
#include "emulator/testing/temp_handheld.h"

namespace {

std::string Utf16(std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return bytes;
}

std::span<const std::byte> Bytes(const std::string& s) {
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

TEST(TestConfigTest, LinesNameTheFirstRowTheyBeginWith) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::pair<int, std::u16string>> lines;  // row, command line
        std::vector<UnmatchedLine> unmatched;  // with the count of named lines before each
    } cases[] = {
        {"two tests",
         Utf16(u"Button\nOS Version /T 5\n") + std::string(2, '\0'),
         {{0, u""}, {2, u"/T 5"}},
         {}},
        {"first of two rows", Utf16(u"Battery Status\n"), {{3, u""}}, {}},
        {"CR stays", Utf16(u"Button /X\r\n"), {{0, u"/X\r"}}, {}},
        {"any character after the name", Utf16(u"Buttonx/X\n"), {{0, u"/X"}}, {}},
        {"empty lines", Utf16(u"\n\nLED\n\n"), {{8, u""}}, {}},
        {"unknown and lower case",
         Utf16(u"Nothing\nLED\nbutton\nDriver -v"),
         {{8, u""}, {9, u"-v"}},
         {{0, u"Nothing"}, {1, u"button"}}},
        // The text ends at its first NUL; what follows is no line.
        {"NUL inside", Utf16(u"LED\n") + std::string(2, '\0') + Utf16(u"Button\n"), {{8, u""}}, {}},
        // No NUL at all: the data's end ends it, an odd last byte is no character.
        {"no NUL", Utf16(u"Button\nLED") + "L", {{0, u""}, {8, u""}}, {}},
        {"empty", std::string(2, '\0'), {}, {}},
        {"nothing", "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UnmatchedLine> unmatched;
        const auto lines = ParseTestConfig(Bytes(c.bytes), &unmatched);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].tableIndex, c.lines[i].first);
            EXPECT_EQ(lines[i].cmdLine, c.lines[i].second);
        }
        EXPECT_EQ(unmatched, c.unmatched);
    }
}

TEST(TestConfigTest, ASaveWritesEachRowWithLineFeedThenNul) {
    const std::string expected(
        "B\0u\0t\0t\0o\0n\0\n\0O\0S\0 \0V\0e\0r\0s\0i\0o\0n\0 \0/\0T\0 \0"
        "5\0\n\0\0\0",
        48);
    EXPECT_EQ(ConfigFileBytes({u"Button", u"OS Version /T 5"}), expected);
    EXPECT_EQ(ConfigFileBytes({}), std::string(2, '\0'));
}

TEST(TestConfigTest, ControlCharactersAreFound) {
    EXPECT_TRUE(HasControlCharacter(u"/T 5\nButton"));
    EXPECT_TRUE(HasControlCharacter(u"\t"));
    EXPECT_FALSE(HasControlCharacter(u"/T 5"));
    EXPECT_FALSE(HasControlCharacter(u""));
}

// No size makes a file unreadable: a file of 80 KB is read whole, its last line with it.
TEST(TestConfigTest, AFileOfAnySizeIsReadWhole) {
    emulator::testing::TempHandheld hh;
    ASSERT_TRUE(hh.Boot());
    const auto host = hh.State().FsRoot() / "Temp";
    std::filesystem::create_directories(host);
    std::vector<std::byte> bytes;
    EXPECT_EQ(ReadConfigFile(u"\\Temp\\VETACFG", &bytes), ConfigRead::Open);
    const std::string big = Utf16(std::u16string(40 * 1024, u'x') + u"\nLED /B\n") +
                            std::string(2, '\0');
    ASSERT_GT(big.size(), 80u * 1024);
    std::ofstream(host / "VETACFG", std::ios::binary) << big;
    EXPECT_EQ(ReadConfigFile(u"\\Temp\\VETACFG", &bytes), ConfigRead::Ok);
    ASSERT_EQ(bytes.size(), big.size());
    const auto lines = ParseTestConfig(bytes);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tableIndex, 8);
    EXPECT_EQ(lines[0].cmdLine, u"/B");
    std::filesystem::remove(host / "VETACFG");
}

}  // namespace
