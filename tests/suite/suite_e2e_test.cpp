// The self-diagnostic suite as a person meets it: the desktop's Kitdrop (build/suite/Kitdrop, the
// suite's real programs in its cabinet) runs, the application manager installs them into "\Veta"
// of a running handheld, and "handheld ctl run \Veta\Veta.exe" starts Veta. From there the test
// acts as a person does, with taps at places found on screenshots and the handheld's keys: it ticks
// the rows, taps "Start", presses the 14 keys for the real Button, looks at the verdict and taps
// its OK. The close asks "System will Reboot": No leaves the handheld up, Yes restarts it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/screen_frontend.h"
#include "platform/ui/ui.h"
#include "tests/screen_text/screen_text.h"
#include "tests/suite/suite_handheld.h"

namespace fs = std::filesystem;
using suite_e2e::ReadWholeFile;
using suite_e2e::ScreenRgb;

namespace {

constexpr char16_t kShellKey[] = u"SOFTWARE\\Microsoft\\Shell\\Keys\\40C6";
constexpr char16_t kButtonItem[] = u"Software\\Kambrel\\VETA\\Button";

// Share of the pixels under the task bar that are `colour`.
double ShareOf(const emulator::RgbImage& img, screen_text::Rgb colour) {
    int hits = 0, all = 0;
    for (int y = ui::screen::kTaskBarHeight; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x, ++all) hits += img.At(x, y) == colour;
    return all ? static_cast<double>(hits) / all : 0;
}

class SuiteOnTheHandheld : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(desktop_ / "tmp");
        // The handheld's clock on a day, month and hour of one digit each.
        hh_.SetProfile("clock", "2004-01-05 09:05:00");
        ASSERT_TRUE(hh_.Start());
        // The test finds the handheld programs' windows as they find each other's.
        ::setenv("PLATFORM_UI_DIR", (hh_.StateDir() / "run" / "ui").c_str(), 1);
    }
    void TearDown() override { hh_.Stop(); }

    // The desktop side: the application manager registered, then the suite's Kitdrop run as a
    // person runs it; the manager's report says how the install went.
    std::string InstallWithKitdrop() const {
        return hh_.InstallWithKitdrop(desktop_.Path(), SUITE_KITDROP, APPMGR_PROGRAM);
    }

    // The tick box of a row of Veta's Component list, found on the screen: the list's header text
    // starts 14 pixels right of its tick boxes' column, and a row's tick box starts one line below
    // the top of its text.
    std::optional<std::pair<int, int>> TickBoxOf(const std::string& row) const {
        const auto header = hh_.FindOnScreen("Test Item");
        const auto text = hh_.FindOnScreen(row);
        if (!header || !text) return std::nullopt;
        return std::pair{header->first - 14 + 5, text->second + 1 + 5};
    }
    bool Ticked(std::pair<int, int> box) const {
        return hh_.Screenshot().At(box.first, box.second) == ScreenRgb(0, 0, 0);
    }
    // Only Button's row ticked: every other row of the suite's programs that the list shows
    // ticked is tapped off (Veta would run them after Button).
    void TickButtonAlone() const {
        const auto header = hh_.FindOnScreen("Test Item");
        ASSERT_TRUE(header);
        emulator::RgbImage rows = hh_.Screenshot();
        // The list's rows alone: the tab row above it names "Bluetooth" too.
        const auto blank = [&](int top, int bottom, int left, int right) {
            for (int y = std::max(top, 0); y < std::min(bottom, rows.height); ++y)
                for (int x = std::max(left, 0); x < std::min(right, rows.width); ++x)
                    rows.pixels[static_cast<std::size_t>(y * rows.width + x)] = {255, 255, 255};
        };
        blank(0, header->second + 15, 0, rows.width);
        for (const char* row : {"USBLink", "OS Version", "Battery Status", "Video Play", "802.11B",
                                "Bluetooth", "LED", "Driver", "ActiveSync"}) {
            while (auto text = screen_text::FindText(rows, row, ScreenRgb(0, 0, 0),
                                                     ScreenRgb(255, 255, 255))) {
                const std::pair box{header->first - 14 + 5, text->second + 1 + 5};
                if (Ticked(box)) {
                    ASSERT_TRUE(hh_.Tap(box.first, box.second)) << row;
                    ASSERT_TRUE(hh_.WaitFor([&] { return !Ticked(box); })) << row;
                }
                blank(text->second, text->second + 15, text->first,
                      text->first + 8 * static_cast<int>(std::string(row).size()));
            }
        }
    }
    std::string Front() const { return hh_.Control().Command("front"); }
    std::string BtStatus() const { return hh_.Control().Command("bt status"); }
    bool BtStatusHas(const std::string& part) const {
        return BtStatus().find(part) != std::string::npos;
    }
    bool InFront(const std::string& program) const {
        return hh_.WaitFor([&] { return Front().find(program + "|") != std::string::npos; });
    }

    // One run of Button from Veta's Component page, all by taps and keys: the other rows are
    // ticked off, Button's tick box is tapped off and on again, "Start" tapped; Button comes to the
    // front, takes the 14 keys and passes; Veta is back in front with the green verdict, whose OK
    // is tapped.
    void RunButtonToAPass() {
        ASSERT_TRUE(InFront("\\Veta\\Veta.exe")) << Front();
        ASSERT_NO_FATAL_FAILURE(TickButtonAlone());
        const auto box = TickBoxOf("Button");
        ASSERT_TRUE(box);
        ASSERT_TRUE(Ticked(*box)) << "a present program's row starts ticked";
        ASSERT_TRUE(hh_.Tap(box->first, box->second));
        EXPECT_TRUE(hh_.WaitFor([&] { return !Ticked(*box); }));
        ASSERT_TRUE(hh_.Tap(box->first, box->second));
        EXPECT_TRUE(hh_.WaitFor([&] { return Ticked(*box); }));

        ASSERT_TRUE(hh_.TapLabel("tar"));  // the small button's frame runs through "S" and "t"
        // Button in front with its instruction; Veta waits behind it.
        ASSERT_TRUE(InFront("\\Veta\\Button.exe")) << Front();
        ASSERT_TRUE(hh_.FindOnScreen("Press all buttons on the PDA")) << hh_.Transcript();
        EXPECT_TRUE(hh_.HasProgram("\\Veta\\Veta.exe|"));
        for (const char* key :
             {"pad-centre", "side-press", "pad-up", "side-up", "pad-down", "side-down", "pad-left",
              "pad-right", "app1", "app2", "app3", "app4", "app5", "app6"})
            ASSERT_EQ(hh_.Control().Command(std::string("press ") + key), "ok") << key;

        // Button ends, Veta is back in front: the screen green, "PASS" in blue three times the
        // screen font's size, centred across the screen with its top at y 100 of the dialog's
        // client area (under its caption).
        ASSERT_TRUE(InFront("\\Veta\\Veta.exe")) << Front();
        emulator::RgbImage screen;
        std::optional<std::pair<int, int>> pass;
        ASSERT_TRUE(hh_.WaitFor([&] {
            screen = hh_.Screenshot();
            pass = screen_text::FindText(screen, "PASS", ScreenRgb(0, 0, 255),
                                         ScreenRgb(255, 255, 255), 3);
            return pass.has_value();
        }));
        EXPECT_EQ(pass->second, ui::screen::kCaptionHeight + 100);
        EXPECT_LE(std::abs(pass->first + 4 * 8 * 3 / 2 - 120), 4) << pass->first;
        EXPECT_GT(ShareOf(screen, ScreenRgb(0, 200, 0)), 0.8);
        EXPECT_TRUE(hh_.LacksProgram("\\Veta\\Button.exe|"));
        EXPECT_EQ(hh_.Dword(HKEY_CURRENT_USER, kButtonItem, u"Result"), 0x80010000u);

        // OK on the verdict (a label taller than its button); the Component page is back.
        ASSERT_TRUE(hh_.TapLabel("OK"));
        EXPECT_TRUE(hh_.FindOnScreen("Test Item"));
    }

    platform::testing::TempFolder desktop_{"suite_e2e"};
    suite_e2e::SuiteHandheld hh_;
};

