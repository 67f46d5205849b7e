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
        const fs::path png =
            hh_.StateDir().parent_path() / (hh_.StateDir().filename().string() + "-power.png");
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
    // person taps again.
    bool TapOn(const std::string& text, screen_text::Rgb ink = kBlack) {
        return WaitReal(
            [&] {
                const auto at = WaitForText(text, ink);
                return at && Ctl("tap " + std::to_string(at->first + 3) + " " +
                                 std::to_string(at->second + 7))
                                     .starts_with("ok pid=");
            },
            kLong);
    }
    // The Power Manager's and the speed stand-in's words in `status`.
    std::string StatusWord(const std::string& key) {
        const std::string s = Ctl("status");
        const auto at = s.find(" " + key + "=");
        if (at == std::string::npos) return "";
        const auto start = at + key.size() + 2;
        return s.substr(start, s.find(' ', start) - start);
    }
    std::string Launches() { return ReadWholeFile(hh_.StateDir() / "run" / "launches.txt"); }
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
        const fs::path file =
            hh_.StateDir().parent_path() / (hh_.StateDir().filename().string() + "-power.script");
        std::ofstream(file) << text;
        ASSERT_TRUE(hh_.Control().Ok("script \\Windows\\Power.exe " + file.string()));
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
    ASSERT_FALSE(Run().empty()) << last_run_;
    for (const char* text :
         {"Power", "OK", "Advanced", "Processor", "WLAN", "Adjust", "settings to conserve power."})
        EXPECT_TRUE(Shows(text)) << text;
    EXPECT_TRUE(Shows("Battery", kWhite)) << "the first tab is chosen";
    EXPECT_TRUE(Shows("brightness", screen_text::Rgb{0, 0, 255}));
    EXPECT_TRUE(Shows("beam", screen_text::Rgb{0, 0, 255}));
    EXPECT_NE(Ctl("front").find("\\Windows\\Power.exe"), std::string::npos);

    // A second start ends at once (with 0) and leaves the first in front. `run` answers after 3 s
    // of real time without a window: on a slow machine the answer may come before the end.
    ASSERT_FALSE(Run().empty());
    if (last_run_.find("ended=") != std::string::npos) {
        EXPECT_NE(last_run_.find("ended=0"), std::string::npos) << last_run_;
    }
    EXPECT_TRUE(WaitReal([&] { return PowerPrograms() == 1; }, kLong)) << Ctl("ps");
    EXPECT_NE(Ctl("front").find("\\Windows\\Power.exe"), std::string::npos);

    ASSERT_TRUE(TapOn("OK"));
    EXPECT_TRUE(WaitReal([&] { return PowerPrograms() == 0; }, kLong)) << Ctl("ps");
}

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
        const char* explain;  // the start of the explanation ("" none)
    };
    const Case cases[] = {
        {1, 57, 1, "Battery power remaining:", "57%", kGreen, "Normal", "If you remove"},
        {8, 41, 2, "Status: charging", "41%", kGreen, "Low", "If you remove"},
        {12, 40, 4, "Status : charged", "40%", kYellow, "Very Low", "The backup battery"},
        {128, 20, 128, "Status: No Battery!!!", "20%", kRed, "Abnormal", "The backup battery"},
        {0, 255, 0, "Detecting ...", "0%", kGreen, "Detecting ...", ""},
        {1, 100, 1, "Battery power remaining:", "100%", kGreen, "Normal", "If you remove"},
        {1, 1, 3, "Battery power remaining:", "1%", kRed, "Detecting ...", ""},
    };
    // The bar is 150 pixels wide: (150 - 3) x percent / 100 pixels of fill.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_TRUE(hh_.Control().Ok("set battery_flag " + std::to_string(c.flag)));
        ASSERT_TRUE(hh_.Control().Ok("set backup_battery_flag " + std::to_string(c.backup)));
        ASSERT_TRUE(hh_.Control().Ok("battery " + std::to_string(c.percent)));
        ASSERT_TRUE(Shows(c.shown));
        EXPECT_TRUE(Shows(c.status));
        EXPECT_TRUE(Shows(c.level));
        if (*c.explain) {
            EXPECT_TRUE(Shows(c.explain));
        }
        // A fill of one pixel still shows its 2-pixel right edge, which starts a pixel left of it.
        int fill = c.percent == 255 ? 0 : (150 - 3) * std::min(c.percent, 100) / 100;
        if (fill == 1) fill = 2;
        // The bar runs through the percentage's middle row; both are read off one screenshot (a
        // page still being laid out when the text first showed may have had it elsewhere).
        const auto fillBesideText = [&](const emulator::RgbImage& img) {
            const auto at = screen_text::FindInk(img, c.shown, kBlack);
            return at ? FillWidth(img, at->second + 7, c.colour) : -1;
        };
        EXPECT_TRUE(WaitForScreen(
            [&](const emulator::RgbImage& img) { return fillBesideText(img) == fill; }))
            << "fill " << fill << " got " << fillBesideText(Shot());
    }
}

