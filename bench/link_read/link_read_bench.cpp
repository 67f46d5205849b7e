// link_read_bench [runs]: starts a handheld, deploys the agent of the update package and reads
// its whole flash through the link in 16 KB FnZELKReadFlash blocks, as a ROM backup does; each
// block's byte sum is checked. Prints the time and MB/s of each run and the best.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "emulator/testing/handheld_fixture.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/rapi/rapi.h"
#include "shared/byte_sum.h"

namespace {

constexpr DWORD kFlashBase = 0x80000000;
constexpr DWORD kFlashSize = 0x2000000;
constexpr DWORD kBlock = 16 * 1024;

bool Deploy(const std::filesystem::path& from, const char16_t* to) {
    std::ifstream f(from, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f),
                                    std::istreambuf_iterator<char>()};
    if (bytes.empty()) return false;
    CeDeleteFile(to);
    HANDLE h = CeCreateFile(to, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = CeWriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    return CeCloseHandle(h) && ok;
}

// One whole-flash read; false when a block failed or its sum did not match.
bool ReadWholeFlash(std::vector<std::uint8_t>& image, DWORD block = kBlock) {
    for (DWORD at = 0; at < kFlashSize; at += kBlock) {
        auto* in = static_cast<BYTE*>(LocalAlloc(LPTR, 8));
        le::Put32(in, kFlashBase + at);
        le::Put32(in + 4, block);
        DWORD cb = 0;
        BYTE* out = nullptr;
        HRESULT hr =
            CeRapiInvoke(u"ZELK62INVOKE", u"FnZELKReadFlash", 8, in, &cb, &out, nullptr, 0);
        bool ok = hr == S_OK && out && cb == block + 4 &&
                  ByteSum(out, block, 0) == le::Get32(out + block);
        if (ok) std::memcpy(&image[at], out, block);
        if (out) LocalFree(out);
        if (!ok) {
            std::fprintf(stderr, "block at 0x%08X failed (0x%08X)\n", kFlashBase + at,
                         static_cast<unsigned>(hr));
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    emulator::testing::HandheldProcess hh;
    if (!hh.Start()) {
        std::fprintf(stderr, "the handheld did not start\n");
        return 1;
    }
    platform::rapi::SetInitGiveUp(10000);
    if (CeRapiInit() != S_OK ||
        !Deploy(std::filesystem::path(ZELK_PACKAGE_DIR) / "ZELK62INVOKE.DLL",
                u"\\Windows\\ZELK62INVOKE.DLL")) {
        std::fprintf(stderr, "no link to the handheld, or the agent could not be deployed\n");
        return 1;
    }
    std::vector<std::uint8_t> image(kFlashSize);
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        if (!ReadWholeFlash(image)) return 1;
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double mbps = kFlashSize / (1024.0 * 1024.0) / seconds;
        best = std::max(best, mbps);
        std::printf("run %d: 32 MB in %.3f s, %.1f MB/s (%u calls)\n", run + 1, seconds, mbps,
                    kFlashSize / kBlock);
    }
    // The same number of calls reading nothing: what a call costs without its data.
    auto start = std::chrono::steady_clock::now();
    if (!ReadWholeFlash(image, 0)) return 1;
    double empty = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%u empty calls: %.3f s, %.1f us a call\n", kFlashSize / kBlock, empty,
                empty * 1e6 / (kFlashSize / kBlock));
    if (!ReadWholeFlash(image)) return 1;
    // The bytes are the device's flash.
    std::ifstream f(hh.StateDir() / "flash.bin", std::ios::binary);
    std::vector<std::uint8_t> flash{std::istreambuf_iterator<char>(f),
                                    std::istreambuf_iterator<char>()};
    if (flash != image) {
        std::fprintf(stderr, "the bytes read differ from the flash\n");
        return 1;
    }
    std::printf("best: %.1f MB/s\n", best);
    CeRapiUninit();
    return 0;
}
