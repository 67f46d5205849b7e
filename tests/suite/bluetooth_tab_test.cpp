// Veta's Bluetooth tab as a person tries it: the suite installed by the desktop's Kitdrop, Veta
// started with "handheld ctl run", the tab and its buttons tapped where the screen shows them,
// the radio and the devices in range set with "handheld ctl bt", and what the tab shows read off
// the screen (its files, Result.TXT and the radio's counts beside).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "tests/screen_text/screen_text.h"
#include "tests/suite/suite_handheld.h"

namespace fs = std::filesystem;
using suite_e2e::ReadWholeFile;

namespace {

constexpr char kA[] = "001122334455";
constexpr char kB[] = "AABBCCDDEE0F";
constexpr char kAShown[] = "00:11:22:33:44:55";
constexpr char kBShown[] = "AA:BB:CC:DD:EE:0F";
constexpr screen_text::Rgb kBlack{0, 0, 0};
constexpr screen_text::Rgb kWhite{255, 255, 255};

using suite_e2e::ScreenRgb;

class BluetoothTab : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(desktop_ / "tmp");
        ASSERT_TRUE(hh_.Start());
        const std::string report = InstallWithKitdrop();
        ASSERT_EQ(report.rfind("OK ", 0), 0u) << report;
    }
    void TearDown() override { hh_.Stop(); }

    std::string InstallWithKitdrop() const {
        return hh_.InstallWithKitdrop(desktop_.Path(), SUITE_KITDROP, APPMGR_PROGRAM);
    }

    void Bt(const std::string& command) {
        const std::string answer = hh_.Control().Command("bt " + command);
        ASSERT_EQ(answer.rfind("ok", 0), 0u) << command << ": " << answer;
    }
    std::string BtStatus() const { return hh_.Control().Command("bt status"); }

    // Veta started, its Bluetooth tab tapped.
    void OpenTab() {
        ASSERT_TRUE(hh_.Control().Ok("run \\Veta\\Veta.exe"));
        ASSERT_TRUE(hh_.FindOnScreen("Test Item")) << "Veta's Component page";
        ASSERT_TRUE(hh_.TapTab("Bluetooth")) << hh_.LastTapAnswer();
        ASSERT_TRUE(hh_.FindOnScreen("MAC Addr"));
    }

    // Taps "Test" (the button left of "LED Test").
    void TapTest() {
        const auto led = hh_.FindOnScreen("LED Test");
        ASSERT_TRUE(led);
        ASSERT_TRUE(hh_.TapWhere([&]() -> std::optional<std::pair<int, int>> {
            const auto at = hh_.InkBelow("Test", led->second - 2);
            if (!at || at->first >= led->first) return std::nullopt;
            return std::make_pair(at->first + 4, at->second + 7);
        })) << hh_.LastTapAnswer();
    }
    void TapLedTest() { ASSERT_TRUE(hh_.TapLabel("LED Test")) << hh_.LastTapAnswer(); }
    // The LED question answered: its button `word` (below the question's own "PASS" or "FAIL")
    // tapped, then the full-screen verdict of that colour shows.
    void Answer(const std::string& word, screen_text::Rgb verdict) {
        ASSERT_TRUE(hh_.TapWhere([&]() -> std::optional<std::pair<int, int>> {
            const auto text = screen_text::FindInk(hh_.Screenshot(), word, kBlack);
            const auto button = text ? hh_.InkBelow(word, text->second + 10) : std::nullopt;
            if (!button) return std::nullopt;
            return std::make_pair(button->first + 4, button->second + 7);
        })) << hh_.LastTapAnswer();
        ASSERT_TRUE(hh_.WaitFor([&] {
            const emulator::RgbImage shot = hh_.Screenshot();
            int share = 0;
            for (const auto& px : shot.pixels) share += px == verdict;
            return share * 2 > static_cast<int>(shot.pixels.size());
        }));
    }
    // The y of a line of the list (nothing when it is not shown).
    std::optional<int> LineY(const std::string& text) const {
        const auto at = hh_.FindOnScreen(text);
        if (!at) return std::nullopt;
        return at->second;
    }
    // The list's lines as the screen shows them, top down: "count" for `countLine`, "A" and "B"
    // for the two devices' addresses, wherever each shows.
    std::string ListOrder(const std::string& countLine) const {
        const emulator::RgbImage shot = hh_.Screenshot();
        std::vector<std::pair<int, std::string>> lines;
        const std::pair<std::string, std::string> texts[] = {
            {countLine, "count"}, {kAShown, "A"}, {kBShown, "B"}};
        for (const auto& [text, name] : texts)
            for (const auto& at : screen_text::FindAllText(shot, text, kBlack, kWhite))
                lines.emplace_back(at.second, name);
        std::sort(lines.begin(), lines.end());
        std::string order;
        for (const auto& line : lines) order += (order.empty() ? "" : ",") + line.second;
        return order;
    }
    std::string VetaFile(const std::string& name) const {
        return ReadWholeFile(hh_.HostFile("Veta/" + name));
    }

    platform::testing::TempFolder desktop_{"bt_tab"};
    suite_e2e::SuiteHandheld hh_;
};

