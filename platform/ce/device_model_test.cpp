// The OS layer with a device model handed in: requests reach the model, the fixed addresses are
// the model's memory map over the state folder's files; without a model nothing answers.

#include "platform/ce/device_model.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/ce/testing/temp_state.h"
#include "platform/core/le.h"

namespace {

constexpr DWORD kRom = 0x10000000;
constexpr DWORD kRomMirror = 0x20000000;
constexpr DWORD kPage = 0x30000000;
constexpr DWORD kLatch = 0x40000000;
// The status register sits right behind the latch in the address space, but at offset 0x8 of the
// same file, not 0x4.
constexpr DWORD kStatus = 0x40000004;

// A small device: a read-only ROM seen at two addresses, a page, a plain register and a status
// register whose bits a written 1 clears, both in one register file.
constexpr ce::MemoryArea kMap[] = {
    {ce::AreaKind::Flash, kRom, 0, "rom.bin", 0, false},
    {ce::AreaKind::Flash, kRomMirror, 0, "rom.bin", 0, false},
    {ce::AreaKind::BootShared, kPage, 0x100, "mem/page.bin", 0, true},
    {ce::AreaKind::Registers, kLatch, 4, "mem/regs.bin", 0x0, true},
    {ce::AreaKind::Registers, kStatus, 4, "mem/regs.bin", 0x8, true, ce::RegisterWrite::ClearOnOne},
    // Its file is too short for it: left out.
    {ce::AreaKind::FrameBuffer, 0x50000000, 0x1000, "mem/page.bin", 0, true},
};

class TestDevice : public ce::DeviceModel {
  public:
    // Both flash rows, the ROM and its mirror, name rom.bin, so two addresses read one file.
    std::span<const ce::MemoryArea> MemoryMap() const override { return kMap; }
    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) const override {
        // Stored even for refused codes, so a test can see that a failing request still reached
        // the model. It is mutable, like the fields below, because every DeviceModel method is
        // const.
        lastCode = code;
        // Answers only code 7, and only with at least 4 bytes of output. It writes the input size
        // as the answer, so the caller can check that its buffer length came through.
        if (code != 7 || !out || outSize < 4) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        le::Put32(static_cast<std::uint8_t*>(out), inSize);
        *returned = 4;
        return TRUE;
    }
    bool Version(OSVERSIONINFO* info) const override {
        info->dwMajorVersion = 9;
        info->dwMinorVersion = 8;
        info->dwBuildNumber = 7;
        return true;
    }
    std::optional<LANGID> Language() const override { return 0x0411; }
    bool PowerStatus(SYSTEM_POWER_STATUS_EX2* s) const override {
        s->BatteryLifePercent = 33;
        return true;
    }
    std::optional<ce::ScreenSize> Screen() const override { return screen; }
    bool TurnScreen(int degrees) const override {
        const bool isPortrait = screen.width < screen.height;
        // Swaps the sides only when the new turn changes orientation. From 480x272 (landscape,
        // 90), a turn to 180 gives 180 % 180 == 0 (portrait) against the current landscape, so the
        // size becomes 272x480.
        if ((degrees % 180 == 0) != isPortrait) screen = {screen.height, screen.width};
        turn = degrees;
        return true;
    }
    std::optional<int> ScreenTurn() const override { return turn; }
    std::u16string AutorunFolder() const override { return u"cpu7"; }
    mutable DWORD lastCode = 0;
    mutable ce::ScreenSize screen{480, 272};
    mutable int turn = 90;
};

// Creates the parent folders first, since mem/ does not exist in a fresh state folder.
void WriteFile(const std::filesystem::path& p, std::vector<std::uint8_t> bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class DeviceModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(state_.Boot());
        std::vector<std::uint8_t> rom(0x2000);
        // Fills the ROM with a nonzero pattern, so a read that lands on a zero-filled file or on
        // nothing cannot pass by chance.
        for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 7);
        WriteFile(state_.Dir() / "rom.bin", rom);
        WriteFile(state_.Dir() / "mem/page.bin", std::vector<std::uint8_t>(0x100));
        std::vector<std::uint8_t> regs(0x10);
        // The status register starts at 0x0000F0F0, so the clear-on-one writes below have set bits
        // to clear.
        le::Put32(regs.data() + 8, 0x0000F0F0);
        WriteFile(state_.Dir() / "mem/regs.bin", regs);
        ce::InstallDeviceModel(&device_);
    }
    // Removes the model before device_ is destroyed with the fixture, because the installed model
    // must outlive every call.
    void TearDown() override { ce::InstallDeviceModel(nullptr); }

    ce::testing::TempState state_;
    TestDevice device_;
};

