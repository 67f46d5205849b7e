// Button run in this process on a fresh handheld: its dialog driven by the headless operator, the
// GPIO lines of the shared keys held high or low by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "device/tests/button/button_app.h"
#include "device/tests/button/button_blink_icon.h"
#include "device/tests/button/button_dlg.h"
#include "device/tests/common/result_store.h"
#include "emulator/hardware.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "platform/ui/graphics.h"
#include "platform/ui/operator.h"
#include "platform/ui/view.h"

namespace {

using namespace std::chrono_literals;

// The GPIO lines the test holds high.
class Lines {
  public:
    void Hold(std::set<int> lines) {
        std::lock_guard<std::mutex> g(m_);
        high_ = std::move(lines);
    }
    GpioLevel Level() {
        return [this](int line) {
            std::lock_guard<std::mutex> g(m_);
            return high_.count(line) > 0;
        };
    }

  private:
    std::mutex m_;
    std::set<int> high_;
};

class ButtonTest : public ::testing::Test {
  protected:
    void Boot(const char* language = nullptr) {
        if (language) hh_.Set("language", language);
        ASSERT_TRUE(hh_.Boot());
        ASSERT_TRUE(platform::registry::UseHive(hh_.State().RegistryFile().string()));
    }
    std::unique_ptr<ui::UiThread> Start() {
        return std::make_unique<ui::UiThread>([this] {
            CButtonApp app(u"/S", lines_.Level());
            return static_cast<INT_PTR>(app.InitInstance());
        });
    }
    bool MarkerShown(HWND dlg, int id) {
        auto view = op_.Refresh(dlg);
        return view && view->Control(id) && view->Control(id)->visible;
    }
    bool WaitMarker(HWND dlg, int id) {
        return op_.WaitControl(dlg, id, [](const ui::ControlView& c) { return c.visible; });
    }
    // Presses the key with its line (if any) held high, and waits for its marker. The key that
    // completes the set is only pressed: the dialog may end at the next tick, marker and all,
    // before a look at it on a busy machine.
    void Press(HWND dlg, int key, int dialogId = kButtonDialogId, bool completes = false) {
        const ButtonKey& k = kButtonKeys[static_cast<std::size_t>(key)];
        lines_.Hold(k.gpio >= 0 ? std::set<int>{k.gpio} : std::set<int>{});
        ASSERT_TRUE(op_.Key(dlg, k.vk));
        if (completes) return;
        ASSERT_TRUE(WaitMarker(dlg, dialogId == kButtonDialogId ? k.marker103 : k.marker162))
            << k.name;
    }
    // Waits (up to 10 s of real time) until the platform clock has moved on by `ms`.
    static bool ClockPasses(DWORD ms) {
        const DWORD start = GetTickCount();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (GetTickCount() - start <= ms) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    static std::optional<TestResultCode> Result() {
        TestResultCode code = 0;
        if (!ReadResult(kButtonItem, &code)) return std::nullopt;
        return code;
    }

    emulator::testing::TempHandheld hh_;
    ui::Operator op_;
    Lines lines_;
};

TEST_F(ButtonTest, ThirteenKeysNeverPassTheFourteenthPassesAtTheNextTick) {
    Boot();
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kButtonDialogId);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->Control(IDC_BUTTON_TEXT)->text,
              u"Press all buttons on the PDA (except power button)");
    for (int key = 0; key < kButtonKeyCount - 1; ++key) Press(dlg->hwnd, key);
    // Three of the test's ticks go by: the dialog stays.
    ASSERT_TRUE(ClockPasses(3 * kButtonTimerPeriod));
    EXPECT_TRUE(op_.Refresh(dlg->hwnd));
    EXPECT_FALSE(Result());
    Press(dlg->hwnd, kButtonKeyCount - 1, kButtonDialogId, true);
    ASSERT_TRUE(op_.WaitGone(dlg->hwnd));
    EXPECT_EQ(run->Wait(10s), TRUE);
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80010000u));
}