TEST_F(BluetoothTab, TestListsTheDevicesInRangeNewestFirstAndKeepsEarlierAnswers) {
    Bt(std::string("peer add ") + kA);
    Bt(std::string("peer add ") + kB + " spp echo");
    Bt("hold on");  // the inquiry waits until the test has seen it under way
    OpenTab();
    EXPECT_TRUE(hh_.FindOnScreen("ON"));
    EXPECT_TRUE(hh_.FindOnScreen("00:0A:3A:12:34:56")) << "the handheld's own address";
    EXPECT_TRUE(hh_.FindOnScreen("Test Result :"));
    // The shipped server list is read beside the suite.
    EXPECT_EQ(VetaFile("ServerID.txt").substr(0, 8), "sbtid1:0");

    TapTest();
    ASSERT_TRUE(hh_.FindOnScreen("Test Result: ..Detecting..")) << BtStatus();
    Bt("hold off");
    ASSERT_TRUE(hh_.FindOnScreen("Find 2 device(s)...")) << BtStatus();
    auto b = LineY(kBShown), a = LineY(kAShown);
    ASSERT_TRUE(a && b);
    EXPECT_LT(*b, *a) << "the newest answer first";
    EXPECT_EQ(ListOrder("Find 2 device(s)..."), "count,B,A");
    EXPECT_EQ(VetaFile("abtid.txt"), std::string("abtid:") + kB + "," + kA);
    EXPECT_EQ(VetaFile("btid.txt"), "btid:000A3A123456");
    const fs::path shot = hh_.StateDir() / "bluetooth-tab.png";
    const emulator::RgbImage saved = hh_.SaveScreenshot(shot);
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0);
    for (const char* text : {"MAC Addr", "Find 2 device(s)...", kAShown, kBShown})
        EXPECT_TRUE(screen_text::FindText(saved, text, kBlack, kWhite)) << text;

    // A second Test with A alone: the earlier answers stay, the new one first.
    Bt(std::string("peer remove ") + kB);
    Bt("hold off");
    TapTest();
    ASSERT_TRUE(hh_.FindOnScreen("Find 3 device(s)...")) << BtStatus();
    EXPECT_TRUE(hh_.WaitFor([&] { return ListOrder("Find 3 device(s)...") == "count,A,B,A"; }))
        << ListOrder("Find 3 device(s)...");
    EXPECT_EQ(VetaFile("abtid.txt"), std::string("abtid:") + kA + "," + kB + "," + kA);
    EXPECT_NE(BtStatus().find(" inquiries=2 "), std::string::npos) << BtStatus();
}

TEST_F(BluetoothTab, TestSwitchesARadioThatIsOffOnThroughTheTray) {
    Bt(std::string("peer add ") + kA);
    Bt("radio off");
    OpenTab();
    EXPECT_TRUE(hh_.FindOnScreen("OFF"));
    TapTest();
    ASSERT_TRUE(hh_.FindOnScreen("Find 1 device(s)...")) << BtStatus();
    EXPECT_TRUE(hh_.FindOnScreen(kAShown));
    const std::string status = BtStatus();
    EXPECT_NE(status.find("radio=on"), std::string::npos) << status;
    EXPECT_NE(status.find("tray_on=1 "), std::string::npos) << "WIDCOMM_WM_BTRADIO_ON received";
    EXPECT_TRUE(hh_.FindOnScreen("00:0A:3A:12:34:56")) << "read once the radio is on";
}

TEST_F(BluetoothTab, AnInquiryThatIsRefusedShowsNoDeviceAtOnce) {
    Bt(std::string("peer add ") + kA);
    Bt("hold on");  // an inquiry that started would not end
    Bt("fail inquiry");
    OpenTab();
    TapTest();
    ASSERT_TRUE(hh_.FindOnScreen("Find 0 device(s)...")) << BtStatus();
    EXPECT_EQ(VetaFile("abtid.txt"), "abtid:Piconet Search Failed");
    EXPECT_NE(BtStatus().find(" refused=1"), std::string::npos) << BtStatus();
}

