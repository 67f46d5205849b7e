/*
 * Exercises the platform's window layer through the Win32-style calls it provides: timers, posted
 * and sent messages, waits, registered messages, window lookup and foreground painting. Every
 * window is of one shared class whose procedure forwards each message to the calling thread's
 * Recorder, so a test installs a lambda in t_recorder before pumping and clears it before the
 * lambda's captures go out of scope. PumpFor drives the message loop with a deadline and an
 * optional stop condition. In tests with several threads, the thread that owns a window keeps
 * pumping while the other threads post or send to it. Most tests hold a ui::Operator for their
 * whole run, and the timer fixture also slows the platform clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/testing/object_wait.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/operator.h"
#include "platform/ui/ui.h"

namespace {

// A plain window whose procedure hands every message to a test function.
struct Recorder {
    // Called for every message that a recorder-class window gets on this thread; the lambdas
    // capture test locals by reference, so the Recorder is cleared from t_recorder before those
    // locals end.
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> fn;
};
// Thread-local because a window procedure runs on the thread that owns the window: each thread
// that owns windows installs its own Recorder, as the two-thread send test does.
thread_local Recorder* t_recorder = nullptr;

LRESULT CALLBACK_Record(HWND h, UINT m, WPARAM w, LPARAM l) {
    // With no function installed, the message gets default handling, which is what windows see
    // while tests create or destroy them with no Recorder set.
    if (t_recorder && t_recorder->fn) return t_recorder->fn(h, m, w, l);
    return DefWindowProcW(h, m, w, l);
}

void RegisterRecorderClass() {
    // The static initialiser registers the class once per process; a second RegisterClassW of the
    // same name would fail, so later calls only recheck the stored result.
    static bool once = [] {
        WNDCLASSW wc;
        wc.lpfnWndProc = CALLBACK_Record;
        wc.lpszClassName = u"RecorderWindow";
        return RegisterClassW(&wc) != 0;
    }();
    // A failed assertion here returns from this helper only, not from the calling test.
    ASSERT_TRUE(once);
}

// The window is made on and owned by the calling thread, which has to pump for its messages to be
// handled.
HWND MakeWindow(const char16_t* title = u"recorder") {
    RegisterRecorderClass();
    return CreateWindowExW(0, u"RecorderWindow", title, WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                           nullptr, nullptr, nullptr);
}

// Pumps until `done` or `platformMs` of the platform clock have passed.
void PumpFor(DWORD platformMs, const std::function<bool()>& done = nullptr) {
    DWORD start = GetTickCount();
    MSG m;
    // Unsigned subtraction keeps the elapsed time right even if the tick count wraps between start
    // and now.
    while (GetTickCount() - start < platformMs) {
        if (done && done()) return;
        UINT_PTR guard = SetTimer(nullptr, 0, 10, nullptr);  // wakes the pump at least every 10 ms
        // GetMessageW returns 0 for WM_QUIT and -1 on error; either ends the pump at once, and a
        // quit message is consumed here.
        if (GetMessageW(&m, nullptr, 0, 0) <= 0) return;
        // The guard is set and killed on each pass, so no stray thread timer outlives the pump.
        KillTimer(nullptr, guard);
        DispatchMessageW(&m);
    }
}

// Timer tests measure platform time, so they run the clock slower than the other tests: a real
// millisecond of scheduling delay is then a few platform milliseconds, not fifty.
class Timers : public ::testing::Test {
  protected:
    // The saved speed is restored in TearDown, so tests outside this fixture run at the clock
    // speed they started with.
    void SetUp() override {
        saved_ = platform::ClockSpeed();
        platform::SetClockSpeed(5);
    }
    void TearDown() override { platform::SetClockSpeed(saved_); }
    double saved_ = 1;
    ui::Operator op;
};

// Two SetTimer calls with the same window and id leave one timer with the later period. Over 1100
// ms a 200 ms timer ticks about five times, so the count is expected to fall between 3 and 6.
TEST_F(Timers, SameIdReplacesTheTimer) {
    HWND h = MakeWindow();
    ASSERT_NE(h, nullptr);
    std::vector<std::pair<UINT_PTR, DWORD>> ticks;
    Recorder rec{[&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_TIMER) ticks.emplace_back(w, GetTickCount());
        return DefWindowProcW(hw, m, w, l);
    }};
    t_recorder = &rec;
    DWORD start = GetTickCount();
    ASSERT_EQ(SetTimer(h, 7, 60000, nullptr), 7u);
    ASSERT_EQ(SetTimer(h, 7, 200, nullptr), 7u);  // replaces the minute-long one
    PumpFor(1100);
    KillTimer(h, 7);
    t_recorder = nullptr;
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_LE(ticks.size(), 6u) << "one timer of 200 ms, not two";
    // At least 190 ms allows slight early firing against the 200 ms period; under 1000 ms shows
    // that the minute-long period no longer decides the first tick.
    EXPECT_GE(ticks.front().second - start, 190u);
    EXPECT_LT(ticks.front().second - start, 1000u);
    for (auto& t : ticks) EXPECT_EQ(t.first, 7u);
    DestroyWindow(h);
}

TEST_F(Timers, IdsAreIndependentAndKillTimerStopsOne) {
    HWND h = MakeWindow();
    std::map<UINT_PTR, int> count;
    Recorder rec{[&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_TIMER) {
            ++count[w];
            // Timer 2 kills itself inside its own second tick, so it stops at exactly two ticks.
            // Timer 1, with the same 100 ms period, keeps going: about ten ticks in 1000 ms, of
            // which at least 5 are required.
            if (w == 2 && count[2] == 2) KillTimer(hw, 2);
        }
        return DefWindowProcW(hw, m, w, l);
    }};
    t_recorder = &rec;
    SetTimer(h, 1, 100, nullptr);
    SetTimer(h, 2, 100, nullptr);
    PumpFor(1000);
    t_recorder = nullptr;
    EXPECT_EQ(count[2], 2);
    EXPECT_GE(count[1], 5);
    // KillTimer on an id already killed returns false.
    EXPECT_FALSE(KillTimer(h, 2)) << "already gone";
    EXPECT_TRUE(KillTimer(h, 1));
    DestroyWindow(h);
}

TEST_F(Timers, TimersOfAWindowEndWithIt) {
    HWND h = MakeWindow();
    SetTimer(h, 3, 50, nullptr);
    ASSERT_TRUE(DestroyWindow(h));
    // Destroying the window also removes its timers: KillTimer on the dead handle fails with
    // ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_FALSE(KillTimer(h, 3));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    MSG m;
    DWORD start = GetTickCount();
    bool timer = false;
    // For 300 ms no WM_TIMER may arrive, where a live 50 ms timer would tick about six times.
    // PeekMessageW with Sleep polls without blocking, so the loop ends on time even if no message
    // ever comes; messages are removed but not dispatched.
    while (GetTickCount() - start < 300) {
        if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) timer = timer || m.message == WM_TIMER;
        Sleep(10);
    }
    EXPECT_FALSE(timer);
}

TEST(Posting, PostsFromManyThreadsArriveInOrderPerThread) {
    ui::Operator op;
    HWND h = MakeWindow();
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<int>> got(kThreads);
    std::atomic<int> total{0};
    Recorder rec{[&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_APP + 5) {
            // wParam names the posting thread and lParam its sequence number, so each thread's
            // vector has to come out as 0 to 199 in order; the interleaving between threads is not
            // checked.
            got[w].push_back(static_cast<int>(l));
            ++total;
            // Posted messages are dispatched on the window's owner thread, which is the test
            // thread, not on the posters.
            EXPECT_EQ(GetWindowThreadProcessId(hw, nullptr), GetCurrentThreadId());
        }
        return DefWindowProcW(hw, m, w, l);
    }};
    t_recorder = &rec;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([h, t] {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageW(h, WM_APP + 5, t, i));
        });
    // Pumping ends once all 800 messages have arrived or 20 s have passed; joining the posters
    // only afterwards lets posting overlap dispatching.
    PumpFor(20000, [&] { return total == kThreads * kEach; });
    for (auto& p : posters) p.join();
    t_recorder = nullptr;
    ASSERT_EQ(total.load(), kThreads * kEach);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(got[t].size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(got[t][i], i);
    }
    DestroyWindow(h);
}

TEST(Posting, PostToAGoneWindowFailsAndStaleHandlesAreRefused) {
    ui::Operator op;
    HWND h = MakeWindow();
    ASSERT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(PostMessageW(h, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(SetWindowTextW(h, u"x"));
    // After DestroyWindow, every call tried refuses the handle: posting fails with
    // ERROR_INVALID_WINDOW_HANDLE, setting text fails, and a send returns 0.
    EXPECT_EQ(SendMessageW(h, WM_APP, 0, 0), 0);
    // An arbitrary handle value is refused as well.
    EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0xDEAD0), WM_APP, 0, 0));
}

TEST(Posting, MessagesPostedBeforeDestroyAreDropped) {
    ui::Operator op;
    HWND h = MakeWindow();
    int seen = 0;
    Recorder rec{[&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_APP) ++seen;
        return DefWindowProcW(hw, m, w, l);
    }};
    t_recorder = &rec;
    PostMessageW(h, WM_APP, 0, 0);
    DestroyWindow(h);
    // GetMessageW has to return this thread message first, which shows that the WM_APP queued
    // earlier for the window was removed along with it. seen staying 0 also shows DestroyWindow
    // did not deliver that pending post to the procedure.
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 0, 0);
    MSG m;
    ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_APP + 1u);
    EXPECT_EQ(m.hwnd, nullptr);
    t_recorder = nullptr;
    EXPECT_EQ(seen, 0);
}

TEST(Posting, QuitEndsGetMessageAfterWhatWasPostedBefore) {
    ui::Operator op;
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 2, 0, 0);
    PostQuitMessage(9);
    MSG m;
    // Messages posted before PostQuitMessage come out first; WM_QUIT then makes GetMessageW return
    // FALSE, with the exit code 9 in wParam.
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_APP + 2u);
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 9u);
}

TEST(Sending, CrossThreadSendRunsOnTheOwnerAndReturnsItsResult) {
    ui::Operator op;
    HWND h = MakeWindow();
    DWORD owner = GetCurrentThreadId();
    std::atomic<DWORD> ranOn{0};
    Recorder rec{[&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_APP + 9) {
            ranOn = GetCurrentThreadId();
            return static_cast<LRESULT>(w * 100 + l);
        }
        return DefWindowProcW(hw, m, w, l);
    }};
    t_recorder = &rec;
    std::atomic<LRESULT> result{0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        // This blocks until the owner thread, pumping in PumpFor, runs the procedure; the result 4
        // * 100 + 2 = 402 travels back to this thread.
        result = SendMessageW(h, WM_APP + 9, 4, 2);
        done = true;
    });
    // The owner keeps pumping while the sender waits, otherwise the send never completes; the 5 s
    // deadline bounds a failure.
    PumpFor(5000, [&] { return done.load(); });
    sender.join();
    t_recorder = nullptr;
    EXPECT_EQ(result.load(), 402);
    EXPECT_EQ(ranOn.load(), owner);
    DestroyWindow(h);
}

TEST(Sending, SendsBackAndForthBetweenTwoThreadsDoNotDeadlock) {
    ui::Operator op;
    HWND mine = MakeWindow(u"a");
    std::atomic<HWND> theirs{nullptr};
    std::atomic<bool> stop{false};
    std::thread other([&] {
        Recorder rec{[&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            // While our caller waits in its send, we send back to it.
            if (m == WM_APP + 1) return SendMessageW(mine, WM_APP + 2, w + 1, 0) + 1;
            return DefWindowProcW(hw, m, w, l);
        }};
        // The other thread installs its own Recorder in its own t_recorder, then creates window b,
        // which it owns and pumps.
        t_recorder = &rec;
        theirs = MakeWindow(u"b");
        MSG m;
        // PeekMessageW handles sent messages as well as posted ones, and the short sleep lets the
        // loop notice stop.
        while (!stop) {
            if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
            else
                Sleep(1);
        }
        DestroyWindow(theirs);
        t_recorder = nullptr;
    });
    while (!theirs) std::this_thread::yield();
    // Installed before the send, so the send coming back to mine reaches this lambda.
    Recorder rec{[&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_APP + 2) return static_cast<LRESULT>(w * 10);
        return DefWindowProcW(hw, m, w, l);
    }};
    t_recorder = &rec;
    // Trace: main sends WM_APP + 1 with wParam 1 and blocks; the other thread's procedure sends
    // WM_APP + 2 with wParam 2 back to mine; main handles it while still inside its own send and
    // returns 20; the other thread adds 1, giving 21.
    EXPECT_EQ(SendMessageW(theirs, WM_APP + 1, 1, 0), 21);
    t_recorder = nullptr;
    // stop is set only after the send returns, so the other thread is still pumping while needed;
    // that thread then destroys window b itself, because a window is destroyed on its owning
    // thread.
    stop = true;
    other.join();
    DestroyWindow(mine);
}

TEST(Sending, ASenderIsReleasedWhenTheTargetThreadEnds) {
    ui::Operator op;
    std::atomic<HWND> target{nullptr};
    std::atomic<bool> go{false};
    std::thread owner([&] {
        target = MakeWindow();
        while (!go) Sleep(1);
        // The owner never pumps; the sleep gives the send time to start waiting before the thread
        // ends, and the thread's end releases the send with 0.
        Sleep(50);
        // Ends without pumping: its windows and the messages waiting for it go.
    });
    while (!target) std::this_thread::yield();
    std::thread sender([&] {
        go = true;
        EXPECT_EQ(SendMessageW(target, WM_APP, 0, 0), 0);
    });
    sender.join();
    owner.join();
    // Once its owning thread has ended, the window no longer exists.
    EXPECT_FALSE(IsWindow(target));
}

TEST(Waiting, MsgWaitReturnsForInputOrForTheObject) {
    ui::Operator op;
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // With no input and the event unsignalled, the 200 ms wait times out.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 200, QS_ALLINPUT), WAIT_TIMEOUT);
    PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
    // WAIT_OBJECT_0 + 1, one past the last handle, means input arrived; the posted thread message
    // ends the infinite wait.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    MSG m;
    // Removing the message means the next wait can end only through the event.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    std::thread setter([&] {
        Sleep(100);
        SetEvent(ev);
    });
    // The object comes from another thread: a deadline for real work, not a measure of the wait.
    EXPECT_EQ(
        MsgWaitForMultipleObjects(1, &ev, FALSE, platform::testing::PlatformTimeOut(), QS_ALLINPUT),
        WAIT_OBJECT_0);
    setter.join();
    CloseHandle(ev);
}

TEST(Windows, RegisteredMessagesAgreeByName) {
    UINT a = RegisterWindowMessageA("WIDCOMM_WM_GETSTACKSTATUS");
    // Registered message ids start at 0xC000. Names compare without regard to case, across the A
    // and W variants, and a different name gets a different id.
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(a, RegisterWindowMessageW(u"widcomm_wm_getstackstatus"));
    EXPECT_NE(a, RegisterWindowMessageA("WIDCOMM_WM_BTRADIO_ON"));
}

TEST(Windows, FindWindowInThisProcessByClassOrTitle) {
    ui::Operator op;
    // Other processes' windows are looked up in a directory of this test's own.
    // Sockets live in here: a short path under /tmp.
    platform::testing::TempFolder dir("ui-find", "/tmp");
    // Overwrites any value already set; it is unset again at the end, so later tests do not see
    // this directory.
    setenv("PLATFORM_UI_DIR", dir.String().c_str(), 1);
    HWND h = MakeWindow(u"VETA");
    EXPECT_EQ(FindWindowW(nullptr, u"VETA"), h);
    // Class and title are both matched without regard to case, and the ANSI call finds a window
    // whose title was set through the wide call.
    EXPECT_EQ(FindWindowA("recorderwindow", "veta"), h);
    // Both given criteria have to match: the right class with a wrong title finds nothing.
    EXPECT_EQ(FindWindowW(u"RecorderWindow", u"Other"), nullptr);
    DestroyWindow(h);
    // A destroyed window is no longer found.
    EXPECT_EQ(FindWindowW(nullptr, u"VETA"), nullptr);
    unsetenv("PLATFORM_UI_DIR");
}

// A program that draws only while it is in front (Power's battery bar) skips a drawing while
// another window is: brought to the front again, the window is painted again, so what it skipped
// shows. A raise of the window already in front paints nothing.
TEST(Windows, AWindowBroughtBackToTheFrontIsPaintedAgain) {
    platform::testing::TempFolder dir("ui-front", "/tmp");
    setenv("PLATFORM_UI_DIR", dir.String().c_str(), 1);
    std::atomic<int> paints{0};
    Recorder rec{[&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_PAINT) {
            PAINTSTRUCT ps;
            // BeginPaint and EndPaint validate the update region; without them WM_PAINT would keep
            // being generated, and the count would no longer be one per paint request.
            BeginPaint(h, &ps);
            EndPaint(h, &ps);
            ++paints;
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    }};
    t_recorder = &rec;
    HWND first = MakeWindow(u"first");
    HWND second = MakeWindow(u"second");
    ShowWindow(first, SW_SHOW);
    ShowWindow(second, SW_SHOW);
    // Waits for the first paint of each shown window, so the counts that follow start from a
    // settled state.
    PumpFor(2000, [&] { return paints >= 2; });
    ASSERT_TRUE(SetForegroundWindow(second));
    PumpFor(2000);
    EXPECT_EQ(GetForegroundWindow(), second);
    // The baseline is taken once second has held the front for the pump, so a paint after it is
    // attributed to raising first.
    const int before = paints;
    ASSERT_TRUE(SetForegroundWindow(first));
    PumpFor(5000, [&] { return paints > before; });
    EXPECT_EQ(GetForegroundWindow(), first);
    EXPECT_GT(paints, before) << "the window come to the front is painted again";
    const int inFront = paints;
    // first is raised again while it is already in front; 500 ms of pumping have to bring no
    // paint.
    ASSERT_TRUE(SetForegroundWindow(first));
    PumpFor(500);
    EXPECT_EQ(paints, inFront) << "a raise of the window in front paints nothing";
    t_recorder = nullptr;
    DestroyWindow(first);
    DestroyWindow(second);
    unsetenv("PLATFORM_UI_DIR");
}

}  // namespace
