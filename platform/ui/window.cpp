// Windows, per-thread queues, posting and sending, timers and the pump.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/ui/model.h"

namespace ui::detail {

// Built once on first use, so every caller shares the same windows, queues and classes however
// early or late it asks.
State& S() {
    // Never destroyed: a thread still running at process exit may touch it safely.
    static State* s = new State;
    return *s;
}

// Looks a handle up in the window map and gives null for an unknown or already removed handle;
// callers hold S().m, and the pointer is only good while they keep holding it.
Window* FindLocked(std::uintptr_t handle) {
    auto it = S().windows.find(handle);
    if (it == S().windows.end()) return nullptr;
    return it->second.get();
}

Window* Find(HWND hwnd) {
    return FindLocked(FromHwnd(hwnd));
}

// Bumps the generation and wakes everything waiting on the change condition, so each edit to
// windows or queues can be observed from outside.
void Changed() {
    ++S().generation;
    S().changed.notify_all();
}

// Marks a window and, recursively, all its descendants; children whose handles no longer resolve
// are passed as null and ignored at the top.
void MarkTreeDirty(Window* w) {
    if (!w) return;
    MarkDirty(w);
    for (std::uintptr_t child : w->children) MarkTreeDirty(FindLocked(child));
}

// Climbs parent links to the outermost window; if a parent handle no longer resolves, the last
// window found is returned instead of null.
Window* TopLevelOf(Window* w) {
    while (w && w->parent) {
        Window* p = FindLocked(w->parent);
        if (!p) break;
        w = p;
    }
    return w;
}

void MarkDirty(Window* w) {
    // A control is painted with its dialog, so the dialog (or the window itself) is marked.
    Window* target = w;
    if (w->isControl && w->parent) {
        if (Window* p = FindLocked(w->parent)) target = p;
    }
    // The queue is woken only on the clean-to-dirty transition, so repeated changes before a paint
    // cost one wake, while the generation still moves every time.
    if (!target->dirty) {
        target->dirty = true;
        if (target->queue) SetEvent(target->queue->wake);
    }
    Changed();
}

// Gives null for a thread that has never asked for a queue or whose queue has already been torn
// down.
std::shared_ptr<Queue> QueueOfThreadLocked(DWORD threadId) {
    auto it = S().queues.find(threadId);
    if (it == S().queues.end()) return nullptr;
    return it->second;
}

// Appends in arrival order and hands back the wake handle only if the owner said it is about to
// sleep; clearing sleeping means later posts in the same burst return null, so the caller signals
// at most once, and outside the lock.
HANDLE Queue::Post(Posted p) {
    posted.push_back(std::move(p));
    if (!sleeping) return nullptr;
    sleeping = false;
    return wake;
}

// With no post taken since the last wait the owner sleeps for the full time and posters must wake
// it. After it has just taken a post it does not mark itself asleep and naps briefly, so a steady
// stream of posts needs no signals.
DWORD Queue::BeginWait(DWORD ms) {
    if (!tookPost) {
        sleeping = true;
        return ms;
    }
    tookPost = false;
    // About a millisecond of real time at any clock speed.
    const auto nap = static_cast<DWORD>(std::max(1.0, std::ceil(platform::ClockSpeed())));
    // For example a wait of INFINITE after a taken post with a clock speed of 2.4 becomes
    // ceil(2.4) = 3 ms, and a requested 1 ms stays 1 ms.
    return std::min(ms, nap);
}

namespace {

void DestroyWindowsOfThread(DWORD threadId);

// Ends the thread's queue when the thread ends: its windows go away and senders waiting on it are
// released.
struct QueueOwner {
    // Owned by one thread's thread_local slot; null until CurrentQueue first runs on that thread.
    std::shared_ptr<Queue> queue;
    ~QueueOwner() {
        if (!queue) return;
        // Called before taking S().m because DestroyWindowsOfThread takes the same non-recursive
        // mutex itself.
        DestroyWindowsOfThread(queue->threadId);
        std::lock_guard<std::mutex> g(S().m);
        queue->alive = false;
        // Each sender blocked on this thread sees done with whatever result its message already
        // held, and its own queue is woken so it stops waiting.
        for (auto& sm : queue->sent) {
            sm->done = true;
            if (sm->replyTo) SetEvent(sm->replyTo->wake);
        }
        queue->sent.clear();
        queue->posted.clear();
        queue->timers.clear();
        S().queues.erase(queue->threadId);
        Changed();
        // The wake signal stays open: a poster holding the queue may still set it.
    }
};

// Its destructor runs as the thread exits, which is what ends the queue.
thread_local QueueOwner t_queue;

void RemoveWindowLocked(std::uintptr_t handle) {
    Window* w = FindLocked(handle);
    if (!w) return;
    // Iterates a copy because each recursive removal erases the child from this very vector.
    for (auto child : std::vector<std::uintptr_t>(w->children)) RemoveWindowLocked(child);
    if (w->parent) {
        if (Window* p = FindLocked(w->parent)) {
            auto& c = p->children;
            c.erase(std::remove(c.begin(), c.end(), handle), c.end());
        }
    }
    if (w->queue) {
        auto& t = w->queue->timers;
        t.erase(
            std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == handle; }),
            t.end());
        auto& p = w->queue->posted;
        // Only messages addressed to this window are dropped; posted tasks stay and still run
        // later.
        p.erase(std::remove_if(
                    p.begin(), p.end(),
                    [&](const Posted& x) { return !x.task && FromHwnd(x.msg.hwnd) == handle; }),
                p.end());
        // Focus on the removed window is cleared so GetFocus cannot hand back a dead handle.
        if (w->queue->focus == handle) w->queue->focus = 0;
    }
    S().windows.erase(handle);
}

void DestroyWindowsOfThread(DWORD threadId) {
    std::vector<std::uintptr_t> published;
    {
        std::lock_guard<std::mutex> g(S().m);
        // Handles are gathered first because RemoveWindowLocked erases from the map that is being
        // walked; only top-level windows are taken, their children go with them.
        std::vector<std::uintptr_t> mine;
        for (auto& [h, w] : S().windows)
            if (w->threadId == threadId && !w->parent) mine.push_back(h);
        for (auto h : mine) {
            published.push_back(h);
            RemoveWindowLocked(h);
        }
        if (!mine.empty()) Changed();
    }
    // Unpublished after the lock is released, once the windows are already out of the map.
    for (auto h : published) UnpublishWindow(h);
}

}  // namespace

