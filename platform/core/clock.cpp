#include "platform/core/clock.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/core/process_state.h"
#include "platform/core/sync.h"

namespace platform {
namespace {

double SpeedFromEnvironment() {
    const char* text = std::getenv("PLATFORM_CLOCK_SPEED");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || !(v > 0.0) || v > 1e6) return 1.0;
    return v;
}

std::atomic<double>& Speed() {
    static auto* speed = platform::KeepForProcess(new std::atomic<double>(SpeedFromEnvironment()));
    return *speed;
}

std::uint64_t MonotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

double ClockSpeed() { return Speed().load(); }
void SetClockSpeed(double speed) {
    if (speed > 0.0) Speed().store(speed);
}

std::chrono::nanoseconds RealDuration(DWORD platformMilliseconds) {
    double ns = static_cast<double>(platformMilliseconds) * 1e6 / ClockSpeed();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::uint64_t PlatformMilliseconds() {
    // CLOCK_MONOTONIC is one clock for the whole machine, so processes running at the same speed
    // agree on the tick count.
    return static_cast<std::uint64_t>(static_cast<double>(MonotonicNanoseconds()) / 1e6 *
                                      ClockSpeed());
}

}  // namespace platform

DWORD GetTickCount() { return static_cast<DWORD>(platform::PlatformMilliseconds()); }

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // An abandoned thread does not sleep on: it is on its way out.
    if (milliseconds == INFINITE) {
        while (!platform::ThreadStopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + platform::RealDuration(milliseconds);
    while (!platform::ThreadStopRequested()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        auto step = std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(50));
        std::this_thread::sleep_for(step);
    }
}
