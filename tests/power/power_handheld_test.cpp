// Power on a running emulated handheld, as a person uses it: started with "handheld ctl run
// \Windows\Power.exe" (the handheld installs it with its ROM), driven by taps on what its screen
// shows, checked on screenshots, the handheld's registry and its status.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator/screenshot.h"
#include "emulator/state_folder.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "tests/screen_text/screen_text.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::ReadWholeFile;
using platform::testing::WaitReal;

constexpr screen_text::Rgb kBlack{0, 0, 0};
constexpr screen_text::Rgb kWhite{255, 255, 255};
constexpr auto kLong = std::chrono::seconds(20);

// The colour of the bar's pieces and of the grey behind them, as the screenshot has them.
constexpr screen_text::Rgb kGreen{0, 160, 0};
constexpr screen_text::Rgb kYellow{230, 200, 0};
constexpr screen_text::Rgb kRed{220, 0, 0};

bool Near(const std::array<std::uint8_t, 3>& a, screen_text::Rgb b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 8) return false;
    return true;
}

std::array<std::uint8_t, 3> PixelAt(const emulator::RgbImage& img, int x, int y) {
    return img.pixels[static_cast<std::size_t>(y) * img.width + x];
}

// Whether the check box or radio button whose text starts at `at` (as FindInk has it) is ticked:
// its box stands 15 pixels left of the text, its mark filled 3 pixels inside the box.
bool Ticked(const emulator::RgbImage& img, std::pair<int, int> at) {
    const int x = at.first - 10, y = at.second + 7;
    return x >= 0 && y < img.height && Near(PixelAt(img, x, y), kBlack);
}

class PowerApplet : public ::testing::Test {
  protected:
    void Boot(std::initializer_list<std::pair<const char*, const char*>> profile = {}) {
        hh_.SetProfile("flash_size", "0x100000");
        for (const auto& [k, v] : profile) hh_.SetProfile(k, v);
        ASSERT_TRUE(hh_.Start(false));
    }
    std::string Ctl(const std::string& line) { return hh_.Control().Command(line); }
    // "ok pid=N": the pid as text, empty when it did not start.
    std::string Run() {
        const std::string answer = Ctl("run \\Windows\\Power.exe");
        last_run_ = answer;
        const auto at = answer.find("pid=");
        if (answer.rfind("ok", 0) != 0 || at == std::string::npos) return "";
        const auto end = answer.find(' ', at);
        return answer.substr(at + 4, end == std::string::npos ? end : end - at - 4);
    }
    int PowerPrograms() {
        const std::string ps = Ctl("ps");
        int n = 0;
        for (auto at = ps.find("\\Windows\\Power.exe"); at != std::string::npos;
             at = ps.find("\\Windows\\Power.exe", at + 1))
            ++n;
        return n;
    }
    emulator::RgbImage Shot() {
        // Inside the state folder, which goes with the handheld.
        const fs::path png = hh_.StateDir() / "power-test.png";
        emulator::RgbImage image;
        std::string why;
        if (!hh_.Control().Ok("screenshot " + png.string())) return image;
        emulator::ReadPng(png, &image, &why);
        fs::remove(png);
        return image;
    }
    bool WaitForScreen(const std::function<bool(const emulator::RgbImage&)>& shows) {
        return WaitReal([&] { return shows(Shot()); }, kLong, std::chrono::milliseconds(50));
    }
    // Where the text's letters are (in any colour around them), once the screen shows them.
    std::optional<std::pair<int, int>> WaitForText(const std::string& text,
                                                   screen_text::Rgb ink = kBlack) {
        std::optional<std::pair<int, int>> at;
        WaitForScreen([&](const emulator::RgbImage& img) {
            at = screen_text::FindInk(img, text, ink);
            return at.has_value();
        });
        return at;
    }
    bool Shows(const std::string& text, screen_text::Rgb ink = kBlack) {
        return WaitForText(text, ink).has_value();
    }
    bool Gone(const std::string& text, screen_text::Rgb ink = kBlack) {
        return WaitForScreen(
            [&](const emulator::RgbImage& img) { return !screen_text::FindInk(img, text, ink); });
    }
    // A tap in the middle of the text's first letter, taken by a program. A tap that fell on
    // nothing (the screen was about to change) is made again where the text is then, as a
    // person taps again; one the program took, or whose fate is unknown (not taken in time), is
    // never repeated: a second would press the control twice.
    bool TapOn(const std::string& text, screen_text::Rgb ink = kBlack) {
        bool taken = false;
        WaitReal(
            [&] {
                const auto at = WaitForText(text, ink);
                if (!at) return false;
                const std::string answer = Ctl("tap " + std::to_string(at->first + 3) + " " +
                                               std::to_string(at->second + 7));
                taken = answer.starts_with("ok pid=");
                return taken || answer != "ok nothing";
            },
            kLong);
        return taken;
    }
    // The Power Manager's and the speed stand-in's words in `status`.
    std::string StatusWord(const std::string& key) {
        const std::string s = Ctl("status");
        const auto at = s.find(" " + key + "=");
        if (at == std::string::npos) return "";
        const auto start = at + key.size() + 2;
        return s.substr(start, s.find(' ', start) - start);
    }
    // Whether the box or button labelled `text` shows ticked (or not), once the screen shows it so.
    bool ShowsTicked(const std::string& text, bool ticked) {
        return WaitForScreen([&](const emulator::RgbImage& img) {
            const auto at = screen_text::FindInk(img, text, kBlack);
            return at && Ticked(img, *at) == ticked;
        });
    }
    // One tap on the text as the screen shows it now: whether a program took it (a disabled
    // control takes none).
    bool TapTaken(const std::string& text) {
        const auto at = WaitForText(text);
        return at &&
               Ctl("tap " + std::to_string(at->first + 3) + " " + std::to_string(at->second + 7))
                   .starts_with("ok pid=");
    }
    // The code the program `run` started as `pid` ended with, once it ended.
    bool EndsWith(const std::string& pid, int code) {
        return WaitReal(
            [&] { return Ctl("exit-code " + pid) == "ok ended=" + std::to_string(code); }, kLong);
    }
    std::string Launches() { return ReadWholeFile(hh_.StateDir() / "run" / "launches.txt"); }
    int LaunchesOf(const std::string& line) {
        const std::string all = Launches();
        int n = 0;
        for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
        return n;
    }
    // The handheld's registry, read and written as its programs do.
    void UseHandheldHive() {
        ASSERT_TRUE(platform::registry::UseHive(hh_.StateDir() / "registry.db"));
    }
    static void PutDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // A value's bytes, none when it cannot be read.
    static std::optional<std::vector<BYTE>> Value(HKEY root, const char16_t* path,
                                                  const char16_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
        BYTE data[64] = {};
        DWORD size = sizeof data, type = 0;
        const LONG r = RegQueryValueExW(key, name, nullptr, &type, data, &size);
        RegCloseKey(key);
        if (r != ERROR_SUCCESS) return std::nullopt;
        return std::vector<BYTE>(data, data + size);
    }
    static std::optional<DWORD> Dword(HKEY root, const char16_t* path, const char16_t* name) {
        auto v = Value(root, path, name);
        if (!v || v->size() != 4) return std::nullopt;
        return DWORD((*v)[0] | ((*v)[1] << 8) | ((*v)[2] << 16) | (DWORD((*v)[3]) << 24));
    }
    // A script for Power's next start (checked by the handheld now).
    void Script(const std::string& text) {
        // Inside the state folder, which goes with the handheld.
        const fs::path file = hh_.StateDir() / "power-test.script";
        std::ofstream(file) << text;
        // The handheld keeps its own copy for the start; the test's file goes at once.
        const bool taken = hh_.Control().Ok("script \\Windows\\Power.exe " + file.string());
        fs::remove(file);
        ASSERT_TRUE(taken);
    }
    std::string Transcript() {
        return ReadWholeFile(hh_.StateDir() / "run" / "scripts" / "POWER.EXE.transcript");
    }
    bool ScriptDone() {
        return WaitReal(
                   [&] {
                       return Transcript().find("done") != std::string::npos ||
                              Transcript().find("FAILED") != std::string::npos;
                   },
                   kLong) &&
               Transcript().find("FAILED") == std::string::npos;
    }