// Creates the calling thread's queue on first use and registers it under the thread id so other
// threads can post and send to it.
std::shared_ptr<Queue> CurrentQueue() {
    if (t_queue.queue) return t_queue.queue;
    auto q = std::make_shared<Queue>();
    q->threadId = GetCurrentThreadId();
    q->wake = platform::CreateSignal(false, false);
    {
        std::lock_guard<std::mutex> g(S().m);
        S().queues[q->threadId] = q;
    }
    // Handing the queue to the thread_local owner ties its lifetime to the thread.
    t_queue.queue = q;
    return q;
}

// Converts one UTF-16 unit, or one surrogate pair, at a time and stops before a character that
// would not fit, so a multi-byte character is never cut. With maxCount 4 there are 3 bytes of
// room; after 2 bytes a 2-byte character is refused and the result is 2 with the terminator at
// index 2.
int CopyAnsi(std::u16string_view text, LPSTR buffer, int maxCount) {
    if (!buffer || maxCount <= 0) return 0;
    std::size_t room = static_cast<std::size_t>(maxCount - 1), used = 0;
    for (std::size_t i = 0; i < text.size();) {
        // One character at a time: a surrogate pair goes together.
        std::size_t n = (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size()) ? 2 : 1;
        std::string a = platform::WideToAnsi(text.substr(i, n));
        if (used + a.size() > room) break;
        std::copy(a.begin(), a.end(), buffer + used);
        used += a.size();
        i += n;
    }
    buffer[used] = 0;
    return static_cast<int>(used);
}

// The procedure is copied out under the lock and called after it is released, so the procedure may
// itself call anything that takes S().m, such as SetWindowText or DestroyWindow.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Proc proc;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        // A message to a window that is gone is dropped with a result of 0.
        if (!w) return 0;
        proc = w->proc;
    }
    if (!proc) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return proc(hwnd, msg, wParam, lParam);
}

// Queues a function to run on the window's thread inside its message loop; the hwnd only picks the
// queue, and the task runs even if that window is destroyed first.
bool PostTask(HWND hwnd, std::function<void()> fn) {
    HANDLE wake = nullptr;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        if (!w || !w->queue || !w->queue->alive) return false;
        Posted p;
        p.msg.hwnd = hwnd;
        p.task = std::move(fn);
        wake = w->queue->Post(std::move(p));
    }
    if (wake) SetEvent(wake);
    return true;
}

// Like PostMessage, but onTaken runs when NextMessage removes the message, while S().m is still
// held.
bool PostInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::function<void()> onTaken) {
    HANDLE wake = nullptr;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        if (!w || !w->queue || !w->queue->alive) return false;
        Posted p;
        p.msg = MSG{hwnd, msg, wParam, lParam, GetTickCount(), {}};
        p.onTaken = std::move(onTaken);
        wake = w->queue->Post(std::move(p));
    }
    if (wake) SetEvent(wake);
    return true;
}

namespace {

bool Matches(const MSG& m, HWND filter, UINT min, UINT max) {
    // Matching by window walks up from the message's window, so a filter on a dialog also takes
    // messages for its controls; a message with no window never matches a window filter.
    if (filter && m.hwnd != filter) {
        // A filter window takes its children's messages too.
        Window* w = Find(m.hwnd);
        bool child = false;
        while (w && w->parent) {
            if (ToHwnd(w->parent) == filter) {
                child = true;
                break;
            }
            w = FindLocked(w->parent);
        }
        if (!child) return false;
    }
    // Zero for both bounds means no range filter; otherwise the range is inclusive, so 0x100 to
    // 0x108 accepts 0x100 and 0x108.
    if (min == 0 && max == 0) return true;
    return m.message >= min && m.message <= max;
}

// Runs the messages other threads sent to this thread. Lock held on entry and on return.
bool RunSentLocked(std::unique_lock<std::mutex>& g, Queue& q) {
    // Each message is taken off the list before the lock is dropped, so a nested call on this
    // thread cannot run it twice; the sender's result is written only once the procedure returns.
    bool any = false;
    while (!q.sent.empty()) {
        auto sm = q.sent.front();
        q.sent.pop_front();
        any = true;
        g.unlock();
        LRESULT r = CallProc(sm->hwnd, sm->msg, sm->wParam, sm->lParam);
        g.lock();
        sm->result = r;
        sm->done = true;
        // Wakes the sender's queue, which is how a blocked SendMessageW learns the reply is ready.
        if (sm->replyTo) SetEvent(sm->replyTo->wake);
    }
    return any;
}

// Gives the time until the nearest timer, 0 when one is overdue and INFINITE when there are none;
// huge gaps are clamped to 0x7FFFFFFF.
DWORD WaitTime(Queue& q, std::uint64_t now) {
    DWORD wait = INFINITE;
    for (auto& t : q.timers) {
        std::uint64_t d = t.due > now ? t.due - now : 0;
        if (d < wait) wait = static_cast<DWORD>(std::min<std::uint64_t>(d, 0x7FFFFFFF));
    }
    return wait;
}

}  // namespace

