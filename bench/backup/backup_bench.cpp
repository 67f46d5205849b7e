// backup_bench [runs]: starts a handheld with a 32 MB flash, deploys the agent of the update
// package, then in each run reads the whole flash raw through the link (16 KB ReadDeviceFlash
// blocks, sums checked, nothing kept) and makes a whole ROM backup of it with SaveRomToFile. Prints
// both in MB/s and how much longer the backup takes than the raw read; checks the backup's bytes.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/link/rapi_connection.h"
#include "desktop/setup/pages/rom_backup.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/rapi/rapi.h"

namespace {

constexpr DWORD kFlashSize = 0x2000000;
constexpr double kMegabytes = kFlashSize / (1024.0 * 1024.0);

bool Deploy(const std::filesystem::path& from, const char16_t* to) {
    std::ifstream f(from, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    if (bytes.empty()) return false;
    CeDeleteFile(to);
    HANDLE h = CeCreateFile(to, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = CeWriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    return CeCloseHandle(h) && ok;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The link alone: every block of the flash read as the backup reads it, nothing written. With
// `steps`, each block also steps the handheld's backup spinner, as the backup does: the link calls
// of a backup without its file.
bool RawRead(bool steps) {
    std::vector<BYTE> block(kBackupBlockSize);
    DWORD index = 0;
    for (DWORD at = 0; at < kFlashSize; at += kBackupBlockSize) {
        if (ReadDeviceFlash(0xA0000000 + at, block.data(), kBackupBlockSize) != 0) return false;
        if (steps) StepDeviceBackup(index++);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    emulator::testing::HandheldProcess hh;
    hh.SetProfile("oem_rom_info", "0");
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
    g_bRapiConnected = 1;
    PdaInfo pda{};
    if (QueryPdaInfo(&pda) != 0) {
        std::fprintf(stderr, "the handheld did not answer its information\n");
        return 1;
    }
    char tmpl[] = "/tmp/backup-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;
    const std::string target = (dir / "bench.RIS").string();

    double bestRaw = 0, bestCalls = 0, bestBackup = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        if (!RawRead(false)) {
            std::fprintf(stderr, "a raw flash read failed\n");
            return 1;
        }
        double raw = Seconds(start);
        StartDeviceBackup();
        start = std::chrono::steady_clock::now();
        bool stepped = RawRead(true);
        double calls = Seconds(start);
        StopDeviceBackup();
        if (!stepped) {
            std::fprintf(stderr, "a flash read failed\n");
            return 1;
        }
        bestCalls = std::max(bestCalls, kMegabytes / calls);
        start = std::chrono::steady_clock::now();
        if (SaveRomToFile(nullptr, target.c_str(), pda) != 0) {
            std::fprintf(stderr, "the backup failed\n");
            return 1;
        }
        double backup = Seconds(start);
        bestRaw = std::max(bestRaw, kMegabytes / raw);
        bestBackup = std::max(bestBackup, kMegabytes / backup);
        std::printf("run %d: raw read %.1f MB/s (%.3f s), reads with spinner steps %.1f MB/s (%.3f "
                    "s), backup %.1f MB/s (%.3f s), backup/raw time %.2f\n",
                    run + 1, kMegabytes / raw, raw, kMegabytes / calls, calls, kMegabytes / backup,
                    backup, backup / raw);
    }
    // The backup holds the flash, behind its 512-byte header.
    std::ifstream b(target, std::ios::binary), f(hh.StateDir() / "flash.bin", std::ios::binary);
    std::vector<char> backup{std::istreambuf_iterator<char>(b), {}};
    std::vector<char> flash{std::istreambuf_iterator<char>(f), {}};
    bool same = backup.size() == 512 + flash.size() &&
                std::equal(flash.begin(), flash.end(), backup.begin() + 512);
    std::filesystem::remove_all(dir);
    if (!same) {
        std::fprintf(stderr, "the backup's bytes differ from the flash\n");
        return 1;
    }
    // The backup makes two link calls a block (the read and the handheld's spinner step): the
    // second line tells what the file costs on top of them.
    std::printf("best: raw read %.1f MB/s, backup %.1f MB/s: the backup takes %.2f times the raw "
                "read\n",
                bestRaw, bestBackup, bestRaw / bestBackup);
    std::printf("reads with spinner steps %.1f MB/s: the backup takes %.2f times its link calls\n",
                bestCalls, bestCalls / bestBackup);
    CeRapiUninit();
    return 0;
}
