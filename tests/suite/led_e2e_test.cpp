// LED on a running handheld: Veta's "LED" row runs it from the Component page; Start blinks both
// notification LEDs and drives GPIO101 high, Stop lowers GPIO101 at once and the LEDs half a
// second later, PASS writes the pass code and leaves everything off ("handheld ctl status" shows
// the LEDs and GPIO101). Started with "handheld ctl run": "/P" shows its box and writes nothing,
// "/S" runs as without it.
#include <gtest/gtest.h>

#include "emulator/peripherals.h"
#include "platform/core/clock.h"
#include "tests/suite/suite_handheld.h"

namespace {

constexpr char16_t kItem[] = u"Software\\Kambrel\\VETA\\LED";
constexpr char kLed[] = "\\Veta\\Led.exe";

class LedOnTheHandheld : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Start());
        ASSERT_TRUE(hh_.PutFile(LED_PROGRAM, "Veta/Led.exe"));
    }
    void TearDown() override { hh_.Stop(); }
    bool StatusShows(const std::string& part) const {
        return hh_.WaitFor(
            [&] { return hh_.Control().Command("status").find(part) != std::string::npos; });
    }
    emulator::LedState Led(UINT n) const {
        emulator::LedState s;
        EXPECT_TRUE(emulator::ReadLed(ce::DeviceState(hh_.StateDir()), n, &s));
        return s;
    }
    std::optional<DWORD> Result() const { return hh_.Dword(HKEY_CURRENT_USER, kItem, u"Result"); }
    bool Ended() const {
        return hh_.WaitFor([&] { return hh_.LacksProgram(std::string(kLed) + "|"); });
    }

    suite_e2e::SuiteHandheld hh_;
};

TEST_F(LedOnTheHandheld, VetaRunsItStartBlinksStopStopsAndPassLeavesAllOff) {
    ASSERT_TRUE(hh_.PutFile(VETA_PROGRAM, "Veta/Veta.exe"));
    ASSERT_TRUE(hh_.PutFile(LINKPROBE_LIBRARY, "Veta/Linkprobe.dll"));  // Veta imports it
    ASSERT_TRUE(hh_.Control().Ok("run \\Veta\\Veta.exe"));
    ASSERT_TRUE(hh_.FindOnScreen("LED"));
    ASSERT_TRUE(hh_.StartFromVeta(kLed)) << hh_.Control().Command("front");
    ASSERT_TRUE(hh_.FindOnScreen("Click \"Start\" to start"));
    EXPECT_TRUE(StatusShows("led0=off led1=off gpio101=0"));

    ASSERT_TRUE(hh_.TapLabel("Start"));
    EXPECT_TRUE(StatusShows("led0=blink:500/500 led1=blink:500/500 gpio101=1"));
    ASSERT_TRUE(hh_.Control().Ok("screenshot " + (hh_.StateDir() / "led-blinking.png").string()));

    const std::uint64_t beforeStop = platform::PlatformMilliseconds();
    ASSERT_TRUE(hh_.TapLabel("Stop"));
    EXPECT_TRUE(StatusShows("led0=off led1=off gpio101=0"));
    // The Stop drove GPIO101 low; each LED went off 500 ms after that, on the platform clock.
    const auto lowAt = emulator::Gpio101DrivenLowAt(ce::DeviceState(hh_.StateDir()));
    ASSERT_TRUE(lowAt);
    EXPECT_GE(*lowAt, beforeStop);
    for (UINT n : {0u, 1u}) {
        const emulator::LedState led = Led(n);
        EXPECT_FALSE(led.gpio101AtChange) << n;
        EXPECT_GE(led.changedAt, *lowAt + 500) << n;
    }

    // Start once more and judge while blinking: PASS switches everything off with the end.
    ASSERT_TRUE(hh_.TapLabel("Start"));
    EXPECT_TRUE(StatusShows("gpio101=1"));
    ASSERT_TRUE(hh_.TapLowestLabel("PASS"));
    ASSERT_TRUE(hh_.InFront("\\Veta\\Veta.exe")) << hh_.Control().Command("front");
    EXPECT_TRUE(Ended());
    EXPECT_EQ(Result(), 0x80090000u);
    EXPECT_TRUE(StatusShows("led0=off led1=off gpio101=0"));
}

TEST_F(LedOnTheHandheld, ASettingsRequestShowsItsBoxAndWritesNothing) {
    ASSERT_EQ(hh_.Control().Command("run /Veta/Led.exe /P").rfind("ok pid=", 0), 0u);
    // The box wraps its text: "LED Test do not support" stands on its first line.
    ASSERT_TRUE(hh_.FindOnScreen("LED Test do not support"));
    ASSERT_TRUE(hh_.TapLabel("OK"));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Result(), std::nullopt);
}

TEST_F(LedOnTheHandheld, RepeatModeRunsAsWithoutIt) {
    ASSERT_EQ(hh_.Control().Command("run /Veta/Led.exe /S").rfind("ok pid=", 0), 0u);
    ASSERT_TRUE(hh_.InFront(kLed)) << hh_.Control().Command("front");
    ASSERT_TRUE(hh_.TapLabel("Start"));
    EXPECT_TRUE(StatusShows("led0=blink:500/500 led1=blink:500/500 gpio101=1"));
    ASSERT_TRUE(hh_.TapLowestLabel("FAILED"));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Result(), 0x80090001u);
    EXPECT_TRUE(StatusShows("led0=off led1=off gpio101=0"));
}

}  // namespace
