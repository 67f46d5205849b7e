// The payload check of a package image (header, then the byte sum of the whole payload read from
// the file) and the making of an image, over a 32 MB flash image.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "desktop/setup/package/image_header.h"
#include "tools/imagemaker/image_maker.h"

namespace {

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
    for (auto _ : state) {
        RomImageHeader h{};
        const DWORD length = ReadImageHeader(image.path().c_str(), &h);
        if (length == 0 || !VerifyImagePayload(image.path().c_str(), h)) {
            state.SkipWithError("the image did not pass");
            break;
        }
        bytes += length;
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PackageImageCheck)->Unit(benchmark::kMillisecond);

void BM_MakeImage(benchmark::State& state) {
    const imagemaker::ImageSpec spec = FullFlashImage();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto file = imagemaker::MakeImage(spec);
        benchmark::DoNotOptimize(file.data());
        bytes += static_cast<std::int64_t>(file.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_MakeImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
