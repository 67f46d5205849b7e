// backup_bench [runs]: starts a handheld with a 32 MB flash and deploys the agent of the update
// package; in each run reads the whole flash raw through the link (16 KB blocks, sums checked),
// then the same reads with the handheld's backup spinner stepped after each block (the link calls
// a backup makes), then makes a whole ROM backup with SaveRomToFile. Prints the median of each in
// MB/s and the backup's ratio to the raw read; checks the backup's bytes against the flash.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/common/link_flash.h"
#include "bench/common/report.h"
#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/link/rapi_connection.h"
#include "desktop/setup/pages/rom_backup.h"
#include "emulator/testing/handheld_fixture.h"
#include "platform/rapi/rapi.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The reads of a backup and its spinner steps, nothing written.
bool ReadsWithSteps() {
    std::vector<BYTE> block(kBackupBlockSize);
    StartDeviceBackup();
    bool ok = true;
    DWORD index = 0;
    for (DWORD at = 0; ok && at < bench::kLinkFlashSize; at += kBackupBlockSize) {
        ok = ReadDeviceFlash(0xA0000000 + at, block.data(), kBackupBlockSize) == 0;
        StepDeviceBackup(index++);
    }
    StopDeviceBackup();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 0;
    if (auto status = bench::ParseRuns(argc, argv, "backup_bench", 3, &runs)) return *status;
    emulator::testing::HandheldProcess hh;
    // The OEM layer answers the flash layout, so the backup reads the flash the handheld has.
    hh.SetProfile("oem_rom_info", "0");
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
    g_bRapiConnected = 1;
    PdaInfo pda{};
    if (QueryPdaInfo(&pda) != 0 || pda.dwModelOk != 1) {
        std::fprintf(stderr, "the handheld did not answer its information\n");
        return 1;
    }
    char tmpl[] = "/tmp/backup-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;
    const std::string target = (dir / "bench.RIS").string();

    std::vector<std::uint8_t> image(bench::kLinkFlashSize);
    std::vector<double> raw, calls, backup;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        if (!bench::ReadFlashThroughLink(image)) return 1;
        raw.push_back(bench::MbPerSecond(bench::kLinkFlashSize, Seconds(start)));
        start = std::chrono::steady_clock::now();
        if (!ReadsWithSteps()) {
            std::fprintf(stderr, "a flash read failed\n");
            return 1;
        }
        calls.push_back(bench::MbPerSecond(bench::kLinkFlashSize, Seconds(start)));
        start = std::chrono::steady_clock::now();
        if (SaveRomToFile(nullptr, target.c_str(), pda) != 0) {
            std::fprintf(stderr, "the backup failed\n");
            return 1;
        }
        backup.push_back(bench::MbPerSecond(bench::kLinkFlashSize, Seconds(start)));
        std::printf("run %d: raw read %.1f MB/s, reads and spinner steps %.1f MB/s, backup %.1f "
                    "MB/s\n",
                    run + 1, raw.back(), calls.back(), backup.back());
    }
    // The backup holds the flash, behind its 512-byte header.
    std::ifstream b(target, std::ios::binary), f(hh.StateDir() / "flash.bin", std::ios::binary);
    std::vector<char> file{std::istreambuf_iterator<char>(b), {}};
    std::vector<char> flash{std::istreambuf_iterator<char>(f), {}};
    bool same = file.size() == 512 + flash.size() &&
                std::equal(flash.begin(), flash.end(), file.begin() + 512);
    std::filesystem::remove_all(dir);
    if (!same) {
        std::fprintf(stderr, "the backup's bytes differ from the flash\n");
        return 1;
    }
    bench::Rate path{"SaveRomToFile", bench::Median(backup)};
    bench::Rate base{"raw link read", bench::Median(raw)};
    bench::Rate steps{"reads and spinner steps", bench::Median(calls)};
    bench::PrintRatio("backup of 32 MB", path, base);
    bench::PrintRatio("backup of 32 MB against its link calls", path, steps);
    CeRapiUninit();
    return 0;
}
