// The device profile record the suite's host link sends a test station after "D0011,104": 104
// bytes, little-endian. Its text fields are 16 bytes of 8-bit text, NUL-filled when shorter and
// without a NUL when 16 bytes long.
//
//     std::array<std::uint8_t, kDeviceInfoSize> wire = EncodeDeviceInfo(record);
//     DeviceInfoRecord back = DecodeDeviceInfo(wire);
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/types.h"

struct DeviceInfoRecord {
    DWORD dwSize;              // 0: always 104
    DWORD dwModelId;           // 4
    char szModelName[16];      // 8
    DWORD dwLangId;            // 24
    char szOsLang[16];         // 28
    char szOsBuildNo[16];      // 44
    char szCpuName[16];        // 60
    DWORD dwCpuSpeed;          // 76
    DWORD dwSDRAM;             // 80
    DWORD dwFlashRom;          // 84
    char szVersionString[16];  // 88
};
static_assert(sizeof(DeviceInfoRecord) == 104);
inline constexpr DWORD kDeviceInfoSize = 104;

std::array<std::uint8_t, kDeviceInfoSize> EncodeDeviceInfo(const DeviceInfoRecord& record);
// The record of 104 bytes (a shorter span gives zeros for what is missing).
DeviceInfoRecord DecodeDeviceInfo(std::span<const std::uint8_t> bytes);
// A 16-byte text field as text: up to its first NUL, at most 16 bytes.
std::string DeviceInfoText(const char (&field)[16]);
