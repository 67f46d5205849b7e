/*
 * Exercises the thread, event, wait and critical-section calls of sync.h on real threads, mostly
 * by polling with short real-time sleeps for a state that another thread reaches. Threads come
 * from CreateThread, platform::StartThread or std::thread, and each test joins them through their
 * handles before it ends, except the threads it abandons. The second anonymous namespace installs
 * a store of two fake shared events for each SharedEventTest, so the names "Contested" and "Slow"
 * go through SharedEventBody calls while every other name stays the process's own. Those tests
 * show a wait for all giving back a partial take, and a slow store stalling only its own waiters.
 */
#include "platform/core/sync.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/testing/thread_state.h"
#include "platform/testing/child_process.h"

namespace {

// Start routine that returns its parameter as the exit code, so the code read back proves the
// parameter reached the thread.
DWORD ReturnParam(LPVOID p) {
    return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p));
}

TEST(ThreadTest, HandleSignalsWithExitCode) {
    DWORD tid = 0;
    // The value 42 travels as the pointer itself and comes back from GetExitCodeThread.
    HANDLE h = CreateThread(nullptr, 0, ReturnParam, reinterpret_cast<LPVOID>(42), 0, &tid);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));  // a closed handle is refused, not freed twice
}

TEST(ThreadTest, RunningThreadReportsStillActive) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE h = platform::StartThread([ev] {
        WaitForSingleObject(ev, INFINITE);
        return DWORD{7};
    });
    DWORD code = 0;
    // The thread blocks on the unset event `ev`, so it cannot have ended yet and reports
    // STILL_ACTIVE.
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    // The 10 ms wait times out because the thread stays blocked until `ev` is set on the next
    // line.
    EXPECT_EQ(WaitForSingleObject(h, 10), WAIT_TIMEOUT);
    SetEvent(ev);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(h);
    CloseHandle(ev);
}

