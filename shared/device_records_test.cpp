#include "shared/device_records.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/core/le.h"
#include "platform/core/text.h"

namespace {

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
    for (int i = 0; i < 16; ++i) p.abDeviceId[i] = static_cast<BYTE>(i + 1);
    for (int i = 0; i < 8; ++i) p.abHardwareId[i] = static_cast<BYTE>(0xA0 + i);
    std::array<std::uint8_t, kPdaInfoSize> b{};
    Encode(p, b);
    EXPECT_EQ(le::Get32(&b[8]), 80u);
    EXPECT_EQ(le::Get32(&b[16]), 184u);
    EXPECT_EQ(le::Get32(&b[20]), 0x1020u);
    EXPECT_EQ(le::Get32(&b[32]), 4u);
    EXPECT_EQ(le::Get32(&b[36]), 14053u);
    EXPECT_EQ(le::Get16(&b[40]), u'Z');
    EXPECT_EQ(le::Get16(&b[80]), u'1');
    EXPECT_EQ(le::Get16(&b[120]), u'V');
    EXPECT_EQ(b[160], 1);
    EXPECT_EQ(b[175], 16);
    EXPECT_EQ(b[176], 0xA0);
    EXPECT_EQ(b[183], 0xA7);
    PdaInfo back = DecodePdaInfo(b);
    EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
}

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
    std::array<std::uint8_t, 160> vb{};
    Encode(v, vb);
    EXPECT_EQ(le::Get16(&vb[0]), u'1');
    EXPECT_EQ(le::Get16(&vb[80]), u'Z');
}

}  // namespace