// Returns 1 for a message, 0 for WM_QUIT, and -1 when nothing is ready and no wait is allowed or
// stopLocked asks to stop. Each pass checks, in order, sent messages, posted entries, the quit
// flag, one dirty window to paint, and due timers, then sleeps on the queue's wake signal.
int NextMessage(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait,
                const std::function<bool()>& stopLocked) {
    auto q = CurrentQueue();
    std::unique_lock<std::mutex> g(S().m);
    for (;;) {
        if (stopLocked && stopLocked()) return -1;
        // Sent messages always go first and the whole scan restarts after them, because their
        // procedures may have posted, destroyed or dirtied windows.
        if (RunSentLocked(g, *q)) continue;

        // Posted messages and internal input, in order.
        bool ranTask = false;
        for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
            if (it->task) {
                // Tasks are invisible to filtered retrieval and stay queued until an unfiltered
                // call reaches them.
                if (filter || min || max) continue;
                auto task = std::move(it->task);
                q->posted.erase(it);
                q->tookPost = true;
                g.unlock();
                task();
                g.lock();
                ranTask = true;
                // The iterator is invalid after the erase and the list may have changed while
                // unlocked, so the scan restarts from the front.
                break;
            }
            if (it->msg.hwnd && !Find(it->msg.hwnd)) continue;  // its window is gone
            if (!Matches(it->msg, filter, min, max)) continue;
            *out = it->msg;
            // Without remove, as with PeekMessage without PM_REMOVE, the entry stays and the next
            // call sees it again.
            if (remove) {
                if (it->onTaken) it->onTaken();
                q->posted.erase(it);
                q->tookPost = true;
            }
            return out->message == WM_QUIT ? 0 : 1;
        }
        if (ranTask) continue;
        // Drop what was posted to windows that are gone.
        q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                       [](const Posted& p) {
                                           return !p.task && p.msg.hwnd && !Find(p.msg.hwnd);
                                       }),
                        q->posted.end());

        // A quit request waits until nothing matching is posted, and is never handed to a
        // window-filtered call.
        if (q->quit && !filter) {
            out->hwnd = nullptr;
            out->message = WM_QUIT;
            out->wParam = static_cast<WPARAM>(q->quitCode);
            out->lParam = 0;
            if (remove) q->quit = false;
            return 0;
        }

        // Paint what changed.
        std::uintptr_t toPaint = 0;
        // One window is painted per pass; controls are painted with their parent, and a dialog not
        // yet initialised is left dirty until it is.
        for (auto& [h, w] : S().windows) {
            if (w->queue.get() == q.get() && w->dirty && !w->isControl && w->visible &&
                !w->destroying && (!w->isDialog || w->initialised) &&
                (!filter || filter == ToHwnd(h))) {
                toPaint = h;
                break;
            }
        }
        if (toPaint) {
            g.unlock();
            // Painting calls into window code, so it runs unlocked and the loop starts over.
            PaintWindow(ToHwnd(toPaint));
            g.lock();
            continue;
        }

        // Timers.
        std::uint64_t now = platform::PlatformMilliseconds();
        Timer* due = nullptr;
        for (auto& t : q->timers) {
            if (t.due > now) continue;
            MSG m;
            m.hwnd = ToHwnd(t.hwnd);
            m.message = WM_TIMER;
            if (!Matches(m, filter, min, max)) continue;
            // Among due timers that pass the filter the one overdue longest fires first.
            if (!due || t.due < due->due) due = &t;
        }
        if (due) {
            out->hwnd = ToHwnd(due->hwnd);
            out->message = WM_TIMER;
            out->wParam = due->id;
            // A timer procedure rides in lParam so DispatchMessageW can call it directly.
            out->lParam = reinterpret_cast<LPARAM>(due->proc);
            out->time = static_cast<DWORD>(now);
            // The next due time counts from now, not from the old due time, so a timer overdue by
            // several periods fires once; an elapse of 0 is treated as 1 ms.
            if (remove) due->due = now + std::max<UINT>(due->elapse, 1);
            return 1;
        }

        if (!wait) return -1;
        // The wait ends at the next timer even if nothing is posted; WaitTime is given the time
        // read before the timer scan.
        DWORD ms = q->BeginWait(WaitTime(*q, now));
        HANDLE wake = q->wake;
        g.unlock();
        DWORD r = WaitForSingleObject(wake, ms);
        g.lock();
        q->EndWait();
        // A failed wait with a stop request is ended as a quit with code 0.
        if (r == WAIT_FAILED && platform::ThreadStopRequested()) {
            // An abandoned thread: behave as if the program quit.
            out->hwnd = nullptr;
            out->message = WM_QUIT;
            out->wParam = 0;
            return 0;
        }
    }
}

namespace {

std::atomic<int> g_failWindowCreations{0};

// True when this creation is one that is to fail.
bool TakeWindowCreationFailure() {
    // Takes one pending failure by decrementing the counter only while it is above zero; a failed
    // compare_exchange_weak reloads left, so two threads racing for the last failure cannot both
    // get it.
    int left = g_failWindowCreations.load();
    while (left > 0)
        if (g_failWindowCreations.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

}  // namespace

HWND CreateWindowInternal(const std::u16string& className, const std::u16string& text, DWORD style,
                          RECT rect, HWND parent, int ctrlId, Proc proc,
                          const std::function<void(Window&)>& setup) {
    // Fails before anything is allocated, as a real out-of-memory creation would.
    if (TakeWindowCreationFailure()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto q = CurrentQueue();
    std::uintptr_t handle = 0;
    bool topLevel = false;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* p = nullptr;
        if (parent) {
            p = Find(parent);
            if (!p) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                // An unknown parent fails the whole creation, so no window is left half-linked.
                return nullptr;
            }
        }
        auto w = std::make_unique<Window>();
        // Handles go up in steps of 4 from nextHandle and are never reused within this state.
        handle = S().nextHandle;
        S().nextHandle += 4;
        w->handle = handle;
        w->threadId = q->threadId;
        w->queue = q;
        w->className = className;
        w->text = text;
        w->style = style;
        w->ctrlId = ctrlId;
        w->rect = rect;
        w->enabled = (style & WS_DISABLED) == 0;
        w->visible = (style & WS_VISIBLE) != 0;
        w->proc = std::move(proc);
        // A WS_CHILD window with a parent becomes its child; without WS_CHILD the parent only
        // becomes its owner and the window stays top-level.
        if (p && (style & WS_CHILD)) {
            w->parent = p->handle;
            p->children.push_back(handle);
        } else if (p) {
            w->owner = p->handle;
        }
        topLevel = w->parent == 0;
        // Runs under the lock, before the window is in the map, so callers can mark it as a
        // control or dialog before anyone else can see it.
        if (setup) setup(*w);
        // Only a visible top-level non-control window takes an open-order number; a hidden one
        // gets one when ShowWindowLocked shows it.
        if (topLevel && w->visible && !w->isControl) w->openOrder = S().nextOpenOrder++;
        S().windows.emplace(handle, std::move(w));
        Changed();
    }
    // Only top-level windows are published, after the lock is released.
    if (topLevel) PublishWindow(handle);
    return ToHwnd(handle);
}

}  // namespace ui::detail

