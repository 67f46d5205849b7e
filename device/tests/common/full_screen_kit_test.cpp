// The test programs' kit: full-screen mode over GAPI, labels painted in a dialog of this thread,
// and the OEM model check on handhelds of several OEM texts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>

#include "device/tests/common/color_text.h"
#include "device/tests/common/full_screen.h"
#include "device/tests/common/num_text.h"
#include "device/tests/common/oem_model.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/testing/private_ui_dir.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/gapi.h"
#include "platform/ui/graphics.h"
#include "platform/ui/operator.h"
#include "platform/ui/screen_frontend.h"
#include "platform/ui/view.h"

namespace {

// COLORREF is laid out as 0x00BBGGRR, so 0x00FF0000 is blue and 0x000000FF is red; these are the
// same three colours as ReplaceDlgItem's table.
constexpr COLORREF kGrey = 0x00E0E0E0, kBlue = 0x00FF0000, kRed = 0x000000FF;

TEST(NumberColor, PicksByValueAsUnsignedUpToTheLastColour) {
    const COLORREF table[] = {kGrey, kBlue, kRed};
    const struct {
        long value;
        COLORREF color;
    } cases[] = {{0, kGrey}, {1, kBlue}, {2, kRed}, {7, kRed}, {-1, kRed}, {-2147483647 - 1, kRed}};
    for (const auto& c : cases) EXPECT_EQ(NumberColor(c.value, 3, table), c.color) << c.value;
}

TEST(LabelAlignment, RightIsTestedBeforeCentre) {
    // Right alignment still wins when both bits are set.
    EXPECT_EQ(LabelAlignment(SS_RIGHT | SS_CENTER), DT_RIGHT);
    EXPECT_EQ(LabelAlignment(SS_RIGHT), DT_RIGHT);
    EXPECT_EQ(LabelAlignment(SS_CENTER), DT_CENTER);
    EXPECT_EQ(LabelAlignment(SS_LEFT), DT_LEFT);
}

class LabelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::DialogTemplate t;
        t.caption = u"labels";
        t.rect = {0, 0, 150, 150};
        // Control 1000 is the placeholder that ReplaceDlgItem replaces.
        t.controls = {ui::Static(1000, {10, 10, 60, 20}, u"placeholder")};
        dialog_ = std::make_unique<ui::Dialog>(t);
        ASSERT_TRUE(dialog_->Create());
    }
    HWND Dialog() const { return dialog_->GetSafeHwnd(); }
    // Runs this thread's messages, paint passes included.
    static void Pump() {
        MSG msg;
        // The loop makes several rounds because dispatching can queue more messages, such as the
        // paint after the label resizes itself.
        for (int i = 0; i < 5; ++i)
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    static SIZE SizeOf(HWND hwnd) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        return {r.right - r.left, r.bottom - r.top};
    }
    static const ui::PaintOp* TextOp(const std::vector<ui::PaintOp>& ops) {
        for (const auto& op : ops)
            if (op.kind == ui::PaintOp::Kind::Text) return &op;
        return nullptr;
    }

    ui::Operator op_;
    std::unique_ptr<ui::Dialog> dialog_;
};

TEST_F(LabelTest, TakesTheSizeOfItsTextAtEveryPaint) {
    CColorText label;
    ASSERT_TRUE(label.Create(u"PASS", WS_CHILD | WS_VISIBLE | SS_CENTER, RECT{5, 5, 205, 105},
                             Dialog(), 1001));
    Pump();
    const SIZE four = SizeOf(label.GetSafeHwnd());
    // The first paint has shrunk the label to its text, and its height is at least the font's.
    EXPECT_LT(four.cx, 200);
    EXPECT_GE(four.cy, kLabelFontHeight);
    SetWindowTextW(label.GetSafeHwnd(), u"PASSED");
    InvalidateRect(label.GetSafeHwnd(), nullptr, TRUE);
    Pump();
    const SIZE six = SizeOf(label.GetSafeHwnd());
    // The test expects each character to add the same width, so six characters are 6/4 as wide as
    // four.
    EXPECT_EQ(six.cx, four.cx * 6 / 4);
    EXPECT_EQ(six.cy, four.cy);
    // It stays where it was made.
    RECT r{};
    GetWindowRect(label.GetSafeHwnd(), &r);
    POINT corner{r.left, r.top};
    ScreenToClient(Dialog(), &corner);
    // OnPaint resizes the label but keeps its top-left corner in the parent's client coordinates.
    EXPECT_EQ(corner.x, 5);
    EXPECT_EQ(corner.y, 5);
}

