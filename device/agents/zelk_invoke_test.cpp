// ZELKInvoke's exports called in this process, as the handheld's agent host calls them, on a
// handheld state folder made for each test. Every call checks the ownership rules: the input block
// is released, the answer is the only block left, and a failure leaves no block behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include "platform/ce/ce.h"
#include "emulator/state_folder.h"
#include "platform/ce/module.h"
#include "platform/core/debug.h"
#include "platform/core/le.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/testing/temp_folder.h"
#include "shared/byte_sum.h"
#include "shared/device_records.h"

namespace {

// Encodes little-endian UTF-16 with one NUL unit, zero-padded to blockSize when that is larger;
// Wide(u"ALL") is 8 bytes and Wide(u"ALL", 16) is 16.
std::vector<std::uint8_t> Wide(std::u16string_view text, std::size_t blockSize = 0) {
    std::vector<std::uint8_t> b((text.size() + 1) * 2);
    for (std::size_t i = 0; i < text.size(); ++i) le::Put16(&b[i * 2], text[i]);
    if (blockSize > b.size()) b.resize(blockSize);
    return b;
}

const std::vector<std::uint8_t> kAll = Wide(u"ALL");

// Loaded on first use and kept for the whole process, so every test calls the same private copy.
ce::Module& Agent() {
    static std::unique_ptr<ce::Module> module = [] {
        std::string why;
        auto m = ce::Module::LoadPrivateCopy(ZELK_INVOKE_MODULE, "/tmp", &why);
        if (!m) ADD_FAILURE() << why;
        return m;
    }();
    return *module;
}

// These defaults are what Call returns when the export cannot be found.
struct Answer {
    HRESULT hr = E_FAIL;
    bool present = false;
    std::vector<std::uint8_t> bytes;
};

class ZelkInvokeTest : public ::testing::Test {
  protected:
    // A test may start over with TearDown() and SetUp(): each SetUp brings a fresh handheld folder.
    void SetUp() override {
        temp_.emplace("zelk-agent", "/tmp");  // its sockets want a short path
        dir_ = temp_->Path();
        // This 1 MiB of flash backs the flash-read cases and the OEM region size 0x100000 -
        // 0x40000. SetUp sets this key again each time, but other profile keys survive TearDown
        // and a test must erase them.
        profile_["flash_size"] = "0x100000";
    }
    void TearDown() override {
        // The ce layer is reset before the folder it reads from is removed.
        ce::ResetForTesting();
        temp_.reset();
    }

    // Creates the handheld of the profile and starts its OS.
    void Boot() {
        {
            // The profile is written before Ensure and BootOs read it, so changes to profile_ take
            // effect only at the next Boot.
            std::ofstream f(dir_ / "profile.txt");
            for (const auto& [k, v] : profile_) f << k << " = " << v << "\n";
        }
        emulator::StateFolder state(dir_);
        std::string why;
        ASSERT_TRUE(state.Ensure(&why)) << why;
        ASSERT_TRUE(state.BootOs(nullptr, &why)) << why;
        // Points the ce layer at this folder and resets it, so no state from an earlier boot in
        // the same test remains.
        ce::SetStateDir(dir_);
        ce::ResetForTesting();
    }

