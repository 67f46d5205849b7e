/*
 * Tests the connection module against a fake remote API whose shared state (fake_rapi::D():
 * plugged, initCalls, initsWaiting, probeTicks and the hooks) is guarded by its own recursive
 * mutex. Each test starts from SetUp's clean state: a fresh g_csRapi, both flags cleared, a reset
 * fake and a 5x platform clock. It then drives the start/stop calls and watches the flag, the
 * thread handles and the recorded probes. Intervals are read with GetTickCount on the platform
 * clock. TearDown always goes through ShutdownRapiConnection and checks that no thread handle or
 * lock is left behind.
 */
#include "desktop/setup/link/rapi_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "desktop/setup/link/link_test_rapi.h"
#include "platform/core/clock.h"
#include "platform/core/debug.h"
#include "platform/core/testing/thread_state.h"
#include "platform/testing/child_process.h"
#include "platform/testing/object_wait.h"

namespace {

using platform::testing::WaitForObject;
using platform::testing::WaitReal;

// The monitor's rhythm is measured on the platform clock; at this speed the tolerances below are
// 140 ms of real time, which a loaded machine's scheduling delays stay well inside. A wait for a
// state (WaitReal, WaitForObject) is a deadline for the link's work, kept in real time.
constexpr double kClockSpeed = 5;
// Added to each expected interval as its upper bound: a 2000 ms round passes when the next probe
// comes before 2700 ms.
constexpr DWORD kSlack = 700;

// A zero timeout polls the thread's state and never blocks the test.
bool Ended(HANDLE thread) {
    return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

// Taken under the fake's lock because the monitor thread appends probe ticks while the test reads
// them.
std::size_t ProbeCount() {
    std::lock_guard<std::recursive_mutex> g(fake_rapi::D().lock);
    return fake_rapi::D().probeTicks.size();
}

// Returns a copy, so probes recorded later do not change what the test is checking.
std::vector<DWORD> ProbeTicks() {
    std::lock_guard<std::recursive_mutex> g(fake_rapi::D().lock);
    return fake_rapi::D().probeTicks;
}

// Asks from a fresh thread: a critical section can be re-entered by the thread that owns it, so
// trying from the caller would succeed even while the caller holds g_csRapi.
bool LockHeldElsewhere() {
    bool held = false;
    std::thread([&] {
        held = !TryEnterCriticalSection(&g_csRapi);
        if (!held) LeaveCriticalSection(&g_csRapi);
    }).join();
    return held;
}

class ConnectionTest : public ::testing::Test {
  protected:
    // The globals outlive each test, so every flag is reset here, and the lock is initialised
    // before any test can start a thread that enters it.
    void SetUp() override {
        platform::SetClockSpeed(kClockSpeed);
        fake_rapi::Reset();
        InitializeCriticalSection(&g_csRapi);
        g_bRapiConnected = 0;
        g_bStopMonitor = 0;
        platform::ClearDebugOutput();
    }
    // A probe parked by BlockProbes is released first; otherwise the monitor cannot end and
    // shutdown would leave the lock alive, failing the last assert.
    void TearDown() override {
        releaseProbe_ = true;
        ShutdownRapiConnection();
        ASSERT_EQ(g_hMonThread.load(), nullptr);
        ASSERT_EQ(g_hRapiInitThread.load(), nullptr);
        ASSERT_EQ(g_csRapi.impl, nullptr);
    }

    // Connects through an init attempt and returns once the flag is 1.
    void Connect() {
        // Plugged before the attempt starts, so its CeRapiInit can return at once instead of
        // waiting.
        fake_rapi::D().plugged = true;
        ASSERT_EQ(StartRapiInitThread(), 0);
        ASSERT_TRUE(WaitReal([] { return g_bRapiConnected == 1; }));
    }

    // Makes every probe wait until the test lets it go.
    void BlockProbes() {
        probeEntered_ = false;
        releaseProbe_ = false;
        // The hook runs on the monitor thread inside its probe, so while it spins the monitor
        // stays in that remote call.
        fake_rapi::D().probeHook = [this] {
            probeEntered_ = true;
            while (!releaseProbe_) Sleep(10);
        };
    }

    // Set on the monitor thread and read by the test, hence atomic.
    std::atomic<bool> probeEntered_{false};
    // True by default so probes run freely unless a test calls BlockProbes.
    std::atomic<bool> releaseProbe_{true};
};

// With nothing plugged, the attempt must still be inside CeRapiInit after a second, and must
// connect once the handheld appears.
TEST_F(ConnectionTest, AttemptWaitsUntilAHandheldIsConnected) {
    ASSERT_EQ(StartRapiInitThread(), 0);
    Sleep(1000);
    EXPECT_EQ(g_bRapiConnected, 0);
    HANDLE attempt = g_hRapiInitThread.load();
    ASSERT_NE(attempt, nullptr);
    EXPECT_FALSE(Ended(attempt));
    // initsWaiting counts CeRapiInit calls that the fake is currently holding back.
    EXPECT_EQ(fake_rapi::D().initsWaiting, 1);

    fake_rapi::D().plugged = true;
    EXPECT_TRUE(WaitReal([] { return g_bRapiConnected == 1; }));
}

// hr is what the fake's CeRapiInit returns; flag is the value g_bRapiConnected must end with.
struct InitOutcome {
    HRESULT hr;
    int flag;
};

class InitResultTest : public ConnectionTest, public ::testing::WithParamInterface<InitOutcome> {};

TEST_P(InitResultTest, OnlyASuccessfulInitCountsAsConnected) {
    // giveUps = 1 makes one init return with initFailure instead of waiting for a handheld.
    fake_rapi::D().initFailure = GetParam().hr;
    fake_rapi::D().giveUps = 1;
    g_bRapiConnected = 1 - GetParam().flag;  // the attempt must set the flag either way
    ASSERT_EQ(StartRapiInitThread(), 0);
    HANDLE attempt = g_hRapiInitThread.load();
    // The attempt's thread must end on its own once init has returned.
    ASSERT_EQ(WaitForObject(attempt), WAIT_OBJECT_0);
    EXPECT_EQ(g_bRapiConnected, GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(Results, InitResultTest,
                         ::testing::Values(InitOutcome{S_OK, 1}, InitOutcome{E_FAIL, 0},
                                           InitOutcome{static_cast<HRESULT>(0x80070005u), 0},
                                           InitOutcome{E_OUTOFMEMORY, 0}));

// A second start while the first attempt waits must keep the same handle and make no second
// CeRapiInit call.
TEST_F(ConnectionTest, StartLeavesAWaitingAttemptAlone) {
    ASSERT_EQ(StartRapiInitThread(), 0);
    HANDLE attempt = g_hRapiInitThread.load();
    ASSERT_EQ(StartRapiInitThread(), 0);
    Sleep(500);
    EXPECT_EQ(g_hRapiInitThread.load(), attempt);
    EXPECT_EQ(fake_rapi::D().initCalls, 1);
}

// The first attempt gives up and ends; the next start must retire it and begin a fresh one that
// waits.
TEST_F(ConnectionTest, StartRetiresAnEndedAttemptAndClosesItsHandle) {
    fake_rapi::D().giveUps = 1;
    ASSERT_EQ(StartRapiInitThread(), 0);
    HANDLE gaveUp = g_hRapiInitThread.load();
    ASSERT_EQ(WaitForObject(gaveUp), WAIT_OBJECT_0);

    ASSERT_EQ(StartRapiInitThread(), 0);
    ASSERT_TRUE(WaitReal([] { return fake_rapi::D().initCalls == 2; }));
    HANDLE fresh = g_hRapiInitThread.load();
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(Ended(fresh));
    // The ended attempt's handle is closed: it no longer names a signalled thread (its memory
    // may already serve the new attempt, which is still waiting).
    EXPECT_NE(WaitForSingleObject(gaveUp, 0), WAIT_OBJECT_0);
}

// Expected timeline: 1000 ms for the attempt to end, then 2000 ms for the link to settle, so the
// stop takes at least 3000 ms.
TEST_F(ConnectionTest, StopAbandonsAWaitingAttemptAfterOneSecondThenLetsTheLinkSettle) {
    // The abandoned attempt comes back from CeRapiInit only well after the stop has returned.
    fake_rapi::D().abandonedReturnDelayMs = 300;
    ASSERT_EQ(StartRapiInitThread(), 0);
    HANDLE attempt = g_hRapiInitThread.load();
    Sleep(100);
    // Set by hand so the test can see that the stop clears it.
    g_bRapiConnected = 1;

    DWORD start = GetTickCount();
    StopRapiInitThread();
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 3000u);
    EXPECT_LT(elapsed, 3000u + kSlack);
    EXPECT_EQ(g_bRapiConnected, 0);
    EXPECT_EQ(g_hRapiInitThread.load(), nullptr);

    // The abandoned attempt leaves the flag alone on its way out.
    g_bRapiConnected = 1;
    EXPECT_TRUE(WaitReal([] { return fake_rapi::D().initsWaiting == 0; }));
    Sleep(200);
    EXPECT_EQ(g_bRapiConnected, 1);
    EXPECT_EQ(WaitForSingleObject(attempt, 0), WAIT_FAILED);  // closed and gone
}

// With no attempt at all, the stop skips both waits.
TEST_F(ConnectionTest, StopWithoutAWaitingAttemptReturnsAtOnce) {
    g_bRapiConnected = 1;
    DWORD start = GetTickCount();
    StopRapiInitThread();
    EXPECT_LT(GetTickCount() - start, 500u);
    EXPECT_EQ(g_bRapiConnected, 0);

    // An attempt that has connected is no waiting attempt either; its handle is closed.
    Connect();
    HANDLE attempt = g_hRapiInitThread.load();
    start = GetTickCount();
    StopRapiInitThread();
    EXPECT_LT(GetTickCount() - start, 500u);
    EXPECT_EQ(g_bRapiConnected, 0);
    EXPECT_EQ(g_hRapiInitThread.load(), nullptr);
    EXPECT_EQ(WaitForSingleObject(attempt, 0), WAIT_FAILED);
}

// While the flag is 0 and an attempt is still waiting, the monitor must neither probe nor replace
// that attempt.
TEST_F(ConnectionTest, MonitorWithoutHandheldOnlySleeps) {
    ASSERT_EQ(StartRapiInitThread(), 0);
    HANDLE attempt = g_hRapiInitThread.load();
    ASSERT_NE(StartConnectionMonitor(), nullptr);
    Sleep(5000);
    EXPECT_EQ(g_bRapiConnected, 0);
    EXPECT_EQ(ProbeCount(), 0u);
    EXPECT_EQ(fake_rapi::D().initCalls, 1);
    EXPECT_EQ(g_hRapiInitThread.load(), attempt);
    EXPECT_FALSE(Ended(attempt));
}

// Each gap between probes must fall within [1990, 2700) ms: one round and no more.
TEST_F(ConnectionTest, MonitorProbesEveryTwoSecondsWhileConnected) {
    Connect();
    ASSERT_NE(StartConnectionMonitor(), nullptr);
    ASSERT_TRUE(WaitReal([] { return ProbeCount() >= 4; }));
    auto ticks = ProbeTicks();
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i] - ticks[i - 1], 1990u) << "probe " << i;
        EXPECT_LT(ticks[i] - ticks[i - 1], 2000u + kSlack) << "probe " << i;
    }
    EXPECT_EQ(g_bRapiConnected, 1);
    EXPECT_EQ(fake_rapi::D().initCalls, 1);
}

