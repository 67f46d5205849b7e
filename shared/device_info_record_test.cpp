// The device profile record against bytes written out by hand, apart from its codec.
#include "shared/device_info_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(DeviceInfoRecordTest, FieldsSitAtTheirOffsetsLittleEndian) {
    DeviceInfoRecord r{};
    r.dwSize = 104;
    r.dwModelId = 0x11223344;
    std::memcpy(r.szModelName, "K62", 3);
    r.dwLangId = 0x0409;
    std::memcpy(r.szOsLang, "ENG", 3);
    std::memcpy(r.szOsBuildNo, "0123456789ABCDEF", 16);  // no NUL: all 16 bytes
    std::memcpy(r.szCpuName, "PXA270", 6);
    r.dwCpuSpeed = 520;
    r.dwSDRAM = 0x04000000;
    r.dwFlashRom = 0x02000000;
    std::memcpy(r.szVersionString, "1.03.11", 7);

    // The buffer starts as 104 zeros, so every byte the record leaves unset, such as the bytes
    // after "K62" up to offset 24, must encode as zero.
    std::vector<std::uint8_t> expected(104, 0);
    const auto put = [&](std::size_t at, std::initializer_list<int> bytes) {
        for (int b : bytes) expected[at++] = static_cast<std::uint8_t>(b);
    };
    put(0, {104, 0, 0, 0});
    put(4, {0x44, 0x33, 0x22, 0x11});
    put(8, {'K', '6', '2'});
    put(24, {0x09, 0x04, 0, 0});
    put(28, {'E', 'N', 'G'});
    put(44, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'});
    put(60, {'P', 'X', 'A', '2', '7', '0'});
    // 520 is 0x208, which gives 0x08, 0x02, 0, 0 in little-endian order.
    put(76, {0x08, 0x02, 0, 0});
    put(80, {0, 0, 0, 0x04});
    put(84, {0, 0, 0, 0x02});
    put(88, {'1', '.', '0', '3', '.', '1', '1'});

    const auto wire = EncodeDeviceInfo(r);
    EXPECT_EQ(std::vector<std::uint8_t>(wire.begin(), wire.end()), expected);

    const DeviceInfoRecord back = DecodeDeviceInfo(expected);
    EXPECT_EQ(back.dwModelId, 0x11223344u);
    EXPECT_EQ(back.dwFlashRom, 0x02000000u);
    // szOsBuildNo holds no terminator, so the text reader must stop at the array's end and return
    // all 16 characters.
    EXPECT_EQ(DeviceInfoText(back.szOsBuildNo), "0123456789ABCDEF");
    EXPECT_EQ(DeviceInfoText(back.szVersionString), "1.03.11");
    // Decoding only 10 bytes still yields a record, and the fields beyond those bytes, like
    // dwCpuSpeed at 76, come back as zero.
    EXPECT_EQ(DecodeDeviceInfo(std::span<const std::uint8_t>(expected).first(10)).dwCpuSpeed, 0u);
}

}  // namespace
