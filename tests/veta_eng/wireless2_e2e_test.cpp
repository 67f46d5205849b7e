// The test build's 802.11b tab end to end: the suite comes from a storage card (Autorun copies it
// and starts Veta), a person taps the "802.11b" tab and its Start while the WLAN module is changed
// with "handheld ctl wlan" and the network's TCP/IP values sit in the registry; the LED box is
// answered by taps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "emulator/screenshot.h"
#include "platform/testing/temp_folder.h"
#include "tests/screen_text/screen_text.h"
#include "tests/suite/suite_handheld.h"

namespace fs = std::filesystem;

namespace {

using suite_e2e::ReadWholeFile;

constexpr char16_t kTcpIp[] = u"Comm\\Starg1\\Parms\\TcpIp";

using suite_e2e::ScreenRgb;
using suite_e2e::Utf16Bytes;

class Wireless2OnTheHandheld : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(Card());
        fs::copy_file(AUTORUN_PROGRAM, Card() / "Autorun.exe");
        fs::copy_file(VETA_ENG_PROGRAM, Card() / "VETA.exe");
    }
    void TearDown() override { hh_.Stop(); }

    fs::path Card() const { return card_.Path() / "2577"; }
    // The card in the SD slot: the CF slot stays the WLAN module's, whose power "nCF_CD" tells.
    bool StartFromCard() {
        return hh_.Start() && hh_.Control().Ok("card insert sd " + card_.String()) &&
               hh_.WaitFor([&] { return hh_.HasProgram("\\Veta\\Veta.exe|QOX "); }) &&
               hh_.FindOnScreen("Test Item").has_value();
    }
    bool Shows(const std::string& text) const { return hh_.FindOnScreen(text).has_value(); }
    // The status line's red text.
    bool StatusShows(const std::string& text) const {
        return hh_.FindOnScreen(text, ScreenRgb(255, 0, 0)).has_value();
    }
    // Not on the screen now (after the run that would have put it there ended).
    bool Lacks(const std::string& text) const {
        return !screen_text::FindText(hh_.Screenshot(), text, {0, 0, 0}, {255, 255, 255});
    }
    // Start: the button below the instruction that names it.
    bool TapStart(const std::string& label = "Start") const { return hh_.TapLowestLabel(label); }
    bool TapLedBox() const { return hh_.TapLowestLabel("LED Test"); }
    std::string Wlan() const { return hh_.Control().Command("wlan"); }
    // How often "BackLightChangeEvent" was set since the OS started.
    std::string BacklightSets() const {
        const std::string answer = hh_.Control().Command("event BackLightChangeEvent");
        const auto at = answer.find(" sets=");
        return at == std::string::npos ? answer
                                       : answer.substr(at + 6, answer.find(' ', at + 6) - at - 6);
    }
    std::string Result() const { return ReadWholeFile(hh_.HostFile("Veta/Result.TXT")); }

    platform::testing::TempFolder card_{"w2_card"};
    suite_e2e::SuiteHandheld hh_;
};