    // Calls an export with `input` in a block of its own (cbInput may claim another size).
    // `failAllocs` makes that many of the export's own allocations fail.
    Answer Call(const char* name, const std::vector<std::uint8_t>& input,
                std::optional<DWORD> cbInput = std::nullopt, int failAllocs = 0) {
        auto fn = reinterpret_cast<RapiAgentFunction>(Agent().Export(name));
        EXPECT_NE(fn, nullptr) << name;
        if (!fn) return {};
        // Counted before the input block is allocated. The export must release that block, so
        // afterwards the count is back to this value plus at most one answer block.
        const std::size_t before = platform::LiveLocalBlocks();
        BYTE* block = nullptr;
        if (!input.empty()) {
            block = static_cast<BYTE*>(LocalAlloc(LPTR, input.size()));
            std::memcpy(block, input.data(), input.size());
        }
        DWORD cb = cbInput.value_or(static_cast<DWORD>(input.size()));
        // cbOut is read only when an answer block comes back.
        DWORD cbOut = 0xDEAD;
        BYTE* out = nullptr;
        Answer a;
        // Armed after the input block is allocated and cleared right after the call, so only the
        // export's own allocations fail.
        platform::FailNextLocalAllocs(failAllocs);
        a.hr = fn(cb, block, &cbOut, &out, nullptr);
        platform::FailNextLocalAllocs(0);
        a.present = out != nullptr;
        // The export released the input block (it was readable) and left only its answer.
        EXPECT_EQ(platform::LiveLocalBlocks(), before + (out ? 1 : 0)) << name;
        if (FAILED(a.hr)) {
            EXPECT_EQ(out, nullptr) << name << ": a failure answers nothing";
        }
        if (out) {
            // The answer block may be larger than the reported size, as with PdaInfo's 188-byte
            // block holding 184 bytes.
            EXPECT_EQ(LocalSize(out) >= cbOut, true) << name;
            a.bytes.assign(out, out + cbOut);
            // LocalFree returns null on success.
            EXPECT_EQ(LocalFree(out), nullptr);
        }
        return a;
    }

    PdaInfo Info() {
        Answer a = Call("FnZELKInfo", kAll);
        EXPECT_EQ(a.hr, S_OK);
        EXPECT_EQ(a.bytes.size(), kPdaInfoSize);
        // A wrong size gives an all-zero record, so no decode reads past a short answer.
        if (a.bytes.size() != kPdaInfoSize) return {};
        return DecodePdaInfo(
            std::span<const std::uint8_t, kPdaInfoSize>(a.bytes.data(), kPdaInfoSize));
    }

    std::optional<RomInfo> Rom() {
        Answer a = Call("FnGetRomInfo", kAll);
        // Any failure, such as a language with no layout, gives nullopt.
        if (a.hr != S_OK) return std::nullopt;
        EXPECT_EQ(a.bytes.size(), kRomInfoSize);
        if (a.bytes.size() != kRomInfoSize) return std::nullopt;
        return DecodeRomInfo(
            std::span<const std::uint8_t, kRomInfoSize>(a.bytes.data(), kRomInfoSize));
    }

