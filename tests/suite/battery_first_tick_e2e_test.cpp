// Battery's page on a running handheld before its first reading: the six values stand empty until
// the first tick of its one-second timer, then show the handheld's power status. Run on a clock
// slower than the suite's (CMakeLists.txt), so that second is long enough to look at the page.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <string>

#include "platform/core/clock.h"
#include "platform/testing/child_process.h"
#include "platform/testing/clock_speed.h"
#include "tests/suite/suite_handheld.h"

namespace {

// The labels of the six values, each once on the page: "Status" and "Remain" of the backup
// battery are told apart by their height (the lower of the two).
constexpr const char* kLabels[] = {"Status", "Remain", "AC In", "Life(Sec)"};

// Black pixels right of a label, on its line, up to the value column's end.
int InkRightOf(const emulator::RgbImage& img, std::pair<int, int> label, std::size_t letters) {
    int ink = 0;
    const int from = label.first + 8 * static_cast<int>(letters) + 2;
    for (int y = label.second; y < label.second + 16 && y < img.height; ++y)
        for (int x = from; x < label.first + 8 * static_cast<int>(letters) + 110 && x < img.width;
             ++x)
            ink += img.At(x, y) == std::array<std::uint8_t, 3>{0, 0, 0};
    return ink;
}

// Every label's line, the backup battery's two as well: the ink right of each.
std::vector<int> ValueInk(const emulator::RgbImage& img) {
    std::vector<int> ink;
    for (const char* label : kLabels) {
        auto at = screen_text::FindText(img, label, {0, 0, 0}, {255, 255, 255});
        if (!at) return {};
        ink.push_back(InkRightOf(img, *at, std::string(label).size()));
        // The same label lower on the page (the backup battery's).
        emulator::RgbImage below = img;
        for (int y = 0; y <= at->second + 8 && y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                below.pixels[static_cast<std::size_t>(y * img.width + x)] = {255, 255, 255};
        if (auto lower = screen_text::FindText(below, label, {0, 0, 0}, {255, 255, 255}))
            ink.push_back(InkRightOf(img, *lower, std::string(label).size()));
    }
    return ink;
}

TEST(BatteryBeforeItsFirstTick, TheValuesStandEmptyUntilTheFirstReading) {
    // A second of the page's clock is four of real time (CMakeLists.txt); a sanitizer's slower
    // build gets it that many times longer again, the handheld and its programs as well.
    const double speed = platform::ClockSpeed() / platform::testing::RealTimeScale();
    ASSERT_EQ(setenv("PLATFORM_CLOCK_SPEED", std::to_string(speed).c_str(), 1), 0);
    platform::testing::ScopedClockSpeed clock(speed);
    suite_e2e::SuiteHandheld hh;
    ASSERT_TRUE(hh.Start());
    ASSERT_TRUE(hh.PutFile(BATTERY_PROGRAM, "Veta/Battery.exe"));

    // The page's timer starts after this: nothing read the power status before a second of the
    // platform clock has gone by from here.
    const std::uint64_t beforeRun = platform::PlatformMilliseconds();
    ASSERT_EQ(hh.Control().Command("run /Veta/Battery.exe").rfind("ok pid=", 0), 0u);
    std::vector<int> before;
    ASSERT_TRUE(hh.WaitFor([&] {
        before = ValueInk(hh.Screenshot());
        return before.size() == 6;
    }));
    const std::uint64_t looked = platform::PlatformMilliseconds();
    ASSERT_LT(looked - beforeRun, 1000u) << "the page was seen only after its first tick could "
                                            "have come: the machine is too busy for this clock";
    EXPECT_EQ(before, std::vector<int>(6, 0)) << "a value shows before the first tick";

    // The first tick fills all six.
    std::vector<int> after;
    EXPECT_TRUE(hh.WaitFor([&] {
        after = ValueInk(hh.Screenshot());
        return after.size() == 6 &&
               std::all_of(after.begin(), after.end(), [](int ink) { return ink > 0; });
    })) << ::testing::PrintToString(after);
    EXPECT_TRUE(hh.LineShows("AC In", "Adapter IN"));
    hh.Stop();
}

}  // namespace
