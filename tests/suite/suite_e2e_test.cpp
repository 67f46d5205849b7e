// The self-diagnostic suite as a person meets it: the desktop's Kitdrop (build/suite/Kitdrop, the
// suite's real programs in its cabinet) runs, the application manager installs them into "\Veta"
// of a running handheld, and "handheld ctl run \Veta\Veta.exe" starts Veta. A script answers
// Veta's dialogs; the test presses the handheld's 14 keys for the real Button, looks at the
// verdict on the screen and taps its OK. The close asks "System will Reboot": No leaves the
// handheld up, Yes restarts it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/screen_frontend.h"
#include "platform/ui/ui.h"
#include "tests/screen_text/screen_text.h"
#include "tests/suite/suite_handheld.h"

namespace fs = std::filesystem;
using platform::testing::ProcessResult;
using platform::testing::RunProcess;
using suite_e2e::ReadWholeFile;

namespace {

constexpr char16_t kShellKey[] = u"SOFTWARE\\Microsoft\\Shell\\Keys\\40C6";
constexpr char16_t kButtonItem[] = u"Software\\Kambrel\\VETA\\Button";

screen_text::Rgb Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // As the frame buffer keeps it (RGB565).
    return emulator::Rgb565ToRgb(
        static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)));
}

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
    std::string InstallWithKitdrop() {
        const std::map<std::string, std::string> env = {
            {"TMPDIR", (desktop_ / "tmp").string()},
            {"PLATFORM_REGISTRY_HIVE", (desktop_ / "desktop.hive").string()},
            {"PLATFORM_UI_DIR", (desktop_ / "ui").string()},
            {"PLATFORM_UI", "headless"},
            {"ZELK_APPMGR_REPORT", (desktop_ / "report").string()},
            {"ZELK_RAPI_SOCKET", hh_.RapiSocket()}};
        ProcessResult r = RunProcess({APPMGR_PROGRAM, "--register"}, env);
        if (r.exitCode != 0) return "register: " + r.err;
        r = RunProcess({SUITE_KITDROP}, env);
        if (r.exitCode != 0) return "Kitdrop: " + r.err;
        if (!platform::testing::WaitForFile((desktop_ / "report").string(), 60)) return "no report";
        return ReadWholeFile(desktop_ / "report");
    }

    // The person's tap on the OK of the verdict.
    static bool TapVerdictOk() {
        HWND verdict = FindWindowW(nullptr, u"Test Result");
        return verdict && PostMessageW(verdict, WM_COMMAND, IDOK, 0);
    }

    platform::testing::TempFolder desktop_{"suite_e2e"};
    suite_e2e::SuiteHandheld hh_;
};

TEST_F(SuiteOnTheHandheld,
       KitdropInstallsItVetaRunsTheRealButtonToAPassAndTheCloseAsksBeforeRebooting) {
    const std::string report = InstallWithKitdrop();
    ASSERT_EQ(report.rfind("OK ", 0), 0u) << report;
    // The programs as the cabinet carries them: the built ones without their debugging sections.
    for (const char* name : {"Veta.exe", "Button.exe", "Autorun.exe"}) {
        const fs::path packed = fs::path(SUITE_STAGE) / name;
        EXPECT_EQ(ReadWholeFile(hh_.HostFile(std::string("Veta/") + name)), ReadWholeFile(packed))
            << name;
    }
    // The shell's setting for the key 0xC6, as a Pocket PC has it.
    ASSERT_TRUE(hh_.SetDword(HKEY_LOCAL_MACHINE, kShellKey, u"Flags", 5));

    ASSERT_TRUE(hh_.Script("\\Veta\\Veta.exe",
                           "timeout 60000\n"
                           "wait-dialog 129\n"
                           "expect 1000 rows 1\n"
                           "expect 1000 cell 0 0 \"Button\"\n"
                           "expect 1000 ticked 0\n"
                           "press 1003\n"
                           "wait-dialog 182\n"
                           "wait-gone\n"
                           "wait-dialog 129\n"
                           "expect 1000 cell 0 2 \"80010000\"\n"
                           "expect 1000 image 0 2 \"#146\"\n"
                           "escape\n"
                           "wait-box \"Finish Test\"\n"
                           "expect 65535 text \"System will Reboot\"\n"
                           "answer no\n"));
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

    // Start runs the real Button, in front with its instruction.
    ASSERT_TRUE(hh_.WaitFor([&] {
        return hh_.HasProgram("\\Veta\\Button.exe|") &&
               screen_text::FindText(hh_.Screenshot(), "Press all buttons on the PDA", Rgb(0, 0, 0),
                                     Rgb(255, 255, 255));
    })) << hh_.Transcript();
    for (const char* key :
         {"pad-centre", "side-press", "pad-up", "side-up", "pad-down", "side-down", "pad-left",
          "pad-right", "app1", "app2", "app3", "app4", "app5", "app6"})
        ASSERT_EQ(hh_.Control().Command(std::string("press ") + key), "ok") << key;

    // The verdict: the screen green, "PASS" in blue three times the screen font's size, centred
    // across the screen with its top at y 100 of the dialog's client area (under its caption).
    emulator::RgbImage screen;
    std::optional<std::pair<int, int>> pass;
    ASSERT_TRUE(hh_.WaitFor([&] {
        screen = hh_.Screenshot();
        pass = screen_text::FindText(screen, "PASS", Rgb(0, 0, 255), Rgb(255, 255, 255), 3);
        return pass.has_value();
    })) << hh_.Transcript();
    EXPECT_EQ(pass->second, ui::screen::kCaptionHeight + 100);
    EXPECT_LE(std::abs(pass->first + 4 * 8 * 3 / 2 - 120), 4) << pass->first;
    EXPECT_GT(ShareOf(screen, Rgb(0, 200, 0)), 0.8);
    EXPECT_TRUE(hh_.LacksProgram("\\Veta\\Button.exe|"));
    EXPECT_EQ(hh_.Dword(HKEY_CURRENT_USER, kButtonItem, u"Result"), 0x80010000u);

    // OK; the row shows the pass, the close asks, No.
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.TranscriptHas("wait-dialog 182"); }));
    ASSERT_TRUE(TapVerdictOk());
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.TranscriptHas("answer no"); })) << hh_.Transcript();
    ASSERT_TRUE(hh_.WaitFor([&] { return hh_.LacksProgram("\\Veta\\Veta.exe|"); }));
    const std::string said = hh_.Transcript();
    EXPECT_EQ(said.find("FAILED"), std::string::npos) << said;
    EXPECT_EQ(hh_.Dword(HKEY_LOCAL_MACHINE, kShellKey, u"Flags"), 0u);
    EXPECT_EQ(ReadWholeFile(hh_.HostFile("VETA/Result.TXT")), "");
    EXPECT_TRUE(hh_.Running());
    EXPECT_EQ(hh_.Control().Status().boots, boots);

    // A second run, closed at once: Yes restarts the handheld.
    ASSERT_TRUE(hh_.Script("\\Veta\\Veta.exe",
                           "timeout 60000\n"
                           "wait-dialog 129\n"
                           "escape\n"
                           "wait-box \"Finish Test\"\n"
                           "answer yes\n"));
    ASSERT_TRUE(hh_.Control().Ok("run \\Veta\\Veta.exe"));
    ASSERT_TRUE(hh_.WaitRestarted(boots)) << hh_.Transcript();
    EXPECT_TRUE(hh_.LacksProgram("\\Veta\\Veta.exe|"));
}

}  // namespace