// Makes the next count window creations fail, over all threads; zero or a negative count makes
// none fail.
void ui::FailNextWindowCreations(int count) {
    ui::detail::g_failWindowCreations = count;
}

using namespace ui;
using namespace ui::detail;

// ---------------------------------------------------------------------------------------------
// Classes and windows.

namespace {

// Class names are compared in upper case, so "MyClass" and "MYCLASS" are the same class.
std::u16string ClassKey(std::u16string_view name) {
    return platform::ToUpper(name);
}

// Atoms are handed out from 0xC000 upward, one per successful registration.
ATOM g_nextAtom = 0xC000;

}  // namespace

ATOM RegisterClassW(const WNDCLASSW* wc) {
    // A class needs a non-empty name and a procedure; other WNDCLASSW fields are not stored.
    if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> g(S().m);
    auto key = ClassKey(wc->lpszClassName);
    // Registering a name a second time fails, whatever its case, and the first procedure is kept.
    if (S().classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    S().classes[key] = ClassInfo{wc->lpszClassName, wc->lpfnWndProc};
    return g_nextAtom++;
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (!wc || !wc->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string name = platform::AnsiToWide(wc->lpszClassName);
    WNDCLASSW w;
    w.style = wc->style;
    w.lpfnWndProc = wc->lpfnWndProc;
    w.hInstance = wc->hInstance;
    // name must outlive the call because RegisterClassW reads the name through this pointer.
    w.lpszClassName = name.c_str();
    return RegisterClassW(&w);
}

HWND CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU idOrMenu, HINSTANCE, LPVOID param) {
    if (!className || !*className) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    std::u16string cls = className;
    std::optional<ControlKind> control;
    DWORD kindStyle = style;
    std::u16string upper = ClassKey(cls);
    // Built-in control classes are recognised by name before registered classes are looked up, so
    // a registered class cannot replace them; the low nibble of a STATIC style picks an icon.
    if (upper == u"STATIC")
        control = (style & 0xF) == SS_ICON ? ControlKind::Icon : ControlKind::Static;
    else if (upper == u"BUTTON") {
        DWORD t = style & BS_TYPEMASK;
        // Any other button type, including plain BS_PUSHBUTTON and BS_DEFPUSHBUTTON, becomes a
        // push button.
        control = t == BS_GROUPBOX                                   ? ControlKind::GroupBox
                  : (t == BS_CHECKBOX || t == BS_AUTOCHECKBOX)       ? ControlKind::CheckBox
                  : (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON) ? ControlKind::RadioButton
                                                                     : ControlKind::PushButton;
    } else if (upper == u"EDIT")
        control = ControlKind::Edit;
    else if (upper == u"LISTBOX")
        control = ControlKind::ListBox;
    else if (upper == u"COMBOBOX")
        control = ControlKind::ComboBox;
    else if (upper == u"MSCTLS_PROGRESS32")
        control = ControlKind::Progress;
    else if (upper == u"SYSTABCONTROL32")
        control = ControlKind::Tab;
    else if (upper == u"SYSLISTVIEW32")
        control = ControlKind::ListView;

    Proc proc;
    if (control) {
        proc = ControlProc;
    } else {
        std::lock_guard<std::mutex> g(S().m);
        auto it = S().classes.find(upper);
        if (it == S().classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // The window keeps the spelling the class was registered with, not the caller's.
        cls = it->second.name;
        proc = it->second.proc;
    }
    // A negative width or height gives an empty rectangle rather than an inverted one.
    RECT r{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    // The menu argument is taken as the control id only for child windows; other windows get id 0.
    int id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<std::uintptr_t>(idOrMenu)) : 0;
    HWND hwnd =
        CreateWindowInternal(cls, title ? title : u"", style, r, parent, id, proc, [&](Window& w) {
            if (control) {
                w.isControl = true;
                w.kind = *control;
                (void)kindStyle;
            }
        });
    if (!hwnd) return nullptr;
    if (!control) {
        CREATESTRUCTW cs;
        cs.lpCreateParams = param;
        // Only registered classes see WM_CREATE; a result of -1 destroys the window again and the
        // creation fails.
        if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
            DestroyWindow(hwnd);
            return nullptr;
        }
    }
    // The front end is only needed once a top-level window exists.
    if (!(style & WS_CHILD)) EnsureFrontend();
    return hwnd;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU idOrMenu, HINSTANCE instance,
                     LPVOID param) {
    // A null class name becomes an empty one, which CreateWindowExW rejects as an unknown class.
    std::u16string cls = className ? platform::AnsiToWide(className) : u"";
    std::u16string t = title ? platform::AnsiToWide(title) : u"";
    return CreateWindowExW(exStyle, cls.c_str(), t.c_str(), style, x, y, width, height, parent,
                           idOrMenu, instance, param);
}

BOOL DestroyWindow(HWND hwnd) {
    // Order is depth-first, parent before its children.
    std::vector<std::uintptr_t> order;  // the window, then its descendants
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A window already being destroyed reports success, so a DestroyWindow from inside a
        // WM_DESTROY handler does not start a second teardown.
        if (w->destroying) return TRUE;
        std::vector<Window*> stack{w};
        while (!stack.empty()) {
            Window* x = stack.back();
            stack.pop_back();
            x->destroying = true;
            order.push_back(x->handle);
            for (auto c : x->children)
                if (Window* cw = FindLocked(c)) stack.push_back(cw);
        }
        // Only the root is hidden; its descendants become invisible to IsWindowVisible through it.
        w->visible = false;
        Changed();
    }
    // WM_DESTROY goes parent first and WM_NCDESTROY children first, with the lock released so
    // handlers can still query and use the windows.
    for (auto h : order) CallProc(ToHwnd(h), WM_DESTROY, 0, 0);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        CallProc(ToHwnd(*it), WM_NCDESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> g(S().m);
        // The whole subtree goes from the map only after every handler has run.
        RemoveWindowLocked(FromHwnd(hwnd));
        Changed();
    }
    UnpublishWindow(FromHwnd(hwnd));
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    if (!hwnd) return FALSE;
    // Remote handles are answered by the remote side, without the local lock.
    if (IsRemote(hwnd)) return RemoteAlive(hwnd) ? TRUE : FALSE;
    std::lock_guard<std::mutex> g(S().m);
    return Find(hwnd) ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // Sets the text under the lock, marks the window for repaint, and republishes a top-level
        // window after unlocking so others see the new title.
        case WM_SETTEXT: {
            auto* text = reinterpret_cast<LPCWSTR>(lParam);
            std::u16string t = text ? text : u"";
            std::uintptr_t publish = 0;
            {
                std::lock_guard<std::mutex> g(S().m);
                Window* w = Find(hwnd);
                if (!w) return FALSE;
                w->text = t;
                if (!w->parent) publish = w->handle;
                MarkDirty(w);
            }
            if (publish) PublishWindow(publish);
            return TRUE;
        }
        case WM_GETTEXT: {
            auto* buf = reinterpret_cast<LPWSTR>(lParam);
            // wParam is the buffer size in characters including the terminator; a 5-character
            // buffer for an 8-character title gets 4 characters and returns 4.
            if (!buf || wParam == 0) return 0;
            std::lock_guard<std::mutex> g(S().m);
            Window* w = Find(hwnd);
            if (!w) {
                buf[0] = 0;
                return 0;
            }
            std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
            std::copy_n(w->text.data(), n, buf);
            buf[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard<std::mutex> g(S().m);
            Window* w = Find(hwnd);
            return w ? static_cast<LRESULT>(w->text.size()) : 0;
        }
        case WM_SETFONT:
        case WM_GETFONT: {
            std::lock_guard<std::mutex> g(S().m);
            Window* w = Find(hwnd);
            if (!w) return 0;
            // A window without its own font reports the dialog font.
            if (msg == WM_GETFONT)
                return reinterpret_cast<LRESULT>(w->font ? w->font : DialogFont());
            auto font = reinterpret_cast<HFONT>(wParam);
            bool underline = false, bold = false;
            // An unrecognised font is refused and nothing changes; a null font clears the window's
            // font back to defaults.
            if (font && !FontLook(font, &underline, &bold)) return 0;
            LOGFONTW lf;
            // Face, height, weight and pitch are kept only for a font other than the dialog font
            // whose description can be read; otherwise they are reset to empty and zero.
            const bool own = font && font != DialogFont() && FontDescription(font, &lf);
            w->font = font;
            w->underline = underline;
            w->bold = bold;
            w->fontFace = own ? std::u16string(lf.lfFaceName) : std::u16string();
            w->fontHeight = own ? lf.lfHeight : 0;
            w->fontWeight = own ? lf.lfWeight : 0;
            w->fontPitch = own ? lf.lfPitchAndFamily : 0;
            MarkDirty(w);
            return 0;
        }
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are masked off before comparing with SC_CLOSE.
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(hwnd, WM_CLOSE, 0, 0);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // Painting with no drawing still pairs BeginPaint with EndPaint for the window.
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return 0;
    }
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    // For a remote window the result is 1 when a process id is known and 0 otherwise.
    if (IsRemote(hwnd)) {
        DWORD pid = RemoteProcessId(hwnd);
        if (processId) *processId = pid;
        return pid ? 1 : 0;
    }
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Local windows always belong to this process.
    if (processId) *processId = static_cast<DWORD>(getpid());
    return w->threadId;
}

