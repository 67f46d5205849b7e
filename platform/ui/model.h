// Internal: the model behind the dialog layer (windows, queues, timers). Not for programs.
//
// One lock guards every window and queue of the process. Window procedures are never called with
// the lock held. A window handle is a number looked up in the table, so stale handles are refused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/crossproc.h"
#include "platform/ui/ui.h"
#include "platform/ui/view.h"

namespace ui::detail {

using Proc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

struct Queue;

struct SentMessage {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<Queue> replyTo;
};

struct Posted {
    MSG msg;
    std::function<void()> task;     // internal input run on the queue's thread instead of a message
    std::function<void()> onTaken;  // called when the thread's message loop takes the message
};

struct Timer {
    std::uintptr_t hwnd = 0;
    UINT_PTR id = 0;
    UINT elapse = 0;
    std::uint64_t due = 0;  // platform milliseconds
    TIMERPROC proc = nullptr;
};

// A thread's message queue; guarded by the state lock like everything here.
//
// Waking its thread. `wake` (auto-reset) is set for every kind of input, but for posts only when
// the thread could sleep through them, so a poster pays for a wake-up only when one is needed:
//  - the thread waits for input only between BeginWait and EndWait, and calls BeginWait in the
//    same hold of the lock in which it found nothing to take;
//  - BeginWait marks the thread `sleeping`, and the first post after it sets `wake`. Only when the
//    thread took a posted message since its last wait does it nap instead: a wait of about a
//    millisecond of real time that no post cuts short, since more posts tend to follow (the
//    progress of a transfer). Such a stream reaches the thread in bunches, one each nap, at no
//    wake-up cost for the poster; a nap that brought nothing is followed by a sleep.
struct Queue {
    DWORD threadId = 0;
    HANDLE wake = nullptr;  // never closed: a poster holding the queue may still set it
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool alive = true;
    std::uintptr_t focus = 0;
    bool sleeping = false;  // a post must set `wake`
    bool tookPost = false;  // a posted message was taken since the last wait

    // Appends a posted message or task. When the thread sleeps, returns `wake` for the caller to
    // set once it has let the lock go (the woken thread then finds the lock free); else null.
    [[nodiscard]] HANDLE Post(Posted p);
    // The thread is about to wait on `wake` for at most `ms` platform milliseconds: returns how
    // long it is to wait (shorter for a nap).
    DWORD BeginWait(DWORD ms);
    // The wait has ended, however it ended.
    void EndWait() { sleeping = false; }
};

struct FileDialogState {
    FileDialogView view;
    std::u16string chosen;  // the resolved path when the dialog ended with IDOK
    DWORD flags = 0;
};

// A report list-view's rows and columns.
struct ListCell {
    std::u16string text;
    int image = -1;  // index in the small image list
};
struct ListRow {
    std::vector<ListCell> cells;  // cell 0 is the item, the others its sub-items
    UINT state = 0;               // LVIS_* and the state image (the tick) in bits 12 to 15
    LPARAM data = 0;
};
struct ListColumn {
    std::u16string text;
    int width = 0;
    int format = 0;
};
struct ReportList {
    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;
    DWORD exStyle = 0;
    HIMAGELIST images[3] = {};  // LVSIL_NORMAL, LVSIL_SMALL, LVSIL_STATE
};

struct Window {
    std::uintptr_t handle = 0;
    DWORD threadId = 0;
    std::shared_ptr<Queue> queue;
    std::uintptr_t parent = 0;
    std::uintptr_t owner = 0;
    std::u16string className;
    std::u16string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int ctrlId = 0;
    RECT rect;  // pixels: the parent's client coordinates for a child, screen for a top-level
    bool enabled = true;
    bool visible = false;
    bool destroying = false;
    Proc proc;
    LONG_PTR userData = 0;
    LONG_PTR msgResult = 0;
    std::vector<std::uintptr_t> children;

