#include "desktop/targetcheck/get_zlk62_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "emulator/testing/handheld_fixture.h"
#include "platform/core/le.h"
#include "platform/core/text.h"
#include "platform/rapi/rapi.h"
#include "shared/device_records.h"

namespace fs = std::filesystem;

namespace {

// A TargetInfo answer as the agent sends it.
std::vector<BYTE> Answer(std::u16string oem, std::u16string rom, DWORD platformId) {
    TargetInfo t{};
    platform::CopyWideToSlot(t.szOemInfo, 50, oem);
    platform::CopyWideToSlot(t.szRomName, 40, rom);
    t.dwPlatformId = platformId;
    std::vector<BYTE> bytes(kTargetInfoSize);
    Encode(t, std::span<std::uint8_t, kTargetInfoSize>(bytes.data(), kTargetInfoSize));
    return bytes;
}

struct AnswerCase {
    const char* label;
    std::function<std::vector<BYTE>()> make;
    bool target;
};

class TargetAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TargetAnswer, IsJudged) {
    auto bytes = GetParam().make();
    EXPECT_EQ(IsTargetAnswer(bytes.empty() ? nullptr : bytes.data(), bytes.size()),
              GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetAnswer,
    ::testing::Values(
        AnswerCase{"target", [] { return Answer(u"Vesk Zelk K62", u"A06", 0x1020); }, true},
        AnswerCase{"any_radio_bit", [] { return Answer(u"Vesk Zelk K62", u"A06", 0x8000); }, true},
        AnswerCase{"longer_answer_reads_204",
                   [] {
                       auto a = Answer(u"Vesk Zelk K62", u"A06", 0x1020);
                       a.resize(300, 0xEE);
                       return a;
                   },
                   true},
        AnswerCase{"no_radio", [] { return Answer(u"Vesk Zelk K62", u"A06", 0x0020); }, false},
        AnswerCase{"rom_changed", [] { return Answer(u"Vesk Zelk K62", u"A07", 0x1020); }, false},
        AnswerCase{"rom_case", [] { return Answer(u"Vesk Zelk K62", u"a06", 0x1020); }, false},
        AnswerCase{"oem_trailing_blank", [] { return Answer(u"Vesk Zelk K62 ", u"A06", 0x1020); },
                   false},
        AnswerCase{"oem_case", [] { return Answer(u"VESK ZELK K62", u"A06", 0x1020); }, false},
        AnswerCase{"short_answer",
                   [] {
                       auto a = Answer(u"Vesk Zelk K62", u"A06", 0x1020);
                       a.resize(203);
                       return a;
                   },
                   false},
        AnswerCase{"no_answer", [] { return std::vector<BYTE>{}; }, false},
        AnswerCase{"oem_without_terminator",
                   [] {
                       // 50 characters and no NUL in the slot: read to the slot's end, no further.
                       auto a = Answer(u"", u"A06", 0x1020);
                       for (int i = 0; i < 50; ++i) le::Put16(a.data() + 2 * i, u'K');
                       return a;
                   },
                   false}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

// The copy against an emulated handheld.
class CopyToDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hh_.SetProfile("flash_size", "0x100000");
        ASSERT_TRUE(hh_.Start());
        ASSERT_EQ(CeRapiInit(), S_OK);
        std::string pattern = (fs::temp_directory_path() / "zlk62_copy.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        CeRapiUninit();
        fs::remove_all(dir_);
    }
    fs::path Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    std::string Device(const std::string& rel) {
        std::ifstream in(hh_.HostFile(rel), std::ios::binary);
        if (!in) return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    emulator::testing::HandheldProcess hh_;
    fs::path dir_;
};

TEST_F(CopyToDeviceTest, WritesTheWholeFileInPiecesAndReplacesAnOldOne) {
    std::string data(40000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 37 + i / 300);
    ASSERT_EQ(CopyFileToDevice(Write("a", std::string(90000, 'x')).string(), kAgentDevicePath), 0);
    ASSERT_EQ(CopyFileToDevice(Write("b", data).string(), kAgentDevicePath), 0);
    EXPECT_EQ(Device("Windows/ZELK62Invoke.DLL"), data);
}

TEST_F(CopyToDeviceTest, AShortWriteIsAFailedCopy) {
    ASSERT_TRUE(hh_.Control().ShortWrites(1));
    EXPECT_EQ(CopyFileToDevice(Write("a", std::string(40000, 'y')).string(), kAgentDevicePath), -1);
}

TEST_F(CopyToDeviceTest, MissingDesktopFileFailsAndLeavesTheDeviceFile) {
    ASSERT_EQ(CopyFileToDevice(Write("a", "old").string(), kAgentDevicePath), 0);
    EXPECT_EQ(CopyFileToDevice((dir_ / "missing").string(), kAgentDevicePath), -1);
    EXPECT_EQ(CopyFileToDevice("", kAgentDevicePath), -1);
    EXPECT_EQ(Device("Windows/ZELK62Invoke.DLL"), "old");
}

TEST_F(CopyToDeviceTest, EmptyDesktopFileFailsAndLeavesAnEmptyDeviceFile) {
    EXPECT_EQ(CopyFileToDevice(Write("empty", "").string(), kAgentDevicePath), -1);
    EXPECT_EQ(Device("Windows/ZELK62Invoke.DLL"), "");
}

TEST_F(CopyToDeviceTest, LostLinkFailsTheCopy) {
    ASSERT_TRUE(hh_.Control().Unplug());
    EXPECT_EQ(CopyFileToDevice(Write("a", "data").string(), kAgentDevicePath), -1);
}

}  // namespace