    std::vector<std::uint8_t> Flash() {
        // The host's copy of the handheld flash, which the read cases compare against.
        std::ifstream f(dir_ / "flash.bin", std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }

    // Optional so that SetUp can replace the folder and TearDown can delete it.
    std::optional<platform::testing::TempFolder> temp_;
    std::filesystem::path dir_;
    std::map<std::string, std::string> profile_;
};

// Reads at most 20 units, the size of every text slot in PdaInfo.
std::u16string Text(const WCHAR* slot) {
    return platform::WideFromSlot(slot, 20);
}

TEST_F(ZelkInvokeTest, DeviceRecordOfTheSupportedModel) {
    profile_["battery_percent"] = "57";
    // The 32 hex digits become the 16 ID bytes, in order.
    profile_["device_id"] = "00112233445566778899AABBCCDDEEFF";
    profile_["hardware_id"] = "0102030405060708";
    Boot();
    platform::ClearDebugOutput();
    PdaInfo p = Info();
    EXPECT_EQ(p.dwModelOk, 1u);
    EXPECT_EQ(p.dwACLine, 1u);
    EXPECT_EQ(p.dwBatteryPercent, 57u);
    // The profile leaves language and platform ID at their defaults, which give 0x0409 and 0x1020.
    EXPECT_EQ(p.dwLangId, 0x0409u);
    // This is kPdaInfoSize, the record without the 4 spare bytes of its block.
    EXPECT_EQ(p.dwSize, 184u);
    EXPECT_EQ(p.dwPlatformId, 0x1020u);
    EXPECT_EQ(p.dwBoardClass, 0u);
    EXPECT_EQ(p.dwComboFlag, 0u);  // the desktop fills it
    EXPECT_EQ(p.dwOSMajor, 4u);
    EXPECT_EQ(p.dwOSBuild, 14053u);
    EXPECT_EQ(Text(p.szRomName), u"ZK62EN");
    EXPECT_EQ(Text(p.szRomVersion), u"1.00");
    EXPECT_EQ(Text(p.szModelName), u"Vesk Zelk K62");
    const BYTE deviceId[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::memcmp(p.abDeviceId, deviceId, 16), 0);
    const BYTE hardwareId[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(p.abHardwareId, hardwareId, 8), 0);

    // The trace names each step, in order.
    auto lines = platform::DebugOutput();
    std::vector<std::string> steps;
    // Only lines ending in CR LF are trace steps; other debug output is skipped.
    for (const auto& l : lines)
        if (l.find("\r\n") != std::string::npos) steps.push_back(l);
    EXPECT_EQ(steps, (std::vector<std::string>{"GetSystemDefaultLangID\r\n", "BatteryInfo\r\n",
                                               "GetPlatFormID\r\n", "GetBSP\r\n",
                                               "GetROMVersion\r\n", "GetUUID\r\n"}));
}

TEST_F(ZelkInvokeTest, InputOtherThanAllFailsAndIsStillReleased) {
    Boot();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> input;
        std::optional<DWORD> cb;
    };
    // Each case uses a block like Setup's but a size or text that is not "ALL" with its NUL: cb 6
    // covers only the three letters, and cb 10 covers "ALLX".
    const Case cases[] = {
        {"ALX", Wide(u"ALX", 16), 8},
        {"only a NUL", Wide(u"", 16), 8},
        {"ALL without its NUL in the block", Wide(u"ALL", 16), 6},
        {"ALLX", Wide(u"ALLX", 16), 10},
        {"no input", {}, 0},
        {"lowercase", Wide(u"all", 16), 8},
    };
    // Both exports share the same input check, so each case runs against both.
    for (const char* fn : {"FnZELKInfo", "FnGetRomInfo"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(fn) + ": " + c.what);
            Answer a = Call(fn, c.input, c.cb);
            EXPECT_EQ(a.hr, E_FAIL);
            EXPECT_FALSE(a.present);
        }
    }
    // The block Setup sends: 16 bytes, cbInput 8.
    EXPECT_EQ(Call("FnZELKInfo", Wide(u"ALL", 16), 8).hr, S_OK);
}

// Calls the export directly because Call expects the input block to be gone afterwards; here a
// size of 64 over an 8-byte block must leave the block unread and unreleased.
TEST_F(ZelkInvokeTest, AnUnreadableInputBlockIsNeitherReadNorReleased) {
    Boot();
    auto fn = reinterpret_cast<RapiAgentFunction>(Agent().Export("FnZELKInfo"));
    ASSERT_NE(fn, nullptr);
    BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, 8));
    std::memcpy(block, kAll.data(), 8);
    DWORD cb = 0;
    BYTE* out = nullptr;
    // The size claims more than the block holds.
    EXPECT_EQ(fn(64, block, &cb, &out, nullptr), E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(LocalFree(block), nullptr);  // still ours to free
}

