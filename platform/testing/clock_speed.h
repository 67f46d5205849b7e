// The platform clock at another speed for the length of a scope (a test that measures a program's
// own timing, or must see a state the program shows only for a short time); the speed in force
// before comes back at the scope's end, also when an assertion leaves it early.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/core/clock.h"
#include "platform/testing/child_process.h"

namespace platform::testing {

class ScopedClockSpeed {
  public:
    explicit ScopedClockSpeed(double speed) : saved_(platform::ClockSpeed()) {
        platform::SetClockSpeed(speed);
    }
    ~ScopedClockSpeed() { platform::SetClockSpeed(saved_); }
    ScopedClockSpeed(const ScopedClockSpeed&) = delete;
    ScopedClockSpeed& operator=(const ScopedClockSpeed&) = delete;

  private:
    double saved_;
};

// How many platform milliseconds pass in `real` of real time at the clock speed in force, stretched
// as every real-time limit of the tests is (RealTimeScale), written as a program's setting takes it:
// for a child program's own wait that must not be what ends a test on a busy machine.
inline std::string PlatformMsFor(std::chrono::seconds real) {
    const double ms = static_cast<double>(real.count()) * 1000.0 * platform::ClockSpeed() *
                      RealTimeScale();
    return std::to_string(static_cast<std::uint64_t>(ms));
}

}  // namespace platform::testing
