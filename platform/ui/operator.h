// The headless operator: a scripted person at the dialogs, for tests and scripted runs.
//
// It sees the stack of open dialogs, reads any control, presses buttons, keys and the close box,
// answers message boxes and file dialogs. Every wait has a time-out in real time (not the platform
// clock, whose speed tests raise), so a test fails instead of hanging when a dialog never comes.
//
//     ui::Operator op;
//     std::thread worker([] { MessageBoxA(nullptr, "Checksum Fail!", "Error!", MB_OK); });
//     auto box = op.WaitForMessageBox(u"Error!");
//     EXPECT_EQ(box->MessageText(), u"Checksum Fail!");
//     op.Answer(box->hwnd, IDOK);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ui/view.h"

namespace ui {

class Operator {
  public:
    // Makes the headless frontend the one in force in this process.
    explicit Operator(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::chrono::milliseconds Timeout() const { return timeout_; }

    // The open dialogs, oldest first, and the newest top-level one (OpenPlainWindows: the rest).
    std::vector<DialogView> Dialogs() const { return OpenDialogs(); }
    std::optional<DialogView> Top() const;
    std::optional<DialogView> Refresh(HWND dialog) const { return ViewOf(dialog); }

    // Waits for an open dialog that matches; nullopt after the time-out.
    std::optional<DialogView> WaitFor(const std::function<bool(const DialogView&)>& match) const;
    std::optional<DialogView> WaitForDialog(std::u16string_view caption) const;
    std::optional<DialogView> WaitForDialogId(int templateId) const;
    // A top-level window with this caption: a dialog, or a program's plain main window of its
    // own class (a player's window with its child buttons), whose child controls are read and
    // operated as a dialog's are.
    std::optional<DialogView> WaitForWindow(std::u16string_view caption) const;
    // Any message box when the caption is empty.
    std::optional<DialogView> WaitForMessageBox(std::u16string_view caption = u"") const;
    std::optional<DialogView> WaitForFileDialog() const;
    // An open popup menu (menu.h): its items are push buttons with the commands as ids.
    std::optional<DialogView> WaitForMenu() const;
    // Waits until the predicate holds (checked whenever the dialogs change); false on time-out.
    bool WaitUntil(const std::function<bool()>& condition) const;
    // Waits until the dialog is no longer open.
    bool WaitGone(HWND dialog) const;
    // Waits until control `id` of the dialog (or of its shown pages) satisfies the predicate.
    bool WaitControl(HWND dialog, int id, const std::function<bool(const ControlView&)>& p) const;

    // Input. Each returns false when the dialog or control is not there or does not take it
    // (a disabled or hidden button, a dialog disabled by its modal child).
    bool Press(HWND dialog, int controlId) const { return InputClick(dialog, controlId); }
    bool Press(HWND dialog, std::u16string_view caption) const;
    bool Enter(HWND dialog) const { return InputKey(dialog, VK_RETURN); }
    bool Escape(HWND dialog) const { return InputKey(dialog, VK_ESCAPE); }
    bool Tab(HWND dialog, bool back = false) const { return InputKey(dialog, VK_TAB, back); }
    bool Key(HWND dialog, WPARAM vk) const { return InputKey(dialog, vk); }
    bool Close(HWND dialog) const { return InputClose(dialog); }
    bool Type(HWND dialog, std::u16string_view text) const;
    bool SetText(HWND dialog, int controlId, std::u16string text) const {
        return InputSetText(dialog, controlId, std::move(text));
    }
    bool Select(HWND dialog, int controlId, int index) const {
        return InputSelect(dialog, controlId, index);
    }
    // Picks a tab of a tab control as the user does (a property sheet switches its page).
    bool SelectTab(HWND dialog, int controlId, int index) const {
        return InputSelectTab(dialog, controlId, index);
    }
    // Ticks or clears a list-view row, or selects it, as the user does.
    bool Tick(HWND dialog, int controlId, int row, bool ticked = true) const {
        return InputTickRow(dialog, controlId, row, ticked);
    }
    bool SelectRow(HWND dialog, int controlId, int row) const {
        return InputSelectRow(dialog, controlId, row);
    }
    // Picks the item of the open popup menu with this text (or command) and waits until the menu
    // is gone.
    bool Choose(std::u16string_view item) const;
    bool Choose(int command) const;

    // Presses a message box's button and waits until the box is gone.
    bool Answer(HWND box, int buttonId) const;
    // Enters a path into a file dialog and presses OK; the dialog may refuse the path (for example
    // with a "file not found" box) and stay open. Cancel closes it without a path.
    bool AnswerFile(HWND dialog, std::u16string path) const;
    bool CancelFile(HWND dialog) const;

  private:
    std::chrono::milliseconds timeout_;
};

// A thread that runs a program's dialogs for a test. Destroying it while dialogs of the thread are
// still open ends them (IDCANCEL), so a test that fails half-way does not hang on a blocked thread.
class UiThread {
  public:
    explicit UiThread(std::function<INT_PTR()> fn);
    ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;
    // The function's result once it returned; nullopt after the time-out (real time).
    std::optional<INT_PTR> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    DWORD ThreadId() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// UTF-8 for test messages, and back.
std::string Narrow(std::u16string_view text);
std::u16string Widen(std::string_view utf8);

}  // namespace ui
