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
#include <string>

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
        return WaitForScreen([&](const emulator::RgbImage& img) {
            return !screen_text::FindInk(img, text, ink);
        });
    }
    // A tap in the middle of the text's first letter.
    bool TapOn(const std::string& text, screen_text::Rgb ink = kBlack) {
        auto at = WaitForText(text, ink);
        if (!at) return false;
        return hh_.Control().Ok("tap " + std::to_string(at->first + 3) + " " +
                                std::to_string(at->second + 7));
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

    emulator::testing::HandheldProcess hh_;
    std::string last_run_;
};

TEST_F(PowerApplet, StartsFullScreenASecondStartRaisesItAndOkEndsIt) {
    Boot();
    ASSERT_FALSE(Run().empty()) << last_run_;
    for (const char* text : {"Power", "OK", "Advanced", "Processor", "WLAN", "Adjust",
                             "settings to conserve power."})
        EXPECT_TRUE(Shows(text)) << text;
    EXPECT_TRUE(Shows("Battery", kWhite)) << "the first tab is chosen";
    EXPECT_TRUE(Shows("brightness", screen_text::Rgb{0, 0, 255}));
    EXPECT_TRUE(Shows("beam", screen_text::Rgb{0, 0, 255}));
    EXPECT_NE(Ctl("front").find("\\Windows\\Power.exe"), std::string::npos);

    // A second start ends at once (with 0) and leaves the first in front.
    ASSERT_FALSE(Run().empty());
    EXPECT_NE(last_run_.find("ended=0"), std::string::npos) << last_run_;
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
        auto at = WaitForText(c.shown);
        ASSERT_TRUE(at);
        EXPECT_TRUE(Shows(c.status));
        EXPECT_TRUE(Shows(c.level));
        if (*c.explain) {
            EXPECT_TRUE(Shows(c.explain));
        }
        // A fill of one pixel still shows its 2-pixel right edge, which starts a pixel left of it.
        int fill = c.percent == 255 ? 0 : (150 - 3) * std::min(c.percent, 100) / 100;
        if (fill == 1) fill = 2;
        const int row = at->second + 7;
        EXPECT_TRUE(WaitForScreen([&](const emulator::RgbImage& img) {
            return FillWidth(img, row, c.colour) == fill;
        })) << "fill " << fill << " got " << FillWidth(Shot(), row, c.colour);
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

}  // namespace
