// The payload check of a package image (header, then the byte sum of the whole payload read from
// the file) and the making of an image, over a 32 MB flash image.
//
// Each row's label holds its rate beside a baseline measured in the same run: for the check, a
// raw read of the same file in the same 32 KB reads; for the making, writing as many bytes of
// fresh memory. The ratio says how close the path comes to it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/common/baseline.h"
#include "bench/common/report.h"
#include "desktop/setup/package/image_header.h"
#include "tools/imagemaker/image_maker.h"

namespace {

using Clock = std::chrono::steady_clock;

// The size of the reads that the payload check makes.
constexpr std::size_t kCheckRead = 32 * 1024;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

imagemaker::ImageSpec FullFlashImage() {
    imagemaker::ImageSpec spec;
    spec.osImageSize = 0x2000000 - 0x40000;  // boot loader and OS image fill 32 MB
    return spec;
}

class ImageFile {
  public:
    ImageFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        path_ = folder_ + "/full.img";
        if (!imagemaker::WriteImageFile(path_, FullFlashImage(), nullptr)) std::abort();
    }
    ~ImageFile() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string folder_, path_;
};

void BM_PackageImageCheck(benchmark::State& state) {
    ImageFile image;
    std::int64_t bytes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        RomImageHeader h{};
        const DWORD length = ReadImageHeader(image.path().c_str(), &h);
        if (length == 0 || !VerifyImagePayload(image.path().c_str(), h)) {
            state.SkipWithError("the image did not pass");
            break;
        }
        bytes += length;
    }
    const double seconds = Seconds(start);
    state.SetBytesProcessed(bytes);
    const double raw = bench::RawFileRead(image.path(), kCheckRead);
    const double fileBytes = static_cast<double>(std::filesystem::file_size(image.path()));
    state.SetLabel(bench::RatioLine(
        "image check", {"check", bench::MbPerSecond(static_cast<double>(bytes), seconds)},
        {"raw file read", bench::MbPerSecond(fileBytes, raw)}));
}
BENCHMARK(BM_PackageImageCheck)->Unit(benchmark::kMillisecond);

void BM_MakeImage(benchmark::State& state) {
    const imagemaker::ImageSpec spec = FullFlashImage();
    std::int64_t bytes = 0;
    std::size_t size = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        auto file = imagemaker::MakeImage(spec);
        size = file.size();
        benchmark::DoNotOptimize(file.data());
        bytes += static_cast<std::int64_t>(file.size());
    }
    const double seconds = Seconds(start);
    state.SetBytesProcessed(bytes);
    state.SetLabel(bench::RatioLine(
        "image making", {"make", bench::MbPerSecond(static_cast<double>(bytes), seconds)},
        {"fresh memory written", bench::MbPerSecond(bench::MemoryWriteRate(size), 1.0)}));
}
BENCHMARK(BM_MakeImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
