/*
 * Tests the codecs of device_records against the byte offset of every field. Some tests fill a
 * record, encode it and probe single offsets, then decode and compare the whole struct with
 * memcmp. The golden tests compare the encoded bytes with arrays written out by hand and then
 * check each decoded field. Records are value-initialized before they are filled, so the memcmp
 * also compares the zeros in unset fields and after each text terminator.
 */
#include "shared/device_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/core/le.h"
#include "platform/core/text.h"

namespace {

// The fields left unset (dwBoardClass, dwComboFlag) stay zero. The probed offsets follow from ten
// 4-byte fields: dwBatteryPercent is at 8, dwSize at 16, dwPlatformId at 20 and dwOSMajor at 32.
TEST(DeviceRecordsTest, PdaInfoFieldsLandAtTheirOffsets) {
    PdaInfo p{};
    p.dwModelOk = 1;
    p.dwACLine = 1;
    p.dwBatteryPercent = 80;
    p.dwLangId = 0x0409;
    p.dwSize = kPdaInfoSize;
    p.dwPlatformId = 0x1020;
    p.dwOSMajor = 4;
    p.dwOSBuild = 14053;
    platform::CopyWideToSlot(p.szRomName, 20, u"ZK62EN");
    platform::CopyWideToSlot(p.szRomVersion, 20, u"1.00");
    platform::CopyWideToSlot(p.szModelName, 20, kSupportedModelText);
    // Device ID bytes 1 to 16 land at offsets 160 to 175, so b[175] is 16. Hardware ID bytes 0xA0
    // to 0xA7 land at 176 to 183.
    for (int i = 0; i < 16; ++i) p.abDeviceId[i] = static_cast<BYTE>(i + 1);
    for (int i = 0; i < 8; ++i) p.abHardwareId[i] = static_cast<BYTE>(0xA0 + i);
    std::array<std::uint8_t, kPdaInfoSize> b{};
    Encode(p, b);
    EXPECT_EQ(le::Get32(&b[8]), 80u);
    EXPECT_EQ(le::Get32(&b[16]), 184u);
    EXPECT_EQ(le::Get32(&b[20]), 0x1020u);
    EXPECT_EQ(le::Get32(&b[32]), 4u);
    EXPECT_EQ(le::Get32(&b[36]), 14053u);
    // Each name slot is 20 units of 2 bytes, so the first characters sit at 40, 80 and 120.
    EXPECT_EQ(le::Get16(&b[40]), u'Z');
    EXPECT_EQ(le::Get16(&b[80]), u'1');
    EXPECT_EQ(le::Get16(&b[120]), u'V');
    EXPECT_EQ(b[160], 1);
    EXPECT_EQ(b[175], 16);
    EXPECT_EQ(b[176], 0xA0);
    EXPECT_EQ(b[183], 0xA7);
    PdaInfo back = DecodePdaInfo(b);
    // A whole-struct memcmp works here only because both records began zeroed and the codec
    // carries every array element.
    EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
}

// The two records as bytes, written out by hand from their layouts (every field a value of its
// own, so two fields swapped in the codec show), against both directions of the codec.
PdaInfo GoldenPdaInfo() {
    PdaInfo p{};
    p.dwModelOk = 1;
    p.dwACLine = 2;
    p.dwBatteryPercent = 80;
    p.dwLangId = 0x0409;
    p.dwSize = 184;
    p.dwPlatformId = 0x1020;
    // Four distinct bytes mean a byte-order slip would show: the golden array expects 0D 0C 0B 0A
    // at offset 24.
    p.dwBoardClass = 0x0A0B0C0D;
    p.dwComboFlag = 0x0C000000;
    p.dwOSMajor = 4;
    // 14053 is 0x36E5, hence the E5 36 at offset 36 of the golden array.
    p.dwOSBuild = 14053;
    platform::CopyWideToSlot(p.szRomName, 20, u"ZK62EN");
    platform::CopyWideToSlot(p.szRomVersion, 20, u"1.00");
    platform::CopyWideToSlot(p.szModelName, 20, u"Vesk Zelk K62");
    for (int i = 0; i < 16; ++i) p.abDeviceId[i] = static_cast<BYTE>(0xD0 + i);
    const BYTE hw[8] = {0x48, 0x57, 0x36, 0x32, 0x10, 0x20, 0x30, 0x40};
    std::memcpy(p.abHardwareId, hw, 8);
    return p;
}

// clang-format off
constexpr std::array<std::uint8_t, 184> kGoldenPdaInfo = {
    0x01, 0x00, 0x00, 0x00,  0x02, 0x00, 0x00, 0x00,  //   0 dwModelOk, 4 dwACLine
    0x50, 0x00, 0x00, 0x00,  0x09, 0x04, 0x00, 0x00,  //   8 dwBatteryPercent, 12 dwLangId
    0xB8, 0x00, 0x00, 0x00,  0x20, 0x10, 0x00, 0x00,  //  16 dwSize, 20 dwPlatformId
    0x0D, 0x0C, 0x0B, 0x0A,  0x00, 0x00, 0x00, 0x0C,  //  24 dwBoardClass, 28 dwComboFlag
    0x04, 0x00, 0x00, 0x00,  0xE5, 0x36, 0x00, 0x00,  //  32 dwOSMajor, 36 dwOSBuild
    'Z', 0, 'K', 0, '6', 0, '2', 0,                    //  40 szRomName
    'E', 0, 'N', 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    '1', 0, '.', 0, '0', 0, '0', 0,                    //  80 szRomVersion
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    'V', 0, 'e', 0, 's', 0, 'k', 0,                    // 120 szModelName
    ' ', 0, 'Z', 0, 'e', 0, 'l', 0,
    'k', 0, ' ', 0, 'K', 0, '6', 0,
    '2', 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,    // 160 abDeviceId
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0x48, 0x57, 0x36, 0x32, 0x10, 0x20, 0x30, 0x40,    // 176 abHardwareId
};

// Region i begins at 36 + 8 * i. For example, region 2's offset 0x1FC0000 appears as 00 00 FC 01
// at offset 52.
constexpr std::array<std::uint8_t, 68> kGoldenRomInfo = {
    0x44, 0x00, 0x00, 0x00,  0x00, 0x00, 0x00, 0xA0,  //  0 dwSize, 4 dwFlashBase
    0x00, 0x00, 0x00, 0x02,  0x00, 0x00, 0x00, 0x80,  //  8 dwFlashSize, 12 dwBootBase
    0x00, 0x00, 0x04, 0x00,  0x00, 0x00, 0x04, 0x80,  // 16 dwBootSize, 20 dwImageBase
    0x00, 0x00, 0xFC, 0x01,  0x03, 0x00, 0x00, 0x00,  // 24 dwImageSize, 28 dwLayoutFlags
    0x04, 0x00, 0x00, 0x00,                           // 32 dwRegionCount
    0x10, 0x00, 0x00, 0x00,  0x00, 0x00, 0x74, 0x00,  // 36 region 0 offset, size
    0x00, 0x00, 0xA4, 0x00,  0x00, 0x00, 0x58, 0x01,  // 44 region 1
    0x00, 0x00, 0xFC, 0x01,  0x20, 0x00, 0x00, 0x00,  // 52 region 2
    0x30, 0x00, 0x00, 0x00,  0x40, 0x00, 0x00, 0x00,  // 60 region 3
};
// clang-format on

RomInfo GoldenRomInfo() {
    RomInfo r{};
    r.dwSize = 68;
    r.dwFlashBase = 0xA0000000;
    r.dwFlashSize = 0x2000000;
    r.dwBootBase = 0x80000000;
    r.dwBootSize = 0x40000;
    r.dwImageBase = 0x80040000;
    // This value equals dwFlashSize 0x2000000 minus dwBootSize 0x40000.
    r.dwImageSize = 0x1FC0000;
    r.dwLayoutFlags = 3;
    r.dwRegionCount = 4;
    r.regions[0] = {0x10, 0x740000};
    r.regions[1] = {0xA40000, 0x1580000};
    r.regions[2] = {0x1FC0000, 0x20};
    // The offset and size of every region differ, so swapping the two within any entry would show.
    r.regions[3] = {0x30, 0x40};
    return r;
}

TEST(DeviceRecordsTest, PdaInfoGoldenBytes) {
    std::array<std::uint8_t, kPdaInfoSize> b{};
    Encode(GoldenPdaInfo(), b);
    // std::array equality compares all 184 bytes, so a field at the wrong offset fails here before
    // the decode checks run.
    EXPECT_EQ(b, kGoldenPdaInfo);
    PdaInfo p = DecodePdaInfo(kGoldenPdaInfo);
    PdaInfo want = GoldenPdaInfo();
    EXPECT_EQ(p.dwModelOk, 1u);
    EXPECT_EQ(p.dwACLine, 2u);
    EXPECT_EQ(p.dwBatteryPercent, 80u);
    EXPECT_EQ(p.dwLangId, 0x0409u);
    EXPECT_EQ(p.dwSize, 184u);
    EXPECT_EQ(p.dwPlatformId, 0x1020u);
    EXPECT_EQ(p.dwBoardClass, 0x0A0B0C0Du);
    EXPECT_EQ(p.dwComboFlag, 0x0C000000u);
    EXPECT_EQ(p.dwOSMajor, 4u);
    EXPECT_EQ(p.dwOSBuild, 14053u);
    // Names are compared as whole 20-unit slots, so stray data after a terminator would fail as
    // well.
    EXPECT_EQ(std::memcmp(p.szRomName, want.szRomName, sizeof want.szRomName), 0);
    EXPECT_EQ(std::memcmp(p.szRomVersion, want.szRomVersion, sizeof want.szRomVersion), 0);
    EXPECT_EQ(std::memcmp(p.szModelName, want.szModelName, sizeof want.szModelName), 0);
    EXPECT_EQ(std::memcmp(p.abDeviceId, want.abDeviceId, 16), 0);
    EXPECT_EQ(std::memcmp(p.abHardwareId, want.abHardwareId, 8), 0);
}

TEST(DeviceRecordsTest, RomInfoGoldenBytes) {
    std::array<std::uint8_t, kRomInfoSize> b{};
    Encode(GoldenRomInfo(), b);
    EXPECT_EQ(b, kGoldenRomInfo);
    RomInfo r = DecodeRomInfo(kGoldenRomInfo);
    EXPECT_EQ(r.dwSize, 68u);
    EXPECT_EQ(r.dwFlashBase, 0xA0000000u);
    EXPECT_EQ(r.dwFlashSize, 0x2000000u);
    EXPECT_EQ(r.dwBootBase, 0x80000000u);
    EXPECT_EQ(r.dwBootSize, 0x40000u);
    EXPECT_EQ(r.dwImageBase, 0x80040000u);
    EXPECT_EQ(r.dwImageSize, 0x1FC0000u);
    EXPECT_EQ(r.dwLayoutFlags, 3u);
    EXPECT_EQ(r.dwRegionCount, 4u);
    const RomRegion regions[4] = {
        {0x10, 0x740000}, {0xA40000, 0x1580000}, {0x1FC0000, 0x20}, {0x30, 0x40}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.regions[i].dwOffset, regions[i].dwOffset) << i;
        EXPECT_EQ(r.regions[i].dwSize, regions[i].dwSize) << i;
    }
}

