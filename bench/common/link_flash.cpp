/*
 * Puts the agent onto the handheld and reads flash through it over the link. ReadFlashThroughLink
 * makes one FnZELKReadFlash call per 16 KB block, sending 8 little-endian bytes of address and
 * length. It accepts an answer only when it holds the asked bytes followed by their 32-bit
 * ByteSum.
 */
#include "bench/common/link_flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/rapi/rapi.h"
#include "shared/byte_sum.h"

namespace bench {

bool DeployAgent(const std::filesystem::path& from, const char16_t* to) {
    std::ifstream f(from, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f),
                                    std::istreambuf_iterator<char>()};
    // An unreadable or empty file is refused before anything on the handheld is touched.
    if (bytes.empty()) return false;
    // The old file goes first because CREATE_NEW fails on an existing one. Its result is ignored,
    // so a missing file is fine.
    CeDeleteFile(to);
    HANDLE h = CeCreateFile(to, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = CeWriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    return CeCloseHandle(h) && ok;
}

bool ReadFlashThroughLink(std::span<std::uint8_t> image, DWORD bytesPerCall) {
    // Only whole blocks are read: a 40 KB image gets two calls and its last 8 KB stays untouched.
    // With bytesPerCall 0 each answer is just the 4-byte sum and nothing is copied.
    const DWORD block = std::min(bytesPerCall, kLinkFlashBlock);
    for (std::size_t at = 0; at + kLinkFlashBlock <= image.size(); at += kLinkFlashBlock) {
        const DWORD address = kLinkFlashBase + static_cast<DWORD>(at);
        auto* in = static_cast<BYTE*>(LocalAlloc(LPTR, 8));
        if (!in) return false;
        le::Put32(in, address);
        le::Put32(in + 4, block);
        DWORD cb = 0;
        BYTE* out = nullptr;
        HRESULT hr =
            CeRapiInvoke(u"ZELK62INVOKE", u"FnZELKReadFlash", 8, in, &cb, &out, nullptr, 0);
        // For block 16384, cb must be 16388, with the sum read from out + 16384.
        bool ok = hr == S_OK && out && cb == block + 4 &&
                  ByteSum(out, block, 0) == le::Get32(out + block);
        if (ok && block) std::memcpy(&image[at], out, block);
        // The answer is freed whether the block passed or failed.
        if (out) LocalFree(out);
        if (!ok) {
            std::fprintf(stderr, "block at 0x%08X failed (0x%08X)\n", address,
                         static_cast<unsigned>(hr));
            return false;
        }
    }
    return true;
}

}  // namespace bench
