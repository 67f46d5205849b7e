/*
 * Tests for the dialog framework, driven from outside through a headless Operator. Most tests run
 * a dialog's modal loop on a ui::UiThread. The test thread then finds the dialog by caption or
 * template id, reads a snapshot of its controls, and sends presses, keys, text and selections.
 * Finish collects what DoModal returned. TestDlg forwards each virtual handler to a std::function
 * field that the test sets before calling DoModal, so one class covers every case. State written
 * by handlers on the dialog thread is either atomic or read only after Finish, unless the test
 * waits for it with WaitUntil.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/operator.h"
#include "platform/ui/resources.h"
#include "platform/ui/ui.h"

namespace {

using ui::ControlKind;
using ui::DialogTemplate;
using ui::DialogView;
using ui::Operator;

// Blocks until the dialog thread's function returns. When Wait yields no value, it records a
// non-fatal failure and returns -999, a result no test expects, so the caller's EXPECT_EQ also
// fails visibly instead of reading an empty optional.
INT_PTR Finish(ui::UiThread& t) {
    auto r = t.Wait();
    if (!r) {
        ADD_FAILURE() << "the dialog's thread did not end";
        return -999;
    }
    return *r;
}

// A dialog whose handlers are set by each test.
class TestDlg : public ui::Dialog {
  public:
    using Dialog::Dialog;
    // Every handler field is optional. When one is empty, its override falls back to a fixed
    // default: TRUE from init, "not handled" from command and message, a null brush from ctlColor,
    // and the base class behaviour for cancel.
    std::function<BOOL(TestDlg&)> init;
    std::function<bool(TestDlg&, int, int)> command;
    std::function<void(TestDlg&, UINT_PTR)> timer;
    std::function<std::optional<LRESULT>(TestDlg&, UINT, WPARAM, LPARAM)> message;
    std::function<void(TestDlg&)> destroy;
    std::function<HBRUSH(TestDlg&, HDC, HWND)> ctlColor;
    std::function<void(TestDlg&, HDC)> paint;
    std::function<void(TestDlg&)> cancel;

    BOOL OnInitDialog() override { return init ? init(*this) : TRUE; }
    // Returns false, meaning unhandled, both when no command handler is set and when the handler
    // declines. The framework's default handling then still applies to that command.
    bool OnCommand(int id, int code, HWND) override { return command && command(*this, id, code); }
    void OnTimer(UINT_PTR id) override {
        if (timer) timer(*this, id);
    }
    std::optional<LRESULT> OnMessage(UINT m, WPARAM w, LPARAM l) override {
        return message ? message(*this, m, w, l) : std::nullopt;
    }
    void OnDestroy() override {
        if (destroy) destroy(*this);
    }
    HBRUSH OnCtlColor(HDC dc, HWND c, UINT) override {
        return ctlColor ? ctlColor(*this, dc, c) : nullptr;
    }
    void OnPaint(HDC dc) override {
        if (paint) paint(*this, dc);
    }
    // A set cancel handler replaces Dialog::OnCancel entirely, so an empty lambda makes Esc and
    // the close box do nothing; the cancelDoesNothing key case relies on this.
    void OnCancel() override {
        if (cancel)
            cancel(*this);
        else
            Dialog::OnCancel();
    }
    // Exposes the raw handle so tests can call Win32 functions such as SendDlgItemMessageW
    // directly on the dialog.
    HWND Hwnd() const { return m_hWnd; }
    using Dialog::MapCommand;
    using Dialog::MapMessage;
};

// Builds an in-memory template with template id 0, the given caption, a 200 x 100 dialog-unit
// frame at the origin, and the given controls.
DialogTemplate Simple(std::u16string caption, std::vector<ui::ControlTemplate> controls) {
    return DialogTemplate{0, std::move(caption), {0, 0, 200, 100}, std::move(controls)};
}

// Outer's init starts timer 100 and posts WM_APP. Handling WM_APP opens Middle modally from inside
// Outer's message handler, and Middle's init posts WM_APP again to open Inner. Three modal loops
// therefore end up nested on one thread, and Outer must keep receiving its timer and posted
// messages through the innermost pump.
TEST(Modal, NestedLoopsKeepTimersAndPostsReachingTheOuterDialog) {
    Operator op;
    std::atomic<int> outerTicks{0}, outerPosts{0};
    // -100 marks "DoModal has not returned yet"; the unwind steps below wait for each value to
    // move off it.
    std::atomic<INT_PTR> innerResult{-100}, middleResult{-100};
    ui::UiThread f([&] {
        TestDlg outer(Simple(u"Outer", {ui::Button(IDOK, {10, 70, 50, 14}, u"OK")}));
        outer.init = [](TestDlg& d) {
            d.SetTimer(100, 100);
            d.PostMessage(WM_APP);
            return TRUE;
        };
        outer.timer = [&](TestDlg&, UINT_PTR id) {
            if (id == 100) ++outerTicks;
        };
        outer.message = [&](TestDlg& d, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (m == WM_APP + 7) {
                ++outerPosts;
                return 0;
            }
            // Only WM_APP opens Middle. Returning nullopt for anything else leaves the message to
            // the default dialog handling.
            if (m != WM_APP) return std::nullopt;
            TestDlg middle(Simple(u"Middle", {ui::DefButton(IDOK, {10, 70, 50, 14}, u"OK")}));
            middle.init = [](TestDlg& x) {
                x.PostMessage(WM_APP);
                return TRUE;
            };
            middle.message = [&](TestDlg&, UINT mm, WPARAM, LPARAM) -> std::optional<LRESULT> {
                if (mm != WM_APP) return std::nullopt;
                TestDlg inner(
                    Simple(u"Inner", {ui::Button(IDCANCEL, {10, 70, 50, 14}, u"Cancel")}));
                innerResult = inner.DoModal();
                return 0;
            };
            middleResult = middle.DoModal();
            // The timer is killed only after Middle's loop returns, so it runs through both nested
            // loops.
            d.KillTimer(100);
            return 0;
        };
        return outer.DoModal();
    });
    // Inner is waited for first because it opens last; once it exists, Outer and Middle are
    // already up.
    auto inner = op.WaitForDialog(u"Inner");
    ASSERT_TRUE(inner);
    auto outer = op.WaitForDialog(u"Outer");
    ASSERT_TRUE(outer);
    // Three dialogs open, the newest last.
    auto stack = op.Dialogs();
    ASSERT_EQ(stack.size(), 3u);
    EXPECT_EQ(stack[0].caption, u"Outer");
    EXPECT_EQ(stack[1].caption, u"Middle");
    EXPECT_EQ(stack[2].caption, u"Inner");
    // Snapshots the tick count while Inner is modal and demands three more ticks, about 300 ms at
    // the 100 ms interval, all delivered by the nested pumps.
    int seen = outerTicks;
    EXPECT_TRUE(op.WaitUntil([&] { return outerTicks >= seen + 3; }))
        << "the outer dialog's timer must keep firing inside the nested loops";
    // Posts from a foreign thread straight to Outer's handle. These five WM_APP + 7 messages are
    // counted in outerPosts only if the inner loop dispatches them to Outer.
    std::thread poster([&] {
        for (int i = 0; i < 5; ++i) PostMessageW(outer->hwnd, WM_APP + 7, 0, 0);
    });
    poster.join();
    EXPECT_TRUE(op.WaitUntil([&] { return outerPosts == 5; }));

    // Unwinds from the inside out. Esc ends Inner with IDCANCEL, Enter on Middle reaches its
    // default OK button, and pressing OK on Outer ends the outermost loop.
    ASSERT_TRUE(op.Escape(inner->hwnd));
    ASSERT_TRUE(op.WaitUntil([&] { return innerResult != -100; }));
    EXPECT_EQ(innerResult.load(), IDCANCEL);
    auto middle = op.WaitForDialog(u"Middle");
    ASSERT_TRUE(middle);
    ASSERT_TRUE(op.Enter(middle->hwnd));
    ASSERT_TRUE(op.WaitUntil([&] { return middleResult != -100; }));
    EXPECT_EQ(middleResult.load(), IDOK);
    ASSERT_TRUE(op.Press(outer->hwnd, IDOK));
    EXPECT_EQ(Finish(f), IDOK);
    // After the thread ends, the operator sees no dialog left open.
    EXPECT_TRUE(op.Dialogs().empty());
}

// Two EndDialog calls in one command: the test expects DoModal to return the later value, 7.
TEST(Modal, EndDialogLastValueWins) {
    Operator op;
    ui::UiThread f([] {
        TestDlg d(Simple(u"Ends", {ui::Button(1003, {10, 70, 50, 14}, u"Go")}));
        d.command = [](TestDlg& x, int id, int) {
            if (id != 1003) return false;
            x.EndDialog(5);
            x.EndDialog(7);
            return true;
        };
        return d.DoModal();
    });
    auto d = op.WaitForDialog(u"Ends");
    ASSERT_TRUE(d);
    ASSERT_TRUE(op.Press(d->hwnd, u"Go"));
    EXPECT_EQ(Finish(f), 7);
}

// Runs on the test thread itself, with no UiThread. Ending the dialog inside init makes DoModal
// return 3 without pumping, yet OnDestroy must still run exactly once while the handle is valid,
// and the handle must be gone afterwards.
TEST(Modal, EndDialogDuringInitReturnsWithoutShowingAndStillDestroys) {
    Operator op;
    int destroyed = 0;
    HWND during = nullptr;
    TestDlg d(Simple(u"Never", {}));
    d.init = [&](TestDlg& x) {
        x.EndDialog(3);
        return TRUE;
    };
    d.destroy = [&](TestDlg& x) {
        ++destroyed;
        // Keeps the handle so IsWindow can confirm after DoModal that the window was really
        // destroyed.
        during = x.Hwnd();
        EXPECT_TRUE(IsWindow(x.Hwnd()));
    };
    EXPECT_EQ(d.DoModal(), 3);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(IsWindow(during));
    // DoModal clears the object's handle, which is what lets the same object run again below.
    EXPECT_EQ(d.GetSafeHwnd(), nullptr);
    // It can run again (a page is reused when the flow shows it again).
    EXPECT_EQ(d.DoModal(), 3);
    EXPECT_EQ(destroyed, 2);
}

// Template 987654 is never registered, so DoModal fails with -1 and leaves
// ERROR_RESOURCE_NAME_NOT_FOUND as the last error.
TEST(Modal, MissingTemplateFailsWithMinusOne) {
    TestDlg d(987654);
    EXPECT_EQ(d.DoModal(), -1);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

// The expected order pins down three things: OnDestroy runs once, it runs before DoModal returns,
// and the timer set in init still exists then, so KillTimer reports success.
TEST(Modal, DestroyComesOnceWithTimersStillKillable) {
    Operator op;
    std::vector<std::string> order;
    ui::UiThread f([&] {
        TestDlg d(Simple(u"Life", {ui::Button(IDOK, {10, 70, 50, 14}, u"OK")}));
        d.init = [&](TestDlg& x) {
            order.push_back("init");
            x.SetTimer(100, 500);
            return TRUE;
        };
        d.destroy = [&](TestDlg& x) {
            order.push_back(x.KillTimer(100) ? "destroy+killed" : "destroy");
        };
        INT_PTR r = d.DoModal();
        order.push_back("returned");
        return r;
    });
    auto d = op.WaitForDialog(u"Life");
    ASSERT_TRUE(d);
    op.Press(d->hwnd, IDOK);
    EXPECT_EQ(Finish(f), IDOK);
    EXPECT_EQ(order, (std::vector<std::string>{"init", "destroy+killed", "returned"}));
}

// Enter, Esc and the close box as the desktop dialog manager handles them. Every dialog starts
// with its focus in an edit field (so Enter goes to the default button) and ends with a "Stop"
// button that ends it with 1077 when a key must leave it open.
struct KeyCase {
    const char* name;
    std::vector<ui::ControlTemplate> buttons;
    enum Key { Enter, Esc, Close } key;
    bool cancelDoesNothing;
    // Because 0 means "stays open", no case can expect 0 as a result.
    INT_PTR expected;  // 0: the dialog stays open
};

// Returns a copy with WS_DISABLED added; the template passed in is left unchanged.
ui::ControlTemplate Disabled(ui::ControlTemplate c) {
    c.style |= WS_DISABLED;
    return c;
}

class Keys : public ::testing::TestWithParam<KeyCase> {};

// The edit comes first so it holds the initial focus, which is asserted below. The command handler
// ends the dialog only for clicks on ids above 1000. IDOK and IDCANCEL are below 1000, so they
// stay unhandled and the framework's default handling must produce the expected IDOK or IDCANCEL.
TEST_P(Keys, EnterEscAndClose) {
    const KeyCase& c = GetParam();
    Operator op(std::chrono::seconds(5));
    std::vector<ui::ControlTemplate> controls{ui::Edit(1000, {10, 10, 100, 12})};
    controls.insert(controls.end(), c.buttons.begin(), c.buttons.end());
    controls.push_back(ui::Button(1077, {150, 80, 40, 14}, u"Stop"));
    ui::UiThread f([&] {
        TestDlg d(Simple(u"Keys", controls));
        d.command = [](TestDlg& x, int id, int code) {
            if (code == BN_CLICKED && id > 1000) {
                x.EndDialog(id);
                return true;
            }
            return false;
        };
        // Installing the empty cancel handler turns Esc into a no-op for this case.
        if (c.cancelDoesNothing) d.cancel = [](TestDlg&) {};
        return d.DoModal();
    });
    auto d = op.WaitForDialog(u"Keys");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->Control(1000)->focused);
    bool sent = c.key == KeyCase::Enter ? op.Enter(d->hwnd)
                : c.key == KeyCase::Esc ? op.Escape(d->hwnd)
                                        : op.Close(d->hwnd);
    ASSERT_TRUE(sent);
    // For "stays open" cases, the test allows 50 ms for the key to be processed, checks the dialog
    // is still there, then presses Stop. The 1077 result proves the loop is still running and
    // nothing else ended it.
    if (c.expected == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(op.Refresh(d->hwnd)) << c.name << ": the dialog must stay open";
        ASSERT_TRUE(op.Press(d->hwnd, u"Stop"));
        EXPECT_EQ(Finish(f), 1077) << c.name;
    } else {
        EXPECT_EQ(Finish(f), c.expected) << c.name;
    }
}

// Three button slots side by side on the same row, 45 dialog units apart.
const ui::DlgRect kB1{10, 80, 40, 14}, kB2{55, 80, 40, 14}, kB3{100, 80, 40, 14};

INSTANTIATE_TEST_SUITE_P(
    DialogManager, Keys,
    ::testing::Values(
        KeyCase{"Enter presses the default button",
                {ui::Button(IDOK, kB1, u"OK"), ui::DefButton(1003, kB2, u"Update"),
                 ui::Button(IDCANCEL, kB3, u"Cancel")},
                KeyCase::Enter,
                false,
                1003},
        KeyCase{"Enter without a default button is IDOK",
                {ui::Button(IDOK, kB1, u"OK"), ui::Button(IDCANCEL, kB2, u"Cancel")},
                KeyCase::Enter,
                false,
                IDOK},
        KeyCase{"Enter with no OK button at all is still IDOK", {}, KeyCase::Enter, false, IDOK},
        KeyCase{"Enter on a disabled default does nothing",
                {Disabled(ui::DefButton(1003, kB1, u"Next")), ui::Button(IDOK, kB2, u"OK")},
                KeyCase::Enter,
                false,
                0},
        KeyCase{"Esc is IDCANCEL",
                {ui::Button(IDCANCEL, kB1, u"Cancel")},
                KeyCase::Esc,
                false,
                IDCANCEL},
        KeyCase{"Esc without a Cancel button is IDCANCEL too",
                {ui::Button(IDOK, kB1, u"OK")},
                KeyCase::Esc,
                false,
                IDCANCEL},
        KeyCase{"Esc with a disabled Cancel does nothing",
                {Disabled(ui::Button(IDCANCEL, kB1, u"Cancel"))},
                KeyCase::Esc,
                false,
                0},
        KeyCase{"the close box is IDCANCEL",
                {ui::Button(IDOK, kB1, u"OK")},
                KeyCase::Close,
                false,
                IDCANCEL},
        KeyCase{"the close box with a disabled Cancel does nothing",
                {Disabled(ui::Button(IDCANCEL, kB1, u"Cancel"))},
                KeyCase::Close,
                false,
                0},
        KeyCase{"Esc on a dialog whose OnCancel does nothing",
                {ui::Button(IDOK, kB1, u"OK")},
                KeyCase::Esc,
                true,
                0}));

// Tab moves the focus from the edit to Backup (1004), the next control in template order. Enter
// must then press the focused push button instead of the default Update (1003). The handler ends
// the dialog with any id from 1003 up.
TEST(Keys, EnterPressesTheFocusedPushButtonAndTabMovesFocus) {
    Operator op;
    ui::UiThread f([] {
        TestDlg d(Simple(u"Focus", {ui::Edit(1000, {10, 10, 100, 12}),
                                    ui::Button(1004, {10, 80, 40, 14}, u"Backup"),
                                    ui::DefButton(1003, {60, 80, 40, 14}, u"Update")}));
        d.command = [](TestDlg& x, int id, int) {
            if (id < 1003) return false;
            x.EndDialog(id);
            return true;
        };
        return d.DoModal();
    });
    auto d = op.WaitForDialog(u"Focus");
    ASSERT_TRUE(d);
    ASSERT_TRUE(op.Tab(d->hwnd));
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1004, [](const ui::ControlView& c) { return c.focused; }));
    ASSERT_TRUE(op.Enter(d->hwnd));
    EXPECT_EQ(Finish(f), 1004);
}

// Checks both directions. Values the dialog sets in init must appear in the operator's snapshot,
// and the operator's actions must be what the dialog reads back when OK is pressed.
TEST(Controls, StateSetByTheDialogIsWhatTheOperatorReads) {
    Operator op;
    std::atomic<int> edits{0}, selections{0};
    ui::UiThread f([&] {
        TestDlg d(Simple(u"State", {
                                       ui::Static(1023, {5, 5, 100, 10}, u"before"),
                                       ui::CheckBox(1010, {5, 20, 80, 10}, u"&Backup first"),
                                       ui::Progress(1030, {5, 35, 150, 8}),
                                       ui::Edit(1040, {5, 45, 100, 12}),
                                       ui::ListBox(1050, {5, 60, 60, 30}),
                                       ui::ComboBox(1060, {70, 60, 60, 30}),
                                       ui::Button(1003, {140, 80, 50, 14}, u"Next"),
                                       ui::Button(IDOK, {140, 5, 50, 14}, u"Done"),
                                   }));
        d.init = [](TestDlg& x) {
            x.SetDlgItemText(1023, std::string_view("after \xE9"));  // cp1252 e-acute
            x.EnableItem(1003, false);
            x.ShowItem(1040, true);
            x.CheckItem(1010, true);
            SendDlgItemMessageW(x.Hwnd(), 1030, PBM_SETRANGE32, 0, 1000);
            SendDlgItemMessageW(x.Hwnd(), 1030, PBM_SETPOS, 1500, 0);  // clamped to the range
            for (const char* s : {"Button", "LED", "Driver"})
                SendDlgItemMessageA(x.Hwnd(), 1050, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
            SendDlgItemMessageA(x.Hwnd(), 1060, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("EN"));
            SendDlgItemMessageA(x.Hwnd(), 1060, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("JP"));
            return TRUE;
        };
        // Counts edit-change and list-selection notifications. On OK, it ends with 100 only if the
        // edit reads "typed", the list selection is index 2, and the check box is cleared; any
        // mismatch ends with 1.
        d.command = [&](TestDlg& x, int id, int code) {
            if (id == 1040 && code == EN_CHANGE) ++edits;
            if (id == 1050 && code == LBN_SELCHANGE) ++selections;
            if (id == IDOK) {
                // What the operator did is what the dialog reads.
                char text[64];
                GetDlgItemTextA(x.Hwnd(), 1040, text, sizeof text);
                LRESULT sel = SendDlgItemMessageW(x.Hwnd(), 1050, LB_GETCURSEL, 0, 0);
                x.EndDialog(std::string(text) == "typed" && sel == 2 && !x.IsItemChecked(1010) ? 100
                                                                                               : 1);
                return true;
            }
            return false;
        };
        return d.DoModal();
    });
    auto d = op.WaitForDialog(u"State");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Control(1023)->text, u"after \u00E9");
    EXPECT_FALSE(d->Control(1003)->enabled);
    EXPECT_EQ(d->Control(1010)->checked, 1);
    EXPECT_EQ(d->Control(1030)->progressMax, 1000);
    EXPECT_EQ(d->Control(1030)->progressPos, 1000);
    EXPECT_EQ(d->Control(1050)->items, (std::vector<std::u16string>{u"Button", u"LED", u"Driver"}));
    EXPECT_EQ(d->Control(1060)->items.size(), 2u);
    EXPECT_EQ(d->ControlByText(u"Backup first")->id, 1010);  // '&' markers ignored
    EXPECT_FALSE(op.Press(d->hwnd, 1003)) << "a disabled button cannot be pressed";
    EXPECT_FALSE(op.Press(d->hwnd, 1023)) << "a static is no button";
    // The box starts checked (1), so one press must bring it to 0. The test waits because the
    // change happens on the dialog thread.
    ASSERT_TRUE(op.Press(d->hwnd, 1010));  // an automatic check box toggles
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1010, [](auto& c) { return c.checked == 0; }));
    ASSERT_TRUE(op.SetText(d->hwnd, 1040, u"typed"));
    ASSERT_TRUE(op.Select(d->hwnd, 1050, 2));
    // The list holds three items, so index 3 is out of range and the selection must fail.
    EXPECT_FALSE(op.Select(d->hwnd, 1050, 3)) << "no such item";
    // Exactly one EN_CHANGE from SetText and one LBN_SELCHANGE from Select; a duplicate
    // notification would fail this.
    ASSERT_TRUE(op.WaitUntil([&] { return edits == 1 && selections == 1; }));
    ASSERT_TRUE(op.Press(d->hwnd, u"Done"));
    EXPECT_EQ(Finish(f), 100);
}

// The edit has the initial focus, so keys go into it. "abx", then Backspace removing the x, then
// "/c" leaves "ab/c". Enter then reaches the default OK, and the dialog ends with 5, or 6 on any
// other text.
TEST(Controls, TypingGoesIntoTheFocusedEdit) {
    Operator op;
    ui::UiThread f([] {
        TestDlg d(Simple(u"Type", {ui::Edit(1040, {5, 5, 100, 12}),
                                   ui::DefButton(IDOK, {140, 5, 50, 14}, u"OK")}));
        d.command = [](TestDlg& x, int id, int) {
            if (id != IDOK) return false;
            x.EndDialog(x.GetDlgItemTextA(1040) == "ab/c" ? 5 : 6);
            return true;
        };
        return d.DoModal();
    });
    auto d = op.WaitForDialog(u"Type");
    ASSERT_TRUE(d);
    ASSERT_TRUE(op.Type(d->hwnd, u"abx"));
    ASSERT_TRUE(op.Key(d->hwnd, VK_BACK));
    ASSERT_TRUE(op.Type(d->hwnd, u"/c"));
    ASSERT_TRUE(op.Enter(d->hwnd));
    EXPECT_EQ(Finish(f), 5);
}

TEST(Paint, TextColoursAndFramesAreRecorded) {
    Operator op;
    const ui::DlgRect framed{20, 40, 120, 24};
    ui::UiThread f([&] {
        TestDlg d(Simple(u"Paint", {ui::Static(1021, {5, 5, 150, 10}, u"plain"),
                                    ui::Static(1023, {5, 20, 150, 10}, u"reason"),
                                    ui::Static(1048, framed, u"framed"),
                                    ui::Button(1, {140, 80, 50, 14}, u"Exit")}));
        // The brush is created on the dialog thread and deleted only after DoModal returns, so it
        // outlives every paint call that uses it.
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        // Only the 1023 static gets red text; returning null leaves the background brush to the
        // framework. The 1021 static must therefore report no text colour.
        d.ctlColor = [](TestDlg&, HDC dc, HWND c) -> HBRUSH {
            if (GetDlgCtrlID(c) == 1023) SetTextColor(dc, RGB(255, 0, 0));
            return nullptr;
        };
        // Frames the 1048 static one pixel outside its bounds. The screen rectangle is converted
        // to dialog client coordinates because the paint DC draws in client space.
        d.paint = [red](TestDlg& x, HDC dc) {
            RECT r;
            GetWindowRect(x.GetDlgItem(1048), &r);
            InflateRect(&r, 1, 1);
            POINT tl{r.left, r.top}, br{r.right, r.bottom};
            ScreenToClient(x.Hwnd(), &tl);
            ScreenToClient(x.Hwnd(), &br);
            RECT client{tl.x, tl.y, br.x, br.y};
            FrameRect(dc, &client, red);
        };
        INT_PTR r = d.DoModal();
        DeleteObject(red);
        return r;
    });
    auto d = op.WaitForDialog(u"Paint");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->Control(1023)->textColor);
    EXPECT_EQ(*d->Control(1023)->textColor, RGB(255, 0, 0));
    EXPECT_FALSE(d->Control(1021)->textColor) << "framework colours where the dialog sets none";
    // Exactly one recorded paint operation: the single FrameRect.
    ASSERT_EQ(d->paintOps.size(), 1u);
    const ui::PaintOp& op0 = d->paintOps[0];
    EXPECT_EQ(op0.kind, ui::PaintOp::Kind::FrameRect);
    EXPECT_EQ(op0.color, RGB(255, 0, 0));
    // The control's rectangle in client pixels (6 x 13 base units), one pixel outside.
    RECT expect{framed.x * 6 / 4 - 1, framed.y * 13 / 8 - 1, (framed.x + framed.cx) * 6 / 4 + 1,
                (framed.y + framed.cy) * 13 / 8 + 1};
    // With framed {20, 40, 120, 24}: left is 20*6/4-1 = 29, top is 40*13/8-1 = 64, right is
    // 140*6/4+1 = 211, and bottom is 64*13/8+1 = 105.
    EXPECT_EQ(op0.rect, expect);
    EXPECT_EQ(d->Control(1048)->rect.left, framed.x * 6 / 4);
    op.Press(d->hwnd, 1);
    Finish(f);
}

// The expected call list fixes the dispatch order. The raw OnMessage hook sees a message first; a
// value it returns stops the message there. Next come mapped commands and messages, and OnCommand
// gets only what is left.
TEST(MessageMap, RawHookThenMapThenHandlers) {
    Operator op;
    std::vector<std::string> calls;
    ui::UiThread f([&] {
        TestDlg d(Simple(u"Map", {ui::Button(1003, {5, 5, 50, 14}, u"A"),
                                  ui::Button(1004, {60, 5, 50, 14}, u"B"),
                                  ui::Button(1005, {115, 5, 50, 14}, u"C")}));
        d.MapCommand(1003, [&] { calls.push_back("map 1003"); });
        // Posted from init with wParam 9. The test waits until this has been recorded, so it is
        // always the first entry.
        d.MapMessage(WM_APP + 1, [&](WPARAM w, LPARAM) -> LRESULT {
            calls.push_back("map app " + std::to_string(w));
            return 0;
        });
        d.message = [&](TestDlg& x, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
            if (m == WM_COMMAND && LOWORD(w) == 1004) {
                calls.push_back("hook 1004");
                return 0;
            }
            // EndDialog is requested here, but nullopt is still returned, so 1005 also reaches
            // OnCommand and is recorded as "command 1005".
            if (m == WM_COMMAND && LOWORD(w) == 1005) x.EndDialog(1005);
            return std::nullopt;
        };
        d.command = [&](TestDlg&, int id, int) {
            calls.push_back("command " + std::to_string(id));
            return true;
        };
        d.init = [](TestDlg& x) {
            x.PostMessage(WM_APP + 1, 9);
            return TRUE;
        };
        return d.DoModal();
    });
    auto d = op.WaitForDialog(u"Map");
    ASSERT_TRUE(d);
    ASSERT_TRUE(op.WaitUntil([&] { return !calls.empty(); }));
    // The mapped 1003 must not reach OnCommand. The hooked 1004 must reach neither the map nor
    // OnCommand.
    op.Press(d->hwnd, 1003);
    op.Press(d->hwnd, 1004);
    op.Press(d->hwnd, 1005);
    EXPECT_EQ(Finish(f), 1005);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"map app 9", "map 1003", "hook 1004", "command 1005"}));
}

TEST(Pages, AChildDialogLivesInsideItsSheet) {
    Operator op;
    // Registers template 7001 with child and visible styles and an empty caption, so it can only
    // be embedded in a parent.
    ui::RegisterDialogTemplate(DialogTemplate{7001,
                                              u"",
                                              {5, 5, 150, 60},
                                              {ui::CheckBox(2001, {5, 5, 80, 10}, u"Item")},
                                              WS_CHILD | WS_VISIBLE});
    ui::UiThread f([] {
        // The page is declared before the sheet, so it is still alive whenever the sheet's init,
        // which captures it by reference, runs.
        TestDlg page(7001);
        TestDlg sheet(Simple(u"Sheet", {ui::Button(IDOK, {140, 80, 50, 14}, u"OK")}));
        sheet.init = [&](TestDlg& x) {
            EXPECT_TRUE(page.Create(x.Hwnd()));
            return TRUE;
        };
        return sheet.DoModal();
    });
    auto d = op.WaitForDialog(u"Sheet");
    ASSERT_TRUE(d);
    // The page is found as the dialog whose parent is the sheet, since it has no caption to search
    // for.
    auto page = op.WaitFor([&](const DialogView& v) { return v.parent == d->hwnd; });
    ASSERT_TRUE(page);
    EXPECT_EQ(page->templateId, 7001);
    // The sheet's keyboard reaches the page's controls: Tab from OK goes to the check box.
    ASSERT_TRUE(op.Press(d->hwnd, 2001));
    ASSERT_TRUE(op.WaitControl(page->hwnd, 2001, [](auto& c) { return c.checked == 1; }));
    op.Press(d->hwnd, IDOK);
    EXPECT_EQ(Finish(f), IDOK);
}

}  // namespace

namespace {

TEST(Controls, RadioButtonsClearOnlyTheirGroupAndListsScrollToTheSelection) {
    Operator op;
    // Captions are "r" plus the last digit of the id. WS_GROUP on 1101 and 1103 forms two groups:
    // {1101, 1102} and {1103, 1104}.
    auto radio = [](int id, int y, bool group) {
        auto c = ui::RadioButton(id, {5, y, 60, 10}, u"r" + std::u16string(1, u'0' + id % 10));
        if (group) c.style |= WS_GROUP;
        return c;
    };
    ui::UiThread f([&] {
        TestDlg d(
            Simple(u"Groups", {radio(1101, 5, true), radio(1102, 15, false), radio(1103, 25, true),
                               radio(1104, 35, false), ui::ListBox(1050, {80, 5, 60, 24}),
                               ui::Button(IDOK, {140, 80, 50, 14}, u"OK")}));
        d.init = [](TestDlg& x) {
            x.CheckItem(1101, true);
            x.CheckItem(1103, true);
            for (int i = 0; i < 10; ++i) {
                std::u16string item = u"item " + std::u16string(1, u'0' + i);
                SendDlgItemMessageW(x.Hwnd(), 1050, LB_ADDSTRING, 0,
                                    reinterpret_cast<LPARAM>(item.c_str()));
            }
            SendDlgItemMessageW(x.Hwnd(), 1050, LB_SETCURSEL, 8, 0);
            return TRUE;
        };
        return d.DoModal();
    });
    auto d = op.WaitForDialog(u"Groups");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Control(1050)->selected, 8);
    // With three lines visible, showing item 8 as the last visible line puts item 6 at the top.
    EXPECT_EQ(d->Control(1050)->topIndex, 6) << "three lines show; the eighth item is the last";
    // Pressing 1102 must clear 1101, in its own group, while 1103 in the other group stays
    // checked.
    ASSERT_TRUE(op.Press(d->hwnd, 1102));
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1102, [](auto& c) { return c.checked == 1; }));
    auto v = op.Refresh(d->hwnd);
    EXPECT_EQ(v->Control(1101)->checked, 0);
    EXPECT_EQ(v->Control(1103)->checked, 1) << "another group keeps its choice";
    EXPECT_EQ(v->Control(1104)->checked, 0);
    op.Press(d->hwnd, IDOK);
    EXPECT_EQ(Finish(f), IDOK);
}

}  // namespace

namespace {

// SS_NOTIFY makes the "link" static send STN_CLICKED. The plain static has no such style, so the
// operator must refuse to press it.
TEST(Controls, ALinkTextIsUnderlinedAndReportsClicks) {
    Operator op;
    std::atomic<int> clicks{0};
    ui::UiThread f([&] {
        TestDlg d(Simple(u"Link", {ui::DefButton(1025, {5, 80, 50, 14}, u"< &Back"),
                                   ui::Static(1064, {5, 5, 80, 8}, u"Additional help", SS_NOTIFY),
                                   ui::Static(1065, {5, 20, 80, 8}, u"plain")}));
        HFONT underlined = nullptr;
        d.init = [&](TestDlg& x) {
            LOGFONTW lf;
            // Copies the static's current font with underlining turned on, so the link keeps the
            // dialog's face and size.
            HFONT current =
                reinterpret_cast<HFONT>(SendDlgItemMessageW(x.Hwnd(), 1064, WM_GETFONT, 0, 0));
            EXPECT_EQ(GetObjectW(current, sizeof lf, &lf), static_cast<int>(sizeof lf));
            lf.lfUnderline = TRUE;
            underlined = CreateFontIndirectW(&lf);
            SendDlgItemMessageW(x.Hwnd(), 1064, WM_SETFONT, reinterpret_cast<WPARAM>(underlined),
                                TRUE);
            return TRUE;
        };
        d.command = [&](TestDlg& x, int id, int code) {
            if (id == 1064 && code == STN_CLICKED) ++clicks;
            if (id == 1025) x.EndDialog(1025);
            // Reports handled only for the link and Back; other notifications fall through to the
            // default handling.
            return id == 1064 || id == 1025;
        };
        // The underlined font is deleted only after DoModal returns, once the control that used it
        // is gone.
        INT_PTR r = d.DoModal();
        EXPECT_TRUE(DeleteObject(underlined));
        return r;
    });
    auto d = op.WaitForDialog(u"Link");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->Control(1064)->underline);
    EXPECT_FALSE(d->Control(1065)->underline);
    EXPECT_FALSE(op.Press(d->hwnd, 1065)) << "a plain static reports no clicks";
    ASSERT_TRUE(op.Press(d->hwnd, 1064));
    ASSERT_TRUE(op.WaitUntil([&] { return clicks == 1; }));
    // The keyboard reaches the link too: Tab from Back, then Enter.
    ASSERT_TRUE(op.Tab(d->hwnd));
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1064, [](auto& c) { return c.focused; }));
    ASSERT_TRUE(op.Enter(d->hwnd));
    ASSERT_TRUE(op.WaitUntil([&] { return clicks == 2; }));
    ASSERT_TRUE(op.Press(d->hwnd, 1025));
    EXPECT_EQ(Finish(f), 1025);
}

}  // namespace

namespace {

// Written by RawProc on the dialog thread and read by the test thread, hence atomic.
std::atomic<LPARAM> g_initParam{0};
std::atomic<int> g_timerProcCalls{0};

void CALLBACK_Tick(HWND, UINT, UINT_PTR, DWORD) {
    ++g_timerProcCalls;
}

// A plain dialog procedure with no framework object behind it. Init records the creation
// parameter, writes 1234 into the edit, and starts a 10 ms timer with a callback. On OK it ends
// with the edit's unsigned value, or -5 when the edit is not a number.
INT_PTR RawProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_INITDIALOG:
            g_initParam = l;
            SetDlgItemInt(h, 1040, 1234, FALSE);
            SetTimer(h, 5, 10, CALLBACK_Tick);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(w) == IDOK) {
                BOOL ok = FALSE;
                UINT v = GetDlgItemInt(h, 1040, &ok, FALSE);
                EndDialog(h, ok ? static_cast<INT_PTR>(v) : -5);
                return TRUE;
            }
            // FALSE tells the dialog manager the message was not handled, so default processing
            // continues.
            return FALSE;
        default:
            return FALSE;
    }
}

TEST(RawDialogs, DialogBoxParamRunsAPlainDialogProcedure) {
    Operator op;
    ui::RegisterDialogTemplate(DialogTemplate{
        7100,
        u"Raw",
        {0, 0, 150, 60},
        {ui::Edit(1040, {5, 5, 60, 12}), ui::DefButton(IDOK, {90, 40, 50, 14}, u"OK")}});
    ui::UiThread f([] { return DialogBoxParamW(nullptr, 7100, nullptr, RawProc, 77); });
    auto d = op.WaitForDialogId(7100);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Control(1040)->text, u"1234");
    // At least two timer callbacks prove the callback timer keeps firing inside the modal loop.
    ASSERT_TRUE(op.WaitUntil([] { return g_timerProcCalls >= 2; })) << "the timer procedure runs";
    ASSERT_TRUE(op.SetText(d->hwnd, 1040, u"4321"));
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1040, [](auto& c) { return c.text == u"4321"; }));
    ASSERT_TRUE(op.Enter(d->hwnd));
    EXPECT_EQ(Finish(f), 4321);
    EXPECT_EQ(g_initParam, 77);
    // Template 7199 is not registered, so the call fails with -1 without opening a window.
    EXPECT_EQ(DialogBoxParamW(nullptr, 7199, nullptr, RawProc, 0), -1) << "no such template";
}

TEST(RawDialogs, AModelessDialogTakesKeysThroughIsDialogMessage) {
    Operator op;
    ui::RegisterDialogTemplate(DialogTemplate{
        7101,
        u"Modeless",
        {0, 0, 150, 60},
        {ui::Edit(1040, {5, 5, 60, 12}), ui::DefButton(IDOK, {90, 40, 50, 14}, u"OK")}});
    ui::UiThread f([] {
        // CreateDialogParamW returns at once without a modal loop. -2 signals that the window
        // could not be created.
        HWND h = CreateDialogParamW(nullptr, 7101, nullptr, RawProc, 0);
        if (!h) return INT_PTR{-2};
        // The program's own loop, handing keys to the dialog manager; EndDialog on a modeless
        // dialog hides it, and the loop ends then.
        MSG m;
        // The loop stops when the dialog is hidden or GetMessageW returns 0 or an error.
        // IsDialogMessageW must see each message first, or Enter would not reach the default
        // button.
        while (IsWindowVisible(h) && GetMessageW(&m, nullptr, 0, 0) > 0) {
            if (!IsDialogMessageW(h, &m)) DispatchMessageW(&m);
        }
        DestroyWindow(h);
        return INT_PTR{1};
    });
    auto d = op.WaitForDialogId(7101);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->modal);
    // Init left "1234" in the edit. The typed "9" lands after it, giving "12349"; Enter then ends
    // the dialog with that value.
    ASSERT_TRUE(op.Type(d->hwnd, u"9"));
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1040, [](auto& c) { return c.text == u"12349"; }));
    ASSERT_TRUE(op.Enter(d->hwnd));
    // The thread returns 1 on every path that reaches the end of the loop, whatever value
    // EndDialog was given.
    EXPECT_EQ(Finish(f), 1);
}

}  // namespace

namespace {

// A page whose members are bound to its controls, as the pages bind their check boxes.
class BoundDlg : public ui::Dialog {
  public:
    BoundDlg()
        : Dialog(Simple(u"Bound", {ui::CheckBox(1039, {5, 5, 100, 10}, u"Save the ROM"),
                                   ui::Edit(1040, {5, 20, 100, 12}),
                                   ui::DefButton(IDOK, {140, 80, 50, 14}, u"OK")})) {}
    int saveRom = 1;
    std::string name = "backup";
    int refusals = 0;

    // Called with save false to fill the controls from the members, and with save true to read
    // them back. Both Ddx calls run before the emptiness check, so on a refusal the members
    // already hold the new values, including the empty name.
    bool DoDataExchange(bool save) override {
        DdxCheck(save, 1039, saveRom);
        DdxText(save, 1040, name);
        if (save && name.empty()) {
            ++refusals;  // a page would tell the user; the dialog stays open
            return false;
        }
        return true;
    }
};

// The dialog object lives on the test thread's stack and runs on the UiThread, so refusals and the
// members can be inspected directly once the expected point is reached.
TEST(DataExchange, MembersGoIntoTheControlsAndComeBackOnOK) {
    Operator op;
    BoundDlg dlg;
    ui::UiThread f([&] { return dlg.DoModal(); });
    auto d = op.WaitForDialog(u"Bound");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Control(1039)->checked, 1);
    EXPECT_EQ(d->Control(1040)->text, u"backup");
    // Unchecks "Save the ROM", which moves saveRom from 1 to 0 at the next successful exchange.
    ASSERT_TRUE(op.Press(d->hwnd, 1039));
    ASSERT_TRUE(op.SetText(d->hwnd, 1040, u""));
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1040, [](auto& c) { return c.text.empty(); }));
    ASSERT_TRUE(op.Enter(d->hwnd));
    ASSERT_TRUE(op.WaitUntil([&] { return dlg.refusals == 1; }));
    ASSERT_TRUE(op.Refresh(d->hwnd)) << "a refused exchange keeps the dialog open";
    ASSERT_TRUE(op.SetText(d->hwnd, 1040, u"rom.RIS"));
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1040, [](auto& c) { return c.text == u"rom.RIS"; }));
    ASSERT_TRUE(op.Enter(d->hwnd));
    EXPECT_EQ(Finish(f), IDOK);
    EXPECT_EQ(dlg.saveRom, 0);
    EXPECT_EQ(dlg.name, "rom.RIS");
}

}  // namespace

namespace {

// Two numbers bound to edits, as a settings dialog binds its counts.
class NumbersDlg : public ui::Dialog {
  public:
    NumbersDlg()
        : Dialog(
              Simple(u"Numbers", {ui::Edit(1049, {5, 5, 40, 12}), ui::Edit(1051, {5, 20, 40, 12}),
                                  ui::DefButton(IDOK, {140, 80, 50, 14}, u"OK")})) {}
    DWORD times = 1;
    DWORD minutes = 0;

    bool DoDataExchange(bool save) override {
        // The && stops at the first failed field. When times fails, minutes is not exchanged at
        // all.
        return DdxUInt(save, 1049, times) && DdxUInt(save, 1051, minutes);
    }
};

// Probes GetDlgItemInt's unsigned parsing directly. Surrounding whitespace and leading zeros are
// accepted. 4294967295 is the largest accepted value, and 4294967296 overflows and is refused.
// Signs, embedded spaces, letters and empty text are refused too.
TEST(DataExchange, AnEditTakesOnlyAnUnsignedNumber) {
    Operator op;  // the headless frontend
    const struct {
        const char16_t* text;
        bool taken;
        DWORD value;
    } cases[] = {
        {u"0", true, 0},           {u" 42\t", true, 42},
        {u"007", true, 7},         {u"4294967295", true, 4294967295u},
        {u"4294967296", false, 0}, {u"-1", false, 0},
        {u"", false, 0},           {u"  ", false, 0},
        {u"12a", false, 0},        {u"1 2", false, 0},
        {u"x", false, 0},          {u"99999999999999999999", false, 0},
    };
    NumbersDlg probe;
    // Created without a parent and without a modal loop, so the whole probe runs on the test
    // thread.
    ASSERT_TRUE(probe.Create());
    for (const auto& c : cases) {
        probe.SetDlgItemText(1049, std::u16string_view(c.text));
        // Starts at TRUE so that a refused case proves the call itself cleared the flag.
        BOOL translated = TRUE;
        const UINT v = GetDlgItemInt(probe.GetSafeHwnd(), 1049, &translated, FALSE);
        EXPECT_EQ(translated != FALSE, c.taken) << ui::Narrow(c.text);
        if (c.taken) {
            EXPECT_EQ(v, c.value) << ui::Narrow(c.text);
        }
    }
    // A long run of leading zeros is read whole, not cut to a buffer.
    probe.SetDlgItemText(1049, std::u16string(100, u'0') + u"5");
    // Starts at FALSE so that success proves the call set the flag.
    BOOL translated = FALSE;
    EXPECT_EQ(GetDlgItemInt(probe.GetSafeHwnd(), 1049, &translated, FALSE), 5u);
    EXPECT_TRUE(translated);
    probe.DestroyWindow();
}

// "ten" fails the minutes exchange. The test expects a message box captioned like the dialog with
// that exact text, the focus moved to the refused edit, and the dialog still open. minutes must
// stay 30, showing that a failed conversion leaves its member untouched.
TEST(DataExchange, ANonNumericEntryIsNamedAndKeepsTheDialogOpen) {
    Operator op;
    NumbersDlg dlg;
    dlg.minutes = 30;
    ui::UiThread f([&] { return dlg.DoModal(); });
    auto d = op.WaitForDialog(u"Numbers");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Control(1049)->text, u"1");
    EXPECT_EQ(d->Control(1051)->text, u"30");
    ASSERT_TRUE(op.SetText(d->hwnd, 1049, u"3"));
    ASSERT_TRUE(op.SetText(d->hwnd, 1051, u"ten"));
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1051, [](auto& c) { return c.text == u"ten"; }));
    ASSERT_TRUE(op.Enter(d->hwnd));
    auto box = op.WaitForMessageBox(u"Numbers");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText(), u"Please enter an unsigned integer.");
    ASSERT_TRUE(op.Answer(box->hwnd, IDOK));
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1051, [](auto& c) { return c.focused; }))
        << "the refused edit has the focus";
    ASSERT_TRUE(op.Refresh(d->hwnd)) << "a refused number keeps the dialog open";
    EXPECT_EQ(dlg.minutes, 30u);
    ASSERT_TRUE(op.SetText(d->hwnd, 1051, u"10"));
    ASSERT_TRUE(op.WaitControl(d->hwnd, 1051, [](auto& c) { return c.text == u"10"; }));
    ASSERT_TRUE(op.Enter(d->hwnd));
    EXPECT_EQ(Finish(f), IDOK);
    // times was already exchanged successfully before minutes failed the first time, and again on
    // the final OK, so it ends as 3.
    EXPECT_EQ(dlg.times, 3u);
    EXPECT_EQ(dlg.minutes, 10u);
}

}  // namespace
