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
// Changes the speed for this process (tests of the clock itself).
void SetClockSpeed(double speed);

// Real time that a span of platform milliseconds takes at the current speed.
std::chrono::nanoseconds RealDuration(DWORD platformMilliseconds);

// Platform milliseconds since an arbitrary start shared by every process of the machine.
std::uint64_t PlatformMilliseconds();

}  // namespace platform
