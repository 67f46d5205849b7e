// The input is an image file. Whatever ReadImageHeader accepts must plan into parts that lie inside
// the file's payload and the flash window; the payload check and the compatibility rules must run
// on it without fault. The input's first 516 bytes are also taken as an unscrambled header and a
// file length, and planned directly.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "desktop/setup/package/compat_rules.h"
#include "desktop/setup/package/image_header.h"
#include "platform/core/le.h"

namespace {

void CheckPlan(const ImagePlan& plan, std::uint64_t payloadBytes, DWORD flashSize) {
    if (plan.dwCount > kMaxImageParts) std::abort();
    for (DWORD i = 0; i < plan.dwCount; ++i) {
        const ImagePart& p = plan.parts[i];
        if (std::uint64_t{p.dwPayloadOffset} + p.dwSize > payloadBytes) std::abort();
        if (p.dwFlashAddress < kFlashCachedBase) std::abort();
        if (std::uint64_t{p.dwFlashAddress - kFlashCachedBase} + p.dwSize > flashSize) std::abort();
    }
}

const std::string& ImagePath() {
    static const std::string path = [] {
        const int fd = ::memfd_create("image", 0);
        if (fd < 0) std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = ImagePath();
    const int fd = std::atoi(path.c_str() + std::strlen("/proc/self/fd/"));
    if (::ftruncate(fd, 0) != 0) std::abort();
    if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

    RomImageHeader header{};
    const DWORD length = ReadImageHeader(path.c_str(), &header);
    if (length != 0) {
        if (length != size) std::abort();
        ImagePlan plan;
        if (!PlanImageParts(header, length, &plan)) std::abort();  // accepted means plannable
        CheckPlan(plan, length - kImageHeaderSize, kFlashWindowSize);
        VerifyImagePayload(path.c_str(), header);
        PdaInfo pda{};
        pda.dwLangId = 0x0409;
        pda.dwComboFlag = kComboFlagRadioModel;
        pda.dwOSMajor = 4;
        CompatResult r{};
        CheckImageCompatibility(header, pda, &r, 1, 1, 0);
        CheckImageCompatibility(header, pda, &r, 1, 0, 1);
    }

    if (size >= kImageHeaderSize + 4) {
        const RomImageHeader raw =
            DecodeImageHeader(std::span<const BYTE, kImageHeaderSize>(data, kImageHeaderSize));
        const DWORD fileLength = le::Get32(data + kImageHeaderSize);
        const DWORD flashSize = size >= kImageHeaderSize + 8
                                    ? le::Get32(data + kImageHeaderSize + 4)
                                    : kFlashWindowSize;
        ImagePlan plan;
        if (PlanImageParts(raw, fileLength, &plan, flashSize)) {
            if (fileLength < kImageHeaderSize) std::abort();
            CheckPlan(plan, fileLength - kImageHeaderSize, flashSize);
        } else if (plan.dwCount != 0) {
            std::abort();
        }
    }
    return 0;
}
