// ZELKInvoke from the desktop: the agent of the update package copied onto a running handheld and
// called through the link, as Setup does it.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "emulator/testing/handheld_fixture.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/rapi/rapi.h"
#include "shared/byte_sum.h"
#include "shared/device_records.h"

namespace {

std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Copies a desktop file onto the handheld the way Setup deploys its agent.
bool CopyToDevice(const std::filesystem::path& from, const char16_t* to) {
    auto bytes = ReadHostFile(from);
    if (bytes.empty()) return false;
    CeDeleteFile(to);
    HANDLE h = CeCreateFile(to, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (std::size_t at = 0; ok && at < bytes.size(); at += 16384) {
        DWORD n = static_cast<DWORD>(std::min<std::size_t>(16384, bytes.size() - at));
        DWORD written = 0;
        ok = CeWriteFile(h, bytes.data() + at, n, &written, nullptr) && written == n;
    }
    ok = ok && CeSetEndOfFile(h);
    return CeCloseHandle(h) && ok;
}

struct Answer {
    HRESULT hr;
    std::vector<std::uint8_t> bytes;
};

Answer Invoke(const char16_t* function, const void* input, DWORD cbInput, DWORD blockSize) {
    BYTE* block = nullptr;
    if (blockSize) {
        block = static_cast<BYTE*>(LocalAlloc(LPTR, blockSize));
        std::memcpy(block, input, cbInput);
    }
    DWORD cb = 0;
    BYTE* out = nullptr;
    Answer a{CeRapiInvoke(u"ZELK62INVOKE", function, cbInput, block, &cb, &out, nullptr, 0), {}};
    if (out) {
        a.bytes.assign(out, out + cb);
        LocalFree(out);
    }
    return a;
}

Answer InvokeAll(const char16_t* function) {
    return Invoke(function, u"ALL", 8, 16);
}

Answer ReadFlash(DWORD address, DWORD length) {
    std::uint8_t req[8];
    le::Put32(req, address);
    le::Put32(req + 4, length);
    return Invoke(u"FnZELKReadFlash", req, 8, 8);
}

class ZelkInvokeLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hh_.SetProfile("battery_percent", "64");
        hh_.SetProfile("hardware_id", "A1A2A3A4A5A6A7A8");
        ASSERT_TRUE(hh_.Start());
        platform::rapi::SetInitGiveUp(5000);
        ASSERT_EQ(CeRapiInit(), S_OK);
        ASSERT_TRUE(CopyToDevice(kAgent, u"\\Windows\\ZELK62INVOKE.DLL"));
    }
    void TearDown() override { CeRapiUninit(); }

    const std::filesystem::path kAgent =
        std::filesystem::path(ZELK_PACKAGE_DIR) / "ZELK62INVOKE.DLL";
    emulator::testing::HandheldProcess hh_;
};

TEST_F(ZelkInvokeLinkTest, DeviceAndRomRecords) {
    const std::size_t before = platform::LiveLocalBlocks();
    Answer info = InvokeAll(u"FnZELKInfo");
    ASSERT_EQ(info.hr, S_OK);
    ASSERT_EQ(info.bytes.size(), kPdaInfoSize);
    PdaInfo p =
        DecodePdaInfo(std::span<const std::uint8_t, kPdaInfoSize>(info.bytes.data(), kPdaInfoSize));
    EXPECT_EQ(p.dwModelOk, 1u);
    EXPECT_EQ(p.dwBatteryPercent, 64u);
    EXPECT_EQ(p.dwPlatformId, 0x1020u);
    EXPECT_EQ(platform::WideFromSlot(p.szRomName, 20), u"ZK62EN");
    const BYTE hw[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
    EXPECT_EQ(std::memcmp(p.abHardwareId, hw, 8), 0);

    Answer rom = InvokeAll(u"FnGetRomInfo");
    ASSERT_EQ(rom.hr, S_OK);
    ASSERT_EQ(rom.bytes.size(), kRomInfoSize);
    RomInfo r =
        DecodeRomInfo(std::span<const std::uint8_t, kRomInfoSize>(rom.bytes.data(), kRomInfoSize));
    EXPECT_EQ(r.dwFlashSize, 0x2000000u);
    EXPECT_EQ(r.dwRegionCount, 2u);

    EXPECT_EQ(Invoke(u"FnZELKInfo", u"ALX", 8, 16).hr, E_FAIL);
    // Every block of the calls, inputs and answers, is gone on this side.
    EXPECT_EQ(platform::LiveLocalBlocks(), before);
}

TEST_F(ZelkInvokeLinkTest, TheWholeFlashReadsBackInBlocksWithTheirSums) {
    const auto flash = ReadHostFile(hh_.StateDir() / "flash.bin");
    ASSERT_EQ(flash.size(), 0x2000000u);
    constexpr DWORD kBlock = 16 * 1024;
    std::size_t mismatches = 0;
    for (DWORD at = 0; at < flash.size(); at += kBlock) {
        Answer a = ReadFlash(0x80000000 + at, kBlock);
        ASSERT_EQ(a.hr, S_OK) << at;
        ASSERT_EQ(a.bytes.size(), kBlock + 4u);
        // The sum behind the data matches the data, and the data is the device's flash.
        ASSERT_EQ(le::Get32(&a.bytes[kBlock]), ByteSum(a.bytes.data(), kBlock, 0)) << at;
        if (std::memcmp(a.bytes.data(), &flash[at], kBlock) != 0) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    // Past the end: refused, and the link goes on.
    EXPECT_EQ(ReadFlash(0x80000000 + 0x2000000 - 8, 16).hr, E_FAIL);
    EXPECT_EQ(ReadFlash(0x80000000, 0xFFFFFFFF).hr, E_FAIL);
    EXPECT_EQ(ReadFlash(0x80000000, 16).hr, S_OK);
}

TEST_F(ZelkInvokeLinkTest, FileSumOfTheDeployedAgent) {
    const auto bytes = ReadHostFile(kAgent);
    std::u16string path = u"\\Windows\\ZELK62INVOKE.DLL";
    std::vector<std::uint8_t> block(((path.size() + 1) / 4 * 4 + 8) * 2);
    for (std::size_t i = 0; i < path.size(); ++i) le::Put16(&block[i * 2], path[i]);
    Answer a = Invoke(u"IsCheckSumOk", block.data(), static_cast<DWORD>(block.size()),
                      static_cast<DWORD>(block.size()));
    ASSERT_EQ(a.hr, S_OK);
    ASSERT_EQ(a.bytes.size(), 4u);
    EXPECT_EQ(le::Get32(a.bytes.data()), ByteSum(bytes.data(), bytes.size(), 0));
}

}  // namespace
