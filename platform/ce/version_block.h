// The version resource of a handheld file, in a form of our own: a 64-byte block that the build
// stamps into a program (a section of its own, which stripping keeps) and that the handheld's
// factory files carry. GetFileVersionInfoW (ce.h) finds the first valid block in a file.
//
//   offset  size  field
//        0     8  "ZKVERBLK"
//        8    52  VS_FIXEDFILEINFO, its DWORDs little-endian, dwSignature 0xFEEF04BD first
//       60     4  the 32-bit wrapping sum of bytes 0 to 59, little-endian
//
// A program is stamped with ZELK_VERSION_STAMP (what the build's generated source holds):
//
//   ZELK_VERSION_STAMP(1, 3, 11, 0, VFT_APP)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/ce/ce.h"

namespace ce {

inline constexpr std::size_t kVersionBlockSize = 64;
inline constexpr std::size_t kVersionInfoOffset = 8;
inline constexpr char kVersionBlockMagic[9] = "ZKVERBLK";
inline constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr DWORD VFT_APP = 1;
inline constexpr DWORD VFT_DLL = 2;

using VersionBlock = std::array<std::uint8_t, kVersionBlockSize>;

// The block of a version a.b.c.d (file and product alike) for a file of `fileType`.
constexpr VersionBlock MakeVersionBlock(WORD a, WORD b, WORD c, WORD d, DWORD fileType) {
    VersionBlock block{};
    for (std::size_t i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(kVersionBlockMagic[i]);
    const DWORD ms = (static_cast<DWORD>(a) << 16) | b;
    const DWORD ls = (static_cast<DWORD>(c) << 16) | d;
    const DWORD words[13] = {kFixedFileInfoSignature, 0x00010000, ms, ls, ms, ls, 0x3F, 0,
                             0x00040004 /* the OS */,  fileType,   0,  0,  0};
    for (std::size_t w = 0; w < 13; ++w)
        for (std::size_t k = 0; k < 4; ++k)
            block[kVersionInfoOffset + w * 4 + k] = static_cast<std::uint8_t>(words[w] >> (8 * k));
    DWORD sum = 0;
    for (std::size_t i = 0; i < 60; ++i) sum += block[i];
    for (std::size_t k = 0; k < 4; ++k) block[60 + k] = static_cast<std::uint8_t>(sum >> (8 * k));
    return block;
}

// Whether the 64 bytes are a version block (magic, signature and sum).
bool IsVersionBlock(std::span<const std::uint8_t> bytes);
// The fixed version information of a valid block.
std::optional<VS_FIXEDFILEINFO> FixedInfoOf(std::span<const std::uint8_t> block);
// The first valid version block in `bytes`, none when there is none.
std::optional<VersionBlock> FindVersionBlock(std::span<const std::uint8_t> bytes);

}  // namespace ce

// Stamps the program (or library) it is compiled into with a version block.
#define ZELK_VERSION_STAMP(a, b, c, d, type)                                                     \
    namespace {                                                                                  \
    [[gnu::used, gnu::section(".zelk_version")]] const ::ce::VersionBlock kZelkVersionStamp =    \
        ::ce::MakeVersionBlock(a, b, c, d, type);                                                \
    }
