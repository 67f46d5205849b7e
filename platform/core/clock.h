// The platform clock.
//
// Every sleep, timed wait, timer and tick count of the platform runs on this clock. Its speed is one
// setting for every process: the environment variable PLATFORM_CLOCK_SPEED (a positive number,
// default 1). At speed 50 a Sleep(5000) takes 100 ms of real time and GetTickCount advances 50
// ticks per real millisecond, so tests run the many multi-second waits of the programs quickly
// while the programs keep their own numbers.
#pragma once

#include <chrono>

#include "platform/core/types.h"

void Sleep(DWORD milliseconds);
DWORD GetTickCount();

namespace platform {

// The clock speed in force (from PLATFORM_CLOCK_SPEED unless SetClockSpeed changed it).
double ClockSpeed();
// Changes the speed for this process (tests of the clock itself). The tick count goes on from
// where it is at the change, at the new speed: it never runs back, whatever the two speeds and
// however long the machine has been up.
void SetClockSpeed(double speed);

// Real time that a span of platform milliseconds takes at the current speed.
std::chrono::nanoseconds RealDuration(DWORD platformMilliseconds);

// Platform milliseconds since an arbitrary start shared by every process of the machine that runs
// at the speed it read from the environment. It never runs back within a process.
std::uint64_t PlatformMilliseconds();

// How many times longer the real-time limits are that a person's actions get (the handheld's
// wait for a program to take a tap, a control command's answer): ZELK_TEST_TIME_SCALE, a whole
// number from 1 (the default, a person's run) to 20, which a slow test build (a sanitizer's)
// sets; the tests' own deadlines stretch by the same number.
int TestTimeScale();
// `milliseconds` of real time, stretched by TestTimeScale.
int StretchedMs(int milliseconds);

// Tests of the clock: the machine's monotonic time (nanoseconds) is read from `source` instead of
// CLOCK_MONOTONIC, so a test can put the clock where a machine up for weeks has it. nullptr goes
// back to CLOCK_MONOTONIC. The tick count goes on from where it is at the change. Sleeps and timed
// waits keep running on real time.
using MonotonicSource = std::uint64_t (*)();
void SetMonotonicSourceForTesting(MonotonicSource source);

}  // namespace platform
