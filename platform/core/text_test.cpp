/*
 * Checks the UTF-16 and 8-bit page conversions: exact round trips in Windows-1252, the lossy flag
 * and default character for what a page cannot hold, the double-byte page and switching the ANSI
 * page, UTF-8 with surrogate pairs, the desktop-form calls' sizes and error codes, fixed-slot
 * copies, case-insensitive comparison and hex digits. A last test forks a child whose exit handler
 * converts text after the main thread's thread-local objects are gone, and reads the outcome from
 * the exit status.
 */
#include "platform/core/text.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// One case of the round trip: the wide text and these bytes must turn into each other exactly in
// Windows-1252, with nothing lost; the label names the generated test.
struct RoundTrip {
    const char* label;
    std::u16string wide;
    std::string ansi;  // its Windows-1252 bytes
};

class AnsiRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(AnsiRoundTrip, BothWays) {
    const auto& c = GetParam();
    // Starts true so that the check proves WideToAnsi clears the flag, not merely leaves it alone.
    bool lossy = true;
    EXPECT_EQ(platform::WideToAnsi(c.wide, CP_1252, &lossy), c.ansi);
    EXPECT_FALSE(lossy);
    EXPECT_EQ(platform::AnsiToWide(c.ansi, CP_1252), c.wide);
}

