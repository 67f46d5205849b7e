// For tests that must act while another thread of the process is blocked (inside a wait or a
// sleep): whether a thread sleeps in the kernel just now, read from its /proc stat line.
//
//   const pid_t waiter = gettid();        // on the thread to watch
//   while (!platform::testing::ThreadSleeps(waiter)) ...   // on the other
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace platform::testing {

inline bool ThreadSleeps(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

}  // namespace platform::testing
