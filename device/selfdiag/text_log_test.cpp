// The start-up log's lines and its file on a fresh handheld.
#include "device/selfdiag/text_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "emulator/testing/temp_handheld.h"
#include "platform/core/text.h"

namespace {

// Hour, month and day are unpadded while minutes and seconds always take two digits, as in
// 9:07:03; flags 7 sets all three bits, and each bit adds only its own part.
TEST(TextLog, LinesCarryTheStampsTheFlagsAskFor) {
    const SYSTEMTIME june{2004, 6, 3, 30, 8, 14, 25, 0};
    const SYSTEMTIME january{2004, 1, 1, 5, 9, 7, 3, 0};
    const SYSTEMTIME midnight{2005, 12, 6, 31, 0, 0, 9, 0};
    const struct {
        DWORD flags;
        SYSTEMTIME at;
        std::u16string_view line;
    } cases[] = {
        {7, june, u"2004.6.30.8:14:25.Veta started.\r\n"},
        {7, january, u"2004.1.5.9:07:03.Veta started.\r\n"},
        {7, midnight, u"2005.12.31.0:00:09.Veta started.\r\n"},
        {1, june, u"Veta started.\r\n"},
        {0, june, u"Veta started."},
        {4, june, u"8:14:25.Veta started."},
        {2, june, u"2004.6.30.Veta started."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTextLog::FormatLine(u"Veta started.", c.flags, c.at), c.line) << c.flags;
}

// Before any Open the log reports 0xFFFFFFFF and writes nothing; "Veta started." with CR LF is 13
// + 2 = 15 bytes, appended after the 7 bytes already there, and a missing folder makes OpenAppend
// fail.
TEST(TextLog, AppendsAfterTheLastByteAndAClosedLogWritesNothing) {
    emulator::testing::TempHandheld hh;
    ASSERT_TRUE(hh.Boot());
    const auto host = hh.State().FsRoot() / "Veta";
    std::filesystem::create_directories(host);
    std::ofstream(host / "VetaLog.txt", std::ios::binary) << "earlier";
    CTextLog log;
    EXPECT_EQ(log.SeekToEnd(), 0xFFFFFFFFu);
    EXPECT_EQ(log.WriteLine(u"lost"), 0u);
    ASSERT_TRUE(log.OpenAppend(u"\\Veta\\VetaLog.txt"));
    log.m_nFlags = kLogCrLf;
    EXPECT_EQ(log.WriteLine(u"Veta started."), 15u);
    EXPECT_TRUE(log.Close());
    EXPECT_EQ(log.WriteLine(u"lost"), 0u);
    std::ifstream in(host / "VetaLog.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "earlierVeta started.\r\n");
    EXPECT_FALSE(log.OpenAppend(u"\\NoSuchFolder\\VetaLog.txt"));
}

class TextLogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The handheld's clock on a month, day and hour of one digit each.
        hh_.Set("clock", "2004-01-05 09:07:03");
        ASSERT_TRUE(hh_.Boot());
        std::filesystem::create_directories(hh_.State().FsRoot() / "Veta");
    }
    std::string Bytes() {
        std::ifstream in(hh_.State().FsRoot() / "Veta" / "VetaLog.txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    emulator::testing::TempHandheld hh_;
};

TEST_F(TextLogFile, AMissingFileIsMadeWithOneLineAndNobodyElseOpensItMeanwhile) {
    CTextLog log;
    ASSERT_TRUE(log.OpenAppend(u"\\Veta\\VetaLog.txt"));
    log.m_nFlags = kLogCrLf | kLogDate | kLogTime;
    // Opened without sharing: a second writer is kept out until the first has closed.
    CTextLog other;
    // A different case of the same path still names the same file, so this refusal shows that the
    // first open shares nothing.
    EXPECT_FALSE(other.OpenAppend(u"\\veta\\vetalog.txt"));
    SYSTEMTIME before{}, after{};
    GetLocalTime(&before);
    const DWORD written = log.WriteLine(u"Veta started.");
    GetLocalTime(&after);
    EXPECT_TRUE(log.Close());
    const std::string line = Bytes();
    // WriteLine's count must equal the whole file, so the file held nothing else.
    EXPECT_EQ(written, line.size());
    // Stamped with the handheld's date of the moment.
    const auto date = [](const SYSTEMTIME& at) {
        return platform::WideToUtf8(CTextLog::FormatLine(u"", kLogDate, at));
    };
    // Comparing with the date read just before and just after the write covers a day changing in
    // between.
    EXPECT_TRUE(line.starts_with(date(before)) || line.starts_with(date(after))) << line;
    // The clock runs after boot, so minutes and seconds may have moved on; only the date and the
    // hour are pinned.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(2004\.1\.5\.9:0\d:\d\d\.Veta started\.\r\n)")))
        << line;
    // Once the first log has closed, the same open succeeds.
    EXPECT_TRUE(other.OpenAppend(u"\\veta\\vetalog.txt"));
}

TEST_F(TextLogFile, TextIsWrittenInTheAnsiCodePageWholeWhereCharactersTakeTwoBytes) {
    // Switches the ANSI code page to 932 for this test and puts the saved one back on leaving,
    // even after a failed assertion.
    struct JapaneseCodePage {
        UINT saved = platform::AnsiCodePage();
        JapaneseCodePage() { platform::SetAnsiCodePage(CP_932); }
        ~JapaneseCodePage() { platform::SetAnsiCodePage(saved); }
    } japanese;
    CTextLog log;
    ASSERT_TRUE(log.OpenAppend(u"\\Veta\\VetaLog.txt"));
    log.m_nFlags = kLogCrLf;
    const DWORD written = log.WriteLine(u"\u65E5\u65E5\u65E5 ok");
    log.Close();
    // Three two-byte characters, the three bytes of " ok" and CR LF: 6 + 3 + 2 = 11 bytes.
    EXPECT_EQ(written, 11u);
    EXPECT_EQ(Bytes(), "\x93\xFA\x93\xFA\x93\xFA ok\r\n");
}

}  // namespace
