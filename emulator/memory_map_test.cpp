// The fixed addresses: flash, boot-shared page, registers and frame buffer through the accessor.

#include <gtest/gtest.h>

#include <fstream>

#include "emulator/peripherals.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/ce/ce.h"
#include "platform/core/clock.h"
#include "platform/core/debug.h"
#include "platform/core/le.h"
#include "shared/device_records.h"

namespace {

using emulator::testing::TempHandheld;

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> ReadFileAt(const std::filesystem::path& p, std::uint64_t at,
                                     std::size_t n) {
    std::ifstream f(p, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    std::vector<std::uint8_t> bytes(n);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(f.gcount()));
    return bytes;
}

class PhysTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(hh_.Boot()); }
    TempHandheld hh_;
};

TEST_F(PhysTest, BothFlashWindowsShowTheFlashFile) {
    auto flash = ReadFile(hh_.State().FlashFile());
    std::vector<std::uint8_t> a(4096), b(4096);
    ASSERT_TRUE(ce::PhysRead(0x80000000 + 0x41000, a));
    ASSERT_TRUE(ce::PhysRead(0xA0000000 + 0x41000, b));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), flash.begin() + 0x41000));
    auto view = ce::FlashView(0x80000000 + 0xFFF00, 0x100);
    ASSERT_EQ(view.size(), 0x100u);
    EXPECT_TRUE(std::equal(view.begin(), view.end(), flash.begin() + 0xFFF00));
    auto area = ce::FindArea(0xA0000010, 16);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->kind, ce::AreaKind::Flash);
    EXPECT_EQ(area->base, 0xA0000000u);
    EXPECT_EQ(area->size, 0x100000u);
    EXPECT_FALSE(area->writable);
}

// A flash larger than the uncached window is seen whole through the cached one, and the page
// behind the uncached window stays the boot-shared page: the boot mode a program writes there
// reaches the boot loader, not the flash.
TEST(PhysLargeFlash, TheBootSharedPageStaysItselfBehindA128MegabyteFlash) {
    TempHandheld hh;
    hh.Set("flash_size", "0x8000000");
    ASSERT_TRUE(hh.Boot());
    ASSERT_EQ(std::filesystem::file_size(hh.State().FlashFile()), 0x8000000u);
    // Where the page's address falls in the flash, had the uncached window no end.
    const std::uint64_t shadow = kBootSharedPageAddress - kFlashUncachedBase;
    const auto flashBefore = ReadFileAt(hh.State().FlashFile(), shadow, kBootSharedPageSize);

    ASSERT_TRUE(ce::Write32(kBootSharedPageAddress + kBootModeBlockOffset, 0xA5A50005));
    const auto page = ReadFile(hh.State().BootSharedFile());
    ASSERT_GE(page.size(), kBootModeBlockOffset + 4);
    EXPECT_EQ(le::Get32(page.data() + kBootModeBlockOffset), 0xA5A50005u);
    EXPECT_EQ(ReadFileAt(hh.State().FlashFile(), shadow, kBootSharedPageSize), flashBefore);

    std::vector<std::uint8_t> last(4096);
    ASSERT_TRUE(ce::PhysRead(kFlashCachedBase + 0x8000000 - 4096, last));
    EXPECT_EQ(last, ReadFileAt(hh.State().FlashFile(), 0x8000000 - 4096, 4096));
    auto uncached = ce::FindArea(kFlashUncachedBase, 4);
    ASSERT_TRUE(uncached);
    EXPECT_EQ(uncached->size, kFlashUncachedWindow);
    EXPECT_FALSE(ce::FindArea(kFlashUncachedBase + kFlashUncachedWindow - 4, 8));
}

