#include "platform/testing/object_wait.h"

#include <algorithm>
#include <cmath>

#include "platform/core/clock.h"
#include "platform/testing/child_process.h"

namespace platform::testing {

DWORD WaitForObject(HANDLE object, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit * RealTimeScale();
    for (;;) {
        // Short platform waits of about 10 ms of real time each, so the object is seen as soon
        // as it is signalled and the deadline is kept on the real clock.
        const auto slice =
            static_cast<DWORD>(std::clamp(std::lround(ClockSpeed() * 10), 1L, 1000L));
        const DWORD r = WaitForSingleObject(object, slice);
        if (r != WAIT_TIMEOUT) return r;
        if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
    }
}

DWORD PlatformTimeOut(std::chrono::milliseconds limit) {
    const double platformMs = static_cast<double>(limit.count()) * RealTimeScale() * ClockSpeed();
    // Below INFINITE, which would wait for ever.
    return static_cast<DWORD>(std::clamp(std::ceil(platformMs), 1.0, 4'000'000'000.0));
}

}  // namespace platform::testing
