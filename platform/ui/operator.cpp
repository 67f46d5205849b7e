/*
 * Implements the Operator's waits and inputs over views of the dialogs. Each wait loop reads
 * ModelGeneration before looking, then calls WaitForModelChange with that generation and a short
 * slice, until a match or the real-time deadline. Inputs pass through to the Input* functions, and
 * Answer, CancelFile and Choose add a WaitGone. UiThread runs a function on its own thread with a
 * State shared through shared_ptr, so the thread can outlive the object after a detach. Its
 * destructor ends the thread's open top-level dialogs with IDCANCEL until the function returns.
 */
#include "platform/ui/operator.h"

#include <condition_variable>
#include <mutex>

#include "platform/core/text.h"
#include "platform/ui/frontend.h"

namespace ui {

Operator::Operator(std::chrono::milliseconds timeout) : timeout_(timeout) {
    SelectFrontend(FrontendKind::Headless);
}

// The list is oldest first, so scanning from the back finds the newest dialog without a parent.
std::optional<DialogView> Operator::Top() const {
    auto all = OpenDialogs();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (!it->parent) return *it;
    return std::nullopt;
}

std::optional<DialogView> Operator::WaitFor(
    const std::function<bool(const DialogView&)>& match) const {
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
        // Reading the generation before the snapshot means a change made during the scan already
        // differs from `gen` when the wait starts.
        std::uint64_t gen = ModelGeneration();
        auto all = OpenDialogs();
        // Newest first, so the most recently opened match wins.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (match(*it)) return *it;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        // Each wait is at most 100 ms and never past the deadline.
        WaitForModelChange(
            gen, std::min<std::chrono::milliseconds>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                     std::chrono::milliseconds(100)));
    }
}

std::optional<DialogView> Operator::WaitForDialog(std::u16string_view caption) const {
    return WaitFor([&](const DialogView& d) { return !d.parent && d.caption == caption; });
}

std::optional<DialogView> Operator::WaitForDialogId(int templateId) const {
    // Only plain dialogs match, not message boxes, file dialogs or menus with the same id.
    return WaitFor([&](const DialogView& d) {
        return d.kind == DialogKind::Plain && d.templateId == templateId;
    });
}

std::optional<DialogView> Operator::WaitForWindow(std::u16string_view caption) const {
    std::optional<DialogView> newest;
    // Each pass merges the dialogs and plain windows and keeps the top-level, non-menu match with
    // the highest openOrder.
    WaitUntil([&] {
        std::vector<DialogView> all = OpenDialogs();
        for (auto& w : OpenPlainWindows()) all.push_back(std::move(w));
        for (auto& d : all)
            if (!d.parent && d.kind != DialogKind::Menu && d.caption == caption &&
                (!newest || d.openOrder > newest->openOrder))
                newest = std::move(d);
        return newest.has_value();
    });
    return newest;
}

std::optional<DialogView> Operator::WaitForMessageBox(std::u16string_view caption) const {
    return WaitFor([&](const DialogView& d) {
        // An empty caption matches any message box.
        return d.kind == DialogKind::MessageBox && (caption.empty() || d.caption == caption);
    });
}

std::optional<DialogView> Operator::WaitForFileDialog() const {
    return WaitFor([&](const DialogView& d) {
        return d.kind == DialogKind::OpenFile || d.kind == DialogKind::SaveFile;
    });
}

std::optional<DialogView> Operator::WaitForMenu() const {
    return WaitFor([](const DialogView& d) { return d.kind == DialogKind::Menu; });
}

bool Operator::Choose(std::u16string_view item) const {
    auto menu = WaitForMenu();
    if (!menu) return false;
    const ControlView* c = menu->ControlByText(item);
    // False when no menu opens, no item has this text, the click is refused or the menu stays past
    // the time-out.
    return c && InputClick(menu->hwnd, c->id) && WaitGone(menu->hwnd);
}

bool Operator::Choose(int command) const {
    auto menu = WaitForMenu();
    return menu && InputClick(menu->hwnd, command) && WaitGone(menu->hwnd);
}