TEST_F(LabelTest, ErasesWhiteAndDrawsItsColoursUnderTheTextOnly) {
    CColorText label(0x00C6BDBD);
    ASSERT_TRUE(label.Create(u"PASS", WS_CHILD | WS_VISIBLE | SS_RIGHT | SS_CENTER,
                             RECT{5, 5, 205, 105}, Dialog(), 1001));
    // SetForeColor returns the default text colour it replaced; the repaint it requests is handled
    // by Pump.
    EXPECT_EQ(label.SetForeColor(kBlue, TRUE), kLabelTextColor);
    Pump();
    const auto ops = ui::PaintOpsOf(label.GetSafeHwnd());
    ASSERT_FALSE(ops.empty());
    // The first op is OnEraseBkgnd's fill in the erase colour, not the label's background colour.
    EXPECT_EQ(ops.front().kind, ui::PaintOp::Kind::FillRect);
    EXPECT_EQ(ops.front().color, kLabelEraseColor);
    const ui::PaintOp* text = TextOp(ops);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, u"PASS");
    EXPECT_EQ(text->color, kBlue);
    // The label's background colour is given only to the text drawing.
    EXPECT_EQ(text->background, std::optional<COLORREF>(0x00C6BDBD));
    // SS_RIGHT wins over SS_CENTER.
    EXPECT_EQ(text->format & (DT_CENTER | DT_RIGHT), DT_RIGHT);
    EXPECT_TRUE(text->bold);
    EXPECT_EQ(text->fontHeight, kLabelFontHeight);
}

