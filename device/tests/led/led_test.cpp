// LED on an emulated handheld in this process: Start and Stop on the LEDs and GPIO101, the
// verdicts, the switches, and what every end leaves.
#include <gtest/gtest.h>

#include "device/tests/led/led_app.h"
#include "device/tests/led/led_dlg.h"
#include "emulator/peripherals.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/ui/operator.h"
#include "shared/device_records.h"

namespace {

using namespace std::chrono_literals;

class LedPage : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
    }
    std::unique_ptr<ui::UiThread> Start(std::u16string commandLine = u"") {
        return std::make_unique<ui::UiThread>(
            [commandLine] { return static_cast<INT_PTR>(CLedApp(commandLine).InitInstance()); });
    }
    emulator::LedState Led(UINT n) {
        emulator::LedState s;
        EXPECT_TRUE(emulator::ReadLed(hh_.State(), n, &s));
        return s;
    }
    bool Enabled(HWND dlg, int id) {
        auto view = op_.Refresh(dlg);
        return view && view->Control(id) && view->Control(id)->enabled;
    }
    static std::optional<TestResultCode> Result() {
        TestResultCode code = 0;
        if (!ReadResult(kLedItem, &code)) return std::nullopt;
        return code;
    }

    emulator::testing::TempHandheld hh_;
    ui::Operator op_;
};

TEST_F(LedPage, StartBlinksStopLowersGpio101ThenTheLedsAndPassSwitchesAllOff) {
    auto run = Start(u" /S");  // as without it
    auto dlg = op_.WaitForDialogId(kLedDialogId);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->caption, u"LED ");
    EXPECT_FALSE(Enabled(dlg->hwnd, IDC_LED_STOP));
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_LED_START));
    ASSERT_TRUE(op_.WaitControl(dlg->hwnd, IDC_LED_STOP,
                                [](const ui::ControlView& c) { return c.enabled; }));
    // Start's handler goes on after Stop is enabled: the LEDs are its last step.
    ASSERT_TRUE(platform::testing::WaitReal([&] { return Led(0).mode == 2 && Led(1).mode == 2; }));
    EXPECT_FALSE(Enabled(dlg->hwnd, IDC_LED_START));
    EXPECT_TRUE(emulator::Gpio101High(hh_.State()));
    for (UINT n : {0u, 1u}) {
        const auto led = Led(n);
        EXPECT_EQ(led.mode, 2) << n;
        // The blink's times are given: a visible blink.
        EXPECT_EQ(led.totalCycleTime, kBlinkCycle) << n;
        EXPECT_GT(led.onTime, 0) << n;
        EXPECT_GT(led.offTime, 0) << n;
        EXPECT_TRUE(led.gpio101AtChange) << n;
    }
    // Something else lowering GPIO101 meanwhile: the page's next tick raises it again.
    ASSERT_TRUE(ce::Write32(kRegGPCR3, kGpio101Bit));
    ASSERT_TRUE(ce::Write32(kRegGPSR3, 0));
    ASSERT_TRUE(op_.WaitUntil([&] { return emulator::Gpio101High(hh_.State()); }));

    const std::uint64_t beforeStop = platform::PlatformMilliseconds();
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_LED_STOP));
    ASSERT_TRUE(op_.WaitControl(dlg->hwnd, IDC_LED_START,
                                [](const ui::ControlView& c) { return c.enabled; }));
    EXPECT_FALSE(emulator::Gpio101High(hh_.State()));
    // The Stop drove GPIO101 low, and the LEDs went off half a second after that.
    const auto lowAt = emulator::Gpio101DrivenLowAt(hh_.State());
    ASSERT_TRUE(lowAt);
    EXPECT_GE(*lowAt, beforeStop);
    for (UINT n : {0u, 1u}) {
        const auto led = Led(n);
        EXPECT_EQ(led.mode, 0) << n;
        EXPECT_FALSE(led.gpio101AtChange) << n;
        EXPECT_GE(led.changedAt, *lowAt + 500) << n;
    }

    // Start again, then PASS: the LEDs off and GPIO101 low with the end.
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_LED_START));
    ASSERT_TRUE(op_.WaitUntil([&] { return Led(0).mode == 2 && Led(1).mode == 2; }));
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_LED_PASS));
    EXPECT_EQ(run->Wait(10s), FALSE);
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80090000u));
    EXPECT_EQ(Led(0).mode, 0);
    EXPECT_EQ(Led(1).mode, 0);
    EXPECT_FALSE(emulator::Gpio101High(hh_.State()));
}

TEST_F(LedPage, FailedWhileBlinkingFailsAndSwitchesAllOffAndCloseOnlyStopsTheTimer) {
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kLedDialogId);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_LED_START));
    // Start raises GPIO101 first; the LEDs are its last step.
    ASSERT_TRUE(platform::testing::WaitReal([&] {
        return emulator::Gpio101High(hh_.State()) && Led(0).mode == 2 && Led(1).mode == 2;
    }));
    // WM_CLOSE leaves the page open and the LEDs as they are.
    ASSERT_TRUE(op_.Close(dlg->hwnd));
    EXPECT_TRUE(op_.Refresh(dlg->hwnd));
    EXPECT_EQ(Led(0).mode, 2);
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_LED_FAILED));
    EXPECT_EQ(run->Wait(10s), FALSE);
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80090001u));
    EXPECT_EQ(Led(0).mode, 0);
    EXPECT_EQ(Led(1).mode, 0);
    EXPECT_FALSE(emulator::Gpio101High(hh_.State()));
}

TEST_F(LedPage, ASettingsRequestSaysSoAndWritesNothing) {
    auto run = Start(u" /P");
    auto box = op_.WaitForMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText(), u"LED Test do not support Config Setting.");
    ASSERT_TRUE(op_.Answer(box->hwnd, IDOK));
    EXPECT_EQ(run->Wait(10s), FALSE);
    EXPECT_FALSE(Result());
    EXPECT_EQ(Led(0).changes, 0u);
}

}  // namespace