TEST_F(SuiteOnTheHandheld,
       KitdropInstallsItVetaRunsTheRealButtonToAPassAndTheCloseAsksBeforeRebooting) {
    const std::string report = InstallWithKitdrop();
    ASSERT_EQ(report.rfind("OK ", 0), 0u) << report;
    // Every file of the suite as the cabinet carries it (the built programs without their
    // debugging sections), each by its name.
    for (const char* name : {"Veta.exe", "Button.exe", "Autorun.exe", "Wireless.exe", "Battery.exe",
                             "Buildcheck.exe", "LED.exe", "Driver.exe", "show.exe", "Runview.exe",
                             "Show.WMV", "Linkprobe.dll", "ServerID.txt"}) {
        const fs::path packed = fs::path(SUITE_STAGE) / name;
        EXPECT_FALSE(ReadWholeFile(packed).empty()) << name << " is not in the cabinet";
        EXPECT_EQ(ReadWholeFile(hh_.HostFile(std::string("Veta/") + name)), ReadWholeFile(packed))
            << name;
    }
    // The shell's setting for the key 0xC6, as a Pocket PC has it.
    ASSERT_TRUE(hh_.SetDword(HKEY_LOCAL_MACHINE, kShellKey, u"Flags", 5));

    const int boots = hh_.Control().Status().boots;
    ASSERT_TRUE(hh_.Control().Ok("run \\Veta\\Veta.exe"));

    // Veta records its folder and its start, and takes the shell's key. The start is stamped with
    // the handheld's date and hour without leading zeros, minutes and seconds with two digits.
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.MainValue(u"WorkDirectory") == u"\\Veta\\"; }));
    const std::regex logLine(R"(2004\.1\.5\.9:[0-5]\d:\d\d\.Veta started\.\r\n)");
    ASSERT_TRUE(hh_.WaitFor([&] {
        return std::regex_match(ReadWholeFile(hh_.HostFile("Veta/VetaLog.txt")), logLine);
    })) << ReadWholeFile(hh_.HostFile("Veta/VetaLog.txt"));
    EXPECT_TRUE(
        hh_.WaitFor([&] { return hh_.Dword(HKEY_LOCAL_MACHINE, kShellKey, u"Flags") == 9u; }));

    RunButtonToAPass();
    EXPECT_EQ(ReadWholeFile(hh_.HostFile("Veta/Result.TXT")), "");

    // Esc closes Veta; the close asks "System will Reboot": No.
    ASSERT_TRUE(hh_.Control().Ok("key 0x1B"));
    ASSERT_TRUE(hh_.FindOnScreen("System will Reboot"));
    ASSERT_TRUE(hh_.TapText("No")) << hh_.Control().Command("front");
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.LacksProgram("\\Veta\\Veta.exe|"); }));
    EXPECT_EQ(hh_.Dword(HKEY_LOCAL_MACHINE, kShellKey, u"Flags"), 0u);
    EXPECT_TRUE(hh_.Running());
    EXPECT_EQ(hh_.Control().Status().boots, boots);

    // A second run, with the task-list tool beside it: a program that shows no window never
    // takes the front from Veta. Closed at once, Yes restarts the handheld.
    ASSERT_TRUE(hh_.PutFile(NO_WINDOW_PROGRAM, "Veta/runview.exe"));
    ASSERT_TRUE(hh_.Control().Ok("run \\Veta\\Veta.exe"));
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.HasProgram("\\veta\\runview.exe|"); }))
        << hh_.Control().Command("ps");
    RunButtonToAPass();
    EXPECT_TRUE(InFront("\\Veta\\Veta.exe")) << Front();
    ASSERT_TRUE(hh_.Control().Ok("key 0x1B"));
    ASSERT_TRUE(hh_.TapText("Yes")) << hh_.Control().Command("front");
    ASSERT_TRUE(hh_.WaitRestarted(boots));
    EXPECT_TRUE(hh_.LacksProgram("\\Veta\\Veta.exe|"));
}

}  // namespace

