// KernelIoControl and the system calls, answered from the profile and the running OS.

#include "emulator/device_model.h"

#include <gtest/gtest.h>

#include <cstring>

#include "emulator/peripherals.h"
#include "emulator/testing/temp_handheld.h"
#include "platform/ce/ce.h"
#include "platform/core/le.h"
#include "platform/core/text.h"
#include "shared/device_records.h"
#include "shared/rom_identity.h"

namespace {

using emulator::testing::TempHandheld;

// One KernelIoControl call's outcome: its BOOL, the last error read right after it, the byte count
// it reported, and the output buffer.
struct Reply {
    BOOL ok;
    DWORD error;
    DWORD returned;
    std::vector<std::uint8_t> out;
};

// Prefills the output with 0xCC so a test can tell bytes the call wrote from untouched ones. The
// optional input is passed as one little-endian 4-byte word, or as null with size 0.
// SetLastError(0) first, so an error left by an earlier call is not read as this one's.
Reply Ask(DWORD code, std::optional<DWORD> input, DWORD outSize) {
    std::uint8_t in[4];
    if (input) le::Put32(in, *input);
    Reply r{};
    r.out.assign(outSize, 0xCC);
    SetLastError(0);
    r.ok = KernelIoControl(code, input ? in : nullptr, input ? 4 : 0,
                           outSize ? r.out.data() : nullptr, outSize, &r.returned);
    r.error = GetLastError();
    return r;
}

TEST(KernelIoControlTest, AnswersFromTheProfile) {
    TempHandheld hh;
    hh.Set("platform_id", "0x1040");
    hh.Set("device_id", "000102030405060708090A0B0C0D0E0F");
    hh.Set("hardware_id", "1122334455667788");
    ASSERT_TRUE(hh.Boot());

    Reply oem = Ask(IOCTL_HAL_GET_DEVICE_INFO, SPI_GETOEMINFO, 100);
    ASSERT_TRUE(oem.ok);
    EXPECT_EQ(platform::WideFromSlot(reinterpret_cast<const WCHAR*>(oem.out.data()), 50),
              u"Vesk Zelk K62");
    // The length is in bytes: 14 UTF-16 units of 2 bytes each gives 28.
    EXPECT_EQ(oem.returned, 28u);  // 13 characters and the NUL

    Reply pid = Ask(IOCTL_HAL_GET_DEVICE_INFO, SPI_GETPLATFORMID, 4);
    ASSERT_TRUE(pid.ok);
    EXPECT_EQ(le::Get32(pid.out.data()), 0x1040u);

    Reply bsp = Ask(IOCTL_HAL_GET_DEVICE_INFO, SPI_GETBSPVERSION, 160);
    ASSERT_TRUE(bsp.ok);
    // The reply fills the whole 160-byte record that DecodeBspVersionInfo reads.
    auto info = DecodeBspVersionInfo(std::span<const std::uint8_t, 160>(bsp.out.data(), 160));
    EXPECT_EQ(platform::WideFromSlot(info.szRomName, 40), u"ZK62EN");
    EXPECT_EQ(platform::WideFromSlot(info.szRomVersion, 40), u"1.00");

    Reply id = Ask(IOCTL_HAL_GET_DEVICEID, std::nullopt, 16);
    ASSERT_TRUE(id.ok);
    // The device_id hex text becomes 16 raw bytes in order, so the last pair "0F" is the last
    // byte.
    EXPECT_EQ(id.out[15], 0x0F);
    Reply hw = Ask(IOCTL_HAL_GET_HARDWARE_ID, std::nullopt, 8);
    ASSERT_TRUE(hw.ok);
    EXPECT_EQ(hw.out[0], 0x11);
    EXPECT_EQ(hw.out[7], 0x88);

    // No OEM ROM-info answers unless the profile has them.
    Reply rom = Ask(IOCTL_OEM_GET_ROM_INFO, std::nullopt, 68);
    EXPECT_FALSE(rom.ok);
    EXPECT_EQ(rom.error, ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(Ask(IOCTL_OEM_GET_ROM_INFO, ROM_INFO_LANGUAGE, 8).ok);

    Reply mode = Ask(IOCTL_OEM_GET_CPU_MODE, std::nullopt, 4);
    ASSERT_TRUE(mode.ok);
    EXPECT_EQ(le::Get32(mode.out.data()), 17u);
    Reply power = Ask(IOCTL_OEM_GET_POWER_INFO, std::nullopt, 28);
    ASSERT_TRUE(power.ok);
    // Only checks that the word at byte offset 20 of the 28-byte power reply is nonzero.
    EXPECT_NE(le::Get32(power.out.data() + 20), 0u);
}

// The ROM-info request answers only when oem_rom_info is set; the language comes from
// oem_language, in the second word of the 8-byte reply.
TEST(KernelIoControlTest, OemRomInfoAndLanguageWhenTheProfileHasThem) {
    TempHandheld hh;
    hh.Set("oem_rom_info", "1");
    hh.Set("oem_language", "0x0C0A");
    ASSERT_TRUE(hh.Boot());
    Reply rom = Ask(IOCTL_OEM_GET_ROM_INFO, std::nullopt, 68);
    ASSERT_TRUE(rom.ok);
    auto r = DecodeRomInfo(std::span<const std::uint8_t, 68>(rom.out.data(), 68));
    EXPECT_EQ(r.dwSize, 68u);
    EXPECT_EQ(r.dwLayoutFlags, 1u);
    EXPECT_EQ(r.dwFlashSize, 0x100000u);
    EXPECT_EQ(r.dwImageBase, 0x80040000u);
    Reply lang = Ask(IOCTL_OEM_GET_ROM_INFO, ROM_INFO_LANGUAGE, 8);
    ASSERT_TRUE(lang.ok);
    EXPECT_EQ(le::Get32(lang.out.data() + 4), 0x0C0Au);
    // An input the handler does not know is refused even while ROM info is enabled.
    EXPECT_FALSE(Ask(IOCTL_OEM_GET_ROM_INFO, 0x1234, 8).ok);
}

TEST(KernelIoControlTest, FailingRequestsByCodeAndInput) {
    struct Case {
        const char* request;
        bool oemInfoFails, platformFails, romInfoFails, languageFails;
    };
    // Each entry is "code", "code/input" or "code/none". A bare code fails every request under it;
    // an input suffix fails only the request with that input; "none" fails only the call made
    // without input.
    const Case cases[] = {
        {"0x01010004", true, true, false, false},
        {"0x01010004/0x1234", false, true, false, false},
        {"0x01014010/none", false, false, true, false},
        {"0x01014010/0xF0", false, false, false, true},
        {"0x01014010", false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // A new handheld per case, so one case's fail_ioctl list never reaches the next.
        TempHandheld hh;
        hh.Set("oem_rom_info", "0");
        hh.Set("oem_language", "0x0409");
        hh.Set("fail_ioctl", c.request);
        ASSERT_TRUE(hh.Boot());
        Reply oem = Ask(IOCTL_HAL_GET_DEVICE_INFO, SPI_GETOEMINFO, 100);
        EXPECT_EQ(!oem.ok, c.oemInfoFails);
        if (!oem.ok) {
            // A failure asked for through fail_ioctl gives ERROR_GEN_FAILURE, unlike the refusals
            // tested below.
            EXPECT_EQ(oem.error, ERROR_GEN_FAILURE);
        }
        EXPECT_EQ(!Ask(IOCTL_HAL_GET_DEVICE_INFO, SPI_GETPLATFORMID, 4).ok, c.platformFails);
        EXPECT_EQ(!Ask(IOCTL_OEM_GET_ROM_INFO, std::nullopt, 68).ok, c.romInfoFails);
        EXPECT_EQ(!Ask(IOCTL_OEM_GET_ROM_INFO, ROM_INFO_LANGUAGE, 8).ok, c.languageFails);
        // No case names the hardware-ID request, so it must keep working while the others fail.
        EXPECT_TRUE(Ask(IOCTL_HAL_GET_HARDWARE_ID, std::nullopt, 8).ok);
    }
}

TEST(KernelIoControlTest, BadCallsAreRefused) {
    TempHandheld hh;
    ASSERT_TRUE(hh.Boot());
    // Ten bytes cannot hold the 28-byte OEM text, and the check happens before anything is
    // written.
    Reply small = Ask(IOCTL_HAL_GET_DEVICE_INFO, SPI_GETOEMINFO, 10);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small.out[0], 0xCC);  // nothing written
    // The device-info request needs its input word to pick the answer.
    Reply noInput = Ask(IOCTL_HAL_GET_DEVICE_INFO, std::nullopt, 100);
    EXPECT_EQ(noInput.error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Ask(IOCTL_HAL_GET_DEVICE_INFO, 0x9999, 100).error, ERROR_NOT_SUPPORTED);
    // A code with no row in the table gives the same error as an unknown input.
    EXPECT_EQ(Ask(0x01019999, std::nullopt, 4).error, ERROR_NOT_SUPPORTED);
    // The device ID needs all 16 bytes; 15 is refused.
    EXPECT_EQ(Ask(IOCTL_HAL_GET_DEVICEID, std::nullopt, 15).error, ERROR_INSUFFICIENT_BUFFER);
}

// Wake state is kept per source: enabling 0x800 leaves 0x801 off, and a source can be enabled
// again after being disabled.
TEST(KernelIoControlTest, WakeSourcesAreKept) {
    TempHandheld hh;
    ASSERT_TRUE(hh.Boot());
    auto state = [](DWORD source) {
        Reply r = Ask(IOCTL_OEM_GET_WAKE_STATE, source, 4);
        EXPECT_TRUE(r.ok);
        return le::Get32(r.out.data());
    };
    EXPECT_EQ(state(0x800), 0u);
    EXPECT_TRUE(Ask(IOCTL_HAL_ENABLE_WAKE, 0x800, 0).ok);
    EXPECT_EQ(state(0x800), 1u);
    EXPECT_EQ(state(0x801), 0u);
    EXPECT_TRUE(Ask(IOCTL_HAL_DISABLE_WAKE, 0x800, 0).ok);
    EXPECT_EQ(state(0x800), 0u);
    EXPECT_TRUE(Ask(IOCTL_HAL_ENABLE_WAKE, 0x800, 0).ok);
    EXPECT_EQ(state(0x800), 1u);
}

// The profile is read at each request rather than cached at boot, so saving the fail list makes
// the very next request fail.
TEST(KernelIoControlTest, AProfileChangeIsSeenAtTheNextRequest) {
    TempHandheld hh;
    ASSERT_TRUE(hh.Boot());
    EXPECT_TRUE(Ask(IOCTL_HAL_GET_DEVICEID, std::nullopt, 16).ok);
    emulator::Profile p;
    ASSERT_TRUE(hh.State().LoadProfile(&p, nullptr));
    p.failIoctls = {"0x01010054"};
    ASSERT_TRUE(hh.State().SaveProfile(p, nullptr));
    EXPECT_FALSE(Ask(IOCTL_HAL_GET_DEVICEID, std::nullopt, 16).ok);
}

// TempHandheld boots only the state, with no handheld process to restart, so the reboot request
// fails.
TEST(KernelIoControlTest, RebootWithoutARunningHandheldFails) {
    TempHandheld hh;
    ASSERT_TRUE(hh.Boot());
    Reply r = Ask(IOCTL_HAL_REBOOT, std::nullopt, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ERROR_GEN_FAILURE);
}

// The version numbers come from the ROM read at boot; the language and power values come from the
// profile.
TEST(SystemCallsTest, VersionLanguageAndPowerComeFromTheRunningRom) {
    TempHandheld hh;
    hh.Set("language", "0x0407");
    hh.Set("battery_percent", "42");
    hh.Set("ac_line", "0");
    ASSERT_TRUE(hh.Boot());
    OSVERSIONINFO v{};
    ASSERT_TRUE(GetVersionEx(&v));
    EXPECT_EQ(v.dwMajorVersion, 4u);
    EXPECT_EQ(v.dwMinorVersion, 20u);
    EXPECT_EQ(v.dwBuildNumber, 14053u);
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_CE);
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0407);