// Each case boots a fresh folder with one profile change that makes the model unsupported; the
// last case makes the OEM ROM record carry layout flags.
TEST_F(ZelkInvokeTest, UnsupportedModelGetsTheReducedRecord) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> profile;
    };
    const Case cases[] = {
        {"longer model text", {{"oem_info", "Vesk Zelk K62 Pro"}}},
        {"other model", {{"oem_info", "Vesk Zelk K60"}}},
        {"model text fails", {{"fail_ioctl", "0x01010004/0x102"}}},
        {"OEM layout flags", {{"oem_rom_info", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Merged over the base profile and erased again after the checks, since TearDown and SetUp
        // do not clear profile_.
        for (const auto& [k, v] : c.profile) profile_[k] = v;
        Boot();
        Answer a = Call("FnZELKInfo", kAll);
        ASSERT_EQ(a.hr, S_OK);
        ASSERT_EQ(a.bytes.size(), kPdaInfoSize);
        // Every byte but the reduced fields is 0.
        PdaInfo expected{};
        expected.dwBatteryPercent = 0xFFFFFFFF;
        expected.dwSize = 184;
        platform::CopyWideToSlot(expected.szRomName, 20, u"UnKnown");
        platform::CopyWideToSlot(expected.szModelName, 20, u"UnKnown");
        std::uint8_t bytes[kPdaInfoSize];
        Encode(expected, std::span<std::uint8_t, kPdaInfoSize>(bytes, kPdaInfoSize));
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + kPdaInfoSize), a.bytes);
        for (const auto& [k, v] : c.profile) profile_.erase(k);
        // Gives the next case a fresh folder, which its Boot then fills.
        TearDown();
        SetUp();
    }
}

TEST_F(ZelkInvokeTest, OemLayoutFlagsMakeTheModelUnsupportedAndAreAnsweredAsTheyCame) {
    profile_["oem_rom_info"] = "1";
    Boot();
    // Flags set to 1 make the model unsupported, yet FnGetRomInfo still answers the record.
    EXPECT_EQ(Info().dwModelOk, 0u);
    auto rom = Rom();
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom->dwSize, 68u);  // the OEM layer's record, its size included
    EXPECT_EQ(rom->dwLayoutFlags, 1u);
    EXPECT_EQ(rom->dwFlashSize, 0x100000u);
    EXPECT_EQ(rom->dwRegionCount, 1u);
    // 0x100000 - 0x40000 = 0xC0000.
    EXPECT_EQ(rom->regions[0].dwSize, 0x100000u - 0x40000u);
}

TEST_F(ZelkInvokeTest, OemLayoutWithoutFlagsIsSupportedAndAnsweredAsItCame) {
    profile_["oem_rom_info"] = "0";
    profile_["language"] = "0x0419";  // no built-in layout: only the OEM layer's answer can serve
    Boot();
    // The OEM record's zero flags let the model pass even though 0x0419 has no language group.
    EXPECT_EQ(Info().dwModelOk, 1u);
    auto rom = Rom();
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom->dwSize, 68u);  // the OEM layer's record, not the built-in table's
    EXPECT_EQ(rom->dwLayoutFlags, 0u);
    EXPECT_EQ(rom->dwFlashSize, 0x100000u);
    EXPECT_EQ(rom->dwRegionCount, 1u);
    EXPECT_EQ(rom->regions[0].dwSize, 0x100000u - 0x40000u);
}

TEST_F(ZelkInvokeTest, LongRomNameIsCutTo19Characters) {
    profile_["rom_name"] = "ZK62ENABCDEFGHIJKLMNOPQRS";  // 25 characters
    profile_["rom_version"] = "1.23";
    Boot();
    PdaInfo p = Info();
    // In the 20-unit slot that leaves 19 characters and a NUL at index 19.
    EXPECT_EQ(Text(p.szRomName), u"ZK62ENABCDEFGHIJKLM");
    EXPECT_EQ(p.szRomName[19], u'\0');
    EXPECT_EQ(Text(p.szRomVersion), u"1.23");
}

TEST_F(ZelkInvokeTest, FailedRequestsLeaveTheirFieldsEmpty) {
    // Four requests fail; the model text is not among them, as dwModelOk stays 1.
    profile_["fail_ioctl"] = "0x01010054,0x010100F8,0x01010004/0x1234,0x01010004/0x5678";
    Boot();
    PdaInfo p = Info();
    EXPECT_EQ(p.dwModelOk, 1u);
    // Each failed request leaves its field at the zero of the freshly made record.
    EXPECT_EQ(p.dwPlatformId, 0u);
    EXPECT_EQ(Text(p.szRomName), u"");
    EXPECT_EQ(Text(p.szRomVersion), u"");
    const BYTE zeros[16] = {};
    EXPECT_EQ(std::memcmp(p.abDeviceId, zeros, 16), 0);
    EXPECT_EQ(std::memcmp(p.abHardwareId, zeros, 8), 0);
}