namespace {

constexpr char kTcpIp[] = "Comm/WLAGS46b1/Parms/TcpIp";

// The Wireless tab's Test button: on the row of "LED Test", at the left ("Test" alone is also the
// start of the group "Test Result" above it).
bool TapWirelessTest(const suite_e2e::SuiteHandheld& hh) {
    const auto led = hh.FindOnScreen("LED Test");
    return led && hh.Tap(40, led->second + 7);
}

// Veta takes taps again: a Test runs its whole check (the 7.5 s wait for the module included) on
// Veta's one thread and takes no tap before its end. A tap on the label "MAC Addr" does nothing,
// so it is tried until Veta takes one.
bool VetaTakesTaps(const suite_e2e::SuiteHandheld& hh) {
    const auto label = hh.FindOnScreen("MAC Addr");
    return label && hh.WaitFor([&] { return hh.Tap(label->first + 4, label->second + 7); });
}

// `value` on the line of `label`, at least one blank right of the label's end: the two do not run
// together.
bool LineShowsApart(const suite_e2e::SuiteHandheld& hh, const std::string& label,
                    const std::string& value) {
    return hh.WaitFor([&] {
        const emulator::RgbImage img = hh.Screenshot();
        const auto l = screen_text::FindText(img, label, {0, 0, 0}, {255, 255, 255});
        if (!l) return false;
        for (int x = l->first + 8 * static_cast<int>(label.size()) + 8; x < img.width; ++x)
            if (screen_text::TextAt(img, x, l->second, value, {0, 0, 0}, {255, 255, 255}))
                return true;
        return false;
    });
}

// Veta's Wireless tab as a person tries it: the module's MAC on the tab, Test for the adapter's
// values and the link, then the module's faults set with "handheld ctl wlan".
TEST_F(SuiteOnTheHandheld, TheWirelessTabShowsTheModulesValuesAndItsFaults) {
    const std::string report = InstallWithKitdrop();
    ASSERT_EQ(report.rfind("OK ", 0), 0u) << report;
    ASSERT_TRUE(hh_.Control().Ok("wlan mac 00:11:22:AA:BB:CC"));
    // The adapter's TCP/IP values, given as a person gives them.
    const std::string set = std::string("reg set ") + kTcpIp + " ";
    ASSERT_TRUE(hh_.Control().Ok(set + "DhcpIPAddress sz 10.0.0.5"));
    ASSERT_TRUE(hh_.Control().Ok(set + "Domain sz zelk.example"));
    ASSERT_TRUE(hh_.Control().Ok(set + "DhcpDefaultGateway sz 10.0.0.1"));
    ASSERT_TRUE(hh_.Control().Ok(set + "EnableDHCP dword 1"));
    ASSERT_TRUE(hh_.Control().Ok("run \\Veta\\Veta.exe"));
    ASSERT_TRUE(InFront("\\Veta\\Veta.exe")) << Front();
    ASSERT_TRUE(hh_.FindOnScreen("Test Item"));

    ASSERT_TRUE(hh_.TapTab("Wireless")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.FindOnScreen("00.11.22.aa.bb.cc"));
    ASSERT_TRUE(LineShowsApart(hh_, "Wireless Power", "ON"));
    ASSERT_TRUE(TapWirelessTest(hh_)) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.FindOnScreen("Link OK")) << hh_.Transcript();
    ASSERT_TRUE(VetaTakesTaps(hh_)) << hh_.LastTapAnswer();
    // Each value whole on its label's line, a blank after the label.
    for (const auto& [label, value] :
         std::vector<std::pair<std::string, std::string>>{{"IP", "10.0.0.5"},
                                                          {"Domain", "zelk.example"},
                                                          {"GateWay", "10.0.0.1"},
                                                          {"IP Type", "DHCP Mode"},
                                                          {"Link", "Link OK"}})
        EXPECT_TRUE(LineShowsApart(hh_, label, value)) << label << " " << value;
    const emulator::RgbImage saved = hh_.SaveScreenshot(hh_.StateDir() / "wireless-tab.png");
    for (const char* shown : {"GateWay", "00.11.22.aa.bb.cc", "10.0.0.5", "Link OK"})
        EXPECT_TRUE(screen_text::FindText(saved, shown, {0, 0, 0}, {255, 255, 255})) << shown;
    const std::string status = hh_.Control().Command("status");
    EXPECT_NE(status.find(" wlanswitch=0 "), std::string::npos) << status;
    // The module was powered: Bluetooth is left alone, on and never told anything.
    EXPECT_TRUE(BtStatusHas("radio=on ")) << BtStatus();
    EXPECT_TRUE(BtStatusHas(" tray_on=0 tray_off=0 ")) << BtStatus();

