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
