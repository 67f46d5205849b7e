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
#include "platform/testing/temp_folder.h"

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

// The share of a core that `root`'s process tree spends over a few real seconds.
double CoreShare(pid_t root) {
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto start = std::chrono::steady_clock::now();
    const long long before = TreeTicks(root);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const long long after = TreeTicks(root);
    const double real =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(after - before) * tick / real;
}

TEST(IdleHandheld, ItsProcessTreeSpendsUnderOnePercentOfACore) {
    emulator::testing::HandheldProcess hh;
    hh.SetProfile("flash_size", "0x100000");
    // Started means booted with the shell and the home screen up (the OS counts as started
    // only once they show); a moment more lets their first drawing settle.
    ASSERT_TRUE(hh.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const double share = CoreShare(hh.Pid());
    std::printf("the idle handheld used %.2f %% of a core\n", share * 100);
    EXPECT_LT(share, 0.01);
    EXPECT_EQ(hh.Control().Command("status").rfind("ok", 0), 0u) << "it still answers";
}

// The desktop's connection manager whose handheld has gone waits for it without spending the
// machine's time (at the tests' clock speed too: it looks in real time).
TEST(IdleSyncProgram, AConnectionManagerWhoseHandheldWentSpendsUnderOnePercentOfACore) {
    platform::testing::TempFolder dir{"idle-sync", "/tmp"};
    emulator::testing::HandheldProcess hh;
    hh.SetProfile("flash_size", "0x100000");
    ASSERT_TRUE(hh.Start(false));
    platform::testing::ChildProcess manager(
        {std::string(ZELK_BIN_DIR) + "/wcescomm.exe"},
        {{"ZELK_HANDHELD_STATE", hh.StateDir().string()},
         {"PLATFORM_UI_DIR", (dir / "ui").string()},
         {"PLATFORM_REGISTRY_HIVE", (dir / "desktop.hive").string()}});
    ASSERT_TRUE(manager.Started());
    // It keeps the cradle plugged while its handheld runs, then the handheld goes.
    ASSERT_TRUE(platform::testing::WaitReal([&] { return hh.Control().Status().plugged; }));
    hh.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_FALSE(manager.Ended()) << "it waits for its handheld";
    const double share = CoreShare(manager.Pid());
    std::printf("the connection manager used %.2f %% of a core\n", share * 100);
    EXPECT_LT(share, 0.01);
    manager.Stop();
}

}  // namespace