    // Controls.
    bool isControl = false;
    ControlKind kind = ControlKind::Static;
    DlgRect dlgRect;
    int checked = 0;
    int pmin = 0, pmax = 100, ppos = 0, pstep = 10;
    std::vector<std::u16string> items;
    std::vector<LPARAM> itemData;
    int cursel = -1;
    int topIndex = 0;
    // A tab row scrolls to show its selected tab, until its arrows scroll it away.
    bool showSelectedTab = true;
    bool dropped = false;  // a combo box's list is open (a tap opened it)
    UINT textLimit = 0;
    std::optional<COLORREF> textColor;
    HFONT font = nullptr;     // null: the dialog font
    std::u16string fontFace;  // the font given (WM_SETFONT); empty for the dialog font
    LONG fontHeight = 0;
    LONG fontWeight = 0;
    BYTE fontPitch = 0;
    bool underline = false;
    bool bold = false;
    ReportList list;       // list-views
    std::u16string image;  // the bitmap of a bitmap button or picture control

    // Dialogs.
    bool isDialog = false;
    DialogKind dialogKind = DialogKind::Plain;
    int templateId = 0;
    bool modal = false;
    bool ended = false;
    bool reenableOwner = false;  // the modal run disabled its owner; EndDialog enables it again
    INT_PTR result = 0;
    int defId = IDOK;
    std::uintptr_t focus = 0;
    UINT messageBoxType = 0;
    std::shared_ptr<FileDialogState> file;
    bool initialised = false;

    // Painting.
    bool dirty = true;
    bool painted = false;
    std::vector<PaintOp> paintOps;
    std::uint64_t openOrder = 0;
};

struct ClassInfo {
    std::u16string name;
    WNDPROC proc = nullptr;
};

struct State {
    std::mutex m;
    std::condition_variable changed;
    std::uint64_t generation = 0;
    std::uint64_t wakes = 0;  // WakeModelWaiters: something outside the model changed
    std::unordered_map<std::uintptr_t, std::unique_ptr<Window>> windows;
    std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
    std::unordered_map<std::u16string, ClassInfo> classes;  // by upper-case name
    std::uintptr_t nextHandle = 0x10004;
    std::uint64_t nextOpenOrder = 1;
    UINT_PTR nextThreadTimerId = 0x7F00;
};

State& S();

// With the lock held.
Window* Find(HWND hwnd);
Window* FindLocked(std::uintptr_t handle);
inline HWND ToHwnd(std::uintptr_t h) {
    return reinterpret_cast<HWND>(h);
}
inline std::uintptr_t FromHwnd(HWND h) {
    return reinterpret_cast<std::uintptr_t>(h);
}
void Changed();             // the model moved: wake the frontends
void MarkDirty(Window* w);  // repaint the window (its top-level dialog) at the next pump
// Repaints the window and every window inside it at the next pump: what was drawn while another
// program was in front (a program that draws only while in front waits for this paint).
void MarkTreeDirty(Window* w);
Window* TopLevelOf(Window* w);
std::shared_ptr<Queue> QueueOfThreadLocked(DWORD threadId);

// Without the lock.
std::shared_ptr<Queue> CurrentQueue();
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs fn on the thread that owns `hwnd` (in order with its posted messages).
bool PostTask(HWND hwnd, std::function<void()> fn);
// Posts a message as input: `onTaken` runs (on that thread, briefly) when its loop takes it.
bool PostInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::function<void()> onTaken);

// How a tap or key given to a window's thread goes: the thread took it (its loop got to it), and
// it was handled (the thread came back to its loop, or opened a modal loop of its own).
struct InputProgress {
    std::mutex m;
    std::condition_variable cv;
    bool took = false;
    bool done = false;
    void Took();
    void Done();
    void Handled();  // done, without saying it was taken
};
// Waits at most limitMs (real time) for the thread to take the input and handle it: Taken,
// NotTaken, or Stuck (taken, not handled in time); a process on its way out stops waiting for the
// handling.
InputOutcome AwaitInput(InputProgress& progress, int limitMs);

// The pump. Returns 1 with a message, 0 for WM_QUIT, -1 when `stop` turned true (or nothing came
// and `wait` is false).
int NextMessage(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait,
                const std::function<bool()>& stopLocked);

