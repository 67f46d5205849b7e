// Services between the processes of this machine: other processes' windows, the running programs,
// and named events shared by processes, each private to the directory the processes meet in.
//
// They meet in one directory per user: PLATFORM_UI_DIR when set (tests give each run its own),
// else $XDG_RUNTIME_DIR/zelk-ui, else /tmp/zelk-ui-<uid>; created private to the user (0700) and
// refused when it is not a directory of ours.
//
//   windows/<pid>-<handle>  one small file per top-level window that has a class or a title:
//                           "<pid> <start time>\n<class>\n<title>\n" (UTF-8), rewritten when the
//                           title changes, removed when the window goes. A file whose process is
//                           gone (or whose pid now belongs to a newer process) is ignored and
//                           cleared away by whoever finds it.
//   sockets/<pid>           the process's unix socket: other processes connect to post or send a
//                           message to one of its windows. Only plain-number messages cross
//                           (WM_NULL, WM_CLOSE, WM_QUIT, SC_CLOSE, WM_COMMAND without a control,
//                           and WM_USER and above); anything that would carry a pointer is refused.
//   events/<hex of name>    a named event: "<manual> <state>\n" then one "<pid> <start time>" line
//                           per open handle, changed under an exclusive file lock. Waiters look
//                           every 5 ms of real time, time-outs run on the platform clock. The
//                           event exists while a live process holds a handle to it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"
#include "platform/core/wake_word.h"
#include "platform/ui/ui.h"

namespace ui {

// The directory the processes meet in (created on first use); empty when it cannot be had.
std::string SharedDirectory();

// The screen's wake-up word of this directory (screen.wake): it moves whenever another program may
// be in front, or the screen turned, so that the programs of the screen look again then instead
// of every few milliseconds. ScreenChanged moves it. Null when it cannot be had.
std::shared_ptr<platform::WakeWord> ScreenWakeWord();
void ScreenChanged();

struct RunningProgram {
    DWORD pid = 0;
    std::string name;     // the file-name part of the program's command (argv[0])
    std::string exePath;  // the executable's path, when readable
};

// The running processes that meet in this process's directory: those whose environment at their
// start named the same directory (and this process itself). Programs of the same name elsewhere on
// the machine, in another test's directory or another user's, are not seen.
std::vector<RunningProgram> ListRunningPrograms();
// The start time of a process (clock ticks since the machine's start), 0 when it does not run:
// with its id it names one process for good, where an id alone may come back for another.
unsigned long long ProcessStartTime(long pid);
// True when a running program's file name (of argv[0] or of its executable) equals `name`,
// compared without regard to case ("wcescomm.exe").
bool IsProgramRunning(std::string_view name);

// The program in front among the processes of this directory: the one that came to the front
// last (it showed its first window, unless that window has WS_EX_NOACTIVATE, or
// SetForegroundWindow raised it) and still shows a window;
// when it ends or hides, the one before it is in front again. A program that never showed a window
// is never in front; the shell's task bar ("menu_worker") only when nothing else shows a window.
//
// The window the hardware keys go to: the window that took them (TakeKeys, while it and its
// process live), else the window in front (the newest shown window of the program in front).
// Null when there is none.
HWND KeyWindow();
// The program in front, whose windows the screen shows and which gets the taps; 0 for none.
DWORD FrontProcess();

// A tap or a key given to the program in front (and waited for at most `limitMs` real
// milliseconds): the program finds the window under the stylus, or the window that takes the keys
// and the key goes through its message loop (its message filter and dialog manager first).
enum class InputOutcome : int {
    Taken = 1,      // the program took it (a key: its message loop handled it)
    Nothing = 2,    // no window there takes it (a tap on nothing, a disabled control)
    NotTaken = 3,   // the program did not take it in time (it pumps no messages)
    Gone = 4,       // the program ended meanwhile: the input is dropped
    NoProgram = 5,  // no program shows a window
    Stuck = 6,      // the program took it and did not finish handling it in time
};
// `pid` gets the program the input went to.
InputOutcome TapFront(int x, int y, int limitMs, DWORD* pid = nullptr);
InputOutcome KeyFront(WPARAM vk, int limitMs, DWORD* pid = nullptr);
// What this process does with a tap (screen pixels) that reaches it, and the window its keys go
// to: the screen frontend hands them in. Without them a tap hits nothing here and a key goes to
// the window the sender named.
using TapHandler = std::function<InputOutcome(int x, int y, int limitMs)>;
void SetTapHandler(TapHandler handler, std::function<HWND()> keyTarget);
// Sends a message (one that may cross processes) and waits for it to be handled, at most
// `limitMs` real milliseconds: false when the window is gone or did not answer in time (a hung
// program keeps nobody waiting); `result` gets the answer.
bool SendWithin(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int limitMs,
                LRESULT* result = nullptr);
// This process's top-level window takes the hardware keys (what GXOpenInput does); ReleaseKeys
// gives them back (only when this process holds them).
bool TakeKeys(HWND hwnd);
void ReleaseKeys();

// Every live top-level window with a class or a title of the processes of this directory, this
// process's own included, oldest process first and in the order each made them; the handles of
// other processes' windows take what FindWindow's do, and IsWindowVisible and GetWindowText read
// what those windows last published.
std::vector<HWND> TopLevelWindows();

// A top-level window named for good, across processes: its process (id and start time) and its
// handle there. WindowIdentity is false for a child or a window that is gone; WindowFromIdentity
// gives a handle this process can use, null when the window is gone.
struct WindowId {
    long pid = 0;
    unsigned long long start = 0;
    std::uintptr_t handle = 0;
};
bool WindowIdentity(HWND hwnd, WindowId* id);
HWND WindowFromIdentity(const WindowId& id);

// Posts a message that may cross processes to every live top-level window of the processes of this
// directory, this process's own included (how a screen turn tells every program); the number of
// windows that took it.
int PostToEveryTopLevelWindow(UINT msg, WPARAM wParam, LPARAM lParam);

class SharedEvent {
  public:
    // Creates the event, or opens it when it exists (then `existed` is set and the flags given are
    // ignored). Null when the shared directory cannot be used or the name is empty or too long.
    static std::unique_ptr<SharedEvent> Create(std::u16string_view name, bool manualReset,
                                               bool initialState, bool* existed = nullptr);
    // Opens an existing event; null when no live process holds it.
    static std::unique_ptr<SharedEvent> Open(std::u16string_view name);
    ~SharedEvent();
    SharedEvent(const SharedEvent&) = delete;
    SharedEvent& operator=(const SharedEvent&) = delete;

    bool Set();
    bool Reset();
    // WAIT_OBJECT_0 when signalled (an auto-reset event is reset by the waiter that takes it),
    // WAIT_TIMEOUT, or WAIT_FAILED when the event's file went away.
    DWORD Wait(DWORD milliseconds);

  private:
    explicit SharedEvent(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// Whether a live process holds the named event.
bool SharedEventExists(std::u16string_view name);

}  // namespace ui
