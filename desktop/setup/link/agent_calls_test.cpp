/*
 * Checks the agent call wrappers over the fake_rapi link. Each test installs a handler that
 * returns a canned answer, calls one wrapper, and inspects both the result and the recorded
 * invocation: export name, cbInput, input bytes and input block size. The fixture snapshots the
 * live local block count before each test, and TearDown demands the same count afterwards. So
 * every path, failing ones included, must free its answer block and hand its input to the link.
 * Records go through Encode and are compared as byte vectors, so one equality covers every field.
 */
#include "desktop/setup/link/agent_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "desktop/setup/link/link_test_rapi.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/ui/operator.h"
#include "platform/ui/ui.h"
#include "shared/byte_sum.h"

namespace {

// The 8 bytes actually sent from the 16-byte "ALL" block: three UTF-16LE code units and a zero
// terminator unit.
const std::vector<BYTE> kAllText = {'A', 0, 'L', 0, 'L', 0, 0, 0};

// Encodes a record to its wire bytes, both to build answers and to compare decoded records whole.
std::vector<BYTE> Bytes(const PdaInfo& info) {
    std::vector<BYTE> out(kPdaInfoSize);
    Encode(info, std::span<std::uint8_t, kPdaInfoSize>(out.data(), kPdaInfoSize));
    return out;
}

std::vector<BYTE> Bytes(const RomInfo& info) {
    std::vector<BYTE> out(kRomInfoSize);
    Encode(info, std::span<std::uint8_t, kRomInfoSize>(out.data(), kRomInfoSize));
    return out;
}

// Every field gets a distinct nonzero value, so a field decoded from the wrong offset shows up as
// a byte difference. dwComboFlag stays 0 for each test to set.
PdaInfo SamplePda(DWORD platformId) {
    PdaInfo p{};
    p.dwModelOk = 1;
    p.dwACLine = 1;
    p.dwBatteryPercent = 88;
    p.dwLangId = 0x0409;
    p.dwSize = 184;
    p.dwPlatformId = platformId;
    p.dwOSMajor = 4;
    p.dwOSBuild = 14088;
    platform::CopyWideToSlot(p.szRomName, 20, u"ZK62-WWE");
    platform::CopyWideToSlot(p.szRomVersion, 20, u"1.05.00");
    platform::CopyWideToSlot(p.szModelName, 20, u"Vesk Zelk K62");
    for (int i = 0; i < 16; ++i) p.abDeviceId[i] = static_cast<BYTE>(0x10 + i);
    for (int i = 0; i < 8; ++i) p.abHardwareId[i] = static_cast<BYTE>(0xE0 + i);
    return p;
}

// hasAnswer is true, so the link hands back an answer block of these bytes together with hr. A
// default AgentAnswer{} carries no block at all.
fake_rapi::AgentAnswer Answer(std::vector<BYTE> bytes, HRESULT hr = S_OK) {
    fake_rapi::AgentAnswer a;
    a.hr = hr;
    a.hasAnswer = true;
    a.answer = std::move(bytes);
    return a;
}

// Appends the 32-bit little-endian sum after the data, giving the length + 4 answer that
// ReadDeviceFlash demands. For example, 64 data bytes give 68.
std::vector<BYTE> FlashReply(const std::vector<BYTE>& data, std::uint32_t sum) {
    std::vector<BYTE> out = data;
    out.resize(data.size() + 4);
    le::Put32(out.data() + data.size(), sum);
    return out;
}

struct Box {
    std::u16string caption;
    std::u16string text;
    UINT type;
};

// Runs `call` on a thread of its own, as the backup thread makes its reads, and answers every
// message box it shows with OK. Returns the call's result; `boxes` gets what the boxes said.
HRESULT AnsweringBoxes(const std::function<HRESULT()>& call, std::vector<Box>* boxes) {
    // The calling thread polls the top dialog while the worker runs. A worker blocked in
    // MessageBoxA only returns once the box is answered; without that, join would never return.
    ui::Operator op;
    std::atomic<bool> done{false};
    HRESULT hr = S_OK;
    std::thread worker([&] {
        // hr is written before the atomic store to done, and it is only read after join.
        hr = call();
        done = true;
    });
    while (!done) {
        auto top = op.Top();
        if (top && top->kind == ui::DialogKind::MessageBox) {
            // Each box is recorded before it is answered, so a test can count boxes across several
            // calls.
            boxes->push_back({top->caption, top->MessageText(), top->messageBoxType});
            EXPECT_TRUE(op.Answer(top->hwnd, IDOK));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    worker.join();
    return hr;
}

class AgentCallTest : public ::testing::Test {
  protected:
    // Reset clears recorded invokes and handlers from earlier tests; the device must be plugged in
    // for calls to reach the handler.
    void SetUp() override {
        fake_rapi::Reset();
        fake_rapi::D().plugged = true;
        blocks_ = platform::LiveLocalBlocks();
    }
    void TearDown() override {
        // Every input block went to the link, every answer block was freed.
        EXPECT_EQ(platform::LiveLocalBlocks(), blocks_);
        // Calls with a null input (WarmResetDevice(0)) have no block to release, so only non-null
        // inputs are checked.
        for (const auto& call : fake_rapi::D().invokes) {
            EXPECT_EQ(call.module, u"ZELK62INVOKE");
            if (!call.inputNull) {
                EXPECT_TRUE(call.inputReleasedByLink);
            }
        }
    }
    // The same answer is returned for every later call until Answering is called again.
    void Answering(fake_rapi::AgentAnswer answer) {
        fake_rapi::D().handler = [answer](const fake_rapi::InvokeRecord&) { return answer; };
    }
    const fake_rapi::InvokeRecord& LastCall() { return fake_rapi::D().invokes.back(); }
    std::size_t blocks_ = 0;
};

struct ComboCase {
    DWORD platformId;
    DWORD comboFlag;
};

class ComboFlagTest : public AgentCallTest, public ::testing::WithParamInterface<ComboCase> {};

// dwComboFlag never comes from the answer, so the expected record is the sent one with the flag
// set locally.
TEST_P(ComboFlagTest, QueryPdaInfoCopiesTheRecordAndFillsTheComboFlag) {
    PdaInfo sent = SamplePda(GetParam().platformId);
    Answering(Answer(Bytes(sent)));
    PdaInfo got{};
    ASSERT_EQ(QueryPdaInfo(&got), 0);
    sent.dwComboFlag = GetParam().comboFlag;
    EXPECT_EQ(Bytes(got), Bytes(sent));
    EXPECT_EQ(LastCall().function, u"FnZELKInfo");
    EXPECT_EQ(LastCall().cbInput, 8u);
    EXPECT_EQ(LastCall().inputBlockSize, 16u);
    EXPECT_EQ(LastCall().input, kAllText);
}

// 0x1020 & 0xF000 is 0x1000, nonzero, so the radio-model flag 0x0C000000. 0x0FFF & 0xF000 is 0, so
// 0x80000000. 0x8040 shows that any bit of that nibble counts.
INSTANTIATE_TEST_SUITE_P(PlatformIds, ComboFlagTest,
                         ::testing::Values(ComboCase{0x1020, 0x0C000000},
                                           ComboCase{0x0040, 0x80000000},
                                           ComboCase{0x8040, 0x0C000000},
                                           ComboCase{0x0FFF, 0x80000000},
                                           ComboCase{0, 0x80000000}));

// QueryPdaInfo does not look at dwModelOk: a record with dwModelOk 0 still succeeds. Platform id 0
// gives the plain-model flag.
TEST_F(AgentCallTest, TheUnsupportedModelRecordReachesTheCaller) {
    PdaInfo sent{};
    sent.dwBatteryPercent = 0xFFFFFFFF;
    sent.dwSize = 184;
    platform::CopyWideToSlot(sent.szRomName, 20, u"UnKnown");
    platform::CopyWideToSlot(sent.szModelName, 20, u"UnKnown");
    Answering(Answer(Bytes(sent)));
    PdaInfo got{};
    ASSERT_EQ(QueryPdaInfo(&got), 0);
    EXPECT_EQ(got.dwModelOk, 0u);
    EXPECT_EQ(got.dwBatteryPercent, 0xFFFFFFFFu);
    EXPECT_EQ(got.dwComboFlag, 0x80000000u);
    EXPECT_EQ(platform::WideFromSlot(got.szModelName, 20), u"UnKnown");
}

TEST_F(AgentCallTest, AShortOrMissingAnswerFailsWithoutTouchingTheRecord) {
    // The record is decoded only after the size check, so on failure got must keep these bytes.
    PdaInfo untouched = SamplePda(0x40);
    std::vector<BYTE> full = Bytes(SamplePda(0x1020));
    struct Case {
        const char* name;
        fake_rapi::AgentAnswer answer;
    };
    fake_rapi::AgentAnswer none;
    fake_rapi::AgentAnswer shortBlock = Answer({full.begin(), full.begin() + 183});
    // The size reported is the record's, but the block is smaller: only the block is read.
    fake_rapi::AgentAnswer sizeLies = Answer({full.begin(), full.begin() + 100});
    sizeLies.reportedSize = 184;
    // The "lies" case fails because Answer::size takes the smaller of the reported 184 and the
    // 100-byte block.
    for (const Case& c : {Case{"none", none}, Case{"short", shortBlock}, Case{"lies", sizeLies}}) {
        Answering(c.answer);
        PdaInfo got = untouched;
        EXPECT_EQ(QueryPdaInfo(&got), E_FAIL) << c.name;
        EXPECT_EQ(Bytes(got), Bytes(untouched)) << c.name;
    }
}

// The error HRESULT passes through unchanged, even though an answer block came back. TearDown then
// shows that block was freed, and size stays unwritten.
TEST_F(AgentCallTest, AFailedCallGivesItsOwnResultAndFreesAnyAnswer) {
    Answering(Answer(Bytes(SamplePda(0x40)), static_cast<HRESULT>(0x80070015u)));
    PdaInfo got{};
    EXPECT_EQ(QueryPdaInfo(&got), static_cast<HRESULT>(0x80070015u));
    RomInfo rom{};
    DWORD size = 0;
    EXPECT_EQ(QueryRomInfo(&rom, &size), static_cast<HRESULT>(0x80070015u));
    EXPECT_EQ(size, 0u);
}

TEST_F(AgentCallTest, NoMemoryForTheInputMakesNoCall) {
    // Fails the input allocation, so each wrapper returns E_FAIL before Invoke; the empty invokes
    // list confirms no call was made.
    platform::FailNextLocalAllocs(1);
    PdaInfo got{};
    EXPECT_EQ(QueryPdaInfo(&got), E_FAIL);
    platform::FailNextLocalAllocs(1);
    BYTE buffer[16];
    EXPECT_EQ(ReadDeviceFlash(0xA0000000, buffer, 16), E_FAIL);
    EXPECT_TRUE(fake_rapi::D().invokes.empty());
}

TEST_F(AgentCallTest, QueryRomInfoCopies68Bytes) {
    RomInfo sent{};
    sent.dwFlashBase = 0x80000000;
    sent.dwFlashSize = 0x2000000;
    sent.dwBootBase = 0x80000000;
    sent.dwBootSize = 0x40000;
    sent.dwImageBase = 0x80040000;
    sent.dwImageSize = 0x1FC0000;
    sent.dwRegionCount = 2;
    sent.regions[0] = {0, 0x740000};
    sent.regions[1] = {0xA40000, 0x1580000};
    auto bytes = Bytes(sent);
    bytes.resize(72, 0xEE);  // a longer answer is fine; only the record is taken
    Answering(Answer(bytes));
    RomInfo got{};
    DWORD size = 0;
    ASSERT_EQ(QueryRomInfo(&got, &size), 0);
    EXPECT_EQ(size, 68u);
    EXPECT_EQ(Bytes(got), Bytes(sent));
    EXPECT_EQ(LastCall().function, u"FnGetRomInfo");
    EXPECT_EQ(LastCall().input, kAllText);

    // 67 bytes, one short of kRomInfoSize.
    Answering(Answer(std::vector<BYTE>(67, 1)));
    EXPECT_EQ(QueryRomInfo(&got, &size), E_FAIL);
}

TEST_F(AgentCallTest, ReadDeviceFlashVerifiesTheByteSum) {
    std::vector<BYTE> data(16384);
    // A varying pattern (i * 7 + 3), so a shifted or partial copy would not match.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + 3);
    fake_rapi::D().handler = [&](const fake_rapi::InvokeRecord& call) {
        EXPECT_EQ(call.function, u"FnZELKReadFlash");
        EXPECT_EQ(call.cbInput, 8u);
        // The request is the address, then the length, both as 32-bit little-endian values.
        EXPECT_EQ(le::Get32(call.input.data()), 0xA0004000u);
        EXPECT_EQ(le::Get32(call.input.data() + 4), 16384u);
        return Answer(FlashReply(data, ByteSum(data.data(), data.size(), 0)));
    };
    std::vector<BYTE> buffer(16384);
    std::vector<Box> boxes;
    ASSERT_EQ(
        AnsweringBoxes([&] { return ReadDeviceFlash(0xA0004000, buffer.data(), 16384); }, &boxes),
        0);
    EXPECT_EQ(buffer, data);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AgentCallTest, AWrongSumShowsTheBoxOncePerFailedRead) {
    std::vector<BYTE> data(64, 0x5A);
    // The sum is off by one, so the size check passes and only the sum comparison fails.
    Answering(Answer(FlashReply(data, ByteSum(data.data(), data.size(), 0) + 1)));
    std::vector<BYTE> buffer(64, 0xCC);
    std::vector<Box> boxes;
    auto read = [&] { return ReadDeviceFlash(0xA0000000, buffer.data(), 64); };
    EXPECT_EQ(AnsweringBoxes(read, &boxes), E_FAIL);
    // Data that failed its sum never reaches the caller's buffer.
    EXPECT_EQ(buffer, std::vector<BYTE>(64, 0xCC));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Error!");
    EXPECT_EQ(boxes[0].text, u"Checksum Fail!");
    EXPECT_EQ(boxes[0].type & (MB_TYPEMASK | MB_ICONMASK), MB_OK);
    // A second failing read shows a second box: nothing suppresses repeats.
    EXPECT_EQ(AnsweringBoxes(read, &boxes), E_FAIL);
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(AgentCallTest, AFlashAnswerOfTheWrongSizeFailsWithoutABox) {
    std::vector<BYTE> data(64, 1);
    std::vector<BYTE> reply = FlashReply(data, ByteSum(data.data(), data.size(), 0));
    std::vector<BYTE> buffer(64, 0xCC);
    struct Case {
        const char* name;
        fake_rapi::AgentAnswer answer;
    };
    fake_rapi::AgentAnswer sizeLies = Answer({reply.begin(), reply.begin() + 20});
    sizeLies.reportedSize = 68;
    // four_short is 64 bytes and one_long is 69, both not 68. size_lies is cut to 20 bytes by
    // LocalSize. Each of these, plus none and call_failed, fails before the sum is computed, so no
    // box appears.
    const Case cases[] = {
        {"four_short", Answer({reply.begin(), reply.end() - 4})},
        {"one_long", Answer([&] {
             auto r = reply;
             r.push_back(0);
             return r;
         }())},
        {"none", fake_rapi::AgentAnswer{}},
        {"size_lies", sizeLies},
        {"call_failed", Answer(reply, static_cast<HRESULT>(0x8007000Eu))},
    };
    std::vector<Box> boxes;
    for (const Case& c : cases) {
        Answering(c.answer);
        EXPECT_EQ(
            AnsweringBoxes([&] { return ReadDeviceFlash(0xA0000000, buffer.data(), 64); }, &boxes),
            E_FAIL)
            << c.name;
        EXPECT_EQ(buffer, std::vector<BYTE>(64, 0xCC)) << c.name;
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AgentCallTest, AFlashLengthWhoseAnswerCannotBeSizedIsRefused) {
    Answering(Answer({0, 0, 0, 0}));
    BYTE buffer[4];
    // 0xFFFFFFFD exceeds 0xFFFFFFFF - 4 = 0xFFFFFFFB, so it is refused before any allocation. A
    // null buffer with a nonzero length is refused as well.
    EXPECT_EQ(ReadDeviceFlash(0xA0000000, buffer, 0xFFFFFFFDu), E_FAIL);
    EXPECT_EQ(ReadDeviceFlash(0xA0000000, nullptr, 16), E_FAIL);
    EXPECT_TRUE(fake_rapi::D().invokes.empty());
    // Length 0 is a valid request: its answer is the sum 0 alone.
    EXPECT_EQ(ReadDeviceFlash(0xA0000000, nullptr, 0), 0);
}

TEST_F(AgentCallTest, BackupWindowCallsCarryTheHandleFromTheStart) {
    g_hBackupWnd = 0;
    // Read little-endian, 78 56 34 12 becomes 0x12345678.
    Answering(Answer({0x78, 0x56, 0x34, 0x12}));
    ASSERT_EQ(StartDeviceBackup(), 0);
    EXPECT_EQ(g_hBackupWnd, 0x12345678u);
    EXPECT_EQ(LastCall().function, u"FnStartBackup");
    EXPECT_EQ(LastCall().input, kAllText);

    Answering(fake_rapi::AgentAnswer{});
    // Step and stop read g_hBackupWnd as left by StartDeviceBackup, so these calls depend on
    // running in this order.
    ASSERT_EQ(StepDeviceBackup(2047), 0);
    EXPECT_EQ(LastCall().function, u"FnBackupProgress");
    EXPECT_EQ(LastCall().cbInput, 8u);
    EXPECT_EQ(le::Get32(LastCall().input.data()), 0x12345678u);
    EXPECT_EQ(le::Get32(LastCall().input.data() + 4), 2047u);

    ASSERT_EQ(StopDeviceBackup(), 0);
    EXPECT_EQ(LastCall().function, u"FnStopBackup");
    EXPECT_EQ(LastCall().cbInput, 4u);
    EXPECT_EQ(le::Get32(LastCall().input.data()), 0x12345678u);
}

TEST_F(AgentCallTest, AStartWithoutAHandleKeepsTheOldOne) {
    g_hBackupWnd = 0x1111;
    // A 3-byte answer (less than 4), no answer, and a failed call each return before g_hBackupWnd
    // is assigned.
    Answering(Answer({1, 2, 3}));
    EXPECT_EQ(StartDeviceBackup(), E_FAIL);
    Answering(fake_rapi::AgentAnswer{});
    EXPECT_EQ(StartDeviceBackup(), E_FAIL);
    Answering(Answer({1, 2, 3, 4}, E_FAIL));
    EXPECT_EQ(StartDeviceBackup(), E_FAIL);
    EXPECT_EQ(g_hBackupWnd, 0x1111u);
}

TEST_F(AgentCallTest, ResetsSendWhatEachExportTakes) {
    Answering(fake_rapi::AgentAnswer{});
    ASSERT_EQ(ResetToBootLoader(), 0);
    EXPECT_EQ(LastCall().function, u"Reset2Eboot");
    EXPECT_EQ(LastCall().input, kAllText);
    ASSERT_EQ(ColdResetDevice(), 0);
    EXPECT_EQ(LastCall().function, u"ColdReset");
    EXPECT_EQ(LastCall().input, kAllText);

    // Only flag 1 builds an input; any other flag sends a null block with cbInput 0.
    ASSERT_EQ(WarmResetDevice(0), 0);
    EXPECT_EQ(LastCall().function, u"WarmReset");
    EXPECT_TRUE(LastCall().inputNull);
    EXPECT_EQ(LastCall().cbInput, 0u);
    ASSERT_EQ(WarmResetDevice(1), 0);
    EXPECT_FALSE(LastCall().inputNull);
    EXPECT_EQ(LastCall().input, (std::vector<BYTE>{1, 0, 0, 0}));

    Answering(Answer({}, E_FAIL));
    EXPECT_EQ(WarmResetDevice(0), E_FAIL);
}

TEST_F(AgentCallTest, ShowDeviceStringBlockIsTheTextRoundedDownPlus16) {
    Answering(Answer({}, E_FAIL));  // the export always answers E_FAIL
    // Worked sizes: length 3 gives (3 & ~3) + 16 = 16; length 5 gives 4 + 16 = 20; length 19 gives
    // 16 + 16 = 32. The text starts at offset 8, and its NUL comes from the zero-filled block.
    for (std::size_t length : {0, 1, 3, 4, 5, 7, 8, 19}) {
        std::string text(length, 'x');
        EXPECT_EQ(ShowDeviceString(text.c_str(), 0xBE042000, 0x55), E_FAIL);
        const auto& call = LastCall();
        EXPECT_EQ(call.function, u"FnZELKShowString");
        ASSERT_EQ(call.cbInput, (length / 4) * 4 + 16) << length;
        EXPECT_EQ(le::Get32(call.input.data()), 0xBE042000u);
        EXPECT_EQ(le::Get32(call.input.data() + 4), 0x55u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(call.input.data() + 8)), text);
    }
}

TEST_F(AgentCallTest, QueryDeviceFileSumComparesTheAnsweredSum) {
    // 25 units plus the NUL is 26; 26 & ~3 is 24; adding 8 gives 32 units, which is 64 bytes.
    const std::u16string path = u"\\Windows\\ZELK62INVOKE.DLL";  // 25 characters
    // 0x26, 0x01, 0, 0 read little-endian is 0x126.
    Answering(Answer({0x26, 0x01, 0, 0}));
    EXPECT_EQ(QueryDeviceFileSum(path.c_str(), 0x126), 0);
    const auto& call = LastCall();
    EXPECT_EQ(call.function, u"IsCheckSumOk");
    EXPECT_EQ(call.cbInput, ((26u / 4) * 4 + 8) * 2);
    EXPECT_EQ(call.inputBlockSize, call.cbInput);
    std::u16string sent;
    for (std::size_t i = 0; le::Get16(call.input.data() + i * 2) != 0; ++i)
        sent += static_cast<char16_t>(le::Get16(call.input.data() + i * 2));
    EXPECT_EQ(sent, path);

    EXPECT_EQ(QueryDeviceFileSum(path.c_str(), 0x127), E_FAIL);
    // A 3-byte answer is shorter than the 4-byte sum and fails even with matching bytes.
    Answering(Answer({0x26, 0x01, 0}));
    EXPECT_EQ(QueryDeviceFileSum(path.c_str(), 0x126), E_FAIL);
    Answering(Answer({0x26, 0x01, 0, 0}, E_FAIL));
    EXPECT_EQ(QueryDeviceFileSum(path.c_str(), 0x126), E_FAIL);
}

TEST(Crc16, StepsOverTheLowBytesOfWords) {
    const char* check = "123456789";
    WORD crc = 0;
    // Setting the high byte (0xAB00) of every word must not change the result, because Crc16Step
    // masks (crc ^ word) to its low byte.
    for (const char* p = check; *p; ++p) crc = Crc16Step(crc, static_cast<WORD>(0xAB00 | *p));
    EXPECT_EQ(crc, 0xBB3D);  // the reflected 0x8005 CRC of the check text
}

}  // namespace
