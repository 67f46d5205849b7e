// The emulated handheld's state folder as the emulator keeps it: the device profile, the ROM the
// flash starts with, the OS start that reads the ROM's identity, and the memory areas' files.
// The layout of the folder is ce::DeviceState's (platform/ce/device_state.h); what each handheld
// process answers from it is the device model's (device_model.h).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
#include "platform/core/types.h"

namespace emulator {

// The word in the run folder that moves whenever a profile value changes (DeviceChanged).
inline constexpr char kDeviceWakeFile[] = "device.wake";

// What the handheld is. The ROM name, version, OS major/build and language are the factory ROM's:
// the flash generated on first start carries them in its identity block, and from then on the
// device reports what the ROM in its flash says (a flashed ROM changes them).
struct Profile {
    std::u16string oemInfo = u"Vesk Zelk K62";  // SPI_GETOEMINFO
    DWORD platformId = 0x1020;                  // SPI_GETPLATFORMID
    DWORD language = 0x0409;                    // factory ROM
    DWORD osMajor = 4;                          // factory ROM
    DWORD osMinor = 20;                         // the OS's minor version (not in the ROM identity)
    DWORD osBuild = 14053;                      // factory ROM
    std::u16string romName = u"ZK62EN";         // factory ROM
    std::u16string romVersion = u"1.00";        // factory ROM
    std::array<std::uint8_t, 16> deviceId{0x5A, 0x4B, 0x36, 0x32, 0x00, 0x01, 0x02, 0x03,
                                          0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
    // Each handheld's own: a new state folder's profile gets a fresh one (FreshHardwareId), which
    // it keeps; this value only stands in a profile that was never saved.
    std::array<std::uint8_t, 8> hardwareId{0x48, 0x57, 0x36, 0x32, 0x10, 0x20, 0x30, 0x40};
    DWORD batteryPercent = 80;  // 0-100, 255 unknown
    DWORD batteryFlag = 1;      // 1 high, 2 low, 4 critical, 8 charging, 128 no battery
    DWORD batteryLifeTime = 0xFFFFFFFF;
    DWORD backupBatteryPercent = 100;
    DWORD backupBatteryFlag = 1;
    DWORD acLine = 1;  // 0 off, 1 on
    // The OEM layer's answer to IOCTL_OEM_GET_ROM_INFO without input: none unless set.
    bool oemRomInfo = false;
    DWORD oemRomLayoutFlags = 0;
    // The OEM layer's answer to IOCTL_OEM_GET_ROM_INFO with ROM_INFO_LANGUAGE: none unless set.
    bool oemLanguage = false;
    DWORD oemLanguageId = 0x0409;
    DWORD flashSize = 0x2000000;  // bytes, a multiple of 64 KB, at least 1 MB
    DWORD cpuMode = 17;           // IOCTL_OEM_GET_CPU_MODE
    DWORD cpuSpeedClass = 4;      // boot-shared page, offset 0x860, the whole byte (class: bits 0-3)
    DWORD bootTime = 3000;        // platform ms the OS takes to come back after a reboot
    // A power-on that finds the boot loader's download mode asked for (a handheld that ended in
    // the middle of a download) gives a host this many platform ms to open the boot loader's port;
    // when none has, it leaves the download mode as a reset does. 0 waits for ever.
    DWORD powerOnDownloadWait = 30000;
    // A desktop's link that has sent nothing for this many platform ms gives its place up when
    // every place is taken and a new link needs one (link_limits.h). A desktop at work is never
    // so long silent: Setup's monitor probes every 2 s.
    DWORD linkIdleLimit = 60000;
    DWORD screenWidth = 240;      // 240 (portrait, 240 x 320) or 320 (landscape, 320 x 240)
    DWORD wlanPower = 1;          // the WLAN module in the CF slot is powered (Wlanswitch toggles)
    DWORD powerInfoFullSpeed = 1;  // IOCTL_OEM_GET_POWER_INFO, word 20: class speed on battery
    DWORD powerStatusFail = 0;     // 1: the extended power status cannot be read
    DWORD mediaPlayer = 1;        // the media player component is installed (0: its creation fails)
    // What the installed player refuses: 0 nothing, 1 its event connection (Advise), 2 its
    // display options. "media_player_refuses = none|advise|display_option" in the file.
    DWORD mediaPlayerRefuses = 0;
    DWORD usbSpeed = 1000000;     // bytes per platform second the boot loader's USB link takes
                                  // (a full-speed cable); 0 for no limit
    // The handheld's clock: none follows the host's (UTC); a time (seconds since 1970, UTC) is
    // what the clock reads when the OS starts, or when a running handheld is given it, and from
    // there it runs on in real time. "clock = 2004-06-30 08:14:25" in the file.
    std::optional<std::int64_t> clock;
    DWORD cccr = 0x310;             // the core clock register: L 16, 2N 6 (624 MHz)
    DWORD flashId0 = 0x880C880C;    // flash bank 0's identifier word (read-identifier mode)
    DWORD flashId1 = 0x880C880C;    // flash bank 1's, in a flash of 64 MB
    DWORD ramMb = 32;               // program memory (GlobalMemoryStatus), MB
    DWORD storeFreeMb = 24;         // the object store's free space, MB
    // KernelIoControl requests that fail: "0x01010054" (every form), "0x01010004/0x1234" (the form
    // with that input word) or "0x01014010/none" (the form without input).
    std::vector<std::string> failIoctls;
};

// A hardware id for a new handheld: the model's mark "HW62" and four random bytes, so two
// handhelds (and their boot loaders) can be told apart.
std::array<std::uint8_t, 8> FreshHardwareId();

// The profile as its text file; ParseProfile takes a partial text too (missing keys keep their
// defaults) and refuses unknown keys and bad values with a message naming the line.
std::string FormatProfile(const Profile& p);
bool ParseProfile(std::string_view text, Profile* out, std::string* error);
// Sets one key from its text form (as in the file); false with a message for a bad key or value.
bool SetProfileValue(Profile& p, std::string_view key, std::string_view value, std::string* error);

// What the running OS read from its ROM when it started.
struct OsInfo {
    bool romValid = false;  // the identity block was found
    std::u16string romName;
    std::u16string romVersion;
    DWORD osMajor = 0;
    DWORD osMinor = 0;
    DWORD osBuild = 0;
    DWORD language = 0;
    DWORD bootCount = 0;
};

// Sizes of the shared memory areas' files.
inline constexpr std::size_t kBootSharedFileSize = 0x1000;
inline constexpr std::size_t kRegisterFileSize = 0x1000;

// The state folder with what the emulator does to it.
class StateFolder : public ce::DeviceState {
  public:
    using ce::DeviceState::DeviceState;