    // The scan fails once: the link is failed (a mend: the original passes a failed scan that left
    // its count of networks at 0).
    ASSERT_TRUE(hh_.Control().Ok("wlan fail WLScanNetworkGet 1"));
    ASSERT_TRUE(TapWirelessTest(hh_));
    ASSERT_TRUE(hh_.FindOnScreen("Link Failed"));
    ASSERT_TRUE(VetaTakesTaps(hh_)) << hh_.LastTapAnswer();

    // The module unpowered: the tab says so, and Test powers it through the radio tool once.
    ASSERT_TRUE(hh_.Control().Ok("wlan module off"));
    ASSERT_TRUE(LineShowsApart(hh_, "Wireless Power", "OFF"));
    ASSERT_TRUE(TapWirelessTest(hh_)) << hh_.LastTapAnswer();
    ASSERT_TRUE(LineShowsApart(hh_, "Wireless Power", "ON"));
    EXPECT_TRUE(hh_.FindOnScreen("zelk.example"));
    EXPECT_TRUE(hh_.WaitFor([&] {
        return hh_.Control().Command("status").find(" wlanswitch=1 ") != std::string::npos;
    })) << hh_.Control().Command("status");
    EXPECT_TRUE(hh_.WaitFor(
        [&] { return hh_.Control().Command("wlan").find("module=on") != std::string::npos; }));
    // Before the radio tool, the tray was told twice to switch the Bluetooth radio off.
    EXPECT_TRUE(BtStatusHas("radio=off ")) << BtStatus();
    EXPECT_TRUE(BtStatusHas(" tray_on=0 tray_off=2 ")) << BtStatus();
    // Powered now: once that Test is over, the next finds the link and the address.
    ASSERT_TRUE(VetaTakesTaps(hh_)) << hh_.LastTapAnswer();
    ASSERT_TRUE(TapWirelessTest(hh_)) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.FindOnScreen("Link OK"));
    EXPECT_TRUE(hh_.FindOnScreen("00.11.22.aa.bb.cc"));
    ASSERT_TRUE(VetaTakesTaps(hh_)) << hh_.LastTapAnswer();
    EXPECT_NE(hh_.Control().Command("status").find(" wlanswitch=1 "), std::string::npos);
    EXPECT_TRUE(BtStatusHas(" tray_on=0 tray_off=2 ")) << BtStatus();

    // No vendor library: one box per use, and the page goes on.
    fs::remove(hh_.HostFile("Windows/WAAGS46.DLL"));
    ASSERT_TRUE(TapWirelessTest(hh_));
    for (int use = 0; use < 2; ++use) {
        // The box's text "LoadLibrary failed" takes two lines on this screen.
        ASSERT_TRUE(hh_.FindOnScreen("LoadLibrary")) << use;
        ASSERT_TRUE(hh_.TapLabel("OK")) << use;
    }
    ASSERT_TRUE(hh_.FindOnScreen("Link Failed"));
    // The Test over, no third box: the MAC field, which only the library's answer fills, is empty.
    EXPECT_TRUE(hh_.WaitFor([&] {
        const emulator::RgbImage shot = hh_.Screenshot();
        const auto shows = [&](const std::string& text) {
            return screen_text::FindText(shot, text, {0, 0, 0}, {255, 255, 255}).has_value();
        };
        return shows("MAC Addr") && shows("Link Failed") && !shows("00.11.22.aa.bb.cc") &&
               !shows("LoadLibrary");
    })) << hh_.Transcript();
    EXPECT_TRUE(hh_.HasProgram("\\Veta\\Veta.exe|"));
}