TEST_F(LabelTest, ANumberSetBeforeTheWindowShowsOnceItIsMade) {
    CNumText number(5);
    // No window exists yet, so only the value is stored.
    number.SetNumber(42);
    EXPECT_EQ(number.GetSafeHwnd(), nullptr);
    // The window is made without WS_VISIBLE; OnCreate's SetWindowPos shows it.
    ASSERT_TRUE(number.Create(u"", WS_CHILD, RECT{5, 5, 105, 40}, Dialog(), 1001));
    // Made hidden, it shows itself, topmost, where it was made.
    EXPECT_TRUE(IsWindowVisible(number.GetSafeHwnd()));
    EXPECT_TRUE(GetWindowLongPtrW(number.GetSafeHwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT rect{};
    GetWindowRect(number.GetSafeHwnd(), &rect);
    POINT origin{0, 0};
    ClientToScreen(Dialog(), &origin);
    EXPECT_EQ(rect.left - origin.x, 5);
    EXPECT_EQ(rect.top - origin.y, 5);
    WCHAR text[16] = {};
    GetWindowTextW(number.GetSafeHwnd(), text, 16);
    EXPECT_EQ(std::u16string(text), u"42");
    // No table: the colour stays.
    EXPECT_EQ(number.GetForeColor(), kLabelTextColor);
}

TEST_F(LabelTest, ReplacesTheDialogsControlWithAColouredNumber) {
    CNumText count;
    HWND placeholder = GetDlgItem(Dialog(), 1000);
    ASSERT_NE(placeholder, nullptr);
    // The label takes control 1000's place and keeps the same id.
    ASSERT_TRUE(ReplaceDlgItem(Dialog(), count, 1000));
    EXPECT_FALSE(IsWindowVisible(placeholder));
    RECT was{}, now{};
    GetWindowRect(placeholder, &was);
    GetWindowRect(count.GetSafeHwnd(), &now);
    EXPECT_EQ(now.left, was.left);
    EXPECT_EQ(now.top, was.top);
    EXPECT_EQ(GetDlgCtrlID(count.GetSafeHwnd()), 1000);
    // This is ReplaceDlgItem's table of three colours.
    EXPECT_EQ(count.ColorCount(), 3u);
    const struct {
        long value;
        COLORREF color;
    } cases[] = {{1, kBlue}, {0, kGrey}, {2, kRed}, {-1, kRed}};
    for (const auto& c : cases) {
        // Assignment goes through SetNumber, which sets both the text and the table colour; -1 is
        // red because NumberColor caps the unsigned index.
        count = c.value;
        EXPECT_EQ(count.GetForeColor(), c.color) << c.value;
        Pump();
        const auto ops = ui::PaintOpsOf(count.GetSafeHwnd());
        const ui::PaintOp* text = TextOp(ops);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text, ui::Widen(std::to_string(c.value)));
        EXPECT_EQ(text->color, c.color);
    }
    CNumText copy;
    // Only the value is copied, through SetNumber. The copy has no window, so nothing is shown; it
    // just stores -1, the last case's value.
    copy = count;
    EXPECT_EQ(copy.GetNumber(), -1);
}

// A dialog of this thread, a stand-in for the shell's menu bar, and a landscape screen; this
// process meets nobody else's windows.
class FullScreenTest : public ::testing::Test {
  protected:
    // Runs once for the suite, before any window is made.
    static void SetUpTestSuite() { platform::testing::UsePrivateUiDirectory(); }
    void SetUp() override {
        ui::ScreenDevice screen;
        // This screen size gives the rect that full-screen mode is expected to take, {0, 0, 320,
        // 240}.
        screen.size = [] { return SIZE{320, 240}; };
        ui::SetScreenDevice(std::move(screen));
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        // This is the class name that the full-screen code looks up to find the bar.
        wc.lpszClassName = u"menu_worker";
        RegisterClassW(&wc);
        bar_ = CreateWindowExW(0, u"menu_worker", u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 26,
                               nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(bar_, nullptr);
        test_ = MakeDialog(u"test");
        ASSERT_TRUE(test_->Create());
    }
    void TearDown() override {
        // Runs after every test, whether or not the test opened full-screen mode.
        FullScreenClose();
        DestroyWindow(bar_);
        ui::SetScreenDevice({});
    }
    static std::unique_ptr<ui::Dialog> MakeDialog(const char16_t* caption) {
        ui::DialogTemplate t;
        t.caption = caption;
        t.rect = {10, 10, 100, 80};
        t.controls = {ui::Static(1000, {5, 5, 60, 10}, u"test")};
        return std::make_unique<ui::Dialog>(t);
    }
    HWND Test() const { return test_->GetSafeHwnd(); }
    // Runs this thread's messages, paint passes included: the dialogs come on screen.
    static void Pump() {
        MSG msg;
        for (int i = 0; i < 5; ++i)
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    static RECT RectOf(HWND hwnd) {
        RECT r{};
        GetWindowRect(hwnd, &r);
        return r;
    }

    ui::Operator op_;
    HWND bar_ = nullptr;
    std::unique_ptr<ui::Dialog> test_;
};

TEST_F(FullScreenTest, TheDialogTakesTheWholeScreenOnTopAndTheKeysAndHidesTheBar) {
    ASSERT_TRUE(FullScreenOpen(Test()));
    // The dialog has the screen device's size and sits at the origin.
    EXPECT_EQ(RectOf(Test()), (RECT{0, 0, 320, 240}));
    EXPECT_TRUE(IsWindowVisible(Test()));
    EXPECT_FALSE(IsWindowVisible(bar_));
    EXPECT_FALSE(IsWindowEnabled(bar_));
    // A dialog made later stays behind the topmost one, and gets no keys.
    auto later = MakeDialog(u"later");
    ASSERT_TRUE(later->Create());
    Pump();
    // Checked after Pump, so the later dialog has had its chance to come to the front.
    EXPECT_EQ(ui::screen::FrontDialog(), Test());
    EXPECT_EQ(ui::KeyWindow(), Test());
    // The display is the test's: nobody else opens it meanwhile.
    EXPECT_EQ(GXOpenDisplay(later->GetSafeHwnd(), GX_FULLSCREEN), 0);

    // Closed: the keys go back (to the newest window) and the display is free again.
    EXPECT_TRUE(FullScreenClose());
    // Once released, the keys go to the newest window.
    EXPECT_EQ(ui::KeyWindow(), later->GetSafeHwnd());
    // 1 means the display is free again; the close on the next line gives it back before TearDown.
    EXPECT_EQ(GXOpenDisplay(later->GetSafeHwnd(), GX_FULLSCREEN), 1);
    EXPECT_EQ(GXCloseDisplay(), 1);
    // The bar stays as full-screen mode left it.
    EXPECT_FALSE(IsWindowVisible(bar_));
}

TEST_F(FullScreenTest, ADisplayThatCannotBeOpenedIsToldAndLeavesTheDialogAsItWas) {
    // Another window of the program holds the display.
    auto holder = MakeDialog(u"holder");
    ASSERT_TRUE(holder->Create());
    // 1 means the holder now has the display.
    ASSERT_EQ(GXOpenDisplay(holder->GetSafeHwnd(), GX_FULLSCREEN), 1);
    const RECT before = RectOf(Test());

    // FullScreenOpen blocks in its message box until the box is answered, so it runs on another
    // thread while op_ answers it here.
    auto opened = std::async(std::launch::async, [this] { return FullScreenOpen(Test()); });
    auto box = op_.WaitForMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText(), kDisplayFailedText);
    EXPECT_EQ(box->caption, u"");
    EXPECT_EQ(box->owner, nullptr);
    ASSERT_NE(box->Control(IDOK), nullptr);
    // OK is the only button.
    EXPECT_EQ(box->Control(IDCANCEL), nullptr);
    EXPECT_EQ(box->Control(IDNO), nullptr);
    ASSERT_TRUE(op_.Answer(box->hwnd, IDOK));
    // The wait is bounded, so a box that never closes fails the test instead of hanging it.
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(opened.get());

    // The failure leaves the dialog's position, the bar and the keys untouched.
    EXPECT_EQ(RectOf(Test()), before);
    EXPECT_TRUE(IsWindowVisible(bar_));
    EXPECT_TRUE(IsWindowEnabled(bar_));
    Pump();
    EXPECT_NE(ui::KeyWindow(), Test());
    EXPECT_NE(ui::screen::FrontDialog(), Test());

    // Once the holder's window is gone the display is free: full-screen mode comes on.
    holder.reset();
    // The display went away with the holder's window, so this time the open succeeds.
    EXPECT_TRUE(FullScreenOpen(Test()));
    EXPECT_EQ(RectOf(Test()), (RECT{0, 0, 320, 240}));
}

// The other programs' form: a display another window holds is passed over without a word, and
// the dialog still takes the whole screen on top with the bar hidden.
TEST_F(FullScreenTest, TheFormThatReportsNothingTakesTheScreenOverAHeldDisplay) {
    auto holder = MakeDialog(u"holder");
    ASSERT_TRUE(holder->Create());
    ASSERT_EQ(GXOpenDisplay(holder->GetSafeHwnd(), GX_FULLSCREEN), 1);
    // Here GXOpenDisplay fails, so SHFullScreen hides the task bar instead, and the remaining
    // steps still run.
    FullScreenOpenAnyway(Test());  // returns: no box waits for an answer
    EXPECT_EQ(RectOf(Test()), (RECT{0, 0, 320, 240}));
    EXPECT_FALSE(IsWindowVisible(bar_));
    EXPECT_FALSE(IsWindowEnabled(bar_));
    Pump();
    EXPECT_EQ(ui::screen::FrontDialog(), Test());
    // The display stays the holder's.
    EXPECT_EQ(GXOpenDisplay(Test(), GX_FULLSCREEN), 0);
}

TEST(CheckOemModel, TellsTheModelByTheOemText) {
    const struct {
        const char* oem;
        int model;
    } cases[] = {{"Pocket PC R305", 17}, {"Pocket PC R306", 1}, {"Pocket PC R3050", 1},
                 {"Pocket PC R", 1},     {"Pocket PC", 0},      {"Vesk Zelk K62", 0}};
    for (const auto& c : cases) {
        // Each case gets a fresh handheld, booted with its own OEM text.
        emulator::testing::TempHandheld hh;
        hh.Set("oem_info", c.oem);
        ASSERT_TRUE(hh.Boot());
        OemModelInfo info;
        // This is a marker value: CheckOemModel must leave the field alone.
        info.reserved = 99;
        EXPECT_EQ(CheckOemModel(&info), c.model) << c.oem;
        EXPECT_EQ(info.model, c.model);
        EXPECT_EQ(ui::Narrow(info.oem), c.oem);
        EXPECT_EQ(info.reserved, 99);
        // Without info the result is the same.
        EXPECT_EQ(CheckOemModel(), c.model);
    }
}

}  // namespace
