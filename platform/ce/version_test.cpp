// Version resources: the block of our own form, byte by byte, and the calls that find it in a
// handheld file.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
#include "platform/ce/testing/temp_state.h"
#include "platform/ce/version_block.h"

namespace {

// Version 1.2.3.4 of a program, written out apart from the code that makes it.
const std::uint8_t kGolden[64] = {
    'Z',  'K',  'V',  'E',  'R',  'B',  'L',  'K',   // the mark
    0xBD, 0x04, 0xEF, 0xFE, 0x00, 0x00, 0x01, 0x00,  // signature, structure version 1.0
    0x02, 0x00, 0x01, 0x00, 0x04, 0x00, 0x03, 0x00,  // file version 1.2, 3.4
    0x02, 0x00, 0x01, 0x00, 0x04, 0x00, 0x03, 0x00,  // product version 1.2, 3.4
    0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // flags mask, flags
    0x04, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00,  // the OS, an application
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // subtype, date (high)
    0x00, 0x00, 0x00, 0x00, 0x76, 0x05, 0x00, 0x00,  // date (low), the sum of bytes 0-59
};

TEST(VersionBlock, MatchesTheGoldenBytes) {
    constexpr ce::VersionBlock block = ce::MakeVersionBlock(1, 2, 3, 4, ce::VFT_APP);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), std::begin(kGolden)));
    EXPECT_TRUE(ce::IsVersionBlock(kGolden));
    const auto info = ce::FixedInfoOf(kGolden);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(info->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(info->dwFileType, ce::VFT_APP);
    // One byte off, or the sum off: no block.
    for (std::size_t at : {0u, 9u, 20u, 61u}) {
        std::uint8_t bad[64];
        std::copy(std::begin(kGolden), std::end(kGolden), bad);
        bad[at] ^= 1;
        EXPECT_FALSE(ce::IsVersionBlock(bad)) << at;
    }
}

class VersionCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hh_.Boot());
        std::filesystem::create_directories(hh_.State().FsRoot() / "Windows");
    }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(hh_.State().FsRoot() / "Windows" / name, std::ios::binary) << bytes;
    }
    ce::testing::TempState hh_;
};

TEST_F(VersionCalls, FindTheBlockInAFileAndAnswerItsRoot) {
    const ce::VersionBlock block = ce::MakeVersionBlock(2, 1, 0, 17, ce::VFT_DLL);
    // A false start of the mark before the block, and the block across the reader's pieces.
    std::string bytes = "ZKVERBLK but no block\n" + std::string((1 << 20) - 40, 'x');
    bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
    bytes += "tail";
    Write("gpio.dll", bytes);
    Write("plain.dll", "no version here ZKVERBLK");

    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeW(u"\\windows\\GPIO.DLL", &handle);
    ASSERT_EQ(size, 64u);
    EXPECT_EQ(handle, 0u);
    std::vector<std::uint8_t> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(u"\\Windows\\gpio.dll", handle, size, data.data()));
    void* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), u"\\", &fixed, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    EXPECT_EQ(info->dwFileVersionMS, 0x00020001u);
    EXPECT_EQ(info->dwFileVersionLS, 0x00000011u);
    EXPECT_FALSE(VerQueryValueW(data.data(), u"\\VarFileInfo\\Translation", &fixed, &length));
    EXPECT_FALSE(GetFileVersionInfoW(u"\\Windows\\gpio.dll", 0, 63, data.data()));

    EXPECT_EQ(GetFileVersionInfoSizeW(u"\\Windows\\plain.dll", &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(GetFileVersionInfoSizeW(u"\\Windows\\none.dll", &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::uint8_t notABlock[64] = {};
    EXPECT_FALSE(VerQueryValueW(notABlock, u"\\", &fixed, &length));
}

}  // namespace