// failProbes = 1 fails only the first probe; its retry comes about 500 ms later and succeeds, then
// the 2 s rhythm resumes. initCalls staying 1 shows that no reconnect was started.
TEST_F(ConnectionTest, AProbeAnsweredOnTheRetryKeepsTheConnection) {
    Connect();
    fake_rapi::D().failProbes = 1;
    ASSERT_NE(StartConnectionMonitor(), nullptr);
    ASSERT_TRUE(WaitReal([] { return ProbeCount() >= 3; }));
    auto ticks = ProbeTicks();
    EXPECT_GE(ticks[1] - ticks[0], 490u);
    EXPECT_LT(ticks[1] - ticks[0], 500u + kSlack);
    EXPECT_GE(ticks[2] - ticks[1], 1990u);
    EXPECT_EQ(g_bRapiConnected, 1);
    EXPECT_EQ(fake_rapi::D().initCalls, 1);
}

TEST_F(ConnectionTest, UnplugDropsTheFlagWithinTwoAndAHalfSecondsAndReplugRestoresIt) {
    Connect();
    ASSERT_NE(StartConnectionMonitor(), nullptr);
    ASSERT_TRUE(WaitReal([] { return ProbeCount() >= 1; }));
    // Unplugging 100 ms after a probe puts the loss inside a round. The worst case is about 2000
    // ms to the next probe plus 500 ms to the retry, hence the 2500 ms bound.
    Sleep(100);

    DWORD unplugged = GetTickCount();
    fake_rapi::D().plugged = false;
    ASSERT_TRUE(WaitReal([] { return g_bRapiConnected == 0; }));
    DWORD dropped = GetTickCount() - unplugged;
    EXPECT_LT(dropped, 2500u + kSlack);
    // Two probes 500 ms apart failed; a new attempt waits for the handheld.
    auto ticks = ProbeTicks();
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_GE(ticks.back() - ticks[ticks.size() - 2], 490u);
    // The monitor has started a second attempt, which now waits for the handheld.
    EXPECT_TRUE(WaitReal([] { return fake_rapi::D().initsWaiting == 1; }));
    EXPECT_EQ(fake_rapi::D().initCalls, 2);

    fake_rapi::D().plugged = true;
    EXPECT_TRUE(WaitReal([] { return g_bRapiConnected == 1; }));
    std::size_t probes = ProbeCount();
    const DWORD replugged = GetTickCount();
    // After the replug, probing must resume within one round.
    EXPECT_TRUE(WaitReal([&] { return ProbeCount() > probes; }));
    EXPECT_LT(GetTickCount() - replugged, 2000u + kSlack) << "probing goes on every round";
    EXPECT_EQ(g_bRapiConnected, 1);
}