// Mend: the tab reads the library's files where the library wrote them ("\Storage Card" while a
// card is in), not only in "\VETA", where it would find an old file or none.
TEST_F(BluetoothTab, MendWithAStorageCardTheTabReadsTheFilesWhereTheLibraryWroteThem) {
    platform::testing::TempFolder card{"bt_card", "/tmp"};
    ASSERT_TRUE(hh_.Control().Ok("card insert sd " + card.String()));
    Bt(std::string("peer add ") + kB);
    OpenTab();
    EXPECT_TRUE(hh_.FindOnScreen("00:0A:3A:12:34:56"));
    TapTest();
    ASSERT_TRUE(hh_.FindOnScreen("Find 1 device(s)...")) << BtStatus();
    EXPECT_TRUE(hh_.FindOnScreen(kBShown));
    EXPECT_EQ(ReadWholeFile(card / "abtid.txt"), std::string("abtid:") + kB);
    EXPECT_EQ(ReadWholeFile(card / "btid.txt"), "btid:000A3A123456");
    EXPECT_FALSE(fs::exists(hh_.HostFile("Veta/abtid.txt")));
}

// The handheld's own address as "handheld ctl bt address" sets it; while the radio cannot give it
// ("bt fail local") the tab keeps what it showed and the devices are still listed.
TEST_F(BluetoothTab, TheAddressIsTheOneTheRadioGivesAndStaysWhenItCannotBeRead) {
    Bt("address 0123456789AB");
    Bt(std::string("peer add ") + kA);
    OpenTab();
    EXPECT_TRUE(hh_.FindOnScreen("01:23:45:67:89:AB")) << BtStatus();
    EXPECT_EQ(VetaFile("btid.txt"), "btid:0123456789AB");

    Bt("fail local");
    Bt("address 00AB00CD00EF");
    TapTest();
    ASSERT_TRUE(hh_.FindOnScreen("Find 1 device(s)...")) << BtStatus();
    EXPECT_TRUE(hh_.FindOnScreen(kAShown));
    EXPECT_EQ(VetaFile("btid.txt"), "btid:Failed to read Bluetooth ID");
    EXPECT_TRUE(hh_.FindOnScreen("01:23:45:67:89:AB")) << "the address shown before stays";

    Bt("fail clear");
    TapTest();
    ASSERT_TRUE(hh_.FindOnScreen("00:AB:00:CD:00:EF")) << BtStatus();
    EXPECT_EQ(VetaFile("btid.txt"), "btid:00AB00CD00EF");
    EXPECT_TRUE(hh_.FindOnScreen("Find 2 device(s)...")) << "the first Test's answer kept";
}

// Veta takes Linkprobe.dll from its own folder, where the suite's install put it: without it there,
// Veta does not start.
TEST_F(BluetoothTab, VetaNeedsLinkprobeInItsOwnFolder) {
    const fs::path library = hh_.HostFile("Veta/Linkprobe.dll");
    const fs::path aside = hh_.StateDir() / "Linkprobe.dll.aside";
    ASSERT_TRUE(fs::exists(library));
    fs::rename(library, aside);
    const std::string answer = hh_.Control().Command("run \\Veta\\Veta.exe");
    EXPECT_NE(answer.find(" ended="), std::string::npos) << answer;
    EXPECT_TRUE(hh_.LacksProgram("\\Veta\\Veta.exe|"));
    fs::rename(aside, library);
    ASSERT_NO_FATAL_FAILURE(OpenTab());
    EXPECT_TRUE(hh_.FindOnScreen("00:0A:3A:12:34:56"));
}

TEST_F(BluetoothTab, WithoutTheTrayTheRadioCountsAsOn) {
    Bt("tray off");
    OpenTab();
    EXPECT_TRUE(hh_.FindOnScreen("ON"));
    EXPECT_TRUE(hh_.FindOnScreen("00:0A:3A:12:34:56"));
    EXPECT_NE(BtStatus().find("tray_status=0 "), std::string::npos) << BtStatus();
}

TEST_F(BluetoothTab, LedTestFailedTwiceNotesItTwiceWithTheWlanAdapterOff) {
    ASSERT_TRUE(hh_.Control().Ok("wlan module on"));
    ASSERT_NE(hh_.Control().Command("wlan").find(" adapter=D0 "), std::string::npos);
    OpenTab();
    for (int i = 0; i < 2; ++i) {
        TapLedTest();
        // The question, its group's frame running through the group's caption.
        ASSERT_TRUE(hh_.WaitFor([&] {
            return screen_text::FindInk(hh_.Screenshot(), "Bluetooth LED Test Result", kBlack)
                .has_value();
        }));
        // The adapter was switched off before the question showed.
        EXPECT_NE(hh_.Control().Command("wlan").find(" adapter=D4 "), std::string::npos)
            << hh_.Control().Command("wlan");
        ASSERT_NO_FATAL_FAILURE(Answer("FAIL", ScreenRgb(200, 0, 0)));
        ASSERT_TRUE(hh_.TapLabel("OK")) << hh_.LastTapAnswer();
        ASSERT_TRUE(hh_.FindOnScreen("MAC Addr"));
    }
    const std::string bytes =
        suite_e2e::Utf16Bytes("Bluetooth LED Test FailBluetooth LED Test Fail");
    EXPECT_TRUE(hh_.WaitFor([&] { return VetaFile("Result.TXT") == bytes; }))
        << VetaFile("Result.TXT").size();
}