    emulator::testing::HandheldProcess hh_;
    std::string last_run_;
};

TEST_F(PowerApplet, StartsFullScreenASecondStartRaisesItAndOkEndsIt) {
    Boot();
    ASSERT_TRUE(hh_.PutFile(TAP_TARGET, "Windows/tapa.exe"));
    const std::string pid = Run();
    ASSERT_FALSE(pid.empty()) << last_run_;
    for (const char* text :
         {"Power", "OK", "Advanced", "Processor", "WLAN", "Adjust", "settings to conserve power."})
        EXPECT_TRUE(Shows(text)) << text;
    EXPECT_TRUE(Shows("Battery", kWhite)) << "the first tab is chosen";
    EXPECT_TRUE(Shows("brightness", screen_text::Rgb{0, 0, 255}));
    EXPECT_TRUE(Shows("beam", screen_text::Rgb{0, 0, 255}));
    EXPECT_NE(Ctl("front").find("\\Windows\\Power.exe"), std::string::npos);
    // Another program comes in front of it.
    ASSERT_TRUE(Ctl("run \\Windows\\tapa.exe").starts_with("ok pid="));
    ASSERT_TRUE(WaitReal(
        [&] { return Ctl("front").find("\\Windows\\tapa.exe") != std::string::npos; }, kLong))
        << Ctl("front");
    // A second start ends at once with 0 and brings the first to the front.
    const std::string second = Run();
    ASSERT_FALSE(second.empty()) << last_run_;
    EXPECT_TRUE(EndsWith(second, 0)) << Ctl("exit-code " + second);
    EXPECT_TRUE(WaitReal(
        [&] { return Ctl("front").find("\\Windows\\Power.exe") != std::string::npos; }, kLong))
        << Ctl("front");
    EXPECT_EQ(PowerPrograms(), 1) << Ctl("ps");
    EXPECT_EQ(Ctl("exit-code " + pid), "ok running");
    // Its sheet shows again (raised a moment after the other program came in front), and OK
    // ends it with 0.
    ASSERT_TRUE(TapOn("OK"));
    EXPECT_TRUE(EndsWith(pid, 0)) << Ctl("exit-code " + pid);
    EXPECT_TRUE(WaitReal([&] { return PowerPrograms() == 0; }, kLong)) << Ctl("ps");
}

// The pixels of `colour` in the row through the bar, right of the percentage's left edge minus
// the bar's width: the bar's fill.
int FillWidth(const emulator::RgbImage& img, int row, screen_text::Rgb colour) {
    int n = 0;
    for (int x = 0; x < img.width; ++x)
        if (Near(PixelAt(img, x, row), colour)) ++n;
    return n;
}

TEST_F(PowerApplet, BatteryPageFollowsTheBatteryWithinATick) {
    Boot();
    ASSERT_FALSE(Run().empty()) << last_run_;
    struct Case {
        int flag, percent, backup;
        const char* status;
        const char* shown;
        screen_text::Rgb colour;
        const char* level;
        const char* explain;  // words that only its explanation has ("" none)
    };
    const Case cases[] = {
        {1, 57, 1, "Battery power remaining:", "57%", kGreen, "Normal", "30 minutes"},
        {8, 41, 2, "Status: charging", "41%", kGreen, "Low", "10 minutes"},
        {12, 40, 4, "Status : charged", "40%", kYellow, "Very Low", "cannot"},
        {128, 20, 128, "Status: No Battery!!!", "20%", kRed, "Abnormal", "failed."},
        {0, 255, 0, "Detecting ...", "0%", kGreen, "Detecting ...", ""},
        {1, 100, 1, "Battery power remaining:", "100%", kGreen, "Normal", "30 minutes"},
        {1, 1, 3, "Battery power remaining:", "1%", kRed, "Detecting ...", ""},
        // The percentage alone changes.
        {1, 41, 3, "Battery power remaining:", "41%", kGreen, "Detecting ...", ""},
    };
    const char* const explanations[] = {"30 minutes", "10 minutes", "cannot", "failed."};
    // The bar is 150 pixels wide: (150 - 3) x percent / 100 pixels of fill.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_TRUE(hh_.Control().Ok("set battery_flag " + std::to_string(c.flag)));
        ASSERT_TRUE(hh_.Control().Ok("set backup_battery_flag " + std::to_string(c.backup)));
        ASSERT_TRUE(hh_.Control().Ok("battery " + std::to_string(c.percent)));
        ASSERT_TRUE(Shows(c.shown));
        EXPECT_TRUE(Shows(c.status));
        EXPECT_TRUE(Shows(c.level));
        // Its explanation alone: the one before is gone, and none is left for no explanation.
        if (*c.explain) {
            EXPECT_TRUE(Shows(c.explain));
        }
        for (const char* other : explanations) {
            if (std::string(other) != c.explain) {
                EXPECT_TRUE(Gone(other)) << other;
            }
        }
        // A fill of one pixel still shows its 2-pixel right edge, which starts a pixel left of it.
        int fill = c.percent == 255 ? 0 : (150 - 3) * std::min(c.percent, 100) / 100;
        if (fill == 1) fill = 2;
        // The bar runs through the percentage's middle row; both are read off one screenshot (a
        // page still being laid out when the text first showed may have had it elsewhere).
        // The other two colours are nowhere in that row (a bar left from before would be).
        const auto fillBesideText = [&](const emulator::RgbImage& img, screen_text::Rgb colour) {
            const auto at = screen_text::FindInk(img, c.shown, kBlack);
            return at ? FillWidth(img, at->second + 7, colour) : -1;
        };
        const auto barShown = [&](const emulator::RgbImage& img) {
            for (screen_text::Rgb colour : {kGreen, kYellow, kRed})
                if (fillBesideText(img, colour) != (colour == c.colour ? fill : 0)) return false;
            return true;
        };
        EXPECT_TRUE(WaitForScreen(barShown))
            << "fill " << fill << " got " << fillBesideText(Shot(), c.colour);
    }
}

