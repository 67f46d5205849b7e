// Telling a live process from one that ended, across processes: a pid together with its start
// time names one process for good, even after the pid was given to a newer one.
#pragma once

#include <functional>

namespace platform {

// The start time of a process (clock ticks since boot), 0 when it is not running.
unsigned long long ProcessStartTime(long pid);
// This process's start time.
unsigned long long OwnStartTime();
// Whether the process `pid` that started at `start` still runs.
bool ProcessAlive(long pid, unsigned long long start);
// Runs `ended` on a thread of its own once the process that started this one (its parent now)
// has ended; the thread sleeps until then. False when it cannot be watched (it ended already,
// or the system gives no handle on it).
bool WhenParentEnds(std::function<void()> ended);

}  // namespace platform
