#include "platform/testing/object_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/core/clock.h"
#include "platform/testing/child_process.h"

namespace {

using namespace std::chrono_literals;
using platform::testing::WaitForObject;

class ObjectWaitTest : public ::testing::Test {
  protected:
    // A fast clock, as every test runs it: a platform wait of the same number would end long
    // before the real-time limits below.
    void SetUp() override { platform::SetClockSpeed(1000); }
    void TearDown() override { platform::SetClockSpeed(1); }
};

TEST_F(ObjectWaitTest, WaitsInRealTimeForWorkThatTakesLongerThanThePlatformTimeOut) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(ev, nullptr);
    // 2000 platform milliseconds are 2 ms of real time at this speed.
    EXPECT_EQ(WaitForSingleObject(ev, 2000), WAIT_TIMEOUT);
    std::thread late([ev] {
        std::this_thread::sleep_for(300ms);
        SetEvent(ev);
    });
    EXPECT_EQ(WaitForObject(ev, 2000ms), WAIT_OBJECT_0);
    late.join();
    CloseHandle(ev);
}

TEST_F(ObjectWaitTest, GivesUpAtTheRealLimitStretchedByTheTestTimeScale) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForObject(ev, 100ms), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms * platform::testing::RealTimeScale());
    CloseHandle(ev);
}

TEST_F(ObjectWaitTest, AnObjectSignalledAlreadyOrOneThatCannotBeWaitedOnAnswersAtOnce) {
    HANDLE ev = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForObject(ev), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForObject(nullptr), WAIT_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The wait took the auto-reset event's signal, as WaitForSingleObject does.
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    CloseHandle(ev);
}

TEST_F(ObjectWaitTest, APlatformTimeOutLastsTheRealLimitAtTheClockSpeedInForce) {
    const int scale = platform::testing::RealTimeScale();
    EXPECT_EQ(platform::testing::PlatformTimeOut(2000ms), 2000u * 1000 * scale);
    platform::SetClockSpeed(0.5);
    EXPECT_EQ(platform::testing::PlatformTimeOut(2000ms), 1000u * scale);
    EXPECT_LT(platform::testing::PlatformTimeOut(std::chrono::hours(10000)), INFINITE);
}

}  // namespace