TEST(ThreadTest, TerminateAbandonsAThreadThatWillNotStop) {
    std::atomic<bool> sawStop{false};
    HANDLE h = platform::StartThread([&sawStop] {
        // The loop ends only when TerminateThread asks the thread to stop; the plain std sleep
        // does not react to the request by itself.
        while (!platform::ThreadStopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawStop = true;
        return DWORD{1};
    });
    // The 50 ms time-out shows the thread would not end on its own.
    EXPECT_EQ(WaitForSingleObject(h, 50), WAIT_TIMEOUT);
    EXPECT_TRUE(TerminateThread(h, 99));
    // The handle is signalled at once with the given code, whatever the thread does.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 99u);
    CloseHandle(h);
    // Closing the handle does not stop the abandoned thread: it keeps running, and the test polls
    // up to 200 × 5 ms = 1 s of real time for it to see the stop request.
    for (int i = 0; i < 200 && !sawStop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(sawStop);
}

// Checks that an abandoned thread's INFINITE wait and INFINITE Sleep both return early, so it runs
// to its end instead of blocking forever.
TEST(ThreadTest, AbandonedThreadLeavesItsWaitsAndSleeps) {
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> stage{0};
    HANDLE h = platform::StartThread([&] {
        stage = 1;
        DWORD r = WaitForSingleObject(never, INFINITE);
        // Stage 2 or 3 records whether the wait reported failure; the test checks only that the
        // thread got past both blocking calls.
        stage = r == WAIT_FAILED ? 2 : 3;
        Sleep(INFINITE);
        stage = 4;
        return DWORD{0};
    });
    while (stage == 0) std::this_thread::yield();
    TerminateThread(h, 0);
    // Polls up to 400 × 5 ms = 2 s of real time for the thread to pass both its wait and its
    // sleep.
    for (int i = 0; i < 400 && stage != 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(stage, 4);
    CloseHandle(h);
    CloseHandle(never);
}

TEST(ThreadTest, ProcessExitWithARunningThreadDoesNotCrash) {
    // The exit happens in a forked child, so the parent can check that the child ended normally
    // rather than by a signal.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Four threads keep creating, waiting on and closing events under a lock, so process exit
        // lands in the middle of these calls.
        for (int i = 0; i < 4; ++i) {
            platform::StartThread([] {
                CRITICAL_SECTION cs;
                InitializeCriticalSection(&cs);
                for (;;) {
                    EnterCriticalSection(&cs);
                    // Auto-reset and initially set, so the 1 ms wait normally takes it at once.
                    HANDLE e = CreateEventW(nullptr, FALSE, TRUE, nullptr);
                    WaitForSingleObject(e, 1);
                    CloseHandle(e);
                    LeaveCriticalSection(&cs);
                }
                // Never reached; it gives the lambda its DWORD return type.
                return DWORD{0};
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);  // static destructors run while the threads work
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Reports the signal number when the child crashed during exit.
    ASSERT_TRUE(WIFEXITED(status)) << "child died from signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woke{0};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 3; ++i)
        threads.push_back(platform::StartThread([&] {
            if (WaitForSingleObject(ev, 1000000) == WAIT_OBJECT_0) ++woke;
            return DWORD{0};
        }));
    // Real-time pauses give the three threads time to block in their waits before each set.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(ev);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Exactly one of the three waiters is released by the first set of an auto-reset event.
    EXPECT_EQ(woke, 1);
    // An event is set or not: two sets in a row release one waiter, so set once per waiter.
    SetEvent(ev);
    // Polls up to 400 × 1 ms for the second waiter to wake.
    for (int i = 0; i < 400 && woke < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(woke, 2);
    // The third set releases the last waiter, so every thread join below ends.
    SetEvent(ev);
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    EXPECT_EQ(woke, 3);
    CloseHandle(ev);
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
    HANDLE ev = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // Two zero time-out waits both succeed: waiting does not reset a manual-reset event.
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    ResetEvent(ev);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    CloseHandle(ev);
}

TEST(EventTest, NamedEventIsSharedWithinTheProcess) {
    // A new name leaves ERROR_SUCCESS, so the second create below can be told apart by its error
    // code.
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, u"Shared One");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE b = CreateEventW(nullptr, TRUE, FALSE, u"Shared One");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The same name yields the same handle value.
    EXPECT_EQ(a, b);
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    CloseHandle(a);
    CloseHandle(b);
    // The ANSI call with the same name succeeds as a new creation and starts unset, which shows
    // the old event went away when both handles were closed.
    HANDLE c = CreateEventA(nullptr, TRUE, FALSE, "Shared One");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // the name was released with its last handle
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
    CloseHandle(c);
}

// A pulse releases the waits of its moment (all of them, or one for an auto-reset event) and
// leaves the event reset; with nobody waiting it releases nobody later.
TEST(EventTest, PulseReleasesTheWaitersOfItsMoment) {
    // Runs the same checks once for a manual-reset event and once for an auto-reset one.
    for (const BOOL manual : {TRUE, FALSE}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        HANDLE ev = CreateEventW(nullptr, manual, FALSE, nullptr);
        // A pulse with nobody waiting succeeds but leaves the event unsignalled, as the zero
        // time-out wait below shows.
        EXPECT_TRUE(PulseEvent(ev));  // nobody waits: nothing is kept for later
        EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
        std::atomic<int> woke{0};
        std::vector<HANDLE> threads;
        for (int i = 0; i < 3; ++i)
            threads.push_back(platform::StartThread([&] {
                if (WaitForSingleObject(ev, INFINITE) == WAIT_OBJECT_0) ++woke;
                return DWORD{0};
            }));
        // One 10 s real-time deadline bounds every polling loop of this round.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits until all three threads are registered as waiters, so the pulse lands while they
        // wait.
        while (platform::WaitersOf(ev) < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(platform::WaitersOf(ev), 3u);
        EXPECT_TRUE(PulseEvent(ev));
        // A manual-reset pulse releases all 3 waiters, an auto-reset pulse 1, leaving 0 or 2 still
        // registered.
        const DWORD released = manual ? 3u : 1u;
        while (platform::WaitersOf(ev) > 3 - released && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(platform::WaitersOf(ev), 3 - released);
        EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);  // left reset
        // The others go with a set each (an auto-reset event lets one through per set).
        while (woke < 3 && std::chrono::steady_clock::now() < until) {
            SetEvent(ev);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (HANDLE t : threads) {
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
        EXPECT_EQ(woke, 3);
        CloseHandle(ev);
    }
}

TEST(EventTest, OpenEventFindsOnlyAnExistingName) {
    // Clears the last error so the check sees the value OpenEventW set.
    SetLastError(0);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Not Made"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Auto-reset; OpenEventW gives access to this same object, so a set through `b` is consumed by
    // one wait on `a`.
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, u"Made Once");
    HANDLE b = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Made Once");
    ASSERT_NE(b, nullptr);
    SetEvent(b);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);  // auto reset, as made
    CloseHandle(a);
    CloseHandle(b);
}

TEST(WaitTest, WaitAnyReturnsTheSignalledIndex) {
    HANDLE e[3] = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                   CreateEventW(nullptr, TRUE, FALSE, nullptr),
                   CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    SetEvent(e[2]);
    // Wait-any returns WAIT_OBJECT_0 plus the index of the signalled handle: 2 here.
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
    // Wait-all fails at once while e[0] and e[1] are still unset.
    EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(e[0]);
    SetEvent(e[1]);
    // With all three set, wait-all reports WAIT_OBJECT_0.
    EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_OBJECT_0);
    for (HANDLE h : e) CloseHandle(h);
}

TEST(WaitTest, InvalidHandlesFail) {
    // Both the null handle and INVALID_HANDLE_VALUE make a wait fail rather than time out.
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(nullptr));
    DWORD code;
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Thread calls refuse an event handle.
    EXPECT_FALSE(GetExitCodeThread(ev, &code));  // not a thread
    EXPECT_FALSE(TerminateThread(ev, 0));
    CloseHandle(ev);
}

TEST(WaitTest, HandleClosedByAnotherThreadDuringWaitIsSafe) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Kernel id of the test thread, which the closer checks through ThreadSleeps until this thread
    // sleeps in its wait.
    const pid_t waiter = gettid();
    std::atomic<bool> aboutToWait{false};
    // The handle is closed once this thread sleeps inside its wait (nothing else between the flag
    // and the wait can block it), however late either thread gets to run.
    HANDLE closer = platform::StartThread([ev, waiter, &aboutToWait] {
        while (!aboutToWait || !platform::testing::ThreadSleeps(waiter))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CloseHandle(ev);
        return DWORD{0};
    });
    aboutToWait = true;
    // Closing the handle from another thread neither crashes this wait nor releases it: the wait
    // runs to its 20000 ms time-out.
    EXPECT_EQ(WaitForSingleObject(ev, 20000), WAIT_TIMEOUT);
    WaitForSingleObject(closer, INFINITE);
    CloseHandle(closer);
}

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    // Entering twice from one thread shows the lock is recursive.
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::atomic<bool> got{true};
    // Another thread cannot take the section while this thread holds it.
    std::thread t([&] { got = TryEnterCriticalSection(&cs) != FALSE; });
    t.join();
    EXPECT_FALSE(got);
    // Two leaves match the two enters; only after both can another thread enter.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread t2([&] {
        got = TryEnterCriticalSection(&cs) != FALSE;
        // Leaves again so the section is not held when it is deleted.
        if (got) LeaveCriticalSection(&cs);
    });
    t2.join();
    EXPECT_TRUE(got);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSectionTest, CountsStayExactUnderContention) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long counter = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) {
                // The lock is taken and released once per increment, so all four threads contend
                // for it 10000 times each.
                platform::CriticalSectionLock lock(&cs);
                ++counter;
            }
        });
    for (auto& t : ts) t.join();
    // 4 threads × 10000 increments; any lost update would leave less.
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&cs);
}

}  // namespace