TEST_F(ButtonTest, PadCentreWithTheSideLineHeldMarksOnlyThePad) {
    Boot();
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kButtonDialogId);
    ASSERT_TRUE(dlg);
    lines_.Hold({106, 21});
    ASSERT_TRUE(op_.Key(dlg->hwnd, VK_RETURN));
    ASSERT_TRUE(WaitMarker(dlg->hwnd, 1082));
    EXPECT_FALSE(MarkerShown(dlg->hwnd, 1085));
    // Up with only the side line high is the side's.
    lines_.Hold({18});
    ASSERT_TRUE(op_.Key(dlg->hwnd, VK_UP));
    ASSERT_TRUE(WaitMarker(dlg->hwnd, 1083));
    EXPECT_FALSE(MarkerShown(dlg->hwnd, 1086));
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_BUTTON_FAIL));
    EXPECT_EQ(run->Wait(10s), TRUE);
}

TEST_F(ButtonTest, SharedKeysWithNeitherLineHighMarkNothingAndEnterNeverEndsTheDialog) {
    Boot();
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kButtonDialogId);
    ASSERT_TRUE(dlg);
    lines_.Hold({});
    for (WPARAM vk : {VK_RETURN, VK_UP, VK_DOWN}) ASSERT_TRUE(op_.Key(dlg->hwnd, vk));
    // A key after them shows they were handled.
    Press(dlg->hwnd, 6);
    for (int key = 0; key < 6; ++key)
        EXPECT_FALSE(MarkerShown(dlg->hwnd, kButtonKeys[static_cast<std::size_t>(key)].marker103))
            << kButtonKeys[static_cast<std::size_t>(key)].name;
    EXPECT_FALSE(Result());
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_BUTTON_FAIL));
    EXPECT_EQ(run->Wait(10s), TRUE);
}

TEST_F(ButtonTest, ResetNeedsEveryKeyAgainAndFailAndExitWritesTheFailCode) {
    Boot();
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kButtonDialogId);
    ASSERT_TRUE(dlg);
    for (int key = 0; key < kButtonKeyCount - 1; ++key) Press(dlg->hwnd, key);
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_BUTTON_RESET));
    ASSERT_TRUE(op_.WaitControl(dlg->hwnd, kButtonKeys[0].marker103,
                                [](const ui::ControlView& c) { return !c.visible; }));
    Press(dlg->hwnd, kButtonKeyCount - 1);
    ASSERT_TRUE(ClockPasses(3 * kButtonTimerPeriod));
    EXPECT_TRUE(op_.Refresh(dlg->hwnd));
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_BUTTON_FAIL));
    EXPECT_EQ(run->Wait(10s), TRUE);
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80010001u));
}

TEST_F(ButtonTest, AJapaneseHandheldShowsTheFarEastDialog) {
    Boot("0x0411");
    ASSERT_EQ(GetSystemDefaultLangID(), 0x0411);
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kButtonFarEastDialogId);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->Control(IDC_BUTTON_TEXT)->text,
              u"Press all buttions on the PDA (except power buttion)");
    Press(dlg->hwnd, 0, kButtonFarEastDialogId);
    // "Reset" is its OK: the dialog stays and the marks go.
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDOK));
    ASSERT_TRUE(op_.WaitControl(dlg->hwnd, kButtonKeys[0].marker162,
                                [](const ui::ControlView& c) { return !c.visible; }));
    for (int key = 0; key < kButtonKeyCount; ++key)
        Press(dlg->hwnd, key, kButtonFarEastDialogId, key == kButtonKeyCount - 1);
    ASSERT_TRUE(op_.WaitGone(dlg->hwnd));
    EXPECT_EQ(run->Wait(10s), TRUE);
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80010000u));
}

