// Streams 32 MB from a handheld program through its serial port "COM1:" (CreateFileW, then
// WriteFile in 8 KB pieces) to the port's peer in another process, a few times: from the peer
// taking the opener until it has the last byte, each byte checked.
//
// The baseline, run beside each stream: the plain best way to do the same job here, the same
// bytes streamed raw in 8 KB writes over a local stream socket (the kind the port runs on) to
// another process, from a warm buffer after a warm-up pass. The last line gives the medians and
// their ratio: 1 is the raw socket's own speed, 0.5 half of it.
//
//   com_port_bench [RUNS]      (default 5)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/baseline.h"
#include "bench/common/report.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/ce/ce.h"
#include "platform/ce/device_file.h"
#include "platform/serial/serial.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBytes = 32u << 20;
constexpr std::size_t kChunk = 8 * 1024;

// The handheld program: opens the port and writes everything; its exit status says how it went.
// It writes from bytes of its own, as a program does: the forked copy of the bench's buffer is
// shared with the bench until written, and the kernel copies from such pages at a fraction of the
// speed (a raw socket stream written by a forked child from them ran several times slower here),
// which would measure fork's page sharing, not the port.
[[noreturn]] void WriteThroughThePort(const std::vector<std::uint8_t>& shared) {
    const std::vector<std::uint8_t> data(shared.begin(), shared.end());
    HANDLE port =
        CreateFileW(u"COM1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) ::_exit(2);
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
        DWORD written = 0;
        if (!WriteFile(port, data.data() + at, static_cast<DWORD>(kChunk), &written, nullptr) ||
            written != kChunk)
            ::_exit(3);
    }
    CloseHandle(port);
    ::_exit(0);
}

// Seconds from the peer taking the program until it has every byte; negative on a failure.
double PortStream(const std::string& portDir, const std::vector<std::uint8_t>& data) {
    auto peer = platform::serial::PortPeer::CreateIn(portDir, "COM1");
    if (!peer) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) WriteThroughThePort(data);
    double seconds = -1;
    if (peer->Accept(60000)) {
        const auto start = Clock::now();
        std::size_t got = 0;
        bool same = true;
        while (got < data.size()) {
            auto e = peer->Next(60000);
            if (!e || e->kind != platform::serial::PeerEvent::Kind::Data) break;
            same = same && got + e->data.size() <= data.size() &&
                   std::equal(e->data.begin(), e->data.end(), data.begin() + got);
            got += e->data.size();
        }
        if (got == data.size() && same)
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    // A stream that failed may leave the program stuck on the port: it is ended, not waited for.
    if (seconds < 0) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 0;
    if (auto status = bench::ParseRuns(argc, argv, "com_port_bench", 5, &runs)) return *status;
    emulator::testing::TempHandheld handheld;
    std::string why;
    if (!handheld.Boot(&why)) {
        std::fprintf(stderr, "com_port_bench: no handheld state folder: %s\n", why.c_str());
        return 1;
    }
    std::vector<std::uint8_t> data(kBytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const std::string portDir = ce::PortFolder(handheld.Dir()).string();

    std::vector<double> port, raw;
    for (int i = 0; i < runs; ++i) {
        const double p = PortStream(portDir, data);
        const double r = bench::RawStream(data, kChunk);
        if (p <= 0 || r <= 0) {
            std::fprintf(stderr, "com_port_bench: a stream failed\n");
            return 1;
        }
        const auto rate = [](double seconds) {
            return bench::MbPerSecond(static_cast<double>(kBytes), seconds);
        };
        port.push_back(rate(p));
        raw.push_back(rate(r));
        std::printf("run %d: COM port stream %.1f MB/s, warm raw socket stream %.1f MB/s\n", i + 1,
                    port.back(), raw.back());
    }
    bench::PrintRatio("com_port_bench", {"COM port stream", bench::Median(port)},
                      {"warm raw socket stream", bench::Median(raw)});
    return 0;
}
