// The home screen of a freshly started handheld, looked at as a person would: a screenshot shows
// the ROM the handheld booted and its battery, and follows a change of the battery.
#include <gtest/gtest.h>

#include <string>

#include "emulator/screenshot.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/testing/child_process.h"
#include "tests/screen_text/screen_text.h"

namespace {

const screen_text::Rgb kBlack{0, 0, 0};
const screen_text::Rgb kWhite{255, 255, 255};

class HomeScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        hh_.SetProfile("flash_size", "0x100000");
        hh_.SetProfile("rom_name", "ZK62FR");
        hh_.SetProfile("rom_version", "2.05");
        hh_.SetProfile("battery_percent", "63");
        ASSERT_TRUE(hh_.Start());
    }

    // Whether a screenshot taken now shows `text`.
    bool ScreenShowsNow(const std::string& text) {
        const auto png = hh_.StateDir() / "home.png";
        emulator::RgbImage img;
        std::string why;
        return hh_.Control().Command("screenshot " + png.string()) == "ok" &&
               emulator::ReadPng(png, &img, &why) &&
               screen_text::FindText(img, text, kBlack, kWhite).has_value();
    }
    // The same, polled up to 10 s of real time.
    bool ScreenShows(const std::string& text) {
        return platform::testing::WaitReal([&] { return ScreenShowsNow(text); });
    }

    emulator::testing::HandheldProcess hh_;
};

TEST_F(HomeScreen, AFreshHandheldShowsTheRomItBootedAndItsBattery) {
    EXPECT_TRUE(ScreenShows("ROM ZK62FR 2.05"));
    EXPECT_TRUE(ScreenShows("Battery 63%, on AC power"));
    // Off the AC adapter first: once the new level shows, so does the adapter's state.
    ASSERT_TRUE(hh_.Control().SetAcLine(false));
    ASSERT_TRUE(hh_.Control().SetBattery(41));
    EXPECT_TRUE(ScreenShows("Battery 41%"));
    EXPECT_FALSE(ScreenShowsNow("on AC power"));
}

}  // namespace