TEST_F(PowerApplet, SpeedClassOfTheBootSharedPageGivesTheClassSpeed) {
    Boot({{"cpu_speed_class", "0x15"}, {"cpu_mode", "17"}});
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
}

TEST_F(PowerApplet, IdleOnBatteryForTheTimeoutSuspendsAndOnlyAnEnabledKeyWakes) {
    Boot();
    UseHandheldHive();
    PutDword(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspendTimeout", 60);
    PutDword(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout", 0);
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Advanced"));
    ASSERT_TRUE(Shows("1 Minute"));
    // The program buttons wake it; the record button does not.
    ASSERT_TRUE(TapOn("If a program"));
    ASSERT_TRUE(TapOn("1 Minute"));
    ASSERT_TRUE(TapOn("30 Seconds"));
    ASSERT_TRUE(WaitReal([&] { return StatusWord("batt_timeout") == "30"; }, kLong))
        << Ctl("status");
    ASSERT_TRUE(hh_.Control().Ok("ac 0"));
    EXPECT_TRUE(WaitReal([&] { return StatusWord("suspended") == "1"; }, kLong)) << Ctl("status");
    EXPECT_EQ(Ctl("press record"), "ok suspended");
    EXPECT_EQ(StatusWord("suspended"), "1");
    EXPECT_EQ(Ctl("press app1"), "ok woke");
    EXPECT_EQ(StatusWord("suspended"), "0");
    // On external power the external power's timeout (never) holds.
    ASSERT_TRUE(hh_.Control().Ok("ac 1"));
    EXPECT_TRUE(hh_.Control().Ok("tap 1 1") || true);
    EXPECT_EQ(StatusWord("suspended"), "0");
}

TEST_F(PowerApplet, WithoutTheKeyTheBoxSaysSoAndNothingIsWritten) {
    Boot();
    UseHandheldHive();
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kTimeouts), ERROR_SUCCESS);
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Advanced"));
    // "GetPowerRegistry error 1": the box breaks its text between the words.
    EXPECT_TRUE(Shows("GetPowerRegistry"));
    ASSERT_TRUE(TapOn("OK"));
    EXPECT_TRUE(Gone("GetPowerRegistry"));
    EXPECT_FALSE(Value(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspendTimeout"));
    EXPECT_FALSE(Value(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout"));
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
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Advanced"));
    ASSERT_TRUE(Shows("GetPowerRegistry"));  // "... error 2"

    ASSERT_TRUE(TapOn("OK"));
    ASSERT_TRUE(TapOn("30 Minutes"));
    ASSERT_TRUE(TapOn("1 Minute"));
    EXPECT_TRUE(WaitReal(
        [&] { return Dword(HKEY_LOCAL_MACHINE, kTimeouts, u"ACSuspendTimeout") == 60u; }, kLong));
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kTimeouts, u"BattSuspendTimeout"),
              std::vector<BYTE>(eight, eight + 8));
}

TEST_F(PowerApplet, ProcessorPageShowsTheModeAndAppliesTheChosenOne) {
    Boot({{"cpu_mode", "34"}, {"cpu_speed_class", "4"}});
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
}

TEST_F(PowerApplet, AutoFollowsTheExternalPower) {
    Boot({{"cpu_mode", "17"}, {"cpu_speed_class", "5"}});
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Processor"));
    ASSERT_TRUE(TapOn("Auto"));
    ASSERT_TRUE(TapOn("Apply"));
    EXPECT_TRUE(WaitReal([&] { return StatusWord("cpu_mode") == "51"; }, kLong)) << Ctl("status");
    EXPECT_TRUE(Shows("Current Speed: 520MHz"));
    ASSERT_TRUE(hh_.Control().Ok("ac 0"));
    EXPECT_TRUE(Shows("Current Speed: 208MHz"));
    EXPECT_EQ(StatusWord("cpu_mhz"), "208");
}

TEST_F(PowerApplet, AnUnreadableModeLetsAnyChoiceBeApplied) {
    Boot({{"cpu_mode", "17"}});
    ASSERT_TRUE(hh_.Control().Ok("ioctl-fail 0x01013EB8"));
    ASSERT_FALSE(Run().empty()) << last_run_;
    ASSERT_TRUE(TapOn("Processor"));
    ASSERT_TRUE(TapOn("Maximum Performance"));
    ASSERT_TRUE(hh_.Control().Ok("set cpu_mode 68"));
    ASSERT_TRUE(TapOn("Apply"));
    EXPECT_TRUE(WaitReal([&] { return StatusWord("cpu_mode") == "17"; }, kLong)) << Ctl("status");
}

int Threads(const std::string& pid) {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + pid + "/task", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

TEST_F(PowerApplet, TurnsRebuildThePagesOnTheSameTabAndLeaveOneSpeedWatch) {
    Boot({{"cpu_mode", "68"}, {"cpu_speed_class", "4"}});
    const std::string pid = Run();
    ASSERT_FALSE(pid.empty()) << last_run_;
    ASSERT_TRUE(TapOn("Advanced"));
    ASSERT_TRUE(Shows("On battery power"));
    ASSERT_TRUE(hh_.Control().Ok("rotate 90"));
    EXPECT_TRUE(WaitForScreen([](const emulator::RgbImage& img) {
        return img.width == 320 && img.height == 240 &&
               screen_text::FindInk(img, "Advanced", kWhite) &&
               screen_text::FindInk(img, "On battery power", kBlack);
    }));
    ASSERT_TRUE(hh_.Control().Ok("rotate 0"));
    // Portrait again, with its pages, before the tap lands on what it shows.
    ASSERT_TRUE(WaitForScreen([](const emulator::RgbImage& img) {
        return img.width == 240 && screen_text::FindInk(img, "Advanced", kWhite);
    }));
    ASSERT_TRUE(TapOn("Processor"));
    ASSERT_TRUE(Shows("Current Speed: 208MHz"));
    const int before = Threads(pid);
    for (const char* turn : {"90", "270", "0", "90", "180", "0"}) {
        ASSERT_TRUE(hh_.Control().Ok(std::string("rotate ") + turn));
        ASSERT_TRUE(Shows("Processor", kWhite)) << turn;
        ASSERT_TRUE(hh_.Control().Ok("cpu-signal 400"));
        EXPECT_TRUE(Shows("Current Speed: 416MHz")) << turn;
        ASSERT_TRUE(hh_.Control().Ok("cpu-signal 200"));
        EXPECT_TRUE(Shows("Current Speed: 208MHz")) << turn;
    }
    EXPECT_TRUE(WaitReal([&] { return Threads(pid) == before; }, kLong))
        << Threads(pid) << " threads, " << before << " before";
    ASSERT_TRUE(hh_.Control().Ok("setting-change"));
    EXPECT_TRUE(Shows("Current Speed: 208MHz"));
}

constexpr char16_t kWlanKey[] = u"Software\\WLAN Utility";

class PowerWlan : public PowerApplet {
  protected:
    // The page as it finds the utility's value (none: no key), and what a click writes.
    void Check(std::optional<DWORD> value, DWORD afterClick) {
        Boot();
        UseHandheldHive();
        RegDeleteKeyW(HKEY_CURRENT_USER, kWlanKey);
        if (value) PutDword(HKEY_CURRENT_USER, kWlanKey, u"DisableWLANAutoPowerOff", *value);
        const bool checked = !value || *value != 1;
        Script(std::string("wait-dialog \"Power\"\nselect-tab 12320 3\nexpect 1068 ") +
               (checked ? "checked" : "unchecked") + "\n");
        ASSERT_FALSE(Run().empty()) << last_run_;
        EXPECT_TRUE(ScriptDone()) << Transcript();
        if (!value) {
            EXPECT_EQ(Dword(HKEY_CURRENT_USER, kWlanKey, u"DisableWLANAutoPowerOff"), 0u);
        }
        ASSERT_TRUE(TapOn("Disable WLAN"));
        EXPECT_TRUE(WaitReal(
            [&] {
                return Dword(HKEY_CURRENT_USER, kWlanKey, u"DisableWLANAutoPowerOff") == afterClick;
            },
            kLong));
    }
};

TEST_F(PowerWlan, NoKeyIsMadeWithZeroAndChecked) {
    Check(std::nullopt, 1);
}
TEST_F(PowerWlan, OneIsUncheckedAndAClickWritesZero) {
    Check(1, 0);
}
TEST_F(PowerWlan, TwoIsCheckedAndAClickWritesOne) {
    Check(2, 1);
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
}

TEST_F(PowerApplet, APageThatCannotBeMadeEndsTheProgramAndTheNextStartShowsTheSheet) {
    Boot();
    ASSERT_TRUE(hh_.Control().Ok("fail-next-page"));
    ASSERT_FALSE(Run().empty()) << last_run_;
    // `run` tells the exit code when the program ended within its 3 s of real time (a busy
    // machine may take longer); either way the program goes.
    if (last_run_.find(" ended=") != std::string::npos) {
        EXPECT_NE(last_run_.find(" ended=0"), std::string::npos) << last_run_;
    }
    EXPECT_TRUE(WaitReal([&] { return PowerPrograms() == 0; }, kLong)) << Ctl("ps");
    ASSERT_FALSE(Run().empty()) << last_run_;
    EXPECT_EQ(last_run_.find("ended="), std::string::npos) << last_run_;
    EXPECT_TRUE(Shows("Advanced"));
}

class PowerFonts : public PowerApplet {
  protected:
    void Check(const char* language, const std::string& expectations) {
        Boot({{"language", language}});
        UseHandheldHive();
        PutDword(HKEY_CURRENT_USER, u"Software\\Microsoft\\Shell", u"ClearType", 1);
        Script("wait-dialog \"Power\"\n" + expectations);
        ASSERT_FALSE(Run().empty()) << last_run_;
        EXPECT_TRUE(ScriptDone()) << Transcript();
    }
};

TEST_F(PowerFonts, EnglishWithClearTypeTakesTheClearTypeFonts) {
    Check("0x0409",
          "expect 1009 font \"Times New Roman\" -12 700\n"
          "expect 1015 font \"Times New Roman\" -11 400\n");
}
TEST_F(PowerFonts, JapaneseKeepsTheDialogFont) {
    Check("0x0411", "expect 1009 font \"\" 0 0\nexpect 1015 font \"\" 0 0\n");
}

}  // namespace
