// An idle handheld rests: booted, its shell, home screen and power services up, nothing else
// running, its whole process tree spends under 1 % of a core. Its waits (named events, the power
// services' timers) sleep until something happens instead of looking again and again. Nothing
// is stretched here: an idle handheld is idle on any machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/testing/handheld_fixture.h"
#include "platform/testing/child_process.h"

namespace {

// User and system clock ticks spent so far by `root` and every process below it (each counts
// all of its threads).
long long TreeTicks(pid_t root) {
    std::map<pid_t, pid_t> parentOf;
    std::map<pid_t, long long> ticks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::vector<std::string> f;  // from the 3rd field on (state)
        for (std::string w; rest >> w && f.size() < 13;) f.push_back(w);
        if (f.size() < 13) continue;
        const pid_t pid = std::stoi(name);
        parentOf[pid] = std::stoi(f[1]);
        ticks[pid] = std::stoll(f[11]) + std::stoll(f[12]);  // utime, stime (14th, 15th)
    }
    long long sum = 0;
    for (const auto& [pid, t] : ticks) {
        for (pid_t p = pid; p > 1; p = parentOf.count(p) ? parentOf[p] : 0) {
            if (p == root) {
                sum += t;
                break;
            }
        }
    }
    return sum;
}

TEST(IdleHandheld, ItsProcessTreeSpendsUnderOnePercentOfACore) {
    emulator::testing::HandheldProcess hh;
    hh.SetProfile("flash_size", "0x100000");
    // Started means booted with the shell and the home screen up (the OS counts as started
    // only once they show); a moment more lets their first drawing settle.
    ASSERT_TRUE(hh.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto start = std::chrono::steady_clock::now();
    const long long before = TreeTicks(hh.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const long long after = TreeTicks(hh.Pid());
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double share = static_cast<double>(after - before) * tick / real;
    std::printf("the idle handheld used %.2f %% of a core\n", share * 100);
    EXPECT_LT(share, 0.01);
    EXPECT_EQ(hh.Control().Command("status").rfind("ok", 0), 0u) << "it still answers";
}

}  // namespace