TEST_F(DeviceModelTest, RequestsAndSystemCallsReachTheModel) {
    std::uint8_t in[12] = {}, out[4] = {};
    DWORD returned = 99;
    // in is 12 bytes, so the model writes 12 into out.
    ASSERT_TRUE(KernelIoControl(7, in, sizeof in, out, sizeof out, &returned));
    EXPECT_EQ(le::Get32(out), 12u);
    EXPECT_EQ(returned, 4u);
    returned = 99;
    EXPECT_FALSE(KernelIoControl(8, nullptr, 0, out, sizeof out, &returned));
    EXPECT_EQ(device_.lastCode, 8u);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(returned, 0u);  // cleared before the model is asked

    OSVERSIONINFO v{};
    ASSERT_TRUE(GetVersionEx(&v));
    EXPECT_EQ(v.dwMajorVersion, 9u);
    EXPECT_EQ(v.dwMinorVersion, 8u);
    EXPECT_EQ(v.dwBuildNumber, 7u);
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_CE);
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0411);
    SYSTEM_POWER_STATUS_EX2 s{};
    EXPECT_EQ(GetSystemPowerStatusEx2(&s, sizeof s, TRUE), 56u);
    EXPECT_EQ(s.BatteryLifePercent, 33);
}

TEST_F(DeviceModelTest, TheScreenAndTheCardsAutorunFolderAreTheModels) {
    // The test model starts at 480x272 with turn 90, a landscape size.
    EXPECT_EQ(ce::CurrentScreen(), (ce::ScreenSize{480, 272}));
    ASSERT_TRUE(ce::TurnScreen(180));
    EXPECT_EQ(ce::CurrentScreen(), (ce::ScreenSize{272, 480}));
    EXPECT_EQ(ce::CurrentScreenTurn(), 180);
    // The test model would take 45 and record it, so the unchanged turn shows the OS layer refuses
    // it before the model is asked.
    EXPECT_FALSE(ce::TurnScreen(45)) << "no such turn";
    EXPECT_EQ(ce::CurrentScreenTurn(), 180);

    // A card in the slot: its autorun program lies in the model's folder for it.
    const auto card = state_.Dir() / "card";
    WriteFile(card / "cpu7" / "Autorun.exe", {1});
    // Writes the card file as LoadCards reads it: the card's name, its host folder and its kind,
    // one per line.
    std::ofstream(state_.State().CardFile()) << "Storage Card\n" << card.string() << "\nsd\n";
    WCHAR path[260] = {};
    ASSERT_TRUE(SHGetAutoRunPath(path));
    EXPECT_EQ(std::u16string(path), u"\\Storage Card\\cpu7\\Autorun.exe");
    // Another folder of the card is not the autorun program's.
    std::filesystem::rename(card / "cpu7", card / "other");
    EXPECT_FALSE(SHGetAutoRunPath(path));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DeviceModelTest, WithoutAModelNothingAnswers) {
    // Removes the model that SetUp installed; TearDown removing it again does no harm.
    ce::InstallDeviceModel(nullptr);
    DWORD returned = 5;
    std::uint8_t out[4];
    EXPECT_FALSE(KernelIoControl(7, nullptr, 0, out, sizeof out, &returned));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(returned, 0u);
    OSVERSIONINFO v{};
    EXPECT_FALSE(GetVersionEx(&v));
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0409);
    SYSTEM_POWER_STATUS_EX2 s{};
    EXPECT_EQ(GetSystemPowerStatusEx2(&s, sizeof s, TRUE), 0u);
    DWORD word;
    // kLatch is a register row of the map, but with no model there is no map, so it faults like
    // any address.
    EXPECT_FALSE(ce::Read32(kLatch, &word));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    EXPECT_FALSE(ce::CurrentScreen());
    EXPECT_FALSE(ce::TurnScreen(0));
    EXPECT_FALSE(ce::CurrentScreenTurn());
    // A card holding an autorun program in some folder: without a device there is no folder of
    // its processor type to look in.
    const auto card = state_.Dir() / "card";
    WriteFile(card / "cpu7" / "Autorun.exe", {1});
    std::ofstream(state_.State().CardFile()) << "Storage Card\n" << card.string() << "\nsd\n";
    WCHAR path[260] = {};
    EXPECT_FALSE(SHGetAutoRunPath(path));
}

