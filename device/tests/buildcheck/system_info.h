// What Buildcheck works out from the handheld's raw figures: the language's name, the processor
// clock from its clock register, the memory and flash size classes, and the flash checksum.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/core/types.h"

// The name of a system language ("English" for 0x0409, the texts as the table keeps them);
// none for a language outside the table (sublanguage 0 among them).
std::optional<std::u16string> LanguageName(LANGID language);

// The processor clock in MHz from the core clock register: (L x 2N x 13) / 2, L in bits 0-4,
// 2N in bits 7-9; 0 when it cannot be named.
DWORD CpuMhzFromCccr(DWORD cccr);

// The memory class: the object store's free MB plus the program memory's MB, below 32 "32MB",
// else "64MB".
std::u16string MemoryClass(std::uint64_t storeFreeMb, std::uint64_t physicalMb);

// Whether a flash bank's identifier word is one of the twelve the handheld's flash devices
// answer, and whether bank 1's makes the flash 64 MB.
bool IsKnownFlashId(DWORD id);
bool IsLargeFlashId(DWORD id);

// The checksum of a ROM range: over its whole 32-bit words (a rest of 1 to 3 bytes dropped),
// an 8-bit sum and an 8-bit exclusive-or of all their bytes, as sum x 1000 + xor.
DWORD RomChecksumOf(std::span<const std::uint8_t> bytes);
// The checksum of the flash from the fixed address `start` over `length` bytes; none when the
// flash does not hold the whole range (nothing outside it is read).
std::optional<DWORD> RomChecksum(DWORD start, DWORD length);