// An attempt that gave up leaves the flag 0 and its thread ended; the monitor must start a new
// attempt within a round.
TEST_F(ConnectionTest, MonitorStartsANewAttemptAfterOneGaveUp) {
    fake_rapi::D().giveUps = 1;
    ASSERT_EQ(StartRapiInitThread(), 0);
    ASSERT_EQ(WaitForObject(g_hRapiInitThread.load()), WAIT_OBJECT_0);
    ASSERT_EQ(g_bRapiConnected, 0);

    const DWORD started = GetTickCount();
    ASSERT_NE(StartConnectionMonitor(), nullptr);
    ASSERT_TRUE(WaitReal([] { return fake_rapi::D().initsWaiting == 1; }));
    EXPECT_LT(GetTickCount() - started, 2000u + kSlack) << "a new attempt within a round";
    EXPECT_EQ(fake_rapi::D().initCalls, 2);
    fake_rapi::D().plugged = true;
    EXPECT_TRUE(WaitReal([] { return g_bRapiConnected == 1; }));
}

TEST_F(ConnectionTest, AStopBetweenTheTwoProbesEndsTheMonitorWithoutClearingTheFlag) {
    Connect();
    fake_rapi::D().failProbes = 1;
    // The stop comes once the monitor sleeps in its 500 ms pause before the retry (after the
    // first probe nothing else blocks it); at the fixture's clock the pause is 100 ms of real time.
    std::thread stopper;
    // The hook runs on the monitor thread, so gettid() captures that thread's id. The joinable
    // check starts only one stopper, since the retry would run the hook again.
    fake_rapi::D().probeHook = [&] {
        if (!stopper.joinable())
            stopper = std::thread([monitorThread = gettid()] {
                // Waits until the monitor is inside its 500 ms pause, then raises the stop flag so
                // the monitor ends before its retry.
                while (!platform::testing::ThreadSleeps(monitorThread))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                g_bStopMonitor = 1;
            });
    };
    HANDLE monitor = StartConnectionMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(WaitForObject(monitor), WAIT_OBJECT_0);
    stopper.join();
    // Only the first probe happened, and because the retry never ran, the flag was not cleared.
    EXPECT_EQ(ProbeCount(), 1u);
    EXPECT_EQ(g_bRapiConnected, 1);
    EXPECT_EQ(fake_rapi::D().initCalls, 1);
    EXPECT_TRUE(platform::DebugOutputContains("Exit monitr thread\r\n"));
}

