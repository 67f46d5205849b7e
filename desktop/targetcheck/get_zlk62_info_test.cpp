/*
 * Checks IsTargetAnswer against byte records that Answer encodes from chosen OEM text, ROM name
 * and platform identifier. Each AnswerCase gives a label, a factory for the bytes and the expected
 * verdict. TEST_P runs one test per value.
 */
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
    // Starts from a zeroed TargetInfo, copies the texts into their 50- and 40-character slots, and
    // encodes exactly kTargetInfoSize bytes.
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
    // An empty vector is passed as a null pointer, so "no_answer" exercises the missing-answer
    // path and not a zero-length buffer.
    auto bytes = GetParam().make();
    EXPECT_EQ(IsTargetAnswer(bytes.empty() ? nullptr : bytes.data(), bytes.size()),
              GetParam().target);
}

// The last argument names each test after its label, so labels must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetAnswer,
    ::testing::Values(
        AnswerCase{"target", [] { return Answer(u"Vesk Zelk K62", u"A06", 0x1020); }, true},
        AnswerCase{"any_radio_bit", [] { return Answer(u"Vesk Zelk K62", u"A06", 0x8000); }, true},
        AnswerCase{"longer_answer_reads_204",
                   [] {
                       auto a = Answer(u"Vesk Zelk K62", u"A06", 0x1020);
                       // 96 bytes of 0xEE past the record still give a match, because only the
                       // first kTargetInfoSize bytes are decoded.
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
                       // One byte short of a whole record is rejected before any decoding.
                       a.resize(203);
                       return a;
                   },
                   false},
        AnswerCase{"no_answer", [] { return std::vector<BYTE>{}; }, false},
        AnswerCase{"oem_without_terminator",
                   [] {
                       // 50 characters and no NUL in the slot: read to the slot's end, no further.
                       auto a = Answer(u"", u"A06", 0x1020);
                       // The test takes the record's first 100 bytes as the OEM slot, so the text
                       // becomes 50 'K's with no terminator.
                       for (int i = 0; i < 50; ++i) le::Put16(a.data() + 2 * i, u'K');
                       return a;
                   },
                   false}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.label); });

}  // namespace