namespace {

// Events of a store of the test's own, as a layer above keeps events shared with other
// processes: "Contested" is taken by someone else right after a wait looked at it (once, when
// `stealNext` is set), "Slow" answers a look only once `slowOpen` is set.
struct FakeShared {
    // Guards `signalled` and `stealNext`, which every body on the same name changes.
    std::mutex lock;
    bool signalled = false;
    bool stealNext = false;
    // Atomic because Ready reads it without the lock, and the test thread opens it from outside.
    std::atomic<bool> slowOpen{false};
    // Counts Ready calls so a test can see that a waiter has started looking.
    std::atomic<int> looks{0};
};
// Every body the store makes for a name points at one of these, so all handles on that name share
// one state.
FakeShared g_contested, g_slow;

class FakeBody : public platform::SharedEventBody {
  public:
    explicit FakeBody(FakeShared* s) : s_(s) {}
    bool Set() override {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->signalled = true;
        return true;
    }
    bool Reset() override {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->signalled = false;
        return true;
    }
    // Pulse only resets: the fake keeps no waiter list, so BeginWait and EndWait do nothing.
    bool Pulse() override { return Reset(); }
    void BeginWait(std::uint64_t) override {}
    bool Ready(std::uint64_t) override {
        ++s_->looks;
        while (s_ == &g_slow && !s_->slowOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> g(s_->lock);
        return s_->signalled;
    }
    platform::EventTake Take(std::uint64_t waiter) override {
        // Take looks through Ready first, so it counts a look too and blocks for "Slow" the same
        // way.
        if (!Ready(waiter)) return platform::EventTake::NotReady;
        std::lock_guard<std::mutex> g(s_->lock);
        // A one-shot steal: the event is cleared as though another process took it between Ready
        // and Take.
        if (s_->stealNext) {  // another process was quicker
            s_->stealNext = false;
            s_->signalled = false;
            return platform::EventTake::NotReady;
        }
        s_->signalled = false;
        return platform::EventTake::Signal;
    }
    void GiveBack(std::uint64_t, platform::EventTake taken) override {
        std::lock_guard<std::mutex> g(s_->lock);
        // Only a taken Signal restores the set state; NotReady gave nothing to return.
        if (taken == platform::EventTake::Signal) s_->signalled = true;
    }
    void EndWait(std::uint64_t) override {}

  private:
    FakeShared* s_;
};

// Names other than "Contested" and "Slow" come back unhandled, so they stay the process's own
// events; each call makes a fresh body over the shared state.
platform::NamedEventAnswer FakeStore(const platform::NamedEventRequest& request) {
    platform::NamedEventAnswer answer;
    FakeShared* s = request.name == u"Contested" ? &g_contested
                    : request.name == u"Slow"    ? &g_slow
                                                 : nullptr;
    if (!s) return answer;  // the process's own
    answer.handled = true;
    answer.body = std::make_unique<FakeBody>(s);
    return answer;
}

class SharedEventTest : public ::testing::Test {
  protected:
    // Installs the fake store for each test and removes it afterwards, so named events of other
    // tests stay in the process.
    void SetUp() override { platform::SetNamedEventStore(&FakeStore); }
    void TearDown() override { platform::SetNamedEventStore(nullptr); }
};

}  // namespace

// A wait for all that takes its objects one by one, and finds the last taken by another process
// meanwhile, gives back what it took and goes on waiting.
TEST_F(SharedEventTest, AWaitForAllGivesBackWhatItTookWhenAnotherTookOne) {
    // Auto-reset and already set; the wait for all below takes it first.
    HANDLE own = CreateEventW(nullptr, FALSE, TRUE, nullptr);  // auto reset, set
    HANDLE contested = CreateEventW(nullptr, FALSE, FALSE, u"Contested");
    ASSERT_NE(contested, nullptr);
    SetEvent(contested);
    // The next Take on "Contested" fails as though another process had just taken it.
    g_contested.stealNext = true;
    HANDLE both[2] = {own, contested};
    // The wait takes `own`, loses `contested` to the steal and gives `own` back; the steal also
    // cleared `contested`, so the wait times out after 100 ms.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_OBJECT_0);  // given back, then taken here
    // The zero time-out wait above consumed `own`, so it is set again for the second round.
    SetEvent(own);

    // Set again: now the wait takes both.
    SetEvent(contested);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 100), WAIT_OBJECT_0);
    // Both events are auto-reset, so the successful wait for all left each one unset.
    EXPECT_EQ(WaitForSingleObject(own, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(contested, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(own);
    CloseHandle(contested);
}

// A shared event whose store is slow to answer stalls only the waits on it: the process's other
// events are set and waited on meanwhile.
TEST_F(SharedEventTest, ASlowSharedEventStallsNoOtherEvent) {
    // Manual-reset and named "Slow", so every look at it goes to the fake body and blocks until
    // slowOpen.
    HANDLE slow = CreateEventW(nullptr, TRUE, FALSE, u"Slow");
    ASSERT_NE(slow, nullptr);
    // The fake state is global, so its counters are reset before use.
    g_slow.looks = 0;
    g_slow.slowOpen = false;
    // A zero time-out wait still looks at the event once, and that look blocks in Ready until
    // slowOpen is set.
    HANDLE waiter = platform::StartThread([slow] { return WaitForSingleObject(slow, 0); });
    // The waiter is inside its look then.
    ASSERT_TRUE(platform::testing::WaitReal([] { return g_slow.looks > 0; }));

    std::atomic<bool> done{false};
    // Creates, sets and waits on an unnamed event while the slow look is in progress; it must
    // finish without waiting for the store.
    std::thread other([&] {
        HANDLE own = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetEvent(own);
        WaitForSingleObject(own, 0);
        CloseHandle(own);
        done = true;
    });
    // `stalled` is true when `done` was not seen within WaitReal's limit.
    const bool stalled = !platform::testing::WaitReal([&] { return done.load(); });
    // Opening the store before the join lets both threads finish even when the other event did
    // stall.
    g_slow.slowOpen = true;
    other.join();
    EXPECT_FALSE(stalled) << "another event waited for the slow one's store";
    WaitForSingleObject(waiter, INFINITE);
    CloseHandle(waiter);
    CloseHandle(slow);
}