// The probe is blocked, so a 500 ms stop times out; the handle is kept so a later stop can wait
// again.
TEST_F(ConnectionTest, StoppingAMonitorThatDoesNotEndTracesTheTimeOut) {
    Connect();
    BlockProbes();
    ASSERT_NE(StartConnectionMonitor(), nullptr);
    ASSERT_TRUE(WaitReal([this] { return probeEntered_.load(); }));

    EXPECT_FALSE(StopConnectionMonitor(500));
    EXPECT_TRUE(platform::DebugOutputContains("Wait g_hMonThread timeout \r\n"));
    EXPECT_NE(g_hMonThread.load(), nullptr);

    releaseProbe_ = true;
    EXPECT_TRUE(StopConnectionMonitor(platform::testing::PlatformTimeOut()));
    EXPECT_EQ(g_hMonThread.load(), nullptr);
    EXPECT_EQ(g_bRapiConnected, 1);  // the flag keeps its last value
}

// The first shutdown returns while the monitor still holds g_csRapi inside its probe and must
// leave the lock alive. A second shutdown after the monitor ends deletes it.
TEST_F(ConnectionTest, ShutdownDeletesTheLockOnlyOnceTheMonitorHasEnded) {
    Connect();
    BlockProbes();
    ASSERT_NE(StartConnectionMonitor(), nullptr);
    ASSERT_TRUE(WaitReal([this] { return probeEntered_.load(); }));
    HANDLE monitor = g_hMonThread.load();

    // The monitor is inside its probe, holding g_csRapi: the lock must survive the way out.
    ShutdownRapiConnection();
    EXPECT_NE(g_csRapi.impl, nullptr);
    releaseProbe_ = true;
    EXPECT_EQ(WaitForObject(monitor), WAIT_OBJECT_0);
    EXPECT_TRUE(platform::DebugOutputContains("Exit monitr thread\r\n"));

    // Once the monitor has ended, the way out deletes the lock.
    ShutdownRapiConnection();
    EXPECT_EQ(g_csRapi.impl, nullptr);
    EXPECT_EQ(g_hMonThread.load(), nullptr);
}