HWND GetParent(HWND hwnd) {
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    // A top-level window reports its owner, and a window with neither gets null.
    return ToHwnd(w->parent ? w->parent : w->owner);
}

namespace {

// Window procedures handed out by GetWindowLongPtr(GWLP_WNDPROC): the window's procedure is a
// function object, so the program gets a token that CallWindowProc (and SetWindowLongPtr, to put
// it back) recognises. Tokens live as long as the process: a program may keep one after its
// window has gone.
struct ProcBox {
    // The window's procedure at the time the token was made; later subclassing of the window does
    // not change it.
    ui::detail::Proc proc;
};
std::mutex g_procBoxLock;
// Boxes are never freed, so a token stays callable after its window is gone.
std::unordered_set<const ProcBox*>& ProcBoxes() {
    static auto* boxes = new std::unordered_set<const ProcBox*>;
    return *boxes;
}

// Each call allocates a fresh token, even for the same procedure; a window without a procedure
// gets a token for DefWindowProcW.
WNDPROC ProcToken(const ui::detail::Proc& proc) {
    auto* box = new ProcBox{proc ? proc : ui::detail::Proc(DefWindowProcW)};
    std::lock_guard<std::mutex> g(g_procBoxLock);
    ProcBoxes().insert(box);
    return reinterpret_cast<WNDPROC>(reinterpret_cast<std::uintptr_t>(box));
}

// Only pointers made by ProcToken are treated as boxes; any other value is a real function
// pointer.
const ProcBox* BoxOf(WNDPROC proc) {
    auto* box = reinterpret_cast<const ProcBox*>(reinterpret_cast<std::uintptr_t>(proc));
    std::lock_guard<std::mutex> g(g_procBoxLock);
    return ProcBoxes().count(box) ? box : nullptr;
}

// A token restores the stored function object; a plain function pointer is wrapped to be called
// directly.
ui::detail::Proc ProcOfToken(WNDPROC proc) {
    if (const ProcBox* box = BoxOf(proc)) return box->proc;
    return [proc](HWND h, UINT m, WPARAM w, LPARAM l) { return proc(h, m, w, l); };
}

}  // namespace

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!proc) return 0;
    // Tokens are unwrapped here, so a subclass procedure can pass on to the previous procedure it
    // was given.
    if (const ProcBox* box = BoxOf(proc)) return box->proc(hwnd, msg, wParam, lParam);
    return proc(hwnd, msg, wParam, lParam);
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
        case GWL_STYLE:
            return static_cast<LONG_PTR>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(w->exStyle);
        case GWL_ID:
            return w->ctrlId;
        case GWLP_USERDATA:
            return w->userData;
        case DWLP_MSGRESULT:
            return w->msgResult;
        case GWLP_WNDPROC:
            // Hands out a token, not the function object itself, because the procedure has no
            // address of its own.
            return reinterpret_cast<LONG_PTR>(ProcToken(w->proc));
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    switch (index) {
        case GWL_STYLE:
            old = static_cast<LONG_PTR>(w->style);
            w->style = static_cast<DWORD>(value);
            break;
        case GWL_EXSTYLE:
            old = static_cast<LONG_PTR>(w->exStyle);
            w->exStyle = static_cast<DWORD>(value);
            break;
        case GWL_ID:
            old = w->ctrlId;
            w->ctrlId = static_cast<int>(value);
            break;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            break;
        case DWLP_MSGRESULT:
            old = w->msgResult;
            w->msgResult = value;
            break;
        case GWLP_WNDPROC: {
            // A window procedure in place of the one it had (subclassing); the old one is
            // returned as a procedure CallWindowProc calls.
            if (!value) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            old = reinterpret_cast<LONG_PTR>(ProcToken(w->proc));
            // The change takes effect for the next message dispatched; this case returns before
            // MarkDirty, so a new procedure alone causes no repaint.
            w->proc = ProcOfToken(reinterpret_cast<WNDPROC>(value));
            return old;
        }
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
    // Every other successful change repaints the window, since style, id or data may change how it
    // is drawn.
    MarkDirty(w);
    return old;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    // Goes through the window's procedure, so a subclass sees the change; a null text is sent as
    // empty.
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE
                                                                                          : FALSE;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    std::u16string w = platform::AnsiToWide(text ? text : "");
    return SetWindowTextW(hwnd, w.c_str());
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
    if (!buffer || maxCount <= 0) return 0;
    if (IsRemote(hwnd)) {
        std::u16string title;
        if (!RemoteTitle(hwnd, &title)) {
            buffer[0] = 0;
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Remote titles are truncated the same way as local ones.
        std::size_t n = std::min<std::size_t>(title.size(), static_cast<std::size_t>(maxCount - 1));
        std::copy_n(title.data(), n, buffer);
        buffer[n] = 0;
        return static_cast<int>(n);
    }
    // Read straight from the model: never blocks on a busy owner thread.
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) {
        buffer[0] = 0;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::size_t n = std::min<std::size_t>(w->text.size(), static_cast<std::size_t>(maxCount - 1));
    std::copy_n(w->text.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int maxCount) {
    // The text is copied out so the ANSI conversion runs after the lock is released.
    if (!buffer || maxCount <= 0) return 0;
    std::u16string text;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        if (!w) {
            buffer[0] = 0;
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        text = w->text;
    }
    return CopyAnsi(text, buffer, maxCount);
}

int GetWindowTextLengthW(HWND hwnd) {
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    return w ? static_cast<int>(w->text.size()) : 0;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    // For remote windows the false flag asks for enable or disable rather than show.
    if (IsRemote(hwnd)) return RemoteShowOrEnable(hwnd, false, enable ? 1 : 0);
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Returns whether the window was disabled before the call, not whether the call succeeded.
    bool wasDisabled = !w->enabled;
    // Nothing is marked dirty when the state already matches, so calling it twice costs one
    // repaint.
    if (w->enabled != (enable != 0)) {
        w->enabled = enable != 0;
        if (w->enabled)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        MarkDirty(w);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    return w && w->enabled ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
    if (IsRemote(hwnd)) return RemoteShowOrEnable(hwnd, true, cmd);
    bool was = false, topLevel = false;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        was = w->visible;
        topLevel = !w->parent;
        // Any command other than SW_HIDE shows the window.
        ShowWindowLocked(w, cmd != SW_HIDE);
    }
    // Others see a top-level window shown or hidden (the program in front is one that shows one).
    if (topLevel && was != (cmd != SW_HIDE)) PublishWindow(FromHwnd(hwnd));
    // Returns whether the window was visible before the call.
    return was ? TRUE : FALSE;
}

namespace ui::detail {

// Keeps WS_VISIBLE in the style in step with the visible flag.
void ShowWindowLocked(Window* w, bool now) {
    bool was = w->visible;
    if (was != now) {
        w->visible = now;
        if (now) {
            w->style |= WS_VISIBLE;
            // Each time a top-level window is shown it takes the next open-order number, so the
            // most recently shown counts as newest.
            if (!w->isControl && !w->parent) w->openOrder = S().nextOpenOrder++;
        } else {
            w->style &= ~WS_VISIBLE;
        }
        w->dirty = false;  // let MarkDirty wake the owner
        MarkDirty(w);
    }
}

}  // namespace ui::detail

BOOL IsWindowVisible(HWND hwnd) {
    if (IsRemote(hwnd)) return RemoteVisible(hwnd) ? TRUE : FALSE;
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    // Visible only when the window and every parent are.
    while (w) {
        if (!w->visible) return FALSE;
        if (!w->parent) return TRUE;
        // A parent whose handle no longer resolves makes the child count as hidden.
        w = FindLocked(w->parent);
    }
    return FALSE;
}

HWND SetFocus(HWND hwnd) {
    auto q = CurrentQueue();
    std::lock_guard<std::mutex> g(S().m);
    // The previous focus is read before anything changes, and may name a window that has since
    // gone.
    HWND old = ToHwnd(q->focus);
    Window* w = Find(hwnd);
    // An unknown or null handle clears the thread's focus.
    if (!w) {
        q->focus = 0;
        return old;
    }
    // Focus cannot move to a window of another thread; the call returns null and leaves focus
    // unchanged.
    if (w->queue.get() != q.get()) return nullptr;
    q->focus = w->handle;
    // The top-level window remembers which descendant had focus, so it can be restored later.
    if (Window* top = TopLevelOf(w); top && top != w) top->focus = w->handle;
    MarkDirty(w);
    return old;
}

HWND GetFocus() {
    auto q = CurrentQueue();
    std::lock_guard<std::mutex> g(S().m);
    // A focus handle whose window is gone reads as null.
    return Find(ToHwnd(q->focus)) ? ToHwnd(q->focus) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Posting and sending.

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A null window posts to the calling thread, as PostThreadMessageW.
    if (hwnd && IsRemote(hwnd)) return RemotePost(hwnd, msg, wParam, lParam);
    if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), msg, wParam, lParam);
    // Broadcast reaches every top-level window with a live queue; since Post gives the wake handle
    // only once per sleep, each queue is signalled at most once, after the lock is released.
    if (hwnd == HWND_BROADCAST) {
        std::vector<HANDLE> wakes;
        {
            std::lock_guard<std::mutex> g(S().m);
            for (auto& [h, w] : S().windows) {
                if (w->parent || !w->queue || !w->queue->alive) continue;
                Posted p;
                p.msg = MSG{ToHwnd(h), msg, wParam, lParam, GetTickCount(), {}};
                if (HANDLE wake = w->queue->Post(std::move(p))) wakes.push_back(wake);
            }
        }
        for (HANDLE wake : wakes) SetEvent(wake);
        return TRUE;
    }
    HANDLE wake = nullptr;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        // A window whose thread has ended cannot take posts and reports an invalid handle.
        if (!w || !w->queue || !w->queue->alive) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        Posted p;
        p.msg = MSG{hwnd, msg, wParam, lParam, GetTickCount(), {}};
        wake = w->queue->Post(std::move(p));
    }
    if (wake) SetEvent(wake);
    return TRUE;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(hwnd, msg, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Queue> q;
    // The caller's own queue is created before taking the lock, because CurrentQueue takes S().m
    // itself; another thread's queue must already exist.
    if (threadId == GetCurrentThreadId()) q = CurrentQueue();
    HANDLE wake = nullptr;
    {
        std::lock_guard<std::mutex> g(S().m);
        if (!q) q = QueueOfThreadLocked(threadId);
        if (!q || !q->alive) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The quit flag is set rather than queued, so several quit posts give one WM_QUIT carrying
        // the last code.
        if (msg == WM_QUIT) {
            // Retrieved once nothing else is posted, as PostQuitMessage's quit.
            q->quit = true;
            q->quitCode = static_cast<int>(wParam);
            wake = q->wake;
        } else {
            Posted p;
            p.msg = MSG{nullptr, msg, wParam, lParam, GetTickCount(), {}};
            wake = q->Post(std::move(p));
        }
    }
    if (wake) SetEvent(wake);
    return TRUE;
}

