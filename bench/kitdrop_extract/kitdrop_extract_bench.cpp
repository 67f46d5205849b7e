// Kitdrop's extraction of a package with a 32 MB cabinet: the reader over memory, and the whole
// start-up on a real file.
//
// Each row's label holds its rate beside a baseline measured in the same run: for the reader, a
// plain summing read of the same bytes in memory; for the extraction, a raw copy of the package
// file in 64 KB pieces within the same folder. The ratio says how close the path comes to it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/common/baseline.h"
#include "bench/common/report.h"
#include "desktop/kitdrop/kitdrop.h"

namespace fs = std::filesystem;

namespace {

// 32u << 20 is 33554432 bytes, the cabinet member's size; the other members and the 800000-byte
// front add under 1 MB.
constexpr std::size_t kCabinetBytes = 32u << 20;
// The piece size of the raw copy baseline.
constexpr std::size_t kCopyPiece = 64 * 1024;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds the whole package in memory: an 800000-byte front followed by the tail BuildPackageTail
// makes for three members, the last of them the 32 MB cabinet.
std::vector<std::uint8_t> PackageBytes() {
    std::vector<PackageMember> members = {{"zelkdiag.exe", std::vector<std::uint8_t>(200000, 1)},
                                          {"m48.ini", std::vector<std::uint8_t>(152, 2)},
                                          {"V0-9-5.CAB", std::vector<std::uint8_t>(kCabinetBytes)}};
    // The bytes vary with the offset: byte 4096 is 4096 * 7 + 1 = 28673, stored as 28673 mod 256 =
    // 1.
    for (std::size_t i = 0; i < kCabinetBytes; ++i)
        members[2].data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    std::vector<std::uint8_t> file(800000, 0x90);  // stands for the program image
    std::vector<std::uint8_t> tail;
    std::string error;
    // The tail is told its offset, file.size(), before it is appended at that very offset.
    BuildPackageTail(file.size(), members, &tail, &error);
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// Accepts every member and drops its bytes, only counting them, so extraction is timed without any
// file writes.
class NullSink : public MemberSink {
  public:
    bool Begin(const std::string&, bool) override { return true; }
    bool Write(const void* p, std::size_t n) override {
        benchmark::DoNotOptimize(p);
        bytes += n;
        return true;
    }
    bool Commit() override { return true; }
    void Abort() override {}
    std::size_t bytes = 0;
};

void BM_ReadAndSumFromMemory(benchmark::State& state) {
    auto file = PackageBytes();
    const auto start = Clock::now();
    for (auto _ : state) {
        // A fresh source, index and sink each iteration, so no state carries from one pass to the
        // next.
        MemoryPackageSource source(file);
        PackageIndex index;
        NullSink sink;
        if (ReadPackageIndex(source, &index) != KitdropFailure::None ||
            ExtractMembers(source, index, sink) != KitdropFailure::None)
            state.SkipWithError("package refused");
    }
    const double seconds = Seconds(start);
    // The byte count is the whole package per iteration. The baseline's figure is passed with 1.0
    // seconds, so MbPerSecond only scales it to MB/s.
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(file.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(
        bench::RatioLine("package reader", {"read and sum", bench::MbPerSecond(bytes, seconds)},
                         {"memory read", bench::MbPerSecond(bench::MemoryReadRate(file), 1.0)}));
}
BENCHMARK(BM_ReadAndSumFromMemory)->Unit(benchmark::kMillisecond);

void BM_ExtractToFolder(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "kitdrop_bench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    fs::path dir = pattern;
    auto bytes = PackageBytes();
    std::ofstream(dir / "Kitdrop", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    fs::create_directory(dir / "tmp");
    // The previous TMPDIR, or its absence, is kept so it can be restored after the runs.
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    KitdropHost host;
    // Any message box during a run ends the benchmark with an error.
    host.messageBox = [&](const char*) { state.SkipWithError("failure shown"); };
    host.startProgram = [](const std::string&) {};
    double seconds = 0;
    // Only the RunKitdrop calls add to seconds; removing each run's output folder is kept out of
    // both that sum and the framework's timing.
    for (auto _ : state) {
        const auto start = Clock::now();
        KitdropOutcome out = RunKitdrop((dir / "Kitdrop").string(), host);
        seconds += Seconds(start);
        state.PauseTiming();
        fs::remove_all(out.folder);
        state.ResumeTiming();
    }
    const double total =
        static_cast<double>(state.iterations()) * static_cast<double>(bytes.size());
    state.SetBytesProcessed(static_cast<int64_t>(total));
    // The copy goes to the tmp folder beside the package, so baseline and extraction use the same
    // file system.
    const double raw =
        bench::RawFileCopy((dir / "Kitdrop").string(), (dir / "tmp" / "copy").string(), kCopyPiece);
    state.SetLabel(bench::RatioLine(
        "extraction", {"extract", bench::MbPerSecond(total, seconds)},
        {"raw file copy", bench::MbPerSecond(static_cast<double>(bytes.size()), raw)}));
    // Restores TMPDIR before the folder it pointed into is removed.
    if (oldTmp)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    fs::remove_all(dir);
}
BENCHMARK(BM_ExtractToFolder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
