/*
 * Runs each message box on a worker thread while an Operator on the test thread waits for the
 * box's view, checks it and sends the input a person would. The worker's return value then shows
 * which answer the box gave. The cases cover blocking until answered, the button sets and how Esc
 * and the close box act per style, the default button under Enter, and the owner being disabled.
 * They also cover argument failures that show nothing, a box whose thread is terminated, and beep
 * counting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/core/sync.h"
#include "platform/testing/object_wait.h"
#include "platform/ui/operator.h"
#include "platform/ui/ui.h"

namespace {

using ui::Operator;

TEST(MessageBox, WorkerThreadBlocksUntilTheOperatorAnswers) {
    Operator op;
    // -1 is no result a box returns, so it shows whether the worker ever assigned.
    std::atomic<int> answer{-1};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        answer = MessageBoxA(nullptr, "Checksum Fail!", "Error!", MB_OK);
        returned = true;
    });
    auto box = op.WaitForMessageBox(u"Error!");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText(), u"Checksum Fail!");
    EXPECT_EQ(box->caption, u"Error!");
    ASSERT_EQ(box->messageBoxType & MB_TYPEMASK, MB_OK);
    ASSERT_NE(box->Control(IDOK), nullptr);
    EXPECT_EQ(box->Control(IDCANCEL), nullptr);
    // Still blocked while the box is open.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned.load());
    ASSERT_TRUE(op.Answer(box->hwnd, IDOK));
    worker.join();
    EXPECT_EQ(answer.load(), IDOK);
    // Answer already waited for the box to go, so no dialog may be left.
    EXPECT_TRUE(op.Dialogs().empty());
}

struct BoxCase {
    UINT type;
    std::vector<int> buttons;
    int press;     // a button id, or 0 for Esc, -1 for the close box
    int expected;  // the result, or 0 when the box must stay open
};

class MessageBoxButtons : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxButtons, ButtonsEscAndCloseFollowTheDesktop) {
    const BoxCase& c = GetParam();
    // A 5 s time-out, so a case that goes wrong fails quickly instead of waiting the default 10 s.
    Operator op(std::chrono::seconds(5));
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = MessageBoxW(nullptr, u"text", u"Question", c.type); });
    auto box = op.WaitForMessageBox(u"Question");
    ASSERT_TRUE(box);
    std::vector<int> ids;
    // Only push buttons are collected, in template order, so the comparison checks both the set
    // and the left-to-right order.
    for (auto& ctl : box->controls)
        if (ctl.kind == ui::ControlKind::PushButton) ids.push_back(ctl.id);
    EXPECT_EQ(ids, c.buttons);
    bool sent = c.press > 0    ? op.Press(box->hwnd, c.press)
                : c.press == 0 ? op.Escape(box->hwnd)
                               : op.Close(box->hwnd);
    ASSERT_TRUE(sent);
    // For a box that must ignore the input, the test waits 50 ms and checks it is still open. It
    // then answers with the first button so the worker returns and join does not hang.
    if (c.expected == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(op.Refresh(box->hwnd)) << "the box must stay open";
        ASSERT_TRUE(op.Answer(box->hwnd, c.buttons.front()));
        worker.join();
        EXPECT_EQ(answer.load(), c.buttons.front());
    } else {
        worker.join();
        EXPECT_EQ(answer.load(), c.expected);
    }
}

// The expected values follow MessageBoxDialog::OnCommand: Esc and close end OK-only boxes with
// IDOK and boxes with Cancel with IDCANCEL, and do nothing on Yes/No.
INSTANTIATE_TEST_SUITE_P(
    Types, MessageBoxButtons,
    ::testing::Values(BoxCase{MB_OK, {IDOK}, IDOK, IDOK},
                      BoxCase{MB_OK | MB_ICONERROR, {IDOK}, 0, IDOK},  // Esc on OK-only: OK
                      BoxCase{MB_OK, {IDOK}, -1, IDOK},
                      BoxCase{MB_OKCANCEL, {IDOK, IDCANCEL}, IDCANCEL, IDCANCEL},
                      BoxCase{MB_OKCANCEL, {IDOK, IDCANCEL}, 0, IDCANCEL},
                      BoxCase{MB_YESNO, {IDYES, IDNO}, IDNO, IDNO},
                      BoxCase{MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, 0, 0},  // Esc: nothing
                      BoxCase{MB_YESNO, {IDYES, IDNO}, -1, 0},  // no close on Yes/No
                      BoxCase{MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, 0, IDCANCEL}));

TEST(MessageBeep, EachBeepIsCounted) {
    // The counter is process-wide, so only the increase is checked.
    const std::uint64_t before = ui::BeepCount();
    EXPECT_TRUE(MessageBeep(0));
    EXPECT_TRUE(MessageBeep(0));
    EXPECT_EQ(ui::BeepCount(), before + 2);
}

// MB_DEFBUTTON2 makes the second button, No, the default, so Enter answers IDNO.
TEST(MessageBox, EnterPressesTheDefaultButton) {
    Operator op(std::chrono::seconds(5));
    std::atomic<int> answer{-1};
    std::thread worker(
        [&] { answer = MessageBoxA(nullptr, "Replace?", "Save", MB_YESNO | MB_DEFBUTTON2); });
    auto box = op.WaitForMessageBox(u"Save");
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->Control(IDNO)->isDefault);
    ASSERT_TRUE(op.Enter(box->hwnd));
    worker.join();
    EXPECT_EQ(answer.load(), IDNO);
}

TEST(MessageBox, AnOwnerIsDisabledWhileTheBoxIsOpen) {
    Operator op(std::chrono::seconds(5));
    ui::DialogTemplate t{
        900, u"Owner", {0, 0, 100, 60}, {ui::DefButton(IDOK, {10, 30, 40, 14}, u"OK")}};
    std::atomic<int> answer{-1};
    // The owner runs on its own thread. Posting WM_APP from OnInitDialog opens the box from inside
    // the owner's modal loop, with the owner's handle as the box's owner.
    std::thread ui([&] {
        struct OwnerDlg : ui::Dialog {
            using Dialog::Dialog;
            std::atomic<int>* answer;
            BOOL OnInitDialog() override {
                PostMessage(WM_APP);
                return TRUE;
            }
            std::optional<LRESULT> OnMessage(UINT m, WPARAM, LPARAM) override {
                if (m != WM_APP) return std::nullopt;
                *answer = MessageBoxA(m_hWnd, "Busy", "Note", MB_OK);
                return 0;
            }
        } dlg(t);
        dlg.answer = &answer;
        dlg.DoModal();
    });
    auto box = op.WaitForMessageBox(u"Note");
    ASSERT_TRUE(box);
    auto owner = op.WaitForDialog(u"Owner");
    ASSERT_TRUE(owner);
    EXPECT_FALSE(owner->enabled);
    // A disabled owner must refuse input rather than queue it.
    EXPECT_FALSE(op.Press(owner->hwnd, IDOK)) << "a disabled owner takes no input";
    ASSERT_TRUE(op.Answer(box->hwnd, IDOK));
    // The owner is re-enabled after the box goes, so this polls the owner's fresh view until it
    // reports enabled.
    EXPECT_TRUE(op.WaitUntil([&] {
        auto o = op.Refresh(owner->hwnd);
        return o && o->enabled;
    }));
    // Pressing OK ends the owner's DoModal so its thread can be joined.
    ASSERT_TRUE(op.Press(owner->hwnd, IDOK));
    ui.join();
    EXPECT_EQ(answer.load(), IDOK);
}

TEST(MessageBox, BadStyleOrOwnerFailsWithoutShowing) {
    // With the type bits 0x0F, ButtonsOf has no case, so no box opens.
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 0x0F), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MSGBOX_STYLE);
    // The handle is expected to name no window.
    EXPECT_EQ(MessageBoxA(reinterpret_cast<HWND>(0x1234), "x", "y", MB_OK), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace

namespace {

TEST(MessageBox, ABoxOfATerminatedWorkerGoesAway) {
    // A page waits 2 s for its worker and then terminates it, perhaps while the worker shows a
    // box of its own: the box must not stay on screen with nobody behind it.
    Operator op(std::chrono::seconds(5));
    // The abandoned worker goes on after its box has gone, maybe after this test has ended: it
    // touches nothing of the test's.
    HANDLE worker = platform::StartThread([]() -> DWORD {
        MessageBoxA(nullptr, "Thread Create Failed..", "Error", MB_OK);
        return 0;
    });
    ASSERT_NE(worker, nullptr);
    auto box = op.WaitForMessageBox(u"Error");
    ASSERT_TRUE(box);
    // The thread is ended while its box is still open. WaitGone shows the box was removed, and
    // WaitForObject shows the thread handle is signalled.
    ASSERT_TRUE(TerminateThread(worker, 1));
    EXPECT_TRUE(op.WaitGone(box->hwnd));
    EXPECT_EQ(platform::testing::WaitForObject(worker), WAIT_OBJECT_0);
    CloseHandle(worker);
}

}  // namespace
