// autorun_copy_bench [runs]: Autorun's copy dialog copies a 64 MB card folder (16 files of 4 MB)
// into an empty "\Veta\" of a fresh handheld, from the dialog's start until it has ended.
//
// Its baseline, run beside each copy: a plain copy of the same files in 64 KB pieces into a folder
// beside the suite folder. The last line gives the medians and their ratio: 1 is a copy that costs
// nothing beyond the file system, 0.5 one that takes twice as long.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/common/baseline.h"
#include "bench/common/report.h"
#include "device/tests/autorun/autorun_dlg.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/registry/registry.h"
#include "platform/ui/frontend.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 16;
constexpr std::size_t kFileBytes = 4u << 20;
constexpr double kFolderBytes = static_cast<double>(kFiles) * kFileBytes;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool MakeCard(const fs::path& card) {
    fs::create_directories(card);
    std::vector<char> bytes(kFileBytes);
    for (int f = 0; f < kFiles; ++f) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 13 + f + (i >> 11));
        std::ofstream out(card / ("part" + std::to_string(f) + ".bin"), std::ios::binary);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 0;
    if (auto status = bench::ParseRuns(argc, argv, "autorun_copy_bench", 5, &runs)) return *status;
    // The dialog's 20 ms timer notices the end of the copy; a fast clock keeps that wait out of
    // the figure.
    ::setenv("PLATFORM_CLOCK_SPEED", "50", 1);
    emulator::testing::TempHandheld hh;
    std::string error;
    if (!hh.Boot(&error)) {
        std::fprintf(stderr, "autorun_copy_bench: the handheld did not start: %s\n", error.c_str());
        return 1;
    }
    if (!platform::registry::UseHive(hh.State().RegistryFile().string())) {
        std::fprintf(stderr, "autorun_copy_bench: the handheld's registry cannot be opened\n");
        return 1;
    }
    ui::SelectFrontend(ui::FrontendKind::Headless);
    const fs::path root = hh.State().FsRoot();
    const fs::path card = root / "CF Card" / "2577";
    if (!MakeCard(card)) {
        std::fprintf(stderr, "autorun_copy_bench: the card folder cannot be written\n");
        return 1;
    }

    std::vector<double> copyRates, plainRates;
    for (int run = 0; run < runs; ++run) {
        fs::remove_all(root / "Veta");
        const auto start = std::chrono::steady_clock::now();
        CAutorunDlg dlg;
        dlg.SetSource(u"\\CF Card\\2577\\", u"2:\\CF Card\\2577\\");
        const INT_PTR result = dlg.DoModal();
        const double seconds = Seconds(start);
        if (result != IDOK || fs::file_size(root / "Veta" / "part15.bin") != kFileBytes) {
            std::fprintf(stderr, "autorun_copy_bench: the copy did not complete\n");
            return 1;
        }
        copyRates.push_back(bench::MbPerSecond(kFolderBytes, seconds));

        const fs::path plain = root / "Plain";
        fs::create_directories(plain);
        double plainSeconds = 0;
        for (const auto& entry : fs::directory_iterator(card)) {
            const double s = bench::RawFileCopy(
                entry.path().string(), (plain / entry.path().filename()).string(), 64 * 1024);
            if (s < 0) {
                std::fprintf(stderr, "autorun_copy_bench: the plain copy failed\n");
                return 1;
            }
            plainSeconds += s;
        }
        plainRates.push_back(bench::MbPerSecond(kFolderBytes, plainSeconds));
        std::printf("run %d: Autorun copy %.1f MB/s, plain copy %.1f MB/s\n", run + 1,
                    copyRates.back(), plainRates.back());
    }
    bench::PrintRatio("autorun_copy (64 MB card folder)",
                      {"Autorun copy", bench::Median(copyRates)},
                      {"plain file copy", bench::Median(plainRates)});
    return 0;
}
