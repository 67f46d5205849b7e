// A tap's round trip on a running handheld: `tap X Y` sent to its control socket, as `handheld ctl
// tap` sends it, on the push button of the program in front (the input tests' tap target), until
// the answer says the program took it. The program handles the tap on its own thread before the
// handheld answers, so the round trip holds the button's command handled; the count of commands
// the program logged is checked at the end.
//
// The baseline, run beside each batch: as many raw request/answer round trips of the same sizes
// (the command line out, the answer back) with another process over a local stream socket, the
// kind the control socket is. The `status` round trip through the control socket is printed too:
// what the handheld's own command dispatch costs, without a program. The last line gives the
// medians and their ratio: 1 is the socket's own speed.
//
//   tap_bench [RUNS]      (default 5; each run is 200 taps)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/baseline.h"
#include "bench/common/report.h"
#include "emulator/testing/handheld_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTaps = 200;
// The tap target's "Press" button: its dialog's client area starts at 3,48 of the screen and the
// button is 60 x 23 pixels at 6,6 of it.
const std::string kTap = "tap 39 65";
constexpr std::size_t kAnswerBytes = 16;  // "ok pid=NNNNNNN\n"

bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Seconds for `count` round trips of `line`, each answered "ok..."; negative when one was not.
double RoundTrips(const emulator::ControlClient& control, const std::string& line, int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (control.Command(line).rfind("ok", 0) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t CountCommands(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line)) n += line == "command 1001 0";
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 0;
    if (auto status = bench::ParseRuns(argc, argv, "tap_bench", 5, &runs)) return *status;
    emulator::testing::HandheldProcess handheld;
    if (!handheld.Start(false)) {
        std::fprintf(stderr, "tap_bench: the handheld did not start\n");
        return 1;
    }
    const auto& control = handheld.Control();
    if (!handheld.PutFile(TAP_TARGET, "Windows/tapa.exe") ||
        control.Command("run \\Windows\\tapa.exe").rfind("ok pid=", 0) != 0 ||
        !WaitFor(
            [&] {
                return control.Command("front").find("\\Windows\\tapa.exe|") != std::string::npos;
            },
            20000)) {
        std::fprintf(stderr, "tap_bench: the tap target did not come to the front\n");
        return 1;
    }
    const auto log = handheld.HostFile("Temp/tapa.exe.log");
    // The first tap finds the program ready (its screen drawn, its loop running).
    if (!WaitFor([&] { return control.Command(kTap).rfind("ok pid=", 0) == 0; }, 20000)) {
        std::fprintf(stderr, "tap_bench: the tap target takes no tap\n");
        return 1;
    }
    const std::size_t before = CountCommands(log);
    const double bytes =
        static_cast<double>(kTaps) * static_cast<double>(kTap.size() + 1 + kAnswerBytes);
    auto rate = [&](double seconds) { return bench::MbPerSecond(bytes, seconds); };
    std::vector<double> taps, statuses, raws;
    for (int i = 0; i < runs; ++i) {
        const double tap = RoundTrips(control, kTap, kTaps);
        const double status = RoundTrips(control, "status", kTaps);
        const double raw = bench::RawRoundTrips(kTaps, kTap.size() + 1, kAnswerBytes);
        if (tap <= 0 || status <= 0 || raw <= 0) {
            std::fprintf(stderr, "tap_bench: a round trip failed\n");
            return 1;
        }
        taps.push_back(tap);
        statuses.push_back(status);
        raws.push_back(raw);
        std::printf("run %d: tap %.1f us, status %.1f us, raw socket round trip %.1f us\n", i + 1,
                    tap / kTaps * 1e6, status / kTaps * 1e6, raw / kTaps * 1e6);
    }
    // Every tap pressed the button: the program handled as many commands.
    const std::size_t handled = CountCommands(log) - before;
    if (handled != static_cast<std::size_t>(runs) * kTaps) {
        std::fprintf(stderr, "tap_bench: %zu taps, %zu commands handled\n",
                     static_cast<std::size_t>(runs) * kTaps, handled);
        return 1;
    }
    auto note = [](double seconds) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f us a round trip", seconds / kTaps * 1e6);
        return std::string(text);
    };
    const double tap = bench::Median(taps), status = bench::Median(statuses),
                 raw = bench::Median(raws);
    bench::PrintRatio("tap_bench (status)", {"status round trip", rate(status), note(status)},
                      {"raw socket round trip", rate(raw), note(raw)});
    bench::PrintRatio("tap_bench", {"tap round trip", rate(tap), note(tap)},
                      {"raw socket round trip", rate(raw), note(raw)});
    return 0;
}
