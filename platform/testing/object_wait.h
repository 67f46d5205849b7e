// A test's deadline for real work done by a thread or a process it waits on through a handle.
//
//   ASSERT_TRUE(CreateProcessW(u"\\Windows\\prog.exe", ..., &pi));
//   ASSERT_EQ(platform::testing::WaitForObject(pi.hProcess), WAIT_OBJECT_0);
//
// Every test runs the platform clock fast (PLATFORM_CLOCK_SPEED), so WaitForSingleObject(h, 10000)
// ends after 200 ms of real time: shorter than a program takes to start on a busy machine or
// under a sanitizer. A wait whose time-out only says "this should have happened by now" (a
// process to end, a thread to finish, a handheld to answer) is counted here in real time,
// stretched by ZELK_TEST_TIME_SCALE as every real-time limit of the tests (child_process.h).
// A wait that measures the program's own timing stays on the platform clock.
#pragma once

#include <chrono>

#include "platform/core/sync.h"

namespace platform::testing {

// Waits for `object` (a process, a thread, an event) to be signalled, up to `limit` of real time
// whatever the platform clock's speed: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED at once for a
// handle that cannot be waited on.
DWORD WaitForObject(HANDLE object, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The platform milliseconds that last `limit` of real time (stretched as above) at the clock's
// speed now: the time-out to hand a call under test that does the waiting itself (a message wait,
// a stop that waits for its thread) when that time-out is only a deadline for real work.
DWORD PlatformTimeOut(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace platform::testing