    SYSTEM_POWER_STATUS_EX2 s{};
    // The full reply is 56 bytes, which is also the count returned.
    EXPECT_EQ(GetSystemPowerStatusEx2(&s, sizeof s, TRUE), 56u);
    EXPECT_EQ(s.BatteryLifePercent, 42);
    EXPECT_EQ(s.ACLineStatus, AC_LINE_OFFLINE);
    EXPECT_EQ(s.BatteryFlag, 1);
    // A short record gets only its part.
    std::uint8_t part[4] = {9, 9, 9, 9};
    // With a 3-byte record, only bytes 0 to 2 are written: byte 2 takes the 42 percent and byte 3
    // keeps its 9.
    EXPECT_EQ(GetSystemPowerStatusEx2(reinterpret_cast<SYSTEM_POWER_STATUS_EX2*>(part), 3, TRUE),
              3u);
    EXPECT_EQ(part[2], 42);
    EXPECT_EQ(part[3], 9);

    // A new ROM in the flash changes nothing until the OS starts again.
    RomIdentity id;
    id.romName = u"ZK62FR";
    id.romVersion = u"1.50";
    id.osMajor = 3;
    id.osBuild = 11171;
    id.langId = 0x040C;
    // Encoded the same way the boot reads it, then written at the ROM identity's offset in the
    // flash file.
    std::uint8_t block[kRomIdentitySize];
    EncodeRomIdentity(id, std::span<std::uint8_t, kRomIdentitySize>(block, kRomIdentitySize));
    {
        std::fstream f(hh.State().FlashFile(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(kRomIdentityFlashOffset);
        f.write(reinterpret_cast<const char*>(block), sizeof block);
    }
    // The running OS keeps what it read at its own start; only BootOs below reads the flash again.
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0407);
    ASSERT_TRUE(hh.State().BootOs(nullptr, nullptr));
    EXPECT_EQ(GetSystemDefaultLangID(), 0x040C);
    ASSERT_TRUE(GetVersionEx(&v));
    EXPECT_EQ(v.dwMajorVersion, 3u);
}

TEST(SystemCallsTest, TheScreenIsTheProfilesUntilAProgramTurnsItAndAgainAfterTheNextStart) {
    struct Case {
        const char* width;
        ce::ScreenSize start;
        int startTurn;
        int turn;
        ce::ScreenSize turned;
    };
    // The profile's width sets the start: 320 starts at 320x240 with turn 90, and 240 starts at
    // 240x320 with turn 0. After that, only the turn decides the size: 0 and 180 give 240x320, 90
    // and 270 give 320x240. For example, "320" turned to 180 ends at 240x320.
    const Case cases[] = {
        {"320", {320, 240}, 90, 0, {240, 320}},   {"320", {320, 240}, 90, 180, {240, 320}},
        {"320", {320, 240}, 90, 270, {320, 240}}, {"240", {240, 320}, 0, 90, {320, 240}},
        {"240", {240, 320}, 0, 270, {320, 240}},  {"240", {240, 320}, 0, 180, {240, 320}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " turned to " + std::to_string(c.turn));
        TempHandheld hh;
        hh.Set("screen_width", c.width);
        ASSERT_TRUE(hh.Boot());
        EXPECT_EQ(ce::CurrentScreen(), c.start);
        EXPECT_EQ(ce::CurrentScreenTurn(), c.startTurn);
        // Turning it the way it stands changes nothing.
        ASSERT_TRUE(ce::TurnScreen(c.startTurn));
        EXPECT_EQ(ce::CurrentScreen(), c.start);
        ASSERT_TRUE(ce::TurnScreen(c.turn));
        EXPECT_EQ(ce::CurrentScreen(), c.turned);
        EXPECT_EQ(ce::CurrentScreenTurn(), c.turn);
        // Only right angles are accepted; 45 is refused and the earlier turn stays.
        EXPECT_FALSE(ce::TurnScreen(45));
        EXPECT_EQ(ce::CurrentScreenTurn(), c.turn);
        // What every process of the handheld measures, the screenshot included.
        emulator::Profile p;
        ASSERT_TRUE(hh.State().LoadProfile(&p, nullptr));
        // The state folder reports the turned size too, which is what other processes and the
        // screenshot read.
        EXPECT_EQ(hh.State().Screen(p), c.turned);
        EXPECT_EQ(hh.State().ScreenTurn(p), c.turn);
        // A new OS start drops the turn and goes back to the profile's screen.
        ASSERT_TRUE(hh.State().BootOs(nullptr, nullptr));
        EXPECT_EQ(ce::CurrentScreen(), c.start);
        EXPECT_EQ(ce::CurrentScreenTurn(), c.startTurn);
    }
    EXPECT_EQ(emulator::ZelkK62Model().AutorunFolder(), u"2577");
}

TEST(SystemCallsTest, WithoutAHandheldTheCallsFail) {
    // A state folder that does not exist plus a reset leaves no handheld, so every call below
    // reports failure.
    ce::SetStateDir("/nonexistent/zelk-state");
    ce::ResetForTesting();
    OSVERSIONINFO v{};
    EXPECT_FALSE(GetVersionEx(&v));
    SYSTEM_POWER_STATUS_EX2 s{};
    EXPECT_EQ(GetSystemPowerStatusEx2(&s, sizeof s, TRUE), 0u);
    DWORD n = 0;
    EXPECT_FALSE(KernelIoControl(IOCTL_HAL_GET_DEVICEID, nullptr, 0, &s, 16, &n));
    std::uint8_t b[4];
    EXPECT_FALSE(ce::PhysRead(0x80000000, b));
    EXPECT_FALSE(ce::CurrentScreen());
}

// The OEM text, the memory and the object store's space, as the profile gives them.
TEST(SystemInformation, OemTextMemoryAndStoreFromTheProfile) {
    TempHandheld hh;
    hh.Set("oem_info", "Zelk K62 Field Unit");
    hh.Set("ram_mb", "11");
    hh.Set("store_free_mb", "20");
    ASSERT_TRUE(hh.Boot());
    WCHAR text[32];
    std::fill(std::begin(text), std::end(text), u'#');
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETOEMINFO, sizeof text, text, 0));
    EXPECT_EQ(std::u16string(text), u"Zelk K62 Field Unit");
    // Cut to a small buffer, terminated within it.
    WCHAR small[6];
    std::fill(std::begin(small), std::end(small), u'#');
    // Six characters hold five of the text plus the terminator.
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETOEMINFO, sizeof small, small, 0));
    EXPECT_EQ(std::u16string(small), u"Zelk ");
    // One byte cannot hold even the terminator, so the call is refused.
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETOEMINFO, 1, small, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // 0x101 is not a parameter this handheld answers.
    EXPECT_FALSE(SystemParametersInfoW(0x101, sizeof text, text, 0));

    MEMORYSTATUS m{};
    GlobalMemoryStatus(&m);
    EXPECT_EQ(m.dwLength, sizeof m);
    // ram_mb 11 gives 11 << 20 = 11,534,336 bytes.
    EXPECT_EQ(m.dwTotalPhys, 11u << 20);
    EXPECT_LE(m.dwAvailPhys, m.dwTotalPhys);

    ULARGE_INTEGER caller{}, total{}, free{};
    // Both the root and "\Windows" report the store's free space from store_free_mb; the total is
    // larger than the free space, and a folder that does not exist fails.
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\", &caller, &total, &free));
    EXPECT_EQ(caller.QuadPart, std::uint64_t{20} << 20);
    EXPECT_EQ(free.QuadPart, caller.QuadPart);
    EXPECT_GT(total.QuadPart, free.QuadPart);
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\Windows", &caller, nullptr, nullptr));
    EXPECT_EQ(caller.QuadPart, std::uint64_t{20} << 20);
    EXPECT_FALSE(GetDiskFreeSpaceExW(u"\\No such folder", &caller, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Two LEDs, each recorded with its mode, times and the moment it was set.
TEST(NotificationLeds, TwoLedsSetAndRecorded) {
    TempHandheld hh;
    ASSERT_TRUE(hh.Boot());
    NLED_COUNT_INFO count{};
    ASSERT_TRUE(NLedGetDeviceInfo(NLED_COUNT_INFO_ID, &count));
    // The handheld reports two LEDs, so valid numbers are 0 and 1.
    EXPECT_EQ(count.cLeds, 2u);
    NLED_SETTINGS_INFO s{};
    s.LedNum = 1;
    // Mode 2 is shown as blink in the status line below, where the microsecond times appear as
    // milliseconds: 500000 becomes 500.
    s.OffOnBlink = 2;
    s.TotalCycleTime = 1000000;
    s.OnTime = 500000;
    s.OffTime = 500000;
    ASSERT_TRUE(NLedSetDevice(NLED_SETTINGS_INFO_ID, &s));
    emulator::LedState led;
    ASSERT_TRUE(emulator::ReadLed(hh.State(), 1, &led));
    EXPECT_EQ(led.mode, 2);
    EXPECT_EQ(led.onTime, 500000);
    // The change counter counts each accepted setting, so this first one makes 1.
    EXPECT_EQ(led.changes, 1u);
    ASSERT_TRUE(emulator::ReadLed(hh.State(), 0, &led));
    EXPECT_EQ(led.mode, 0);
    EXPECT_EQ(emulator::PeripheralStatus(hh.State()), "led0=off led1=blink:500/500 gpio101=0");
    // LED 2 is past the two LEDs, and modes 3 and -1 are outside the modes accepted.
    for (auto [num, mode] : {std::pair{2u, 0}, std::pair{0u, 3}, std::pair{0u, -1}}) {
        s.LedNum = num;
        s.OffOnBlink = mode;
        EXPECT_FALSE(NLedSetDevice(NLED_SETTINGS_INFO_ID, &s)) << num << " " << mode;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // An info ID other than the settings one is refused as not supported.
    EXPECT_FALSE(NLedSetDevice(1, &s));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