TEST_F(Wireless2OnTheHandheld, StartReadsTheAdapterChecksTheLinkAndTheLedBoxNotesAFail) {
    ASSERT_TRUE(StartFromCard()) << hh_.Control().Command("ps");
    ASSERT_TRUE(hh_.Control().Ok("wlan mac 00:11:22:AA:BB:CC"));
    ASSERT_EQ(BacklightSets(), "0");
    ASSERT_TRUE(hh_.TapTab("802.11b")) << hh_.LastTapAnswer();
    ASSERT_TRUE(Shows("Lan MAC"));

    // No TCP/IP key yet: the MAC, "Test Fail", no link check.
    ASSERT_TRUE(TapStart()) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.LineShows("IP", "Test Fail"));
    EXPECT_TRUE(hh_.LineShows("Lan MAC", "00-11-22-aa-bb-cc"));
    EXPECT_TRUE(StatusShows("Detect Wireless"));
    EXPECT_EQ(BacklightSets(), "1");
    EXPECT_EQ(Result(), "");

    // The network gave an address it has no name for: the link fails and is noted.
    ASSERT_TRUE(hh_.SetString(HKEY_LOCAL_MACHINE, kTcpIp, u"DhcpIPAddress", u"10.0.0.6"));
    ASSERT_TRUE(hh_.SetString(HKEY_LOCAL_MACHINE, kTcpIp, u"Domain", u"zelk.example"));
    ASSERT_TRUE(hh_.SetString(HKEY_LOCAL_MACHINE, kTcpIp, u"DhcpDefaultGateway", u"10.0.0.1"));
    ASSERT_TRUE(hh_.SetDword(HKEY_LOCAL_MACHINE, kTcpIp, u"EnableDHCP", 1));
    ASSERT_TRUE(TapStart());
    ASSERT_TRUE(hh_.LineShows("Link", "Link Fail"));
    EXPECT_TRUE(hh_.LineShows("IP", "Can not Detect"));
    EXPECT_TRUE(hh_.LineShows("GateWay", "Can not Detect"));
    EXPECT_TRUE(hh_.WaitFor([&] { return Result() == Utf16Bytes("Wireless IP Test Fail"); }))
        << Result();

    // Named now (a reverse entry): the link holds.
    ASSERT_TRUE(hh_.Control().Ok("wlan host 10.0.0.6 pda.zelk.example"));
    ASSERT_TRUE(TapStart());
    ASSERT_TRUE(hh_.LineShows("Link", "Link OK"));
    for (const char* shown : {"10.0.0.6", "zelk.example", "10.0.0.1", "DHCP Mode"})
        EXPECT_TRUE(Shows(shown)) << shown;
    EXPECT_TRUE(Lacks("Can not Detect"));

    // The driver silent once: no MAC, the rest as before.
    ASSERT_TRUE(hh_.Control().Ok("wlan fail SCP1 1"));
    ASSERT_TRUE(TapStart());
    ASSERT_TRUE(hh_.LineShows("Lan MAC", "Can not Detect"));
    EXPECT_TRUE(hh_.LineShows("Link", "Link OK"));
    EXPECT_EQ(BacklightSets(), "4");

    // The LED box: Stop switches the adapter off, FAIL is noted after the failed verdict.
    ASSERT_TRUE(TapLedBox());
    ASSERT_TRUE(TapStart());
    ASSERT_TRUE(Shows("Wireless LED")) << hh_.Control().Command("front");
    ASSERT_TRUE(hh_.TapLabel("Stop"));
    ASSERT_TRUE(hh_.WaitFor([&] { return Wlan().find("adapter=D4") != std::string::npos; }))
        << Wlan();
    ASSERT_TRUE(hh_.TapLowestLabel("FAIL"));  // the button below the text that names it
    // The fail verdict: "FAIL" in magenta, three times the screen font's size.
    ASSERT_TRUE(hh_.WaitFor([&] {
        return screen_text::FindText(hh_.Screenshot(), "FAIL", ScreenRgb(255, 0, 255),
                                     ScreenRgb(255, 255, 255), 3)
            .has_value();
    }));
    ASSERT_TRUE(hh_.TapLabel("OK"));
    ASSERT_TRUE(hh_.WaitFor([&] {
        return Result() ==
               Utf16Bytes("Wireless IP Test Fail") + Utf16Bytes("Wireless LED Test Fail");
    })) << Result();
    ASSERT_TRUE(Shows("Lan MAC"));

    // The adapter off: Start stops at once; the box cleared, nothing is asked.
    ASSERT_TRUE(TapLedBox());
    ASSERT_TRUE(TapStart());
    ASSERT_TRUE(StatusShows("Please Power ON Radio"));
    EXPECT_EQ(BacklightSets(), "5");

    // The module unpowered ("nCF_CD" 1): only the status line says so.
    ASSERT_TRUE(hh_.Control().Ok("wlan module off"));
    ASSERT_TRUE(hh_.WaitFor([&] {
        return hh_.Dword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\PCMCIA", u"nCF_CD") == 1u;
    }));
    ASSERT_TRUE(TapStart());
    ASSERT_TRUE(StatusShows("Please Power ON Wireless"));
    EXPECT_TRUE(hh_.LineShows("Link", "Link OK"));
    EXPECT_EQ(BacklightSets(), "5");
    EXPECT_EQ(Result(), Utf16Bytes("Wireless IP Test Fail") + Utf16Bytes("Wireless LED Test Fail"));
}

// A Japanese handheld: the Far-East page, whose button reads "start", asks the power manager under
// its own power class and reads the same adapter.
TEST_F(Wireless2OnTheHandheld, AJapaneseHandheldShowsTheFarEastPage) {
    hh_.SetProfile("language", "0x0411");
    ASSERT_TRUE(StartFromCard()) << hh_.Control().Command("ps");
    ASSERT_TRUE(hh_.SetString(HKEY_LOCAL_MACHINE, kTcpIp, u"DhcpIPAddress", u"10.0.0.5"));
    ASSERT_TRUE(hh_.Control().Ok("wlan host 10.0.0.5 pda"));
    ASSERT_TRUE(hh_.TapTab("802.11b")) << hh_.LastTapAnswer();
    ASSERT_TRUE(TapStart("start")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.LineShows("Link", "Link OK"));
    EXPECT_TRUE(hh_.LineShows("Lan MAC", "00-02-2d-4a-5b-6c"));  // the module's own address
}

}  // namespace
