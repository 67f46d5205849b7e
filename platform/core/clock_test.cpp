#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/core/sync.h"

namespace {

using Clock = std::chrono::steady_clock;

double RealMs(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The monotonic clock of a machine the test moves by hand.
std::atomic<std::uint64_t> g_machineNs{0};
std::uint64_t MachineClock() { return g_machineNs.load(); }
constexpr std::uint64_t kMsNs = 1000000;

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::SetMonotonicSourceForTesting(nullptr);
        platform::SetClockSpeed(saved_);
    }
    double saved_ = platform::ClockSpeed();
};

TEST_F(ClockTest, SleepIsScaledBySpeed) {
    platform::SetClockSpeed(100);
    auto t0 = Clock::now();
    Sleep(5000);  // 50 ms real
    double ms = RealMs(t0);
    EXPECT_GE(ms, 45);
    EXPECT_LT(ms, 1000);
}

TEST_F(ClockTest, TickCountAdvancesAtSpeed) {
    platform::SetClockSpeed(20);
    DWORD t0 = GetTickCount();
    auto r0 = Clock::now();
    Sleep(2000);  // 100 ms real
    DWORD ticks = GetTickCount() - t0;
    double real = RealMs(r0);
    // The tick count moves 20 ticks per real millisecond, give or take scheduling.
    EXPECT_GE(ticks, 1900u);
    EXPECT_NEAR(ticks / real, 20.0, 4.0);
}

TEST_F(ClockTest, TimedWaitIsScaledBySpeed) {
    platform::SetClockSpeed(100);
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto t0 = Clock::now();
    EXPECT_EQ(WaitForSingleObject(ev, 3000), WAIT_TIMEOUT);  // 30 ms real
    double ms = RealMs(t0);
    EXPECT_GE(ms, 25);
    EXPECT_LT(ms, 1000);
    CloseHandle(ev);
}

TEST_F(ClockTest, SpeedOneIsRealTime) {
    platform::SetClockSpeed(1);
    auto t0 = Clock::now();
    Sleep(30);
    EXPECT_GE(RealMs(t0), 29);
}

TEST_F(ClockTest, AChangeOfSpeedGoesOnFromTheTickCountItHad) {
    // Six weeks up: the count at one speed is far from the machine's time at another.
    g_machineNs = 42ull * 24 * 3600 * 1000 * kMsNs;
    platform::SetMonotonicSourceForTesting(&MachineClock);
    platform::SetClockSpeed(50);
    const std::uint64_t start = platform::PlatformMilliseconds();
    g_machineNs += 100 * kMsNs;
    EXPECT_EQ(platform::PlatformMilliseconds() - start, 5000u);

    struct Step {
        double speed;
        std::uint64_t ticksPer100RealMs;
    };
    for (const Step step : {Step{4, 400}, Step{1000, 100000}, Step{0.5, 50}, Step{50, 5000}}) {
        SCOPED_TRACE(step.speed);
        const std::uint64_t before = platform::PlatformMilliseconds();
        platform::SetClockSpeed(step.speed);
        const std::uint64_t atChange = platform::PlatformMilliseconds();
        EXPECT_GE(atChange, before);  // never back, however long the machine has been up
        EXPECT_LE(atChange, before + 1);
        g_machineNs += 100 * kMsNs;
        EXPECT_NEAR(static_cast<double>(platform::PlatformMilliseconds() - atChange),
                    static_cast<double>(step.ticksPer100RealMs), 1.0);
    }
}

TEST_F(ClockTest, TheTickCountGoesOnFromWhereItWasWhenTheMachinesClockIsSwapped) {
    platform::SetClockSpeed(50);
    const std::uint64_t onTheMachine = platform::PlatformMilliseconds();
    // A machine clock far below this one's: the count does not fall back to it.
    g_machineNs = 7 * kMsNs;
    platform::SetMonotonicSourceForTesting(&MachineClock);
    const std::uint64_t swapped = platform::PlatformMilliseconds();
    EXPECT_GE(swapped, onTheMachine);
    EXPECT_LE(swapped, onTheMachine + 1000);  // the moments between the two reads
    g_machineNs += 20 * kMsNs;
    EXPECT_EQ(platform::PlatformMilliseconds() - swapped, 1000u);
    platform::SetMonotonicSourceForTesting(nullptr);
    EXPECT_GE(platform::PlatformMilliseconds(), swapped + 1000);
}

TEST_F(ClockTest, TheTickCountWrapsAfterFortyNineDaysAndDifferencesHoldAcrossTheWrap) {
    // At speed 50 the 32-bit count wraps about once a day of real time: differences taken as a
    // DWORD hold across it.
    platform::SetClockSpeed(50);
    g_machineNs = 0;
    platform::SetMonotonicSourceForTesting(&MachineClock);
    const DWORD base = GetTickCount();
    const std::uint64_t toWrap = 0x100000000ull - base;  // platform ms up to the wrap
    g_machineNs = (toWrap - 200) * kMsNs / 50;          // 200 platform ms before it
    const DWORD before = GetTickCount();
    EXPECT_GE(before, 0xFFFFFFFFu - 201);
    g_machineNs += 10 * kMsNs;
    const DWORD after = GetTickCount();
    EXPECT_LT(after, 1000u);
    EXPECT_EQ(static_cast<DWORD>(after - before), 500u);
    EXPECT_GT(platform::PlatformMilliseconds(), 0xFFFFFFFFull);  // the wide count does not wrap
}

TEST_F(ClockTest, EnvironmentSettingIsRead) {
    // zelk_test runs every test with PLATFORM_CLOCK_SPEED=50; a fresh process would read it.
    const char* env = std::getenv("PLATFORM_CLOCK_SPEED");
    if (!env) GTEST_SKIP() << "run outside ctest";
    EXPECT_DOUBLE_EQ(saved_, std::strtod(env, nullptr));
}

}  // namespace