// The 14 keys as the handheld has them, written apart from the table in the code: the key code,
// the GPIO line that tells a shared code's two buttons apart, the state label of dialog 103 and
// the markers of dialogs 103 and 162.
TEST(ButtonKeyTable, EveryKeyWithItsCodeLineLabelAndMarkers) {
    const struct {
        WPARAM vk;
        int gpio, state, marker103, marker162;
    } keys[] = {
        {0x0D, 106, 1074, 1082, 1087},  // pad centre
        {0x0D, 21, 1065, 1085, 1080},   // side press
        {0x26, 103, 1061, 1086, 1086},  // pad up
        {0x26, 18, 1066, 1083, 1079},   // side up
        {0x28, 107, 1062, 1087, 1092},  // pad down
        {0x28, 48, 1067, 1084, 1081},   // side down
        {0x25, -1, 1064, 1089, 1085},   // pad left
        {0x27, -1, 1063, 1088, 1091},   // pad right
        {0xC1, -1, 1055, 1076, 1082},   // application key 1
        {0xC2, -1, 1056, 1077, 1083},   // application key 2
        {0xC3, -1, 1057, 1078, 1084},   // application key 3
        {0xC4, -1, 1058, 1079, 1088},   // application key 4
        {0xC5, -1, 1059, 1080, 1089},   // application key 5
        {0xC6, -1, 1060, 1081, 1090},   // application key 6
    };
    ASSERT_EQ(std::size(keys), static_cast<std::size_t>(kButtonKeyCount));
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        const ButtonKey& k = kButtonKeys[i];
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.vk, keys[i].vk);
        EXPECT_EQ(k.gpio, keys[i].gpio);
        EXPECT_EQ(k.stateId, keys[i].state);
        EXPECT_EQ(k.marker103, keys[i].marker103);
        EXPECT_EQ(k.marker162, keys[i].marker162);
    }
}

// The shared codes' buttons are told apart by the processor's pin levels as the hardware drives
// them: side down by GPIO 48 (GPLR1 bit 16), pad down by GPIO 107 (GPLR3 bit 11).
TEST_F(ButtonTest, SideAndPadDownAreToldApartByTheirPinLevels) {
    Boot();
    for (int line : {106, 21, 103, 18, 107, 48}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ReadGpioLevel(line));
        ASSERT_TRUE(emulator::SetGpioLevel(hh_.State(), static_cast<unsigned>(line), true));
        EXPECT_TRUE(ReadGpioLevel(line));
        for (int other : {106, 21, 103, 18, 107, 48}) {
            if (other == line) continue;
            EXPECT_FALSE(ReadGpioLevel(other)) << other;
        }
        ASSERT_TRUE(emulator::SetGpioLevel(hh_.State(), static_cast<unsigned>(line), false));
    }

    auto run = std::make_unique<ui::UiThread>([] {
        CButtonApp app(u"");  // the pin levels as the handheld has them
        return static_cast<INT_PTR>(app.InitInstance());
    });
    auto dlg = op_.WaitForDialogId(kButtonDialogId);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(emulator::SetGpioLevel(hh_.State(), 48, true));
    ASSERT_TRUE(op_.Key(dlg->hwnd, VK_DOWN));
    ASSERT_TRUE(WaitMarker(dlg->hwnd, 1084)) << "side down";
    EXPECT_FALSE(MarkerShown(dlg->hwnd, 1087));
    ASSERT_TRUE(emulator::SetGpioLevel(hh_.State(), 48, false));
    ASSERT_TRUE(emulator::SetGpioLevel(hh_.State(), 107, true));
    ASSERT_TRUE(op_.Key(dlg->hwnd, VK_DOWN));
    ASSERT_TRUE(WaitMarker(dlg->hwnd, 1087)) << "pad down";
    ASSERT_TRUE(emulator::SetGpioLevel(hh_.State(), 107, false));
    // The sixth application key's code marks it.
    ASSERT_TRUE(op_.Key(dlg->hwnd, 0xC6));
    ASSERT_TRUE(WaitMarker(dlg->hwnd, 1081)) << "application key 6";
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDC_BUTTON_FAIL));
    EXPECT_EQ(run->Wait(10s), TRUE);
}