constexpr char kTcpIpOdim[] = "Comm/ODIM/WLAGS46b1/Parms/TcpIp";

// Where the Wireless tab finds the adapter's address: no address at all is "Not connected" with no
// link verdict and no scan; one only in the "ODIM" key is found there; once the first key is
// there, the "ODIM" key is no longer looked at for it (but still first for the addressing mode).
TEST_F(SuiteOnTheHandheld, TheWirelessTabFindsTheAddressInEitherKeyAndScansOnlyWithOne) {
    const std::string report = InstallWithKitdrop();
    ASSERT_EQ(report.rfind("OK ", 0), 0u) << report;
    ASSERT_TRUE(hh_.Control().Ok("wlan mac 00:11:22:AA:BB:CC"));
    // A scan takes this failure: while it stays set, no scan was made.
    ASSERT_TRUE(hh_.Control().Ok("wlan fail WLScanNetworkGet 1"));
    const auto scanFailureSet = [&] {
        return hh_.Control().Command("wlan").find(" fail_WLScanNetworkGet=1") != std::string::npos;
    };
    ASSERT_TRUE(hh_.Control().Ok("run \\Veta\\Veta.exe"));
    ASSERT_TRUE(InFront("\\Veta\\Veta.exe")) << Front();
    ASSERT_TRUE(hh_.FindOnScreen("Test Item"));
    ASSERT_TRUE(hh_.TapTab("Wireless")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.FindOnScreen("00.11.22.aa.bb.cc"));
    const auto regSet = [&](const char* key, const std::string& value) {
        return hh_.Control().Ok(std::string("reg set ") + key + " " + value);
    };

    // No key: no address, no verdict, no scan.
    ASSERT_TRUE(TapWirelessTest(hh_)) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.FindOnScreen("Not connected")) << hh_.Transcript();
    ASSERT_TRUE(hh_.FindOnScreen("Not DHCP Mode"));
    ASSERT_TRUE(VetaTakesTaps(hh_)) << hh_.LastTapAnswer();
    EXPECT_TRUE(scanFailureSet()) << hh_.Control().Command("wlan");
    for (const char* verdict : {"Link OK", "Link Failed"})
        EXPECT_FALSE(screen_text::FindText(hh_.Screenshot(), verdict, {0, 0, 0}, {255, 255, 255}))
            << verdict;

    // The address in the "ODIM" key alone: found, and the link scanned for (the failure set
    // before is taken now, so the first Test made no scan).
    ASSERT_TRUE(regSet(kTcpIpOdim, "DhcpIPAddress sz 10.0.0.9"));
    ASSERT_TRUE(regSet(kTcpIpOdim, "Domain sz odim.example"));
    ASSERT_TRUE(TapWirelessTest(hh_)) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.FindOnScreen("10.0.0.9"));
    EXPECT_TRUE(hh_.FindOnScreen("odim.example"));
    ASSERT_TRUE(hh_.FindOnScreen("Link Failed"));
    EXPECT_FALSE(scanFailureSet()) << hh_.Control().Command("wlan");
    ASSERT_TRUE(VetaTakesTaps(hh_)) << hh_.LastTapAnswer();
    ASSERT_TRUE(TapWirelessTest(hh_)) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.FindOnScreen("Link OK"));
    ASSERT_TRUE(VetaTakesTaps(hh_)) << hh_.LastTapAnswer();

    // The first key without the address hides the "ODIM" key's; the addressing mode is still
    // the "ODIM" key's.
    ASSERT_TRUE(regSet(kTcpIp, "Domain sz first.example"));
    ASSERT_TRUE(regSet(kTcpIp, "EnableDHCP dword 0"));
    ASSERT_TRUE(regSet(kTcpIpOdim, "EnableDHCP dword 1"));
    ASSERT_TRUE(TapWirelessTest(hh_)) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.FindOnScreen("first.example"));
    EXPECT_TRUE(hh_.FindOnScreen("Not connected"));
    EXPECT_TRUE(hh_.WaitFor([&] {
        const emulator::RgbImage shot = hh_.Screenshot();
        return screen_text::FindText(shot, "DHCP Mode", {0, 0, 0}, {255, 255, 255}) &&
               !screen_text::FindText(shot, "Not DHCP Mode", {0, 0, 0}, {255, 255, 255});
    }));
}