// The embedded-NUL case is built with an explicit length of 3 on both sides, so the NUL is carried
// as a character rather than ending the text.
INSTANTIATE_TEST_SUITE_P(
    Cp1252, AnsiRoundTrip,
    ::testing::Values(RoundTrip{"ascii", u"Update ROM", "Update ROM"}, RoundTrip{"empty", u"", ""},
                      RoundTrip{"latin1", u"Espa\u00F1ol \u00FC\u00E9", "Espa\xF1ol \xFC\xE9"},
                      RoundTrip{"euro and quotes", u"\u20AC \u201Cx\u201D", "\x80 \x93x\x94"},
                      RoundTrip{"embedded nul", std::u16string(u"a\0b", 3),
                                std::string("a\0b", 3)}),
    [](const auto& paramInfo) {
        // Test names may hold only letters, digits and '_', so every other character becomes '_':
        // "euro and quotes" becomes "euro_and_quotes".
        std::string n = paramInfo.param.label;
        for (auto& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(TextTest, CharactersOutsideThePageBecomeDefaultChar) {
    // Starts false so that the check proves the conversion sets it.
    bool lossy = false;
    EXPECT_EQ(platform::WideToAnsi(u"A\u65E5B", CP_1252, &lossy), "A?B");  // a kanji
    EXPECT_TRUE(lossy);
    BOOL used = FALSE;
    char buf[8] = {};
    // Explicit length 2 and a caller's default "#": the first character is outside the page and
    // becomes '#', the 'x' passes, two bytes are written, and `used` is set.
    int n = WideCharToMultiByte(CP_1252, 0, u"\u0416x", 2, buf, sizeof buf, "#", &used);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::string(buf, 2), "#x");
    EXPECT_TRUE(used);
}

TEST(TextTest, UndefinedBytesOfThePageDecodeAsQuestionMark) {
    // 0x81 has no character in Windows-1252.
    EXPECT_EQ(platform::AnsiToWide("a\x81z", CP_1252), u"a?z");
}

TEST(TextTest, DoubleBytePageRoundTripsJapanese) {
    std::u16string jp = u"\u65E5\u672C\u8A9E ROM";  // "Japanese" in kanji, then ASCII
    bool lossy = true;
    std::string sjis = platform::WideToAnsi(jp, CP_932, &lossy);
    EXPECT_FALSE(lossy);
    EXPECT_EQ(sjis.size(), 10u);  // three double-byte characters and four single bytes
    EXPECT_EQ(platform::AnsiToWide(sjis, CP_932), jp);
    // A lead byte without its trail byte is not a character.
    EXPECT_EQ(platform::AnsiToWide(std::string("A\x93"), CP_932), u"A?");
}

TEST(TextTest, AnsiCodePageCanBeSwitchedForFarEastTests) {
    UINT saved = platform::AnsiCodePage();
    // EXPECT rather than ASSERT, so the restore below always runs and later tests still see
    // Windows-1252 behind CP_ACP; after it, the same character cannot be held and becomes '?'.
    platform::SetAnsiCodePage(CP_932);
    EXPECT_EQ(platform::WideToAnsi(u"\u65E5"), "\x93\xFA");
    platform::SetAnsiCodePage(saved);
    EXPECT_EQ(platform::WideToAnsi(u"\u65E5"), "?");
}

TEST(TextTest, Utf8HandlesSurrogatePairs) {
    std::u16string w = u"x\U0001F600y";
    std::string u8 = platform::WideToUtf8(w);
    // The character above U+FFFF is two UTF-16 code units but one four-byte UTF-8 sequence, and it
    // must come back as the same pair.
    EXPECT_EQ(u8, "x\xF0\x9F\x98\x80y");
    EXPECT_EQ(platform::Utf8ToWide(u8), w);
    EXPECT_EQ(platform::Utf8ToWide("a\xC3"), u"a\uFFFD");  // truncated sequence
}

TEST(TextTest, DesktopFormReportsSizesAndShortBuffers) {
    // A length of -1 counts the NUL, so "abc" needs 4 bytes; a destination size of 0 asks only for
    // that size.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, nullptr, 0, nullptr, nullptr), 4);
    char small[2];
    // Cleared first, so the error checked next can only come from this call.
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", -1, small, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    WCHAR wide[8];
    // 4 counts both accented letters, the 't' and the NUL, all single bytes in the default page.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xE9t\xE9", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"\u00E9t\u00E9");
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(TextTest, SlotCopyCutsAndTerminates) {
    WCHAR slot[20];
    // Prefilled with 'X' so that the terminator and the zero fill seen afterwards can only have
    // been written by the copy.
    std::fill(std::begin(slot), std::end(slot), u'X');
    EXPECT_FALSE(platform::CopyWideToSlot(slot, 20, u"ABCDEFGHIJKLMNOPQRSTUVWXY"));  // 25 chars
    EXPECT_EQ(platform::WideFromSlot(slot, 20), u"ABCDEFGHIJKLMNOPQRS");             // 19 kept
    EXPECT_EQ(slot[19], 0);
    EXPECT_TRUE(platform::CopyWideToSlot(slot, 20, u"UnKnown"));
    EXPECT_EQ(platform::WideFromSlot(slot, 20), u"UnKnown");
    for (int i = 7; i < 20; ++i) EXPECT_EQ(slot[i], 0) << i;  // the rest of the slot is zeroed
    // With no NUL inside its 3 units, the read stops at the slot's end and keeps all three.
    WCHAR full[3] = {u'a', u'b', u'c'};                       // no terminator inside the slot
    EXPECT_EQ(platform::WideFromSlot(full, 3), u"abc");
}

TEST(TextTest, CaseInsensitiveCompare) {
    EXPECT_TRUE(platform::EqualsNoCase(u"ZELK62INVOKE.DLL", u"zelk62invoke.dll"));
    EXPECT_TRUE(platform::EqualsNoCase(u"\u00C9t\u00E9", u"\u00E9T\u00C9"));
    // A prefix is not equal: the lengths differ.
    EXPECT_FALSE(platform::EqualsNoCase(u"Result", u"Results"));
    EXPECT_EQ(platform::ToUpper(u"Os Version"), u"OS VERSION");
}

TEST(TextTest, HexDigitsAreTwoUpperCaseDigitsABytePlacedInOrder) {
    const std::uint8_t bytes[] = {0x00, 0x0A, 0x3A, 0xF0, 0x9B};
    EXPECT_EQ(platform::HexDigits(bytes), "000A3AF09B");
    EXPECT_EQ(platform::HexDigits({}), "");
}

}  // namespace

// Exit handlers run after the main thread's thread-local objects are gone (the desktop programs
// put the sync settings back from one, which converts names): conversions there still work and
// touch nothing freed.
void ConvertAtExit() {
    // Exit status 3 marks a failure here, apart from 2 for the warm-up conversion and from death
    // by a signal.
    const bool ok = platform::AnsiToWide("caf\xE9", CP_1252) == u"caf\u00E9" &&
                    platform::WideToAnsi(u"na\u00EFve", CP_1252) == "na\xEFve";
    if (!ok) _exit(3);
}

TEST(TextTest, ConversionsWorkInExitHandlersAfterTheThreadsCacheIsGone) {
    // Forked so that std::exit and its handlers run in a child, leaving the test process running;
    // the child reports through its exit status alone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Use the cache first, so this thread has one to lose at exit.
        if (platform::AnsiToWide("\xE9", CP_1252) != u"\u00E9") _exit(2);
        std::atexit(ConvertAtExit);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