// Dialog 162 has its own marker places: pad down's is 1092, pad centre's 1087.
TEST_F(ButtonTest, TheFarEastDialogMarksPadDownAtItsOwnPlace) {
    Boot("0x0412");
    auto run = Start();
    auto dlg = op_.WaitForDialogId(kButtonFarEastDialogId);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(dlg->Control(1092));
    lines_.Hold({107});
    ASSERT_TRUE(op_.Key(dlg->hwnd, VK_DOWN));
    ASSERT_TRUE(WaitMarker(dlg->hwnd, 1092));
    EXPECT_FALSE(MarkerShown(dlg->hwnd, 1087));
    lines_.Hold({48});
    ASSERT_TRUE(op_.Key(dlg->hwnd, VK_DOWN));
    ASSERT_TRUE(WaitMarker(dlg->hwnd, 1081)) << "side down";
    ASSERT_TRUE(op_.Key(dlg->hwnd, 0xC6));
    ASSERT_TRUE(WaitMarker(dlg->hwnd, 1090)) << "application key 6";
    ASSERT_TRUE(op_.Press(dlg->hwnd, IDCANCEL));
    EXPECT_EQ(run->Wait(10s), TRUE);
    EXPECT_EQ(Result(), std::optional<TestResultCode>(0x80010001u));
}

TEST(ButtonLanguages, JapaneseKoreanAndSimplifiedChineseAreFarEast) {
    for (LANGID l : {1041, 1042, 2052}) EXPECT_TRUE(IsFarEastLanguage(l)) << l;
    for (LANGID l : {1033, 1028, 1036, 0}) EXPECT_FALSE(IsFarEastLanguage(l)) << l;
}

// The blinking icon the program carries: white, its icon at the corner at the system's icon size,
// shown and hidden in turn by its timer 110.
TEST(BlinkIcon, DrawsItsIconOnWhiteAndBlinksWithItsTimer) {
    ui::Operator op;  // the headless frontend
    CDialog parent(ui::DialogTemplate{0, u"Parent", {0, 0, 100, 100}, {}});
    ASSERT_TRUE(parent.Create());
    ui::RegisterIconImage(128, ui::Image{2, 2, std::vector<COLORREF>(4, RGB(0, 0, 255)), std::nullopt});
    CBlinkIcon blink;
    ASSERT_TRUE(blink.Create(parent.GetSafeHwnd(), RECT{4, 4, 44, 44},
                             LoadIconW(nullptr, MAKEINTRESOURCEW(128))));
    HWND h = blink.GetSafeHwnd();
    ASSERT_TRUE(h);
    EXPECT_TRUE(IsWindowVisible(h));
    InvalidateRect(h, nullptr, TRUE);
    UpdateWindow(h);
    const auto ops = ui::PaintOpsOf(h);
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops.front().kind, ui::PaintOp::Kind::FillRect);
    EXPECT_EQ(ops.front().color, RGB(255, 255, 255));
    EXPECT_EQ(ops.front().rect, (RECT{0, 0, 40, 40}));
    EXPECT_EQ(ops.back().kind, ui::PaintOp::Kind::Icon);
    EXPECT_EQ(ops.back().text, ui::IconName(128));
    EXPECT_EQ(ops.back().rect, (RECT{0, 0, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)}));
    SendMessageW(h, WM_TIMER, kBlinkTimerId, 0);
    EXPECT_FALSE(IsWindowVisible(h));
    SendMessageW(h, WM_TIMER, kBlinkTimerId, 0);
    EXPECT_TRUE(IsWindowVisible(h));
    SendMessageW(h, WM_TIMER, kBlinkTimerId + 1, 0);  // another timer's tick changes nothing
    EXPECT_TRUE(IsWindowVisible(h));
}

}  // namespace