TEST_F(ZelkInvokeTest, PowerStatus) {
    profile_["battery_percent"] = "255";
    profile_["ac_line"] = "0";
    Boot();
    PdaInfo p = Info();
    // 255 passes through unchanged and is not clamped.
    EXPECT_EQ(p.dwBatteryPercent, 255u);
    EXPECT_EQ(p.dwACLine, 0u);
}

// Each row sets the ROM language, the OEM layer's language ("none" makes that request fail, so the
// system default is used) and the platform ID, then checks both exports.
TEST_F(ZelkInvokeTest, LanguageAndLayoutTable) {
    struct Case {
        const char* what;
        const char* language;     // of the ROM
        const char* oemLanguage;  // the OEM layer's answer, or "none"
        const char* platformId;
        DWORD langId;  // PdaInfo
        bool layout;   // FnGetRomInfo succeeds
        DWORD flashSize, imageSize, regionCount;
        RomRegion r0, r1;
    };
    // Traces: ROM 0x0C0A reaches the fallback and becomes 0x040A, which is Western. An OEM answer
    // of 0x0C0A is kept, has no group, and FnGetRomInfo fails. 0x1010 & 0xF0 = 0x10, which gives
    // only the fixed fields.
    const Case cases[] = {
        {"Spanish modern sort is Spanish",
         "0x0C0A",
         "none",
         "0x1020",
         0x040A,
         true,
         0x2000000,
         0x1FC0000,
         2,
         {0, 0x740000},
         {0xA40000, 0x1580000}},
        {"US English, class 0x20",
         "0x0409",
         "none",
         "0x0020",
         0x0409,
         true,
         0x2000000,
         0x1FC0000,
         2,
         {0, 0x740000},
         {0xA40000, 0x1580000}},
        {"German, class 0x20",
         "0x0407",
         "none",
         "0x1020",
         0x0407,
         true,
         0x2000000,
         0x1FC0000,
         2,
         {0, 0x780000},
         {0xA40000, 0x1580000}},
        {"Japanese, class 0x20",
         "0x0411",
         "none",
         "0x0020",
         0x0411,
         true,
         0x2000000,
         0x1FC0000,
         2,
         {0, 0xCC0000},
         {0xE00000, 0x11C0000}},
        {"Japanese, class 0x40",
         "0x0411",
         "none",
         "0x0040",
         0x0411,
         true,
         0x21C0000,
         0x2170000,
         1,
         {0, 0x2180000},
         {0, 0}},
        {"Chinese, class 0x40",
         "0x0804",
         "none",
         "0x1040",
         0x0804,
         true,
         0x2000000,
         0x1FC0000,
         1,
         {0, 0x1FC0000},
         {0, 0}},
        {"Brazilian, class 0x40",
         "0x0416",
         "none",
         "0x0040",
         0x0416,
         true,
         0x2000000,
         0x1FC0000,
         1,
         {0, 0x1FC0000},
         {0, 0}},
        // Every member of the Western group in class 0x20, whose layout no other group shares.
        {"French, class 0x20",
         "0x040C",
         "none",
         "0x1020",
         0x040C,
         true,
         0x2000000,
         0x1FC0000,
         2,
         {0, 0x740000},
         {0xA40000, 0x1580000}},
        {"Italian, class 0x20",
         "0x0410",
         "none",
         "0x0020",
         0x0410,
         true,
         0x2000000,
         0x1FC0000,
         2,
         {0, 0x740000},
         {0xA40000, 0x1580000}},
        {"Portuguese, class 0x20",
         "0x0816",
         "none",
         "0x1020",
         0x0816,
         true,
         0x2000000,
         0x1FC0000,
         2,
         {0, 0x740000},
         {0xA40000, 0x1580000}},
        // Korean: the Japanese layout in class 0x20, not the Japanese one in class 0x40.
        {"Korean, class 0x20",
         "0x0412",
         "none",
         "0x1020",
         0x0412,
         true,
         0x2000000,
         0x1FC0000,
         2,
         {0, 0xCC0000},
         {0xE00000, 0x11C0000}},
        {"Korean, class 0x40",
         "0x0412",
         "none",
         "0x0040",
         0x0412,
         true,
         0x2000000,
         0x1FC0000,
         1,
         {0, 0x1FC0000},
         {0, 0}},
        {"the OEM layer's language wins",
         "0x0409",
         "0x0407",
         "0x1020",
         0x0407,
         true,
         0x2000000,
         0x1FC0000,
         2,
         {0, 0x780000},
         {0xA40000, 0x1580000}},
        {"the OEM layer's 0x0C0A is taken as it is",
         "0x0409",
         "0x0C0A",
         "0x1020",
         0x0C0A,
         false,
         0,
         0,
         0,
         {0, 0},
         {0, 0}},
        {"Russian has no layout",
         "0x0419",
         "none",
         "0x1020",
         0x0419,
         false,
         0,
         0,
         0,
         {0, 0},
         {0, 0}},
        {"class 0x10: the fixed fields only",
         "0x0409",
         "none",
         "0x1010",
         0x0409,
         true,
         0,
         0,
         0,
         {0, 0},
         {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        profile_["language"] = c.language;
        profile_["oem_language"] = c.oemLanguage;
        profile_["platform_id"] = c.platformId;
        Boot();
        EXPECT_EQ(Info().dwLangId, c.langId);  // FnZELKInfo succeeds in every case
        auto rom = Rom();
        ASSERT_EQ(rom.has_value(), c.layout);
        if (rom) {
            // The built-in path leaves dwSize 0; only the OEM record carries a size.
            EXPECT_EQ(rom->dwSize, 0u);
            // The fixed bases and boot size are set in every built-in case, class 0x10 included.
            EXPECT_EQ(rom->dwFlashBase, 0x80000000u);
            EXPECT_EQ(rom->dwBootBase, 0x80000000u);
            EXPECT_EQ(rom->dwBootSize, 0x40000u);
            EXPECT_EQ(rom->dwImageBase, 0x80040000u);
            EXPECT_EQ(rom->dwLayoutFlags, 0u);
            EXPECT_EQ(rom->dwFlashSize, c.flashSize);
            EXPECT_EQ(rom->dwImageSize, c.imageSize);
            EXPECT_EQ(rom->dwRegionCount, c.regionCount);
            EXPECT_EQ(rom->regions[0].dwOffset, c.r0.dwOffset);
            EXPECT_EQ(rom->regions[0].dwSize, c.r0.dwSize);
            EXPECT_EQ(rom->regions[1].dwOffset, c.r1.dwOffset);
            EXPECT_EQ(rom->regions[1].dwSize, c.r1.dwSize);
            // Entries past the table's two regions stay zero.
            EXPECT_EQ(rom->regions[2].dwSize, 0u);
            EXPECT_EQ(rom->regions[3].dwSize, 0u);
        }
        // A fresh folder; profile_ keeps these three keys, but every row sets them again.
        TearDown();
        SetUp();
    }
}

// Builds an 8-byte read request: the address, then the length, both little-endian.
std::vector<std::uint8_t> ReadRequest(DWORD address, DWORD length) {
    std::vector<std::uint8_t> b(8);
    le::Put32(b.data(), address);
    le::Put32(b.data() + 4, length);
    return b;
}

TEST_F(ZelkInvokeTest, FlashReadAnswersTheBytesAndTheirSum) {
    Boot();
    auto flash = Flash();
    ASSERT_EQ(flash.size(), 0x100000u);
    struct Case {
        DWORD address;
        DWORD length;
        std::size_t offset;
    };
    // 0x80000000 and 0xA0000000 both map flash offset 0. 0xFC000 is the last 16 KiB of the 1 MiB
    // flash, and 0x80000003 with length 5 is an unaligned read.
    const Case cases[] = {
        {0x80000000, 0x4000, 0},
        {0x80040000, 0x4000, 0x40000},            // the OS image with its identity block
        {0xA0000000 + 0xFC000, 0x4000, 0xFC000},  // the last block, through the uncached window
        {0x80000000 + 3, 5, 3},
        {0x80000000, 0x100000, 0},  // the whole flash at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        Answer a = Call("FnZELKReadFlash", ReadRequest(c.address, c.length));
        ASSERT_EQ(a.hr, S_OK);
        ASSERT_EQ(a.bytes.size(), c.length + 4u);
        EXPECT_TRUE(
            std::equal(a.bytes.begin(), a.bytes.begin() + c.length, flash.begin() + c.offset));
        // The sum word follows the data directly, at offset length.
        EXPECT_EQ(le::Get32(&a.bytes[c.length]), ByteSum(&flash[c.offset], c.length, 0));
    }
}

TEST_F(ZelkInvokeTest, FlashReadEdgeCases) {
    Boot();
    // Length 0: a 4-byte answer holding the sum 0.
    Answer zero = Call("FnZELKReadFlash", ReadRequest(0x80000000, 0));
    // With length 0 no area lookup or flash read happens, so the address is never checked.
    EXPECT_EQ(zero.hr, S_OK);
    EXPECT_EQ(zero.bytes, std::vector<std::uint8_t>(4, 0));
    // cbInput 7: nothing is read.
    Answer shortInput = Call("FnZELKReadFlash", ReadRequest(0x80000000, 16), 7);
    // 7 is below the 8-byte request, so the export fails before reading anything.
    EXPECT_EQ(shortInput.hr, E_FAIL);
    EXPECT_FALSE(shortInput.present);
    // A longer input is fine: the request is its first 8 bytes.
    auto longer = ReadRequest(0x80000000, 16);
    // Bytes after the first 8 are ignored, so the answer is 16 data bytes plus the 4-byte sum.
    longer.resize(16, 0xEE);
    EXPECT_EQ(Call("FnZELKReadFlash", longer).bytes.size(), 20u);
}

TEST_F(ZelkInvokeTest, FlashReadRefusesRangesOutsideTheFlashAndOverflowingLengths) {
    Boot();
    struct Case {
        const char* what;
        DWORD address, length;
    };
    // 0xFFFFFFFD and 0xFFFFFFFF exceed 0xFFFFFFFF - 4 = 0xFFFFFFFB; 0xFFFFFFFB passes that limit
    // and then fails the area lookup. 0xFFFFC + 5 ends at offset 0x100001, one byte past the 1 MiB
    // flash.
    const Case cases[] = {
        {"length + 4 wraps", 0x80000000, 0xFFFFFFFD},
        {"largest length", 0x80000000, 0xFFFFFFFF},
        {"length that fits 32 bits but not the flash", 0x80000000, 0xFFFFFFFB},
        {"one byte past the end", 0x80000000 + 0xFFFFC, 5},
        {"past the uncached window's end", 0xA0000000 + 0x100000, 1},
        {"before the flash", 0x7FFFFFFF, 2},
        {"unmapped", 0x90000000, 16},
        {"address + length wraps", 0xFFFFFFF0, 0x20},
        {"the frame buffer is no flash", 0xBE042000, 16},
        {"the boot-shared page is no flash", 0xA400B000, 16},
        {"a register is no flash", 0xACD00004, 4},
        {"null", 0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = Call("FnZELKReadFlash", ReadRequest(c.address, c.length));
        // Each refusal also returns no answer and, as Call checks, leaves no block.
        EXPECT_EQ(a.hr, E_FAIL);
        EXPECT_FALSE(a.present);
    }
}

TEST_F(ZelkInvokeTest, FileSum) {
    Boot();
    // 40000 bytes take three reads of at most 16 KiB: 16384, 16384 and 7232.
    std::vector<std::uint8_t> data(40000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    {
        std::ofstream f(dir_ / "fs" / "Windows" / "flashgate.exe", std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()),
                static_cast<std::streamsize>(data.size()));
    }
    // The path as Setup sends it: a block of ((length + 1) rounded down to 4, + 8) * 2 bytes.
    std::u16string path = u"\\windows\\FLASHGATE.exe";
    // The path is 22 units: (23 / 4 * 4 + 8) = 28 units, a 56-byte block. Its case differs from
    // the host file's name, yet the file is found.
    std::size_t units = ((path.size() + 1) / 4 * 4 + 8);
    Answer a = Call("IsCheckSumOk", Wide(path, units * 2));
    ASSERT_EQ(a.hr, S_OK);
    ASSERT_EQ(a.bytes.size(), 4u);
    // The sum carries over between reads, so it equals one ByteSum over all 40000 bytes.
    EXPECT_EQ(le::Get32(a.bytes.data()), ByteSum(data.data(), data.size(), 0));
}

// Checks both halves of OPEN_ALWAYS: the file gets created, and its zero size then fails the sum.
TEST_F(ZelkInvokeTest, FileSumOfAMissingFileCreatesItEmptyAndFails) {
    Boot();
    auto host = dir_ / "fs" / "Temp" / "nothing.bin";
    ASSERT_FALSE(std::filesystem::exists(host));
    Answer a = Call("IsCheckSumOk", Wide(u"\\Temp\\nothing.bin", 40));
    EXPECT_EQ(a.hr, E_FAIL);
    EXPECT_FALSE(a.present);
    ASSERT_TRUE(std::filesystem::exists(host));
    EXPECT_EQ(std::filesystem::file_size(host), 0u);
    // Empty now, it fails again.
    EXPECT_EQ(Call("IsCheckSumOk", Wide(u"\\Temp\\nothing.bin", 40)).hr, E_FAIL);
}

TEST_F(ZelkInvokeTest, FileSumRefusesBadPaths) {
    Boot();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> input;
        std::optional<DWORD> cb;
    };
    // \Temp\x is 7 units, so a size of 14 bytes stops just before the NUL that Wide wrote. The
    // other two cases name a path above the file system root and a folder.
    const Case cases[] = {
        {"no input", {}, 0},
        {"no NUL in the block", Wide(u"\\Temp\\x", 0), 14},
        {"outside the file system", Wide(u"\\..\\..\\etc\\passwd", 64), std::nullopt},
        {"a folder", Wide(u"\\Windows", 32), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Call("IsCheckSumOk", c.input, c.cb).hr, E_FAIL);
    }
}

TEST_F(ZelkInvokeTest, NoMemoryFailsWithoutAnAnswer) {
    Boot();
    {
        std::ofstream f(dir_ / "fs" / "Temp" / "x.bin");
        f << "some bytes";
    }
    // For these three exports the first allocation is the answer block.
    EXPECT_EQ(Call("FnZELKInfo", kAll, std::nullopt, 1).hr, E_FAIL);
    EXPECT_EQ(Call("FnGetRomInfo", kAll, std::nullopt, 1).hr, E_FAIL);
    EXPECT_EQ(Call("FnZELKReadFlash", ReadRequest(0x80000000, 16), std::nullopt, 1).hr, E_FAIL);
    // The sum's read buffer, then its answer.
    EXPECT_EQ(Call("IsCheckSumOk", Wide(u"\\Temp\\x.bin", 32), std::nullopt, 1).hr, E_FAIL);
    // Without the failed allocation the same file sums, so the failure above came from memory
    // alone.
    EXPECT_EQ(Call("IsCheckSumOk", Wide(u"\\Temp\\x.bin", 32)).hr, S_OK);
}

}  // namespace