// The LED question with the radio off: PASS switches the radio on through the tray before the
// question ends (the blue LED is to be lit after it); nothing is noted.
TEST_F(BluetoothTab, LedTestPassWithTheRadioOffSwitchesItOnAndNotesNothing) {
    Bt("radio off");
    OpenTab();
    ASSERT_TRUE(hh_.LineShows("Power", "OFF"));
    TapLedTest();
    ASSERT_TRUE(hh_.WaitFor([&] {
        return screen_text::FindInk(hh_.Screenshot(), "Bluetooth LED Test Result", kBlack)
            .has_value();
    }));
    EXPECT_NE(BtStatus().find("radio=off "), std::string::npos) << BtStatus();
    ASSERT_NO_FATAL_FAILURE(Answer("PASS", ScreenRgb(0, 200, 0)));
    const std::string status = BtStatus();
    EXPECT_NE(status.find("radio=on "), std::string::npos) << status;
    EXPECT_NE(status.find(" tray_on=1 "), std::string::npos) << status;
    ASSERT_TRUE(hh_.TapLabel("OK")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.FindOnScreen("MAC Addr"));
    EXPECT_EQ(VetaFile("Result.TXT"), "");
}

// A second storage card (CF and SD both in): the tab warns before it does anything. Taken out
// before OK, the tab goes on (it reads the radio and the handheld's address); still in at OK, the
// tab ends itself there: no radio state asked, no address read.
TEST_F(BluetoothTab, ASecondCardIsWarnedOfAndTheTabEndsWhenItStaysIn) {
    platform::testing::TempFolder cf{"bt_cf", "/tmp"}, sd{"bt_sd", "/tmp"};
    // Veta is started twice: without the task-list tool, whose dialog a second start would bring
    // in front of it.
    ASSERT_TRUE(fs::remove(hh_.HostFile("Veta/Runview.exe")));

    const auto warnedAndAnswered = [&] {
        ASSERT_TRUE(hh_.Control().Ok("run \\Veta\\Veta.exe"));
        ASSERT_TRUE(hh_.FindOnScreen("Test Item")) << "Veta's Component page";
        ASSERT_TRUE(hh_.TapTab("Bluetooth")) << hh_.LastTapAnswer();
        ASSERT_TRUE(hh_.FindOnScreen("Warning!! Remove the SD"));
    };
    ASSERT_TRUE(hh_.Control().Ok("card insert cf " + cf.String()));
    ASSERT_TRUE(hh_.Control().Ok("card insert sd " + sd.String()));
    ASSERT_NO_FATAL_FAILURE(warnedAndAnswered());
    ASSERT_TRUE(hh_.Control().Ok("card remove sd"));
    ASSERT_TRUE(hh_.TapLabel("OK")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.FindOnScreen("00:0A:3A:12:34:56"));
    EXPECT_NE(BtStatus().find(" tray_status=1 "), std::string::npos) << BtStatus();
    // Veta closed as a person does (the close asks "System will Reboot": No), the SD card in again.
    ASSERT_TRUE(hh_.Control().Ok("key 0x1B"));
    ASSERT_TRUE(hh_.TapText("No")) << hh_.Control().Command("front");
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.LacksProgram("\\Veta\\Veta.exe|"); }));
    fs::remove(hh_.HostFile("Veta/btid.txt"));
    ASSERT_TRUE(hh_.Control().Ok("card insert sd " + sd.String()));
    ASSERT_NO_FATAL_FAILURE(warnedAndAnswered());
    ASSERT_TRUE(hh_.TapLabel("OK")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.WaitFor(
        [&] { return !screen_text::FindText(hh_.Screenshot(), "Warning!!", kBlack, kWhite); }));
    EXPECT_FALSE(screen_text::FindText(hh_.Screenshot(), "MAC Addr", kBlack, kWhite));
    EXPECT_NE(BtStatus().find(" tray_status=1 "), std::string::npos) << BtStatus();
    EXPECT_FALSE(fs::exists(hh_.HostFile("Veta/btid.txt")));
    EXPECT_FALSE(fs::exists(sd / "btid.txt"));
    EXPECT_TRUE(hh_.HasProgram("\\Veta\\Veta.exe|"));
}

}  // namespace