    // Creates whatever is missing with defaults: a profile (a partial profile.txt is completed; a
    // profile without a hardware id gets a fresh one),
    // the flash with a generated ROM, the file system's folders, the memory areas. Existing
    // contents are kept. False with a message when the folder cannot be made or the profile is bad.
    bool Ensure(std::string* error);

    bool LoadProfile(Profile* p, std::string* error) const;
    // Writes the profile whole (a new file renamed over the old one).
    bool SaveProfile(const Profile& p, std::string* error) const;

    // The OS start: reads the ROM identity from the flash and records it in run/os.txt; the
    // screen is the profile's again.
    bool BootOs(OsInfo* info, std::string* error) const;
    bool LoadOsInfo(OsInfo* info) const;
    // Puts the profile's processor speed class and mode into the boot-shared page, where the
    // running OS reads them (at each OS start, and at once when a running handheld's profile
    // changes them).
    bool WriteCpuSettings(const Profile& p, std::string* error) const;

    // The screen now, one size for every process of the handheld: the profile's (screen_width 240
    // the portrait 240 x 320, 320 the landscape 320 x 240) until a program turns it. A turn is kept
    // in run/screen.txt ("WIDTH DEGREES": the width and the turn in force) until the next OS start
    // or ForgetScreenTurn. ScreenTurn is the turn in degrees: 0 or 180 portrait, 90 or 270
    // landscape (an unturned screen: 0 portrait, 90 landscape). TurnScreen takes 0, 90, 180 or 270.
    ce::ScreenSize Screen(const Profile& p) const;
    int ScreenTurn(const Profile& p) const;
    bool TurnScreen(int degrees, std::string* error) const;
    void ForgetScreenTurn() const;
    // Wakes the programs that show the screen to measure it again.
    void ScreenShapeChanged() const;
    // Wakes those that show the device's state (the home screen's battery line): a profile
    // value changed. They sleep on run/device.wake (kDeviceWakeFile).
    void DeviceChanged() const;
    std::filesystem::path ScreenFile() const { return RunDir() / "screen.txt"; }

    // The handheld's clock: how many seconds it is ahead of the host's clock (UTC); negative when
    // behind. 0 for a profile without a clock of its own. StartClock sets it from the profile's
    // clock, as of now (each OS start does; so does a "set clock" on a running handheld); it is
    // kept in run/clock.txt.
    bool StartClock(const Profile& p, std::string* error) const;
    std::int64_t ClockOffset(const Profile& p) const;
    std::filesystem::path ClockFile() const { return RunDir() / "clock.txt"; }

    // The desktop's remote-API link as the handheld's processes see it: each link up holds a
    // shared lock on run/link.lock (an open file's lock, taken once the desktop greeted, gone with
    // the link or the handheld). HoldLink gives the descriptor that holds it (-1 when it cannot be
    // had). LinkUp asks whether one is held and takes no lock itself, so any number of processes
    // may ask at once and none of them is ever taken for a link.
    std::filesystem::path LinkLockFile() const { return RunDir() / "link.lock"; }
    int HoldLink() const;
    bool LinkUp() const;
};

// The ROM the handheld gets on first start: a boot loader area of 0x40000 bytes, then the OS image
// with the identity block first, the rest a fixed pattern. Deterministic for a given profile.
void FillGeneratedRom(const Profile& p, std::uint64_t offset, std::span<std::uint8_t> out);

}  // namespace emulator
