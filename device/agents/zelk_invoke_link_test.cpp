// ZELKInvoke from the desktop: the agent of the update package copied onto a running handheld and
// called through the link, as Setup does it.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "desktop/devicefile/device_file_copy.h"
#include "emulator/testing/linked_handheld_test.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/rapi/rapi.h"
#include "shared/byte_sum.h"
#include "shared/device_records.h"

namespace {

// Returns the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Answer {
    HRESULT hr;
    std::vector<std::uint8_t> bytes;
};

// Copies the input into a new block of blockSize bytes (it must hold cbInput), since the agent
// releases its input block. The agent sees cbInput, not blockSize, and a blockSize of 0 sends a
// null block. The answer is copied out and freed here.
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

// u"ALL" is four UTF-16 units with its NUL, 8 bytes, sent in a 16-byte block.
Answer InvokeAll(const char16_t* function) {
    return Invoke(function, u"ALL", 8, 16);
}

// The request is two little-endian words: the address, then the length.
Answer ReadFlash(DWORD address, DWORD length) {
    std::uint8_t req[8];
    le::Put32(req, address);
    le::Put32(req + 4, length);
    return Invoke(u"FnZELKReadFlash", req, 8, 8);
}

class ZelkInvokeLinkTest : public emulator::testing::LinkedHandheldTest {
  protected:
    // The whole default flash: the tests read it.
    std::map<std::string, std::string> Profile() const override {
        return {{"battery_percent", "64"}, {"hardware_id", "A1A2A3A4A5A6A7A8"}};
    }
    void SetUp() override {
        LinkedHandheldTest::SetUp();
        // If the base fixture already failed fatally, no copy is tried over the link.
        if (HasFatalFailure()) return;
        // Copied the way Setup deploys its agent.
        ASSERT_EQ(CopyFileToDevice(kAgent.c_str(), u"\\Windows\\ZELK62INVOKE.DLL", RapiFileCalls()),
                  0);
    }

    const std::filesystem::path kAgent =
        std::filesystem::path(ZELK_PACKAGE_DIR) / "ZELK62INVOKE.DLL";
};

TEST_F(ZelkInvokeLinkTest, DeviceAndRomRecords) {
    // The count is taken before any call, so every input block and answer block must be freed by
    // the end.
    const std::size_t before = platform::LiveLocalBlocks();
    Answer info = InvokeAll(u"FnZELKInfo");
    ASSERT_EQ(info.hr, S_OK);
    ASSERT_EQ(info.bytes.size(), kPdaInfoSize);
    PdaInfo p =
        DecodePdaInfo(std::span<const std::uint8_t, kPdaInfoSize>(info.bytes.data(), kPdaInfoSize));
    EXPECT_EQ(p.dwModelOk, 1u);
    EXPECT_EQ(p.dwBatteryPercent, 64u);
    // 0x1020 & 0xF0 gives class 0x20, which is why the ROM record below has two regions.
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

// Reads all 0x2000000 bytes as 2048 reads of 16 KiB from base 0x80000000; mismatches are counted
// so that every block is compared before the single expectation.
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
    // 0xFFFFFFFF exceeds 0xFFFFFFFF - 4 and is refused before any area lookup.
    EXPECT_EQ(ReadFlash(0x80000000, 0xFFFFFFFF).hr, E_FAIL);
    EXPECT_EQ(ReadFlash(0x80000000, 16).hr, S_OK);
}

TEST_F(ZelkInvokeLinkTest, FileSumOfTheDeployedAgent) {
    const auto bytes = ReadHostFile(kAgent);
    std::u16string path = u"\\Windows\\ZELK62INVOKE.DLL";
    // The path is 25 units: (26 / 4 * 4 + 8) = 32 units, a 64-byte block, zero-filled so the path
    // ends in a NUL.
    std::vector<std::uint8_t> block(((path.size() + 1) / 4 * 4 + 8) * 2);
    for (std::size_t i = 0; i < path.size(); ++i) le::Put16(&block[i * 2], path[i]);
    Answer a = Invoke(u"IsCheckSumOk", block.data(), static_cast<DWORD>(block.size()),
                      static_cast<DWORD>(block.size()));
    ASSERT_EQ(a.hr, S_OK);
    ASSERT_EQ(a.bytes.size(), 4u);
    // The device sums its deployed copy, so the result must equal the sum of the host file it was
    // copied from.
    EXPECT_EQ(le::Get32(a.bytes.data()), ByteSum(bytes.data(), bytes.size(), 0));
}

}  // namespace
