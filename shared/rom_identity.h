// The identity block at the start of every OS image.
//
// Our ROMs carry their own name, version and OS generation in a small block at the very start of
// the OS image (flash offset 0x40000, the first bytes of region 0). The handheld reads it when its
// OS starts, so a flashed ROM changes what the device reports; the image maker writes it.
//
// Layout (little-endian, 192 bytes):
//   0   8  magic "ZKROMID1"
//   8   4  u32 block size (192)
//   12  80 WCHAR[40] ROM name, NUL-terminated
//   92  80 WCHAR[40] ROM version, NUL-terminated
//   172 4  u32 OS major version
//   176 4  u32 OS build
//   180 4  u32 language identifier
//   184 4  u32 reserved (0)
//   188 4  u32 ByteSum of bytes 0-187
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/core/types.h"

inline constexpr std::size_t kRomIdentitySize = 192;
inline constexpr DWORD kRomIdentityFlashOffset = 0x40000;

struct RomIdentity {
    std::u16string romName;
    std::u16string romVersion;
    DWORD osMajor = 4;
    DWORD osBuild = 0;
    DWORD langId = 0x0409;
};

// Writes the block; names longer than 39 characters are cut.
void EncodeRomIdentity(const RomIdentity& id, std::span<std::uint8_t, kRomIdentitySize> out);
// Reads a block; nothing when the magic, size or sum is wrong.
std::optional<RomIdentity> DecodeRomIdentity(std::span<const std::uint8_t> in);