bool Operator::WaitUntil(const std::function<bool()>& condition) const {
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
        // As in WaitFor, the generation is read before the condition is checked.
        std::uint64_t gen = ModelGeneration();
        if (condition()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Conditions may depend on more than the dialogs, so look again at least every 20 ms.
        WaitForModelChange(gen, std::chrono::milliseconds(20));
    }
}

bool Operator::WaitGone(HWND dialog) const {
    return WaitUntil([&] { return !ViewOf(dialog).has_value(); });
}

bool Operator::WaitControl(HWND dialog, int id,
                           const std::function<bool(const ControlView&)>& p) const {
    return WaitUntil([&] {
        auto c = ControlOf(dialog, id);
        return c && p(*c);
    });
}

bool Operator::Press(HWND dialog, std::u16string_view caption) const {
    auto c = ControlOfText(dialog, caption);
    return c && InputClick(dialog, c->id);
}

bool Operator::Type(HWND dialog, std::u16string_view text) const {
    for (char16_t ch : text)
        if (!InputChar(dialog, ch)) return false;
    return true;
}

bool Operator::Answer(HWND box, int buttonId) const {
    return InputClick(box, buttonId) && WaitGone(box);
}

bool Operator::AnswerFile(HWND dialog, std::u16string path) const {
    auto v = ViewOf(dialog);
    if (!v || !v->file) return false;
    // Only views with `file` set are accepted; the file-name control is filled before OK is
    // clicked.
    return InputSetText(dialog, kFileNameControl, std::move(path)) && InputClick(dialog, IDOK);
}

bool Operator::CancelFile(HWND dialog) const {
    return InputClick(dialog, IDCANCEL) && WaitGone(dialog);
}

// Shared by the object and its thread; threadId stays 0 until the thread has started, and `done`
// guards `result`.
struct UiThread::State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    INT_PTR result = 0;
    DWORD threadId = 0;
};

UiThread::UiThread(std::function<INT_PTR()> fn) : state_(std::make_shared<State>()) {
    // The thread holds its own reference to the State, so a detached thread still writes to a live
    // State.
    thread_ = std::thread([s = state_, fn = std::move(fn)] {
        {
            std::lock_guard<std::mutex> g(s->m);
            s->threadId = GetCurrentThreadId();
        }
        s->cv.notify_all();
        // The function runs without the lock, so Wait and ThreadId can be called meanwhile.
        INT_PTR r = fn();
        std::lock_guard<std::mutex> g(s->m);
        s->result = r;
        s->done = true;
        s->cv.notify_all();
    });
    std::unique_lock<std::mutex> g(state_->m);
    // The constructor returns only after the thread has recorded its id, so ThreadId and the
    // destructor never see 0.
    state_->cv.wait(g, [&] { return state_->threadId != 0; });
}

DWORD UiThread::ThreadId() const {
    std::lock_guard<std::mutex> g(state_->m);
    return state_->threadId;
}

std::optional<INT_PTR> UiThread::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(state_->m);
    // wait_for with a predicate returns false only when the time-out passes with `done` still
    // false.
    if (!state_->cv.wait_for(g, timeout, [&] { return state_->done; })) return std::nullopt;
    return state_->result;
}

UiThread::~UiThread() {
    DWORD tid = ThreadId();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Every 20 ms the destructor ends the thread's top-level dialogs. This unblocks a function
    // waiting in a modal loop, and the loop repeats for dialogs that the function opens next.
    while (!Wait(std::chrono::milliseconds(20))) {
        for (auto& d : OpenDialogs())
            if (d.threadId == tid && !d.parent) EndDialog(d.hwnd, IDCANCEL);
        // After 10 s the thread is detached, not joined, so the destructor cannot hang.
        if (std::chrono::steady_clock::now() > deadline) {
            // The function is stuck outside any dialog; it cannot be joined.
            thread_.detach();
            return;
        }
    }
    thread_.join();
}

std::string Narrow(std::u16string_view text) {
    return platform::WideToUtf8(text);
}
std::u16string Widen(std::string_view utf8) {
    return platform::Utf8ToWide(utf8);
}

}  // namespace ui