TEST_F(PhysTest, FaultsTouchNothingAndSaySo) {
    const auto before = ReadFile(hh_.State().FlashFile());
    struct Case {
        const char* what;
        DWORD address;
        DWORD length;
        bool write;
    };
    const Case cases[] = {
        {"flash is read-only", 0x80000000, 4, true},
        {"past the flash", 0x80000000 + 0xFFFFE, 4, false},
        {"unmapped", 0x90000000, 4, false},
        {"null", 0, 1, false},
        {"wraps the address space", 0xFFFFFFFE, 4, false},
        {"past the boot-shared page", 0xA400B000 + 0xFFE, 4, true},
        {"past the frame buffer", 0xBE042000 + 240 * 320 * 2 - 1, 2, true},
        {"between registers", 0xACD00000, 4, false},
        {"register, not 32 bits", 0xACD00004, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> buf(c.length, 0x77);
        SetLastError(0);
        bool ok = c.write ? ce::PhysWrite(c.address, buf) : ce::PhysRead(c.address, buf);
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
        EXPECT_TRUE(platform::DebugOutputContains("access fault"));
    }
    EXPECT_EQ(ReadFile(hh_.State().FlashFile()), before);
    DWORD v;
    EXPECT_FALSE(ce::Read32(0xACD00006, &v));  // unaligned
    EXPECT_FALSE(ce::Write32(0x80000000, 1));
}

TEST_F(PhysTest, BootSharedPageAndFrameBufferAreSharedMemory) {
    const std::uint8_t mode[4] = {5, 0, 0xA5, 0xA5};
    ASSERT_TRUE(ce::PhysWrite(kBootSharedPageAddress + kBootModeBlockOffset, mode));
    auto page = ReadFile(hh_.State().BootSharedFile());
    EXPECT_EQ(std::vector<std::uint8_t>(page.begin() + 0x808, page.begin() + 0x80C),
              std::vector<std::uint8_t>(mode, mode + 4));
    // The OS start left the speed class and the mode code for the programs.
    EXPECT_EQ(page[kCpuSpeedClassOffset] & 0x0F, 4);
    EXPECT_EQ(le::Get32(&page[kCpuModeCodeOffset]), 17u);

    const std::uint8_t pixel[2] = {0xFF, 0xFF};
    ASSERT_TRUE(ce::PhysWrite(kDefaultFrameBuffer + kFrameBufferBytes - 2, pixel));
    auto fb = ReadFile(hh_.State().FrameBufferFile());
    EXPECT_EQ(fb[kFrameBufferBytes - 1], 0xFF);
}

TEST_F(PhysTest, Registers) {
    DWORD icmr = 0;
    ASSERT_TRUE(ce::Read32(kRegICMR, &icmr));
    EXPECT_EQ(icmr & 0x500, 0x500u);  // the GPIO interrupts start enabled
    ASSERT_TRUE(ce::Write32(kRegICMR, icmr & ~0x500u));
    ASSERT_TRUE(ce::Read32(kRegICMR, &icmr));
    EXPECT_EQ(icmr & 0x500, 0u);
    ASSERT_TRUE(ce::Write32(kRegGPCR2, 0x00800000));
    DWORD v = 0;
    ASSERT_TRUE(ce::Read32(kRegGPCR2, &v));
    EXPECT_EQ(v, 0x00800000u);
    // The edge-detect status clears the bits written as 1.
    auto regs = hh_.State().RegisterFile();
    {
        std::fstream f(regs, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0xC);
        const char status[4] = {0x03, 0, 0, 0};
        f.write(status, 4);
    }
    ASSERT_TRUE(ce::Write32(kRegGEDR0, 1));
    ASSERT_TRUE(ce::Read32(kRegGEDR0, &v));
    EXPECT_EQ(v, 2u);
    // Through the byte accessor, a register takes whole 32-bit accesses.
    std::uint8_t b[4];
    ASSERT_TRUE(ce::PhysRead(kRegGPDR2, b));
    ASSERT_TRUE(ce::PhysWrite(kRegGPDR2, std::span<const std::uint8_t>(b)));
}

// GPIO bank 3: set and clear drive the pins' levels (GPIO101 is bit 0x20), the set register
// reads back as written; the level register stays read-only to programs.
TEST_F(PhysTest, GpioBank3SetAndClearDriveTheLevels) {
    DWORD v = 0;
    ASSERT_TRUE(ce::Write32(kRegGPSR3, kGpio101Bit));
    ASSERT_TRUE(ce::Read32(kRegGPSR3, &v));
    EXPECT_EQ(v, kGpio101Bit);
    ASSERT_TRUE(ce::Read32(kRegGPLR3, &v));
    EXPECT_EQ(v & kGpio101Bit, kGpio101Bit);
    EXPECT_TRUE(emulator::Gpio101High(hh_.State()));
    ASSERT_TRUE(ce::Write32(kRegGPDR3, kGpio101Bit));
    ASSERT_TRUE(ce::Read32(kRegGPDR3, &v));
    EXPECT_EQ(v, kGpio101Bit);
    // A clear of another line leaves GPIO101 high, and unstamped; its own clear lowers it and
    // is stamped with the platform time.
    EXPECT_EQ(emulator::Gpio101DrivenLowAt(hh_.State()), std::nullopt);
    ASSERT_TRUE(ce::Write32(kRegGPCR3, 0x40));
    EXPECT_TRUE(emulator::Gpio101High(hh_.State()));
    EXPECT_EQ(emulator::Gpio101DrivenLowAt(hh_.State()), std::nullopt);
    const std::uint64_t before = platform::PlatformMilliseconds();
    ASSERT_TRUE(ce::Write32(kRegGPCR3, kGpio101Bit));
    const std::uint64_t after = platform::PlatformMilliseconds();
    const auto lowAt = emulator::Gpio101DrivenLowAt(hh_.State());
    ASSERT_TRUE(lowAt);
    EXPECT_GE(*lowAt, before);
    EXPECT_LE(*lowAt, after);
    ASSERT_TRUE(ce::Read32(kRegGPLR3, &v));
    EXPECT_EQ(v & kGpio101Bit, 0u);
    EXPECT_FALSE(emulator::Gpio101High(hh_.State()));
    EXPECT_FALSE(ce::Write32(kRegGPLR3, kGpio101Bit));
}

TEST(PhysCccr, TheCoreClockRegisterIsTheProfilesAndReadOnly) {
    emulator::testing::TempHandheld hh;
    hh.Set("cccr", "0x2C3");
    ASSERT_TRUE(hh.Boot());
    DWORD v = 0;
    ASSERT_TRUE(ce::Read32(kRegCCCR, &v));
    EXPECT_EQ(v, 0x2C3u);
    EXPECT_FALSE(ce::Write32(kRegCCCR, 0x310));
}

// The flash takes read-identifier and read-array at a bank's first word: in between, the bank
// answers its identifier words; any other write stays a fault. Bank 1 exists in a 64 MB flash
// only.
TEST(PhysFlash, ReadIdentifierAndReadArrayAtABanksFirstWord) {
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "64 MB" : "1 MB");
        emulator::testing::TempHandheld hh;
        hh.Set("flash_id0", "0x88168816");
        hh.Set("flash_id1", "0x880B880B");
        if (big) hh.Set("flash_size", "0x4000000");
        ASSERT_TRUE(hh.Boot());
        DWORD array = 0, v = 0;
        ASSERT_TRUE(ce::Read32(0xA0000004, &array));
        ASSERT_TRUE(ce::Write32(0xA0000000, kFlashReadIdentifier));
        ASSERT_TRUE(ce::Read32(0xA0000004, &v));
        EXPECT_EQ(v, 0x88168816u);
        ASSERT_TRUE(ce::Read32(0xA0000000, &v));
        EXPECT_EQ(v, kFlashManufacturerWord);
        ASSERT_TRUE(ce::Write32(0xA0000000, kFlashReadArray));
        ASSERT_TRUE(ce::Read32(0xA0000004, &v));
        EXPECT_EQ(v, array);
        // Not a command, or not at a bank's first word: a fault, nothing changes.
        EXPECT_FALSE(ce::Write32(0xA0000000, 0x00400040));
        EXPECT_FALSE(ce::Write32(0xA0000004, kFlashReadIdentifier));
        EXPECT_FALSE(emulator::FlashBankIdentifying(hh.State(), 0));
        if (big) {
            ASSERT_TRUE(ce::Write32(0xA2000000, kFlashReadIdentifier));
            ASSERT_TRUE(ce::Read32(0xA2000004, &v));
            EXPECT_EQ(v, 0x880B880Bu);
            EXPECT_FALSE(emulator::FlashBankIdentifying(hh.State(), 0));
            ASSERT_TRUE(ce::Write32(0xA2000000, kFlashReadArray));
        } else {
            EXPECT_FALSE(ce::Write32(0xA2000000, kFlashReadIdentifier));
            EXPECT_FALSE(ce::FindArea(0xA2000000, 4));
        }
    }
}

}  // namespace