// EndDialog's change of the model; `hidden` is set when a shown top-level window went out of sight.
BOOL EndDialogLocked(HWND dialog, INT_PTR result, bool* hidden);
// Windows.
void ShowWindowLocked(Window* w, bool show);  // ShowWindow's change of the model; lock held
HWND CreateWindowInternal(const std::u16string& className, const std::u16string& text, DWORD style,
                          RECT rect, HWND parent, int ctrlId, Proc proc,
                          const std::function<void(Window&)>& setup);

// The built-in procedure of a control, and those of the common controls it hands on to.
LRESULT ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TabControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The user picks a tab: the parent may refuse (TCN_SELCHANGING), then is told (TCN_SELCHANGE).
void UserSelectTab(HWND tabs, int index);
// The user scrolls a tab row (its arrows) to show tab `first` first.
void UserScrollTabs(HWND tabs, int first);
// Sends WM_NOTIFY with `header` (its window and id filled in here) to the control's parent.
LRESULT NotifyParent(HWND control, NMHDR* header);
// The dialog manager's keyboard handling.
bool DialogKey(HWND dialog, const MSG& msg);
// Paints a window: WM_CTLCOLOR* for each control, then WM_PAINT; records the result.
void PaintWindow(HWND hwnd);

// Fonts (paint.cpp): the font of every dialog, and what a font looks like (false for a handle that
// is no font).
HFONT DialogFont();
bool FontLook(HFONT font, bool* underline, bool* bold);
// The description a font was made from; false for a handle that is no font.
bool FontDescription(HFONT font, LOGFONTW* out);

// The size of a bitmap handle (images.cpp); false for a bad handle.
bool BitmapSize(HBITMAP bitmap, int* width, int* height);

// Geometry.
RECT DlgToPixels(const DlgRect& r);
void ScreenOrigin(Window* w, LONG* x, LONG* y);  // client origin in screen pixels; lock held

// Cross-process registration of top-level windows (crossproc.cpp).
// Publishes a top-level window as it is now (its class, title and whether it is shown); the
// first window a process shows brings the process to the front.
void PublishWindow(std::uintptr_t handle);
// The program of that process comes to the front with that window of its own.
bool RaiseProgram(long pid, unsigned long long start, std::uintptr_t handle);
// A tap (screen pixels) or a hardware key that reached this process: see crossproc.h.
InputOutcome TapHere(int x, int y, int limitMs);
// `exact`: to `window` itself (the window that took the keys), else to the window in front here.
InputOutcome KeyHere(HWND window, bool exact, WPARAM vk, int limitMs);
// A key given to this process as the handheld gives it when this process is in front: to the
// window of its own that took the keys (TakeKeys), else to the window in front here.
InputOutcome KeyToThisProcess(WPARAM vk, int limitMs);
// Whether this process holds the hardware keys (a window of its own took them).
bool HoldsKeys();
void UnpublishWindow(std::uintptr_t handle);
bool IsRemote(HWND hwnd);
BOOL RemotePost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT RemoteSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool RemoteAlive(HWND hwnd);
DWORD RemoteProcessId(HWND hwnd);
// The title and shown state of another process's top-level window, as it last published them;
// false when the window is gone.
bool RemoteTitle(HWND hwnd, std::u16string* title);
bool RemoteVisible(HWND hwnd);
// SendMessage to another process's window that waits at most limitMs real milliseconds.
bool RemoteSendWithin(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int limitMs,
                      LRESULT* result);
// ShowWindow (show) or EnableWindow of another process's top-level window.
BOOL RemoteShowOrEnable(HWND hwnd, bool show, int value);
HWND RemoteFind(const std::u16string* className, const std::u16string* title);

// Copies a text into an 8-bit buffer of maxCount bytes, converted to the ANSI code page and cut
// before the first character that does not fit whole (a double-byte character is never split);
// always NUL-terminated. Returns the bytes copied.
int CopyAnsi(std::u16string_view text, LPSTR buffer, int maxCount);

// The frontend is started with the first top-level window (frontend.cpp).
void EnsureFrontend();

}  // namespace ui::detail
