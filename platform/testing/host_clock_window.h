// The handheld's local time (GetLocalTime) read between two readings of the host's time (UTC, the
// handheld's local time when it follows the host), so that a read at the turn of a second, a day
// or a year is judged by the second it fell in:
//
//   const auto r = platform::testing::LocalTimeBetweenHostReadings();
//   EXPECT_LE(r.before, r.handheld);
//   EXPECT_LE(r.handheld, r.after);
#pragma once

#include <ctime>

#include "platform/ce/ce.h"

namespace platform::testing {

struct HostClockWindow {
    std::time_t before = 0;
    std::time_t handheld = 0;  // the handheld's local time, taken as UTC
    std::time_t after = 0;
};

inline HostClockWindow LocalTimeBetweenHostReadings() {
    HostClockWindow w;
    SYSTEMTIME now{};
    w.before = std::time(nullptr);
    GetLocalTime(&now);
    w.after = std::time(nullptr);
    struct tm read {};
    read.tm_year = now.wYear - 1900;
    read.tm_mon = now.wMonth - 1;
    read.tm_mday = now.wDay;
    read.tm_hour = now.wHour;
    read.tm_min = now.wMinute;
    read.tm_sec = now.wSecond;
    w.handheld = ::timegm(&read);
    return w;
}

}  // namespace platform::testing