// The Wireless tab's LED question (the WLAN LED dialog) as a person answers it: with the module
// powered it leaves the module alone and only switches a Bluetooth radio that is on off (twice);
// "Start" and "Stop" power the adapter up and down; FAIL notes it. With the module unpowered it
// first switches Bluetooth off, the adapter off and starts the radio tool.
TEST_F(SuiteOnTheHandheld, TheWirelessLedQuestionSwitchesTheAdapterAndNotesAFail) {
    const std::string report = InstallWithKitdrop();
    ASSERT_EQ(report.rfind("OK ", 0), 0u) << report;
    ASSERT_TRUE(hh_.Control().Ok("run \\Veta\\Veta.exe"));
    ASSERT_TRUE(InFront("\\Veta\\Veta.exe")) << Front();
    ASSERT_TRUE(hh_.FindOnScreen("Test Item"));
    ASSERT_TRUE(hh_.TapTab("Wireless")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.FindOnScreen("MAC Addr"));
    const auto wlanHas = [&](const std::string& part) {
        return hh_.WaitFor(
            [&] { return hh_.Control().Command("wlan").find(part) != std::string::npos; });
    };
    const auto tapLedTest = [&] {
        const auto at = hh_.FindOnScreen("LED Test");
        return at && hh_.Tap(at->first + 4, at->second + 7);
    };
    // The question's "Start" button: the lowest "Start" (the text above names it too); "Stop"
    // beside it, 84 dialog units (126 pixels) to its right.
    const auto tapStartOrStop = [&](bool stop) {
        return hh_.TapWhere([&]() -> std::optional<std::pair<int, int>> {
            const auto text = screen_text::FindInk(hh_.Screenshot(), "Start", {0, 0, 0});
            const auto button = text ? hh_.InkBelow("Start", text->second + 10) : std::nullopt;
            if (!button) return std::nullopt;
            return std::make_pair(button->first + 4 + (stop ? 126 : 0), button->second + 7);
        });
    };

    ASSERT_TRUE(BtStatusHas("radio=on ")) << BtStatus();
    ASSERT_TRUE(tapLedTest()) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.WaitFor([&] {
        return screen_text::FindInk(hh_.Screenshot(), "802.11B LED Test Result", {0, 0, 0})
            .has_value();
    }));
    // The blue LED must not disturb the test: the radio told off twice; the module left alone.
    EXPECT_TRUE(hh_.WaitFor([&] { return BtStatusHas(" tray_on=0 tray_off=2 "); })) << BtStatus();
    EXPECT_TRUE(BtStatusHas("radio=off ")) << BtStatus();
    EXPECT_NE(hh_.Control().Command("status").find(" wlanswitch=0 "), std::string::npos);
    ASSERT_TRUE(wlanHas(" adapter=D0 "));
    ASSERT_TRUE(tapStartOrStop(true)) << hh_.LastTapAnswer();
    EXPECT_TRUE(wlanHas(" adapter=D4 ")) << hh_.Control().Command("wlan");
    ASSERT_TRUE(tapStartOrStop(false)) << hh_.LastTapAnswer();
    EXPECT_TRUE(wlanHas(" adapter=D0 ")) << hh_.Control().Command("wlan");
    ASSERT_TRUE(hh_.TapLowestLabel("FAIL")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.TapLabel("OK")) << hh_.LastTapAnswer();
    EXPECT_TRUE(hh_.WaitFor([&] {
        return ReadWholeFile(hh_.HostFile("Veta/Result.TXT")) ==
               suite_e2e::Utf16Bytes("Wireless LED Test Fail");
    })) << ReadWholeFile(hh_.HostFile("Veta/Result.TXT")).size();
    ASSERT_TRUE(hh_.FindOnScreen("MAC Addr"));

    // The module unpowered: Bluetooth (off already) told off twice more, the adapter off, the
    // radio tool started once, which powers the module. PASS notes nothing.
    ASSERT_TRUE(hh_.Control().Ok("wlan module off"));
    ASSERT_TRUE(tapLedTest()) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.WaitFor([&] {
        return screen_text::FindInk(hh_.Screenshot(), "802.11B LED Test Result", {0, 0, 0})
            .has_value();
    }));
    EXPECT_TRUE(hh_.WaitFor([&] { return BtStatusHas(" tray_on=0 tray_off=4 "); })) << BtStatus();
    EXPECT_TRUE(hh_.WaitFor([&] {
        return hh_.Control().Command("status").find(" wlanswitch=1 ") != std::string::npos;
    })) << hh_.Control().Command("status");
    EXPECT_TRUE(wlanHas("module=on")) << hh_.Control().Command("wlan");
    ASSERT_TRUE(hh_.TapLowestLabel("PASS")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.TapLabel("OK")) << hh_.LastTapAnswer();
    ASSERT_TRUE(hh_.FindOnScreen("MAC Addr"));
    EXPECT_EQ(ReadWholeFile(hh_.HostFile("Veta/Result.TXT")),
              suite_e2e::Utf16Bytes("Wireless LED Test Fail"));
}

}  // namespace
