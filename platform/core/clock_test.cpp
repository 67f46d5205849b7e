#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/core/sync.h"

namespace {

using Clock = std::chrono::steady_clock;

double RealMs(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SetClockSpeed(saved_); }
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

TEST_F(ClockTest, EnvironmentSettingIsRead) {
    // zelk_test runs every test with PLATFORM_CLOCK_SPEED=50; a fresh process would read it.
    const char* env = std::getenv("PLATFORM_CLOCK_SPEED");
    if (!env) GTEST_SKIP() << "run outside ctest";
    EXPECT_DOUBLE_EQ(saved_, std::strtod(env, nullptr));
}

}  // namespace