// A window on the same thread has its procedure called directly; another thread's window gets a
// queued request, and the caller blocks until that thread runs it or ends.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) return 0;
    if (IsRemote(hwnd)) return RemoteSend(hwnd, msg, wParam, lParam);
    auto me = CurrentQueue();
    std::shared_ptr<SentMessage> sm;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->queue.get() != me.get()) {
            // A window whose thread has ended answers 0 at once.
            if (!w->queue || !w->queue->alive) return 0;
            sm = std::make_shared<SentMessage>();
            sm->hwnd = hwnd;
            sm->msg = msg;
            sm->wParam = wParam;
            sm->lParam = lParam;
            sm->replyTo = me;
            w->queue->sent.push_back(sm);
            SetEvent(w->queue->wake);
        }
    }
    if (!sm) return CallProc(hwnd, msg, wParam, lParam);
    // Wait for the owner thread, running what is sent to this thread meanwhile.
    std::unique_lock<std::mutex> g(S().m);
    // Messages sent to this thread are run while waiting, so two threads sending to each other
    // both make progress. The wait is woken by the reply, and is also bounded to a second so done
    // is checked again regardless.
    for (;;) {
        if (sm->done) return sm->result;
        if (RunSentLocked(g, *me)) continue;
        HANDLE wake = me->wake;
        g.unlock();
        DWORD r = WaitForSingleObject(wake, 1000);
        g.lock();
        if (r == WAIT_FAILED && platform::ThreadStopRequested()) return 0;
    }
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(hwnd, msg, wParam, lParam);
}

