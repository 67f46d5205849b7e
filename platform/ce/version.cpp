// Version resources of handheld files: the version block of our own form (version_block.h),
// found in the file's bytes.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ce/ce.h"
#include "platform/ce/version_block.h"
#include "platform/core/le.h"
#include "platform/core/text.h"

namespace {

// Sets the thread's last error and returns FALSE.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Counts characters up to the terminating zero; text must not be null.
std::size_t Length(LPCWSTR text) {
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// The version block of a handheld file; false with the error when there is none.
bool ReadBlock(LPCWSTR fileName, ce::VersionBlock* block, DWORD* error) {
    if (!fileName) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    // HostPath sets error itself when the handheld path does not map to the host.
    auto host = ce::HostPath(std::u16string_view(fileName, Length(fileName)), error);
    if (!host) return false;
    // O_CLOEXEC keeps this descriptor out of any program started while the file is open.
    const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    // Read in pieces; each piece keeps the last bytes of the one before, so a block across two
    // pieces is found whole.
    constexpr std::size_t kPiece = 1 << 20;
    // A block that starts in the last kKeep bytes of a piece is cut short there, and the next
    // buffer holds it whole. A block that starts earlier was already tested complete.
    constexpr std::size_t kKeep = ce::kVersionBlockSize - 1;
    // The buffer has room for the kept tail plus one full piece.
    std::vector<std::uint8_t> buf(kPiece + kKeep);
    std::size_t kept = 0;
    bool found = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data() + kept, kPiece);
        // End of file and a read error both end the scan, and either one is reported as
        // ERROR_RESOURCE_TYPE_NOT_FOUND.
        if (n <= 0) break;
        const std::size_t have = kept + static_cast<std::size_t>(n);
        if (auto b = ce::FindVersionBlock(std::span<const std::uint8_t>(buf.data(), have))) {
            *block = *b;
            found = true;
            break;
        }
        // A read shorter than kKeep is kept whole, so a file arriving in small reads is still
        // searched across them.
        kept = std::min(have, kKeep);
        std::memmove(buf.data(), buf.data() + have - kept, kept);
    }
    ::close(fd);
    if (!found) *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return found;
}

}  // namespace

namespace ce {

bool IsVersionBlock(std::span<const std::uint8_t> bytes) {
    // The checksum is the plain sum of the first 60 bytes, stored little-endian at offset 60:
    // bytes summing to 1000 need E8 03 00 00 there.
    if (bytes.size() < kVersionBlockSize) return false;
    if (std::memcmp(bytes.data(), kVersionBlockMagic, 8) != 0) return false;
    if (le::Get32(bytes.data() + kVersionInfoOffset) != kFixedFileInfoSignature) return false;
    DWORD sum = 0;
    for (std::size_t i = 0; i < 60; ++i) sum += bytes[i];
    return le::Get32(bytes.data() + 60) == sum;
}

std::optional<VS_FIXEDFILEINFO> FixedInfoOf(std::span<const std::uint8_t> block) {
    if (!IsVersionBlock(block)) return std::nullopt;
    DWORD words[13];
    // The 13 words are decoded little-endian one at a time, so the host's byte order does not
    // matter, and are then copied into the structure field by field.
    for (std::size_t w = 0; w < 13; ++w) words[w] = le::Get32(block.data() + kVersionInfoOffset + 4 * w);
    VS_FIXEDFILEINFO info{};
    std::memcpy(&info, words, sizeof info);
    return info;
}

std::optional<VersionBlock> FindVersionBlock(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* at = bytes.data();
    const std::uint8_t* end = bytes.data() + bytes.size();
    // memchr jumps to the next byte equal to the magic's first byte; a candidate needs at least a
    // whole block of bytes left after it.
    while (static_cast<std::size_t>(end - at) >= kVersionBlockSize) {
        at = static_cast<const std::uint8_t*>(
            std::memchr(at, kVersionBlockMagic[0], static_cast<std::size_t>(end - at)));
        if (!at || static_cast<std::size_t>(end - at) < kVersionBlockSize) break;
        if (IsVersionBlock(std::span<const std::uint8_t>(at, kVersionBlockSize))) {
            VersionBlock block;
            std::memcpy(block.data(), at, kVersionBlockSize);
            return block;
        }
        // The scan moves on by one byte only, so a block that overlaps a rejected candidate is
        // still found.
        ++at;
    }
    return std::nullopt;
}

}  // namespace ce

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle) {
    // handle is set to 0 even when the call fails.
    if (handle) *handle = 0;
    ce::VersionBlock block;
    DWORD error = 0;
    if (!ReadBlock(fileName, &block, &error)) {
        SetLastError(error);
        return 0;
    }
    // On success the size is always the fixed block size, whatever the file holds.
    return static_cast<DWORD>(ce::kVersionBlockSize);
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD size, void* data) {
    if (!data) return Fail(ERROR_INVALID_PARAMETER);
    ce::VersionBlock block;
    DWORD error = 0;
    // The file is read before the size is checked, so a missing file or block is reported ahead of
    // a buffer that is too small.
    if (!ReadBlock(fileName, &block, &error)) return Fail(error);
    if (size < ce::kVersionBlockSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(data, block.data(), block.size());
    return TRUE;
}

BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** buffer, UINT* length) {
    if (!block || !subBlock || !buffer || !length) return Fail(ERROR_INVALID_PARAMETER);
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    // block must hold at least kVersionBlockSize bytes, since that many are checked.
    if (!ce::IsVersionBlock(std::span<const std::uint8_t>(bytes, ce::kVersionBlockSize)))
        return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    // Only the root query "\" is answered. The pointer returned points into the caller's block, so
    // it is valid only as long as that block is.
    if (std::u16string_view(subBlock, Length(subBlock)) != u"\\")
        return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    *buffer = const_cast<std::uint8_t*>(bytes + ce::kVersionInfoOffset);
    *length = static_cast<UINT>(sizeof(VS_FIXEDFILEINFO));
    return TRUE;
}
