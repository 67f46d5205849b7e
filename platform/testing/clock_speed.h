// The platform clock at another speed for the length of a scope (a test that measures a program's
// own timing, or must see a state the program shows only for a short time); the speed in force
// before comes back at the scope's end, also when an assertion leaves it early.
#pragma once

#include "platform/core/clock.h"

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

}  // namespace platform::testing