// Shutdown while an attempt is still waiting in CeRapiInit must clear both handles and let the
// abandoned init come back.
TEST_F(ConnectionTest, ShutdownStopsARunningMonitorAndTheAttempt) {
    ASSERT_EQ(StartRapiInitThread(), 0);
    ASSERT_NE(StartConnectionMonitor(), nullptr);
    Sleep(300);
    ShutdownRapiConnection();
    EXPECT_EQ(g_hMonThread.load(), nullptr);
    EXPECT_EQ(g_hRapiInitThread.load(), nullptr);
    EXPECT_EQ(g_csRapi.impl, nullptr);
    EXPECT_TRUE(platform::DebugOutputContains("Exit monitr thread\r\n"));
    EXPECT_TRUE(WaitReal([] { return fake_rapi::D().initsWaiting == 0; }));
}

// name must match what the fake's onCall reports for the remote call.
struct LockedCall {
    const char* name;
    std::function<long()> call;
    long expected;  // the remote call's own result, passed on as it is
};

TEST_F(ConnectionTest, EveryLockedCallHoldsTheLockForItsOneRemoteCall) {
    fake_rapi::D().plugged = true;
    fake_rapi::PutFile(u"\\f.bin", {1, 2, 3});
    // Made directly, before onCall is set, so these setup calls are neither recorded nor checked
    // for the lock.
    HANDLE file = CeCreateFile(u"\\f.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HKEY key = nullptr;
    ASSERT_EQ(CeRegCreateKeyEx(HKEY_LOCAL_MACHINE, u"K", 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    BYTE buffer[8] = {};
    DWORD count = 0;
    WCHAR path[64] = {};
    CEOSVERSIONINFO version{};
    SYSTEM_POWER_STATUS_EX power{};
    DWORD type = 0, size = 4;
    // The order matters: the file calls come before CeCloseHandle, the query runs before the set
    // (so it finds no value), and CeRegCreateKeyEx comes after CeRegCloseKey because it reuses
    // key.
    const std::vector<LockedCall> calls = {
        {"CeCreateFile",
         [] {
             return static_cast<long>(LockedCeCreateFile(u"\\missing", GENERIC_READ, 0, nullptr,
                                                         OPEN_EXISTING, 0,
                                                         nullptr) == INVALID_HANDLE_VALUE);
         },
         1},
        {"CeReadFile", [&] { return long{LockedCeReadFile(file, buffer, 2, &count, nullptr)}; }, 1},
        {"CeWriteFile", [&] { return long{LockedCeWriteFile(file, buffer, 2, &count, nullptr)}; },
         1},
        {"CeSetFilePointer",
         [&] { return long(LockedCeSetFilePointer(file, 1, nullptr, FILE_BEGIN)); }, 1},
        {"CeSetEndOfFile", [&] { return long{LockedCeSetEndOfFile(file)}; }, 1},
        {"CeCloseHandle", [&] { return long{LockedCeCloseHandle(file)}; }, 1},
        {"CeDeleteFile", [] { return long{LockedCeDeleteFile(u"\\missing")}; }, 0},
        {"CeGetSpecialFolderPath", [&] { return long(LockedCeGetSpecialFolderPath(7, 64, path)); },
         16},
        {"CeGetVersionEx", [&] { return long{LockedCeGetVersionEx(&version)}; }, 1},
        {"CeRegQueryValueEx",
         [&] { return long{LockedCeRegQueryValueEx(key, u"v", nullptr, &type, buffer, &size)}; },
         long{ERROR_FILE_NOT_FOUND}},
        {"CeRegSetValueEx",
         [&] { return long{LockedCeRegSetValueEx(key, u"v", 0, REG_BINARY, buffer, 4)}; },
         long{ERROR_SUCCESS}},
        {"CeRegCloseKey", [&] { return long{LockedCeRegCloseKey(key)}; }, long{ERROR_SUCCESS}},
        {"CeRegCreateKeyEx",
         [&] {
             return long{LockedCeRegCreateKeyEx(HKEY_LOCAL_MACHINE, u"K2", 0, nullptr, 0, 0,
                                                nullptr, &key, nullptr)};
         },
         long{ERROR_SUCCESS}},
        {"CeGetSystemPowerStatusEx",
         [&] { return long{LockedCeGetSystemPowerStatusEx(&power, TRUE)}; }, 1},
        {"CeRapiUninit", [] { return long{LockedCeRapiUninit()}; }, long{S_OK}},
    };
    // onCall runs inside the fake for every remote call. `seen` holding exactly one name shows one
    // remote call per Locked* call, and the check after the call shows the lock was released.
    for (const auto& c : calls) {
        std::vector<std::string> seen;
        bool heldEveryTime = true;
        fake_rapi::D().onCall = [&](const char* name) {
            seen.push_back(name);
            heldEveryTime = heldEveryTime && LockHeldElsewhere();
        };
        EXPECT_EQ(c.call(), c.expected) << c.name;
        EXPECT_EQ(seen, std::vector<std::string>{c.name}) << c.name;
        EXPECT_TRUE(heldEveryTime) << c.name;
        EXPECT_FALSE(LockHeldElsewhere()) << c.name << " left the lock held";
    }
    fake_rapi::D().onCall = nullptr;
}

}  // namespace
