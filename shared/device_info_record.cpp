/*
 * Converts a DeviceInfoRecord to and from its 104-byte wire form by writing or reading each field
 * at a fixed offset, and turns a 16-byte text field into a string. Text fields are copied whole,
 * NUL padding included, with no terminator added.
 */
#include "shared/device_info_record.h"

#include <cstring>

#include "platform/core/le.h"

namespace {

void PutText(std::uint8_t* at, const char (&field)[16]) {
    std::memcpy(at, field, 16);
}

void GetText(const std::uint8_t* at, char (&field)[16]) {
    std::memcpy(field, at, 16);
}

}  // namespace

std::array<std::uint8_t, kDeviceInfoSize> EncodeDeviceInfo(const DeviceInfoRecord& r) {
    // The field offsets cover all 104 bytes, with the last field ending at 88 + 16.
    std::array<std::uint8_t, kDeviceInfoSize> out{};
    le::Put32(&out[0], r.dwSize);
    le::Put32(&out[4], r.dwModelId);
    PutText(&out[8], r.szModelName);
    le::Put32(&out[24], r.dwLangId);
    PutText(&out[28], r.szOsLang);
    PutText(&out[44], r.szOsBuildNo);
    PutText(&out[60], r.szCpuName);
    le::Put32(&out[76], r.dwCpuSpeed);
    le::Put32(&out[80], r.dwSDRAM);
    le::Put32(&out[84], r.dwFlashRom);
    PutText(&out[88], r.szVersionString);
    return out;
}

DeviceInfoRecord DecodeDeviceInfo(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, kDeviceInfoSize> in{};
    // Copying into a zeroed buffer accepts any span length. A 30-byte span fills the fields
    // through dwLangId plus the first two bytes of szOsLang and leaves the rest zero; bytes past
    // 104 are ignored.
    std::memcpy(in.data(), bytes.data(), std::min<std::size_t>(bytes.size(), in.size()));
    DeviceInfoRecord r{};
    // dwSize is stored as received, not checked against 104.
    r.dwSize = le::Get32(&in[0]);
    r.dwModelId = le::Get32(&in[4]);
    GetText(&in[8], r.szModelName);
    r.dwLangId = le::Get32(&in[24]);
    GetText(&in[28], r.szOsLang);
    GetText(&in[44], r.szOsBuildNo);
    GetText(&in[60], r.szCpuName);
    r.dwCpuSpeed = le::Get32(&in[76]);
    r.dwSDRAM = le::Get32(&in[80]);
    r.dwFlashRom = le::Get32(&in[84]);
    GetText(&in[88], r.szVersionString);
    return r;
}

std::string DeviceInfoText(const char (&field)[16]) {
    std::size_t length = 0;
    while (length < 16 && field[length] != 0) ++length;
    return std::string(field, length);
}