TEST_F(DeviceModelTest, TheMapPlacesEachAreaOnItsFile) {
    const auto rom = ReadFile(state_.Dir() / "rom.bin");
    std::uint8_t a[16], b[16];
    // The ROM and its mirror read the same bytes at offset 0x1000, both from rom.bin.
    ASSERT_TRUE(ce::PhysRead(kRom + 0x1000, a));
    ASSERT_TRUE(ce::PhysRead(kRomMirror + 0x1000, b));
    EXPECT_TRUE(std::equal(a, a + 16, rom.begin() + 0x1000));
    EXPECT_TRUE(std::equal(b, b + 16, rom.begin() + 0x1000));
    // 0x1FF0 + 16 ends exactly at 0x2000, the file's length, so the last 16 bytes of the size-0
    // area are still inside it.
    auto view = ce::FlashView(kRomMirror + 0x1FF0, 16);
    ASSERT_EQ(view.size(), 16u);
    EXPECT_EQ(view[0], rom[0x1FF0]);
    auto area = ce::FindArea(kRom + 4, 4);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->kind, ce::AreaKind::Flash);
    EXPECT_EQ(area->base, kRom);
    // A size-0 area takes the length of its file, here 0x2000.
    EXPECT_EQ(area->size, 0x2000u);  // as long as its file
    EXPECT_FALSE(area->writable);

    const std::uint8_t text[3] = {1, 2, 3};
    // Writes 1, 2, 3 at page offset 0x10, so file byte 0x11 holds 2.
    ASSERT_TRUE(ce::PhysWrite(kPage + 0x10, text));
    EXPECT_EQ(ReadFile(state_.Dir() / "mem/page.bin")[0x11], 2);
    // The area whose file is too short is not there.
    EXPECT_FALSE(ce::FindArea(0x50000000, 4));
}

TEST_F(DeviceModelTest, RegistersKeepOrClearAsTheirRowSays) {
    ASSERT_TRUE(ce::Write32(kLatch, 0x12345678));
    DWORD v = 0;
    ASSERT_TRUE(ce::Read32(kLatch, &v));
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(le::Get32(ReadFile(state_.Dir() / "mem/regs.bin").data()), 0x12345678u);

    // 0x0000F0F0 with bits 0x30 cleared gives 0x0000F0C0.
    ASSERT_TRUE(ce::Write32(kStatus, 0x00000030));  // clears two bits, keeps the rest
    ASSERT_TRUE(ce::Read32(kStatus, &v));
    EXPECT_EQ(v, 0x0000F0C0u);
    std::uint8_t bytes[4];
    le::Put32(bytes, 0x0000F000);
    // A four-byte PhysWrite at the status register is also taken as a register write: 0xF000
    // clears the high nibble pair, leaving 0x000000C0.
    ASSERT_TRUE(ce::PhysWrite(kStatus, bytes));
    ASSERT_TRUE(ce::Read32(kStatus, &v));
    EXPECT_EQ(v, 0x000000C0u);
}

TEST_F(DeviceModelTest, FaultsTouchNothing) {
    const auto romBefore = ReadFile(state_.Dir() / "rom.bin");
    struct Case {
        const char* what;
        DWORD address;
        DWORD length;
        bool write;
    };
    // Each case must fail with ERROR_NOACCESS: a read-only area, a write running two bytes past
    // the page, an unmapped address, a non-32-bit register access, a read spanning both registers,
    // and the unmapped word at kStatus + 4.
    const Case cases[] = {
        {"write to the read-only rom", kRom + 8, 4, true},
        {"across the end of the page", kPage + 0xFE, 4, true},
        {"outside every area", 0x60000000, 4, false},
        {"a register byte", kLatch, 1, true},
        {"two registers at once", kLatch, 8, false},
        {"the word behind the last register", kStatus + 4, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes(c.length, 0xAB);
        SetLastError(0);
        EXPECT_FALSE(c.write ? ce::PhysWrite(c.address, bytes) : ce::PhysRead(c.address, bytes));
        EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    }
    DWORD v;
    // Four bytes from kLatch + 2 run two bytes past the 4-byte latch area.
    EXPECT_FALSE(ce::Read32(kLatch + 2, &v));
    EXPECT_FALSE(ce::Write32(kRom, 1));
    EXPECT_EQ(ReadFile(state_.Dir() / "rom.bin"), romBefore);
    // The page is still all zero, so the write across its end left even its two in-range bytes
    // untouched.
    EXPECT_EQ(ReadFile(state_.Dir() / "mem/page.bin"), std::vector<std::uint8_t>(0x100));
}

}  // namespace