// Only two regions are set. Regions 2 and 3 stay zero but are still encoded, so the memcmp covers
// them too. dwRegionCount is at 32, region 0 at 36 and 40, and region 1's offset at 44.
TEST(DeviceRecordsTest, RomInfoRoundTripWithRegions) {
    RomInfo r{};
    r.dwFlashBase = 0x80000000;
    r.dwFlashSize = 0x2000000;
    r.dwImageBase = 0x80040000;
    r.dwRegionCount = 2;
    r.regions[0] = {0, 0x740000};
    r.regions[1] = {0xA40000, 0x1580000};
    std::array<std::uint8_t, kRomInfoSize> b{};
    Encode(r, b);
    EXPECT_EQ(le::Get32(&b[32]), 2u);
    EXPECT_EQ(le::Get32(&b[40]), 0x740000u);
    EXPECT_EQ(le::Get32(&b[44]), 0xA40000u);
    RomInfo back = DecodeRomInfo(b);
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

// szOemInfo takes 50 units, or 100 bytes, so szRomName starts at 100. After its 80 bytes and 20
// reserved bytes, dwPlatformId sits at 200.
TEST(DeviceRecordsTest, TargetInfoAndBspVersionLayout) {
    TargetInfo t{};
    platform::CopyWideToSlot(t.szOemInfo, 50, u"Vesk Zelk K62");
    platform::CopyWideToSlot(t.szRomName, 40, u"ZK62EN");
    t.dwPlatformId = 0x1040;
    std::array<std::uint8_t, kTargetInfoSize> b{};
    Encode(t, b);
    EXPECT_EQ(le::Get16(&b[100]), u'Z');
    EXPECT_EQ(le::Get32(&b[200]), 0x1040u);
    TargetInfo tb = DecodeTargetInfo(b);
    EXPECT_EQ(std::memcmp(&tb, &t, sizeof t), 0);

    BspVersionInfo v{};
    platform::CopyWideToSlot(v.szRomVersion, 40, u"1.10");
    platform::CopyWideToSlot(v.szRomName, 40, u"ZK62EN");
    // BspVersionInfo has no size constant, hence the literal 160. szRomName follows the 40-unit
    // version slot at offset 80.
    std::array<std::uint8_t, 160> vb{};
    Encode(v, vb);
    EXPECT_EQ(le::Get16(&vb[0]), u'1');
    EXPECT_EQ(le::Get16(&vb[80]), u'Z');
}

}  // namespace