TEST_F(PowerApplet, SpeedClassOfTheBootSharedPageGivesTheClassSpeed) {
    Boot({{"cpu_speed_class", "0x15"}, {"cpu_mode", "17"}});
    // On battery with a power record that does not allow the class speed: only the mode gives it.
    ASSERT_TRUE(hh_.Control().Ok("ac 0"));
    ASSERT_TRUE(hh_.Control().Ok("set power_info_full_speed 0"));
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Processor"));
    EXPECT_TRUE(Shows("Current Speed: 520MHz"));
    ASSERT_TRUE(TapOn("OK"));
    ASSERT_TRUE(WaitReal([&] { return PowerPrograms() == 0; }, kLong));
    ASSERT_TRUE(hh_.Control().Ok("set cpu_speed_class 0x07"));
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Processor"));
    EXPECT_TRUE(Shows("Current Speed: 0MHz"));
}

constexpr char16_t kTimeouts[] = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";

TEST_F(PowerApplet, AdvancedPageShowsTheTimeoutsAndWritesThemBothOnAChange) {
    Boot();
    UseHandheldHive();
    PutDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspendTimeout", 0);
    PutDword(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout", 1800);
    Script(
        "wait-dialog \"Power\"\n"
        "select-tab 12320 1\n"
        "expect 401 unchecked\nexpect 402 disabled\nexpect 402 selected 2\n"
        "expect 403 checked\nexpect 404 enabled\nexpect 404 selected 4\n");
    ASSERT_FALSE(Run().empty()) << last_run_;
    EXPECT_TRUE(ScriptDone()) << Transcript();
    EXPECT_TRUE(Shows("3 Minutes"));
    EXPECT_TRUE(Shows("30 Minutes"));
}

TEST_F(PowerApplet, ATimeoutInNoTableIsKeptAndTheChosenOneWrittenWithAReload) {
    Boot();
    UseHandheldHive();
    PutDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspendTimeout", 120);
    PutDword(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout", 1800);
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Advanced"));
    ASSERT_TRUE(Shows("30 Minutes"));
    // The page's set-up told the Power Manager to read them again.
    ASSERT_TRUE(WaitReal([&] { return StatusWord("ac_timeout") == "1800"; }, kLong))
        << Ctl("status");
    const int reloads = std::stoi(StatusWord("pm_reloads"));
    // The external power's list: 5 minutes; the battery's 120 seconds stay.
    ASSERT_TRUE(TapOn("30 Minutes"));
    ASSERT_TRUE(TapOn("5 Minutes"));
    EXPECT_TRUE(WaitReal(
        [&] { return Dword(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout") == 300u; }, kLong));
    EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspendTimeout"), 120u);
    EXPECT_TRUE(WaitReal([&] { return std::stoi(StatusWord("pm_reloads")) == reloads + 1; }, kLong))
        << Ctl("status");
    // The battery's list shows the third entry for 120; "15 Minutes" writes 900.
    ASSERT_TRUE(TapOn("3 Minutes"));
    ASSERT_TRUE(TapOn("15 Minutes"));
    EXPECT_TRUE(WaitReal(
        [&] { return Dword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspendTimeout") == 900u; },
        kLong));
    EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout"), 300u);
    EXPECT_TRUE(WaitReal([&] { return std::stoi(StatusWord("pm_reloads")) == reloads + 2; }, kLong))
        << Ctl("status");
    EXPECT_EQ(StatusWord("batt_timeout"), "900");
}

TEST_F(PowerApplet, IdleForThePowerSourcesTimeoutSuspendsAndOnlyAnEnabledKeyWakes) {
    Boot();
    UseHandheldHive();
    PutDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspendTimeout", 60);
    PutDword(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout", 300);
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Advanced"));
    ASSERT_TRUE(Shows("5 Minutes"));
    // The program buttons wake it; the record button does not.
    ASSERT_TRUE(ShowsTicked("If a program", false));
    ASSERT_TRUE(TapOn("If a program"));
    ASSERT_TRUE(ShowsTicked("If a program", true));
    ASSERT_TRUE(TapOn("1 Minute"));
    ASSERT_TRUE(TapOn("30 Seconds"));
    ASSERT_TRUE(WaitReal(
        [&] { return StatusWord("batt_timeout") == "30" && StatusWord("ac_timeout") == "300"; },
        kLong))
        << Ctl("status");
    // How long, on the platform clock, the handheld stays awake after a tap (on its heading: a
    // tap that changes nothing), with `then` done right after the tap.
    const auto awakeAfterATap = [&](const std::string& then) -> DWORD {
        const auto heading = WaitForText("On battery power");
        if (!heading) return 0;
        const DWORD from = GetTickCount();
        if (!Ctl("tap " + std::to_string(heading->first + 3) + " " +
                 std::to_string(heading->second + 7))
                 .starts_with("ok"))
            return 0;
        if (!then.empty() && !hh_.Control().Ok(then)) return 0;
        if (!WaitReal([&] { return StatusWord("suspended") == "1"; }, kLong)) return 0;
        return GetTickCount() - from;
    };
    // On battery: 30 idle seconds.
    EXPECT_GE(awakeAfterATap("ac 0"), 30000u) << Ctl("status");
    EXPECT_EQ(StatusWord("suspended"), "1");
    EXPECT_EQ(Ctl("press record"), "ok suspended");
    EXPECT_EQ(StatusWord("suspended"), "1");
    EXPECT_EQ(Ctl("press app1"), "ok woke");
    // On external power (before the battery's 30 s are up again) its own 5 minutes hold.
    ASSERT_TRUE(hh_.Control().Ok("ac 1"));
    EXPECT_EQ(StatusWord("suspended"), "0");
    // The next start shows the wake table as the boxes left it; now the record button wakes it
    // and the program buttons do not. (The record button's box lies under the link line on this
    // screen, out of a tap's reach: a script clicks the boxes.)
    ASSERT_TRUE(TapOn("OK"));
    ASSERT_TRUE(WaitReal([&] { return PowerPrograms() == 0; }, kLong)) << Ctl("ps");
    Script(
        "wait-dialog \"Power\"\n"
        "select-tab 12320 1\n"
        "expect 405 checked\nexpect 406 unchecked\n"
        "press 405\npress 406\n"
        "expect 405 unchecked\nexpect 406 checked\n");
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(ScriptDone()) << Transcript();
    EXPECT_GE(awakeAfterATap(""), 300000u) << Ctl("status");
    EXPECT_EQ(Ctl("press app1"), "ok suspended");
    EXPECT_EQ(StatusWord("suspended"), "1");
    EXPECT_EQ(Ctl("press record"), "ok woke");
    EXPECT_EQ(StatusWord("suspended"), "0");
}

TEST_F(PowerApplet, WithoutTheKeyTheBoxSaysSoAndNothingIsWritten) {
    Boot();
    UseHandheldHive();
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kTimeouts), ERROR_SUCCESS);
    const int reloads = std::stoi(StatusWord("pm_reloads"));
    // The box's text in full, and both timeouts shown as off.
    Script(
        "wait-dialog \"Power\"\n"
        "select-tab 12320 1\n"
        "wait-box\n"
        "expect 65535 text \"GetPowerRegistry error 1\"\n"
        "answer ok\n"
        "wait-dialog \"Power\"\n"
        "expect 401 unchecked\nexpect 402 disabled\nexpect 403 unchecked\nexpect 404 disabled\n");
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(ScriptDone()) << Transcript();
    // The Power Manager is told to read the timeouts again all the same.
    EXPECT_TRUE(WaitReal([&] { return std::stoi(StatusWord("pm_reloads")) == reloads + 1; }, kLong))
        << Ctl("status");
    // Turning the battery's timeout on finds no key to write to, and makes none.
    ASSERT_TRUE(TapOn("off device if not"));
    EXPECT_TRUE(Shows("SetPowerRegistry"));
    ASSERT_TRUE(TapOn("OK"));
    EXPECT_TRUE(Gone("SetPowerRegistry"));
    EXPECT_TRUE(WaitReal([&] { return std::stoi(StatusWord("pm_reloads")) == reloads + 2; }, kLong))
        << Ctl("status");
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTimeouts, 0, KEY_READ, &key), ERROR_SUCCESS);
    if (key) RegCloseKey(key);
}

TEST_F(PowerApplet, AnUnreadableTimeoutShowsOffAndIsNeverWrittenBack) {
    Boot();
    UseHandheldHive();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTimeouts, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(RegSetValueExW(key, u"BattSuspendTimeout", 0, REG_BINARY, eight, 8), ERROR_SUCCESS);
    RegCloseKey(key);
    PutDword(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout", 1800);
    // Off: the battery's box unticked, its list (on its middle entry) disabled.
    Script(
        "wait-dialog \"Power\"\n"
        "select-tab 12320 1\n"
        "wait-box\n"
        "expect 65535 text \"GetPowerRegistry error 2\"\n"
        "answer ok\n"
        "wait-dialog \"Power\"\n"
        "expect 401 unchecked\nexpect 402 disabled\nexpect 402 selected 2\n"
        "expect 403 checked\nexpect 404 enabled\n");
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(ScriptDone()) << Transcript();
    EXPECT_FALSE(TapTaken("3 Minutes"));
    ASSERT_TRUE(TapOn("30 Minutes"));
    ASSERT_TRUE(TapOn("1 Minute"));
    EXPECT_TRUE(WaitReal(
        [&] { return Dword(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout") == 60u; }, kLong));
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspendTimeout"),
              std::vector<BYTE>(eight, eight + 8));
}

TEST_F(PowerApplet, ProcessorPageShowsTheModeAndAppliesTheChosenOne) {
    Boot({{"cpu_mode", "34"}, {"cpu_speed_class", "4"}});
    // On battery with a power record that does not allow the class speed: only the mode gives it.
    ASSERT_TRUE(hh_.Control().Ok("ac 0"));
    ASSERT_TRUE(hh_.Control().Ok("set power_info_full_speed 0"));
    Script(
        "wait-dialog \"Power\"\n"
        "select-tab 12320 2\n"
        "expect 501 checked\nexpect 507 unchecked\nexpect 503 unchecked\n"
        "expect 505 unchecked\nexpect 506 disabled\n");
    ASSERT_FALSE(Run().empty()) << last_run_;
    EXPECT_TRUE(ScriptDone()) << Transcript();
    EXPECT_TRUE(Shows("Current Speed: 416MHz"));
    ASSERT_TRUE(TapOn("PowerSave"));
    ASSERT_TRUE(TapOn("Apply"));
    EXPECT_TRUE(WaitReal([&] { return StatusWord("cpu_mode") == "68"; }, kLong)) << Ctl("status");
    EXPECT_TRUE(Shows("Current Speed: 208MHz"));
    // The OEM layer keeps the mode in the boot-shared page: the next start reads it from there.
    ASSERT_TRUE(TapOn("OK"));
    ASSERT_TRUE(WaitReal([&] { return PowerPrograms() == 0; }, kLong)) << Ctl("ps");
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Processor"));
    EXPECT_TRUE(ShowsTicked("PowerSave", true));
    EXPECT_TRUE(Shows("Current Speed: 208MHz"));
}

// Auto on battery: the class speed only when the OEM power record's word 20 allows it, else 208
// MHz until the OEM layer reports the class speed; 0 when the power status cannot be read.
TEST_F(PowerApplet, AutoOnBatteryFollowsThePowerRecordAndTheStatus) {
    Boot({{"cpu_mode", "51"}, {"cpu_speed_class", "5"}});
    ASSERT_TRUE(hh_.Control().Ok("ac 0"));
    struct Case {
        const char* fullSpeed;
        const char* statusFails;
        const char* shown;
    };
    for (const Case& c :
         {Case{"1", "0", "Current Speed: 520MHz"}, Case{"1", "1", "Current Speed: 0MHz"},
          Case{"0", "0", "Current Speed: 208MHz"}}) {
        SCOPED_TRACE(c.shown);
        ASSERT_TRUE(hh_.Control().Ok(std::string("set power_info_full_speed ") + c.fullSpeed));
        ASSERT_TRUE(hh_.Control().Ok(std::string("set power_status_fail ") + c.statusFails));
        ASSERT_TRUE(WaitReal([&] { return PowerPrograms() == 0; }, kLong)) << Ctl("ps");
        ASSERT_FALSE(Run().empty()) << last_run_;
        ASSERT_TRUE(TapOn("Processor"));
        EXPECT_TRUE(Shows(c.shown));
        if (c.fullSpeed == std::string("1")) {
            ASSERT_TRUE(TapOn("OK"));
        }
    }
    // The OEM layer reports the class speed after all.
    ASSERT_TRUE(hh_.Control().Ok("cpu-signal 400"));
    EXPECT_TRUE(Shows("Current Speed: 520MHz"));
}

TEST_F(PowerApplet, AutoFollowsTheExternalPower) {
    // From PowerSave (208 MHz): Auto on external power runs at the class speed.
    Boot({{"cpu_mode", "68"}, {"cpu_speed_class", "5"}});
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Processor"));
    ASSERT_TRUE(Shows("Current Speed: 208MHz"));
    ASSERT_TRUE(TapOn("Auto"));
    ASSERT_TRUE(TapOn("Apply"));
    EXPECT_TRUE(WaitReal([&] { return StatusWord("cpu_mode") == "51"; }, kLong)) << Ctl("status");
    EXPECT_TRUE(Shows("Current Speed: 520MHz"));
    ASSERT_TRUE(hh_.Control().Ok("ac 0"));
    EXPECT_TRUE(Shows("Current Speed: 208MHz"));
    EXPECT_EQ(StatusWord("cpu_mhz"), "208");
}

TEST_F(PowerApplet, AnUnreadableModeLetsAnyChoiceBeApplied) {
    // The OS runs in PowerSave; the page cannot read the mode, so no mode counts as applied.
    Boot({{"cpu_mode", "68"}});
    ASSERT_TRUE(hh_.Control().Ok("ioctl-fail 0x01013EB8"));
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Processor"));
    ASSERT_TRUE(ShowsTicked("Maximum Performance", false));
    ASSERT_TRUE(TapOn("Maximum Performance"));
    ASSERT_TRUE(ShowsTicked("Maximum Performance", true));
    // Apply is enabled (a disabled button takes no tap) and hands the mode over.
    EXPECT_TRUE(TapTaken("Apply"));
    EXPECT_TRUE(WaitReal([&] { return StatusWord("cpu_mode") == "17"; }, kLong)) << Ctl("status");
    EXPECT_NE(Ctl("event CPUHighPerformanceMode").find(" sets=1 "), std::string::npos)
        << Ctl("event CPUHighPerformanceMode");
}

int Threads(const std::string& pid) {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + pid + "/task", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// The Advanced page of the landscape set has each box's text on one line, the portrait one on
// two.
bool AdvancedLandscape(const emulator::RgbImage& img, bool landscape) {
    if (!screen_text::FindInk(img, "On battery power", kBlack)) return false;
    const bool oneLine = screen_text::FindInk(img, "Turn off device if not used for", kBlack)
                             .has_value();
    const bool twoLines = screen_text::FindInk(img, "Turn off device if not", kBlack) &&
                          screen_text::FindInk(img, "used for", kBlack);
    return landscape ? oneLine : !oneLine && twoLines;
}

// The Processor page of the landscape set has Apply beside the modes, above the note under them;
// the portrait one has it under the note.
bool ProcessorLandscape(const emulator::RgbImage& img, bool landscape) {
    const auto apply = screen_text::FindInk(img, "Apply", kBlack);
    const auto note = screen_text::FindInk(img, "Speed changes", kBlack);
    if (!apply || !note) return false;
    return landscape ? apply->second < note->second : apply->second > note->second;
}

TEST_F(PowerApplet, TurnsRebuildThePagesOnTheSameTabAndLeaveOneSpeedWatch) {
    Boot({{"cpu_mode", "68"}, {"cpu_speed_class", "4"}});
    const std::string pid = Run();
    ASSERT_FALSE(pid.empty()) << last_run_;
    ASSERT_TRUE(TapOn("Advanced"));
    ASSERT_TRUE(
        WaitForScreen([](const emulator::RgbImage& img) { return AdvancedLandscape(img, false); }));
    ASSERT_TRUE(hh_.Control().Ok("rotate 90"));
    // The landscape page (dialog 165) on the same tab, on the turned screen.
    EXPECT_TRUE(WaitForScreen([](const emulator::RgbImage& img) {
        return img.width == 320 && img.height == 240 &&
               screen_text::FindInk(img, "Advanced", kWhite) && AdvancedLandscape(img, true);
    }));
    ASSERT_TRUE(hh_.Control().Ok("rotate 0"));
    // Portrait again, with its pages, before the tap lands on what it shows.
    ASSERT_TRUE(WaitForScreen([](const emulator::RgbImage& img) {
        return img.width == 240 && screen_text::FindInk(img, "Advanced", kWhite) &&
               AdvancedLandscape(img, false);
    }));
    ASSERT_TRUE(TapOn("Processor"));
    ASSERT_TRUE(Shows("Current Speed: 208MHz"));
    const int before = Threads(pid);
    struct Turn {
        const char* degrees;
        bool landscape;  // the page set shown after it
        bool rebuilt;    // upside down changes nothing
    };
    for (const Turn& turn :
         {Turn{"90", true, true}, Turn{"270", true, true}, Turn{"0", false, true},
          Turn{"90", true, true}, Turn{"180", true, false}, Turn{"0", false, true}}) {
        SCOPED_TRACE(turn.degrees);
        // A choice not applied yet: the page built anew forgets it and shows the applied mode.
        ASSERT_TRUE(TapOn("Maximum Performance"));
        ASSERT_TRUE(ShowsTicked("Maximum Performance", true));
        const int helps = LaunchesOf("peghelp.exe|");
        ASSERT_TRUE(hh_.Control().Ok(std::string("rotate ") + turn.degrees));
        if (!turn.rebuilt) {
            // The help key's message, handled after the turn's, tells when that was handled.
            ASSERT_TRUE(hh_.Control().Ok("help"));
            ASSERT_TRUE(WaitReal([&] { return LaunchesOf("peghelp.exe|") == helps + 1; }, kLong))
                << Launches();
        }
        ASSERT_TRUE(WaitForScreen([&](const emulator::RgbImage& img) {
            const auto most = screen_text::FindInk(img, "Maximum Performance", kBlack);
            const auto save = screen_text::FindInk(img, "PowerSave", kBlack);
            return screen_text::FindInk(img, "Processor", kWhite) &&
                   ProcessorLandscape(img, turn.landscape) && most &&
                   Ticked(img, *most) != turn.rebuilt && save && Ticked(img, *save) == turn.rebuilt;
        }));
        // The page's speed watch follows the OEM layer.
        ASSERT_TRUE(hh_.Control().Ok("cpu-signal 400"));
        EXPECT_TRUE(Shows("Current Speed: 416MHz"));
        ASSERT_TRUE(hh_.Control().Ok("cpu-signal 200"));
        EXPECT_TRUE(Shows("Current Speed: 208MHz"));
    }
    EXPECT_TRUE(WaitReal([&] { return Threads(pid) == before; }, kLong))
        << Threads(pid) << " threads, " << before << " before";

    // A setting change that turns nothing keeps the pages: the choice not applied stays. The help
    // key's message, handled after it, tells when it was handled.
    ASSERT_TRUE(TapOn("Maximum Performance"));
    ASSERT_TRUE(ShowsTicked("Maximum Performance", true));
    const int helps = LaunchesOf("peghelp.exe|");
    ASSERT_TRUE(hh_.Control().Ok("setting-change"));
    ASSERT_TRUE(hh_.Control().Ok("help"));
    ASSERT_TRUE(WaitReal([&] { return LaunchesOf("peghelp.exe|") == helps + 1; }, kLong))
        << Launches();
    EXPECT_TRUE(ShowsTicked("Maximum Performance", true));
    EXPECT_TRUE(TapTaken("Apply"));
    EXPECT_TRUE(WaitReal([&] { return StatusWord("cpu_mode") == "17"; }, kLong)) << Ctl("status");
}

constexpr char16_t kWlanKey[] = u"Software\\WLAN Utility";

// What the WLAN page finds in the utility's key.
struct WlanValue {
    bool key = true;                   // the key exists
    std::optional<DWORD> dword;        // a 4-byte value
    std::vector<BYTE> other;           // else these bytes (a value of another size), when any
};

class PowerWlan : public PowerApplet {
  protected:
    // The page as it finds the utility's value, and what a click writes.
    void Check(const WlanValue& found, bool checked, DWORD afterClick) {
        Boot();
        UseHandheldHive();
        RegDeleteKeyW(HKEY_CURRENT_USER, kWlanKey);
        if (found.dword)
            PutDword(HKEY_CURRENT_USER, kWlanKey, u"DisableWLANAutoPowerOff", *found.dword);
        if (found.key && !found.dword) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kWlanKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            if (!found.other.empty()) {
                EXPECT_EQ(RegSetValueExW(key, u"DisableWLANAutoPowerOff", 0, REG_BINARY,
                                         found.other.data(),
                                         static_cast<DWORD>(found.other.size())),
                          ERROR_SUCCESS);
            }
            RegCloseKey(key);
        }
        Script(std::string("wait-dialog \"Power\"\nselect-tab 12320 3\nexpect 1068 ") +
               (checked ? "checked" : "unchecked") + "\n");
        ASSERT_FALSE(Run().empty()) << last_run_;
        EXPECT_TRUE(ScriptDone()) << Transcript();
        EXPECT_TRUE(ShowsTicked("Disable WLAN", checked));
        if (!found.key) {
            EXPECT_EQ(Dword(HKEY_CURRENT_USER, kWlanKey, u"DisableWLANAutoPowerOff"), 0u);
        }
        ASSERT_TRUE(TapOn("Disable WLAN"));
        EXPECT_TRUE(WaitReal(
            [&] {
                return Dword(HKEY_CURRENT_USER, kWlanKey, u"DisableWLANAutoPowerOff") == afterClick;
            },
            kLong));
        EXPECT_TRUE(ShowsTicked("Disable WLAN", !checked));
    }
};

TEST_F(PowerWlan, NoKeyIsMadeWithZeroAndChecked) {
    Check(WlanValue{false, std::nullopt, {}}, true, 1);
}
TEST_F(PowerWlan, OneIsUncheckedAndAClickWritesZero) {
    Check(WlanValue{true, 1, {}}, false, 0);
}
TEST_F(PowerWlan, TwoIsCheckedAndAClickWritesOne) {
    Check(WlanValue{true, 2, {}}, true, 1);
}
// A key without the value, or with a value that is not 4 bytes: read as 1, unchecked.
TEST_F(PowerWlan, AKeyWithoutTheValueIsUnchecked) {
    Check(WlanValue{true, std::nullopt, {}}, false, 0);
}
TEST_F(PowerWlan, AValueOfTwoBytesIsUnreadableAndUnchecked) {
    Check(WlanValue{true, std::nullopt, {0, 0}}, false, 0);
}

TEST_F(PowerApplet, HelpAndTheBeamLinkStartTheirPrograms) {
    Boot();
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(Shows("Power"));
    ASSERT_TRUE(hh_.Control().Ok("help"));
    EXPECT_TRUE(WaitReal(
        [&] { return Launches().find("peghelp.exe|file:ctpnl.htm#power\n") != std::string::npos; },
        kLong))
        << Launches();
    ASSERT_TRUE(TapOn("beam", screen_text::Rgb{0, 0, 255}));
    EXPECT_TRUE(WaitReal(
        [&] { return Launches().find("ctlpnl|cplmain,15\n") != std::string::npos; }, kLong))
        << Launches();
    ASSERT_TRUE(TapOn("brightness", screen_text::Rgb{0, 0, 255}));
    EXPECT_TRUE(
        WaitReal([&] { return Launches().find("brightness.exe|\n") != std::string::npos; }, kLong))
        << Launches();
}

TEST_F(PowerApplet, APageThatCannotBeMadeEndsTheProgramAndTheNextStartShowsTheSheet) {
    Boot();
    ASSERT_TRUE(hh_.Control().Ok("fail-next-page"));
    const std::string pid = Run();
    ASSERT_FALSE(pid.empty()) << last_run_;
    EXPECT_TRUE(EndsWith(pid, 0)) << Ctl("exit-code " + pid);
    EXPECT_TRUE(WaitReal([&] { return PowerPrograms() == 0; }, kLong)) << Ctl("ps");
    const std::string next = Run();
    ASSERT_FALSE(next.empty()) << last_run_;
    EXPECT_EQ(last_run_.find("ended="), std::string::npos) << last_run_;
    EXPECT_TRUE(Shows("Advanced"));
    EXPECT_EQ(Ctl("exit-code " + next), "ok running");
}

// Every way the program ends leaves nothing behind: the next start shows the sheet again.
TEST_F(PowerApplet, EveryWayItEndsLetsTheNextStartShowTheSheet) {
    Boot();
    struct Way {
        const char* name;
        std::function<bool()> end;  // ends the sheet shown now, as a person does
    };
    const Way ways[] = {
        {"OK", [&] { return TapOn("OK"); }},
        {"Esc (Cancel)", [&] { return hh_.Control().Ok("key 27"); }},
        {"OK after a second start", [&] {
             const std::string second = Run();
             return !second.empty() && EndsWith(second, 0) && PowerPrograms() == 1 &&
                    TapOn("OK");
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const std::string pid = Run();
        ASSERT_FALSE(pid.empty()) << last_run_;
        ASSERT_TRUE(Shows("Advanced"));
        ASSERT_TRUE(way.end());
        EXPECT_TRUE(EndsWith(pid, 0)) << Ctl("exit-code " + pid);
        ASSERT_TRUE(WaitReal([&] { return PowerPrograms() == 0; }, kLong)) << Ctl("ps");
        ASSERT_TRUE(Gone("Advanced"));
    }
    const std::string last = Run();
    ASSERT_FALSE(last.empty()) << last_run_;
    EXPECT_TRUE(Shows("Advanced"));
    EXPECT_TRUE(Shows("Battery", kWhite));
}

// Started while the screen is upside down, it waits, unseen, until the screen turns; then the
// sheet shows in the page set of the new orientation.
TEST_F(PowerApplet, StartedUpsideDownItShowsOnceTheScreenTurns) {
    Boot();
    struct Turn {
        const char* degrees;
        int width;  // of the turned screen
        bool landscape;
    };
    for (const Turn& turn : {Turn{"0", 240, false}, Turn{"270", 320, true}}) {
        SCOPED_TRACE(turn.degrees);
        ASSERT_TRUE(hh_.Control().Ok("rotate 180"));
        const std::string pid = Run();
        ASSERT_FALSE(pid.empty()) << last_run_;
        EXPECT_EQ(last_run_.find("ended="), std::string::npos) << last_run_;
        // A second start finds it running (its hidden window is there) and ends.
        const std::string second = Run();
        ASSERT_FALSE(second.empty()) << last_run_;
        EXPECT_TRUE(EndsWith(second, 0)) << Ctl("exit-code " + second);
        EXPECT_EQ(Ctl("exit-code " + pid), "ok running");
        EXPECT_FALSE(screen_text::FindInk(Shot(), "Advanced", kBlack));
        ASSERT_TRUE(hh_.Control().Ok(std::string("rotate ") + turn.degrees));
        EXPECT_TRUE(WaitForScreen([&](const emulator::RgbImage& img) {
            return img.width == turn.width && screen_text::FindInk(img, "Advanced", kBlack) &&
                   screen_text::FindInk(img, "Battery", kWhite);
        }));
        ASSERT_TRUE(TapOn("Advanced"));
        EXPECT_TRUE(WaitForScreen([&](const emulator::RgbImage& img) {
            return AdvancedLandscape(img, turn.landscape);
        }));
        ASSERT_TRUE(TapOn("OK"));
        EXPECT_TRUE(EndsWith(pid, 0)) << Ctl("exit-code " + pid);
        ASSERT_TRUE(WaitReal([&] { return PowerPrograms() == 0; }, kLong)) << Ctl("ps");
    }
}

// The charging picture stands in the battery picture's place while the battery charges.
TEST_F(PowerApplet, TheChargingPictureShowsOnlyWhileCharging) {
    Boot();
    // Each flag in turn; the pictures' state is read by the script, the picture on the screen.
    Script(
        "wait-dialog \"Power\"\n"
        "expect 1016 visible\nexpect 1017 hidden\n"
        "handheld set battery_flag 8\n"
        "expect 1015 text \"Status: charging\"\n"
        "expect 1016 hidden\nexpect 1017 visible\n"
        "handheld set battery_flag 12\n"
        "expect 1015 text \"Status : charged\"\n"
        "expect 1016 visible\nexpect 1017 hidden\n"
        "handheld set battery_flag 8\n"
        "expect 1015 text \"Status: charging\"\n"
        "expect 1016 hidden\nexpect 1017 visible\n");
    ASSERT_TRUE(hh_.Control().Ok("set battery_flag 1"));
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(ScriptDone()) << Transcript();
    // The bolt of the charging picture, left of the status line.
    const auto bolt = [](const emulator::RgbImage& img) {
        const auto status = screen_text::FindInk(img, "Status: charging", kBlack);
        const auto remaining = screen_text::FindInk(img, "Battery power remaining:", kBlack);
        const auto at = status ? status : remaining;
        int n = 0;
        if (!at) return -1;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < at->first; ++x)
                if (Near(PixelAt(img, x, y), screen_text::Rgb{255, 220, 0})) ++n;
        return n;
    };
    EXPECT_TRUE(WaitForScreen([&](const emulator::RgbImage& img) {
        return screen_text::FindInk(img, "Status: charging", kBlack) && bolt(img) > 0;
    }));
    ASSERT_TRUE(hh_.Control().Ok("set battery_flag 1"));
    EXPECT_TRUE(WaitForScreen([&](const emulator::RgbImage& img) {
        return screen_text::FindInk(img, "Battery power remaining:", kBlack) && bolt(img) == 0;
    }));
}

// Unticking a timeout's box writes 0 (never) and disables its list; ticking it again writes the
// entry the list shows. The other timeout is written unchanged each time.
TEST_F(PowerApplet, ATimeoutsBoxUntickedWritesNeverAndTickedAgainTheListsEntry) {
    Boot();
    UseHandheldHive();
    PutDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspendTimeout", 300);
    PutDword(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout", 1800);
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Advanced"));
    ASSERT_TRUE(Shows("30 Minutes"));
    ASSERT_TRUE(WaitReal([&] { return StatusWord("ac_timeout") == "1800"; }, kLong))
        << Ctl("status");
    struct Step {
        int box;  // 0 the battery's, 1 the external power's
        const char* list;
        DWORD batt, ac;  // the values afterwards
    };
    const Step steps[] = {{1, "30 Minutes", 300, 0},
                          {1, "30 Minutes", 300, 1800},
                          {0, "5 Minutes", 0, 1800},
                          {0, "5 Minutes", 300, 1800}};
    bool ticked[2] = {true, true};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.box) + " " + std::to_string(step.batt) + " " +
                     std::to_string(step.ac));
        const int reloads = std::stoi(StatusWord("pm_reloads"));
        std::vector<std::pair<int, int>> boxes;
        ASSERT_TRUE(WaitForScreen([&](const emulator::RgbImage& img) {
            boxes = screen_text::FindAllText(img, "Turn off device", kBlack, kWhite);
            return boxes.size() == 2;
        }));
        const auto at = boxes[static_cast<std::size_t>(step.box)];
        ASSERT_TRUE(Ctl("tap " + std::to_string(at.first + 3) + " " + std::to_string(at.second + 7))
                        .starts_with("ok pid="));
        ticked[step.box] = !ticked[step.box];
        EXPECT_TRUE(WaitReal(
            [&] {
                return Dword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspendTimeout") == step.batt &&
                       Dword(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout") == step.ac;
            },
            kLong));
        EXPECT_TRUE(
            WaitReal([&] { return std::stoi(StatusWord("pm_reloads")) == reloads + 1; }, kLong))
            << Ctl("status");
        EXPECT_TRUE(WaitForScreen([&](const emulator::RgbImage& img) {
            const auto now = screen_text::FindAllText(img, "Turn off device", kBlack, kWhite);
            return now.size() == 2 && Ticked(img, now[0]) == ticked[0] &&
                   Ticked(img, now[1]) == ticked[1];
        }));
        // The list follows its box: a disabled list takes no tap (and an enabled one is left
        // alone here: a tap would open it).
        if (!ticked[step.box]) {
            EXPECT_FALSE(TapTaken(step.list));
        }
    }
}

// A radio never disables Apply: choosing another mode and then the applied one again leaves
// Apply on, and Apply hands the applied mode over once more.
TEST_F(PowerApplet, ApplyStaysOnAfterTheAppliedModeIsChosenAgain) {
    Boot({{"cpu_mode", "17"}, {"cpu_speed_class", "5"}});
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Processor"));
    ASSERT_TRUE(ShowsTicked("Maximum Performance", true));
    ASSERT_TRUE(Shows("Current Speed: 520MHz"));
    EXPECT_FALSE(TapTaken("Apply"));
    ASSERT_TRUE(TapOn("PowerSave"));
    ASSERT_TRUE(ShowsTicked("PowerSave", true));
    ASSERT_TRUE(TapOn("Maximum Performance"));
    ASSERT_TRUE(ShowsTicked("Maximum Performance", true));
    EXPECT_TRUE(TapTaken("Apply"));
    EXPECT_TRUE(WaitReal(
        [&] {
            return Ctl("event CPUHighPerformanceMode").find(" sets=1 ") != std::string::npos;
        },
        kLong))
        << Ctl("event CPUHighPerformanceMode");
    EXPECT_NE(Ctl("event CPUPowerSaveMode").find(" sets=0 "), std::string::npos)
        << Ctl("event CPUPowerSaveMode");
    // Applied: Apply is off again.
    EXPECT_FALSE(TapTaken("Apply"));
}

// What a page shows, as a person reads it: every text whole (each wrapped line found), inside the
// screen and above the sheet's link line, none over another.
struct PageTexts {
    const char* tab;
    std::vector<const char*> texts;  // each on one line of the screen
};

// The texts' places, once the screen shows them all above the link line ("Adjust"); empty when
// it does not.
std::vector<std::pair<int, int>> PlacedAboveTheLinkLine(const emulator::RgbImage& img,
                                                        const PageTexts& page) {
    const auto link = screen_text::FindInk(img, "Adjust", kBlack);
    if (!link) return {};
    std::vector<std::pair<int, int>> at;
    for (const char* text : page.texts) {
        const auto found = screen_text::FindAllText(img, text, kBlack, kWhite);
        if (found.empty()) return {};
        for (const auto& p : found) {
            const int right = p.first + static_cast<int>(std::string(text).size()) * 8;
            if (p.second + 15 > link->second || right > img.width) return {};
            at.push_back(p);
        }
    }
    return at;
}

TEST_F(PowerApplet, EveryPageShowsItsTextsWholeOnBothScreens) {
    Boot({{"cpu_mode", "17"}});
    ASSERT_TRUE(hh_.Control().Ok("set battery_flag 1"));
    ASSERT_TRUE(hh_.Control().Ok("set backup_battery_flag 4"));
    ASSERT_FALSE(Run().empty()) << last_run_;
    const PageTexts portrait[] = {
        {"Battery",
         {"Main battery:", "Li-Ion", "Battery power remaining:", "Backup battery", "Very Low",
          "data will be lost!"}},
        {"Advanced",
         {"On battery power", "On external power", "Turn off device if not", "used for",
          "Turn on device in suspend", "mode", "If a program button is", "If a record button is",
          "pressed"}},
        {"Processor",
         {"Set the processor speed", "Maximum Performance", "PowerSave", "Auto", "Apply",
          "Speed changes"}},
        {"WLAN", {"WLAN Power", "Disable WLAN to conserve", "when battery is low."}},
    };
    const PageTexts landscape[] = {
        {"WLAN", {"WLAN Power", "Disable WLAN to conserve power when", "battery is low."}},
        {"Processor",
         {"Set the processor speed", "Maximum Performance", "PowerSave", "Auto", "Apply",
          "Speed changes according to system", "status"}},
        {"Advanced",
         {"On battery power", "On external power", "Turn off device if not used for",
          "Turn on device in suspend mode", "If a program button is pressed",
          "If a record button is pressed"}},
        {"Battery",
         {"Main battery:", "Li-Ion", "Battery power remaining:", "Backup battery", "Very Low",
          "will be lost!"}},
    };
    const auto check = [&](const PageTexts& page, bool tap) {
        SCOPED_TRACE(page.tab);
        if (tap) {
            ASSERT_TRUE(TapOn(page.tab));
        }
        std::vector<std::pair<int, int>> at;
        EXPECT_TRUE(WaitForScreen([&](const emulator::RgbImage& img) {
            at = PlacedAboveTheLinkLine(img, page);
            return !at.empty();
        })) << "texts whole above the link line";
        // No two of them over each other.
        for (std::size_t i = 0; i < at.size(); ++i)
            for (std::size_t j = i + 1; j < at.size(); ++j)
                EXPECT_TRUE(std::abs(at[i].second - at[j].second) >= 15 ||
                            at[i].first == at[j].first ||
                            std::abs(at[i].first - at[j].first) >= 8)
                    << at[i].first << "," << at[i].second << " and " << at[j].first << ","
                    << at[j].second;
    };
    bool first = true;
    for (const PageTexts& page : portrait) {
        check(page, !first);
        first = false;
    }
    ASSERT_TRUE(hh_.Control().Ok("rotate 90"));
    ASSERT_TRUE(WaitForScreen([](const emulator::RgbImage& img) { return img.width == 320; }));
    first = true;
    for (const PageTexts& page : landscape) {
        check(page, !first);
        first = false;
    }
}

class PowerFonts : public PowerApplet {
  protected:
    void Check(const char* language, DWORD clearType, const std::string& expectations) {
        Boot({{"language", language}});
        UseHandheldHive();
        PutDword(HKEY_CURRENT_USER, u"Software\\Microsoft\\Shell", u"ClearType", clearType);
        Script("wait-dialog \"Power\"\n" + expectations);
        ASSERT_FALSE(Run().empty()) << last_run_;
        EXPECT_TRUE(ScriptDone()) << Transcript();
    }
};

// The label font (bold) is 8 points at 96 pixels per inch, a pixel more for bold: -11; the
// ClearType fonts are a pixel higher still: -12 bold, -11 normal.
TEST_F(PowerFonts, EnglishWithClearTypeTakesTheClearTypeFonts) {
    Check("0x0409", 1,
          "expect 1009 font \"Times New Roman\" -12 700\n"
          "expect 1010 font \"Times New Roman\" -12 700\n"
          "expect 1015 font \"Times New Roman\" -11 400\n"
          "expect 1011 font \"Times New Roman\" -11 400\n"
          "expect 1034 font \"Times New Roman\" -11 400\n"
          "expect 1035 font \"Times New Roman\" -11 400\n"
          "expect 1064 font \"\" 0 0\n"
          "select-tab 12320 1\n"
          "expect 1006 font \"Times New Roman\" -12 700\n"
          "expect 1007 font \"Times New Roman\" -12 700\n"
          "expect 1008 font \"Times New Roman\" -11 700\n"
          "expect 401 font \"Times New Roman\" -11 400\n"
          "expect 402 font \"Times New Roman\" -11 400\n"
          "expect 403 font \"Times New Roman\" -11 400\n"
          "expect 404 font \"Times New Roman\" -11 400\n"
          "expect 405 font \"Times New Roman\" -11 400\n"
          "expect 406 font \"Times New Roman\" -11 400\n"
          "select-tab 12320 2\n"
          "expect 1066 font \"Times New Roman\" -11 700\n"
          "select-tab 12320 3\n"
          "expect 1069 font \"Times New Roman\" -11 400\n");
}
TEST_F(PowerFonts, EnglishWithoutClearTypeGivesTheHeadingsTheBoldLabelFont) {
    Check("0x0409", 0,
          "expect 1009 font \"Times New Roman\" -11 700\n"
          "expect 1010 font \"Times New Roman\" -11 700\n"
          "expect 1015 font \"\" 0 0\n"
          "expect 1011 font \"\" 0 0\n"
          "select-tab 12320 1\n"
          "expect 1006 font \"Times New Roman\" -11 700\n"
          "expect 1007 font \"Times New Roman\" -11 700\n"
          "expect 1008 font \"Times New Roman\" -11 700\n"
          "expect 403 font \"\" 0 0\n"
          "select-tab 12320 2\n"
          "expect 1066 font \"Times New Roman\" -11 700\n"
          "select-tab 12320 3\n"
          "expect 1069 font \"Times New Roman\" -11 700\n");
}
TEST_F(PowerFonts, JapaneseKeepsTheDialogFont) {
    Check("0x0411", 1,
          "expect 1009 font \"\" 0 0\nexpect 1015 font \"\" 0 0\n"
          "select-tab 12320 2\nexpect 1066 font \"\" 0 0\n");
}

}  // namespace
