// link_read_bench [runs]: starts a handheld, deploys the agent of the update package and reads
// its whole flash through the link in 16 KB FnZELKReadFlash blocks, as a ROM backup does; each
// block's byte sum is checked.
//
// Its baseline, run beside each read: the same number of raw request/response round trips (the
// 8-byte request out, the block and its sum back) between two processes over a local stream
// socket, the kind the link runs on. The last line gives the medians and their ratio: 1 would
// be a link that costs nothing beyond the socket, 0.5 one that takes twice as long a call.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/baseline.h"
#include "bench/common/link_flash.h"
#include "bench/common/report.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/rapi/rapi.h"

namespace {

using bench::kLinkFlashSize;
constexpr DWORD kCalls = kLinkFlashSize / bench::kLinkFlashBlock;
constexpr std::size_t kRequestBytes = 8;  // FlashReadRequest

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string PerCall(double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f us a call", seconds * 1e6 / kCalls);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 0;
    if (auto status = bench::ParseRuns(argc, argv, "link_read_bench", 3, &runs)) return *status;
    emulator::testing::HandheldProcess hh;
    if (!hh.Start()) {
        std::fprintf(stderr, "the handheld did not start\n");
        return 1;
    }
    platform::rapi::SetInitGiveUp(10000);
    if (CeRapiInit() != S_OK ||
        !bench::DeployAgent(std::filesystem::path(ZELK_PACKAGE_DIR) / "ZELK62INVOKE.DLL",
                            u"\\Windows\\ZELK62INVOKE.DLL")) {
        std::fprintf(stderr, "no link to the handheld, or the agent could not be deployed\n");
        return 1;
    }
    std::vector<std::uint8_t> image(kLinkFlashSize);
    std::vector<double> link, raw;
    for (int run = 0; run < runs; ++run) {
        const double r = bench::RawRoundTrips(kCalls, kRequestBytes, bench::kLinkFlashBlock + 4);
        if (r < 0) {
            std::fprintf(stderr, "the raw request/response loop failed\n");
            return 1;
        }
        // The baseline's fork left every page of this process copy-on-write: written once here,
        // the image's pages cost the link's figure no fault.
        std::fill(image.begin(), image.end(), 1);
        auto start = std::chrono::steady_clock::now();
        if (!bench::ReadFlashThroughLink(image)) return 1;
        const double seconds = Seconds(start);
        link.push_back(seconds);
        raw.push_back(r);
        std::printf("run %d: 32 MB in %.3f s (%s), raw loop %.3f s (%s)\n", run + 1, seconds,
                    PerCall(seconds).c_str(), r, PerCall(r).c_str());
    }
    // The same number of calls reading nothing: what a call costs without its data, beside a raw
    // round trip that carries as little.
    auto start = std::chrono::steady_clock::now();
    if (!bench::ReadFlashThroughLink(image, 0)) return 1;
    const double empty = Seconds(start);
    const double rawEmpty = bench::RawRoundTrips(kCalls, kRequestBytes, 4);
    std::printf("%u empty calls: %s, raw round trip of 8 bytes out and 4 back: %s\n", kCalls,
                PerCall(empty).c_str(), PerCall(rawEmpty).c_str());
    if (!bench::ReadFlashThroughLink(image)) return 1;
    // The bytes are the device's flash.
    std::ifstream f(hh.StateDir() / "flash.bin", std::ios::binary);
    std::vector<std::uint8_t> flash{std::istreambuf_iterator<char>(f),
                                    std::istreambuf_iterator<char>()};
    if (flash != image) {
        std::fprintf(stderr, "the bytes read differ from the flash\n");
        return 1;
    }
    const double linkSeconds = bench::Median(link), rawSeconds = bench::Median(raw);
    bench::PrintRatio(
        "link read (median of " + std::to_string(runs) + ")",
        {"FnZELKReadFlash", bench::MbPerSecond(kLinkFlashSize, linkSeconds), PerCall(linkSeconds)},
        {"raw request/response loop", bench::MbPerSecond(kLinkFlashSize, rawSeconds),
         PerCall(rawSeconds)});
    CeRapiUninit();
    return 0;
}