// Sets the quit flag and wakes the thread's queue so a GetMessage blocked on it returns.
void PostQuitMessage(int exitCode) {
    auto q = CurrentQueue();
    std::lock_guard<std::mutex> g(S().m);
    q->quit = true;
    q->quitCode = exitCode;
    SetEvent(q->wake);
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) return -1;
    // A window filter must name a live window, checked before any wait begins.
    if (hwnd) {
        std::lock_guard<std::mutex> g(S().m);
        if (!Find(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
    }
    int r = NextMessage(msg, hwnd, filterMin, filterMax, true, true, nullptr);
    // FALSE means WM_QUIT; with waiting on and no stop callback NextMessage gives no -1 here.
    return r == 0 ? FALSE : TRUE;
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    return GetMessageW(msg, hwnd, filterMin, filterMax);
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) return FALSE;
    int r = NextMessage(msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false,
                        nullptr);
    // A WM_QUIT found by peeking also counts as a message.
    return r >= 0 ? TRUE : FALSE;
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    return PeekMessageW(msg, hwnd, filterMin, filterMax, removeFlags);
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) return 0;
    // A timer with a procedure calls the procedure directly, passing the current tick count as its
    // last argument, and the window's procedure never sees it.
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd) return 0;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(msg->hwnd);
        // Messages for gone windows, or windows of another thread, are dropped with 0.
        if (!w || w->threadId != GetCurrentThreadId()) return 0;
    }
    return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DispatchMessageA(const MSG* msg) {
    return DispatchMessageW(msg);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD) {
    auto q = CurrentQueue();
    // One slot is kept for the queue's wake signal, so at most MAXIMUM_WAIT_OBJECTS - 1 handles
    // can be given.
    if (count >= MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    {
        // Input already waiting counts at once.
        std::lock_guard<std::mutex> g(S().m);
        // Pending posts, sends, a quit, due timers or a visible dirty window all count as input;
        // the result WAIT_OBJECT_0 + count says so, before any handle is checked.
        bool input = !q->posted.empty() || !q->sent.empty() || q->quit;
        std::uint64_t now = platform::PlatformMilliseconds();
        for (auto& t : q->timers) input = input || t.due <= now;
        for (auto& [h, w] : S().windows)
            input = input || (w->queue == q && w->dirty && w->visible && !w->isControl);
        if (input) return WAIT_OBJECT_0 + count;
    }
    std::vector<HANDLE> all(handles, handles + count);
    all.push_back(q->wake);
    DWORD deadline = ms;
    std::uint64_t start = platform::PlatformMilliseconds();
    // Each wait below begins with the check for posts and BeginWait in one hold of the lock, and
    // ends with EndWait.
    auto awake = [&q] {
        std::lock_guard<std::mutex> g(S().m);
        q->EndWait();
    };
    for (;;) {
        DWORD wait = deadline;
        {
            std::lock_guard<std::mutex> g(S().m);
            if (!q->posted.empty() || !q->sent.empty() || q->quit) return WAIT_OBJECT_0 + count;
            std::uint64_t now = platform::PlatformMilliseconds();
            DWORD timerWait = WaitTime(*q, now);
            if (timerWait < wait) wait = timerWait;
            wait = q->BeginWait(wait);
        }
        DWORD r;
        if (waitAll && count > 0) {
            // Waiting for all handles cannot include the wake signal, so it is done in slices of
            // at most 20 ms, checking the queue between them.
            r = WaitForMultipleObjects(count, handles, TRUE, std::min<DWORD>(wait, 20));
            awake();
            if (r == WAIT_OBJECT_0) return r;
            if (r == WAIT_FAILED) return r;
            // A zero wait on the wake signal consumes it if set, and counts it as input.
            if (WaitForSingleObject(q->wake, 0) == WAIT_OBJECT_0) return WAIT_OBJECT_0 + count;
        } else {
            r = WaitForMultipleObjects(static_cast<DWORD>(all.size()), all.data(), FALSE, wait);
            awake();
            if (r == WAIT_OBJECT_0 + count) {
                // The queue's signal: only new input counts, not a wake left from before.
                std::lock_guard<std::mutex> g(S().m);
                // A wake set earlier and left unconsumed would otherwise end the wait with nothing
                // to read, so the queue is checked again and the wait goes on if it is empty.
                if (!q->posted.empty() || !q->sent.empty() || q->quit) return r;
            } else if (r != WAIT_TIMEOUT) {
                return r;
            }
        }
        std::uint64_t now = platform::PlatformMilliseconds();
        {
            std::lock_guard<std::mutex> g(S().m);
            for (auto& t : q->timers)
                if (t.due <= now) return WAIT_OBJECT_0 + count;
        }
        // For example with ms 100 and 30 ms gone, the next pass waits at most 70 ms; at or past
        // 100 ms the call times out.
        if (ms != INFINITE && now - start >= ms) return WAIT_TIMEOUT;
        if (ms != INFINITE) deadline = static_cast<DWORD>(ms - (now - start));
    }
}

// ---------------------------------------------------------------------------------------------
// Timers.

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    // A window timer lives on the window's own queue, so it can be set from another thread; a
    // thread timer lives on the caller's queue.
    std::shared_ptr<Queue> q;
    if (!hwnd) q = CurrentQueue();
    std::lock_guard<std::mutex> g(S().m);
    if (hwnd) {
        Window* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        q = w->queue;
    }
    std::uintptr_t h = FromHwnd(hwnd);
    if (!hwnd) {
        // A thread timer: the id given replaces an existing one, else a fresh id.
        bool known = std::any_of(q->timers.begin(), q->timers.end(),
                                 [&](const Timer& t) { return t.hwnd == 0 && t.id == id; });
        // Thread timer ids come from one counter shared by all threads; an id matching no thread
        // timer of this queue is replaced by a fresh one.
        if (!known) id = S().nextThreadTimerId++;
    }
    // A timer is never due sooner than 1 ms from now, even with an elapse of 0.
    std::uint64_t due = platform::PlatformMilliseconds() + std::max<UINT>(elapseMs, 1);
    for (auto& t : q->timers) {
        // Setting an existing timer again replaces its period, due time and procedure instead of
        // adding a second one.
        if (t.hwnd == h && t.id == id) {
            t.elapse = elapseMs;
            t.due = due;
            t.proc = proc;
            // The wake makes a thread already waiting compute its wait time again with the new due
            // time.
            SetEvent(q->wake);
            // A window timer set with id 0 reports 1, so the result is never 0 for a success.
            return hwnd ? (id ? id : 1) : id;
        }
    }
    q->timers.push_back(Timer{h, id, elapseMs, due, proc});
    SetEvent(q->wake);
    return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::shared_ptr<Queue> q;
    if (!hwnd) q = CurrentQueue();
    std::lock_guard<std::mutex> g(S().m);
    if (hwnd) {
        Window* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = w->queue;
    }
    std::uintptr_t h = FromHwnd(hwnd);
    // Timers are matched by window and id together, so the same id on another window is a
    // different timer.
    auto& t = q->timers;
    auto it =
        std::find_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == h && x.id == id; });
    if (it == t.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t.erase(it);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Registered messages: a hash of the name, so every process agrees without talking.

UINT RegisterWindowMessageW(LPCWSTR name) {
    // The name is upper-cased before hashing, so names differing only in case give the same
    // message number.
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string upper = platform::ToUpper(name);
    std::uint32_t h = 2166136261u;
    // Each UTF-16 unit is folded into the hash by an xor and then a multiply, wrapping at 32 bits.
    for (char16_t c : upper) {
        h ^= static_cast<std::uint32_t>(c);
        h *= 16777619u;
    }
    // The result lies from 0xC000 to 0xFFFE, since h % 0x3FFF is at most 0x3FFE; different names
    // can share a number.
    return 0xC000u + (h % 0x3FFFu);
}

UINT RegisterWindowMessageA(LPCSTR name) {
    // A null name is rejected the same way as in the wide form.
    if (!name) return RegisterWindowMessageW(nullptr);
    std::u16string w = platform::AnsiToWide(name);
    return RegisterWindowMessageW(w.c_str());
}
