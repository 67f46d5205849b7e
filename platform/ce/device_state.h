// The emulated handheld's state folder: what the device is (its profile), what it holds (flash,
// file system, registry hive) and the memory that every handheld process shares.
//
//   profile.txt      the device profile, one "key = value" a line ('#' starts a comment)
//   flash.bin        the flash contents (written in place, never replaced, so mappings stay valid)
//   registry.db      the handheld's registry hive
//   fs/              the handheld's file system ("\Windows\..." is fs/Windows/...)
//   mem/             the boot-shared page, the frame buffer and the peripheral registers
//   run/             what the running OS knows (os.txt, read from the ROM at its start), private
//                    copies of loaded modules and started programs, the card in the slot
//                    (card.txt), the UI folder its programs meet in (ui/)
//   rapi.sock        the remote-API link (the cradle), served while the handheld runs
//   control.sock     the handheld's control socket (tests, reboot requests)
//
// Every handheld process finds the folder through ZELK_DEVICE_STATE.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"
#include "platform/fs/fs.h"

namespace ce {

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
    DWORD cpuSpeedClass = 4;      // boot-shared page, offset 0x860, bits 0-3
    DWORD bootTime = 3000;        // platform ms the OS takes to come back after a reboot
    DWORD screenWidth = 240;      // 240 (portrait, 240 x 320) or 320 (landscape, 320 x 240)
    DWORD wlanPower = 1;          // the WLAN module in the CF slot is powered (Wlanswitch toggles)
    DWORD usbSpeed = 1000000;     // bytes per platform second the boot loader's USB link takes
                                  // (a full-speed cable); 0 for no limit
    // KernelIoControl requests that fail: "0x01010054" (every form), "0x01010004/0x1234" (the form
    // with that input word) or "0x01014010/none" (the form without input).
    std::vector<std::string> failIoctls;
};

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

// Sizes of the shared memory areas.
inline constexpr std::size_t kBootSharedFileSize = 0x1000;
inline constexpr std::size_t kRegisterFileSize = 0x1000;

class DeviceState {
  public:
    explicit DeviceState(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& Dir() const { return dir_; }
    std::filesystem::path ProfileFile() const { return dir_ / "profile.txt"; }
    std::filesystem::path FlashFile() const { return dir_ / "flash.bin"; }
    std::filesystem::path RegistryFile() const { return dir_ / "registry.db"; }
    std::filesystem::path FsRoot() const { return dir_ / "fs"; }
    std::filesystem::path BootSharedFile() const { return dir_ / "mem" / "bootshared.bin"; }
    std::filesystem::path FrameBufferFile() const { return dir_ / "mem" / "framebuffer.bin"; }
    std::filesystem::path RegisterFile() const { return dir_ / "mem" / "registers.bin"; }
    std::filesystem::path RunDir() const { return dir_ / "run"; }
    std::filesystem::path OsInfoFile() const { return dir_ / "run" / "os.txt"; }
    // Where the handheld's programs meet (their PLATFORM_UI_DIR): windows, named events, the
    // running programs of this handheld only.
    std::filesystem::path UiDir() const { return dir_ / "run" / "ui"; }
    // The programs the handheld's processes started: "<pid>.pid" holds the pid, the handheld
    // path and the command line, a line each.
    std::filesystem::path ProgramsDir() const { return dir_ / "run" / "programs"; }
    // The storage card in the slot: "<name>\n<host folder>\n" ("CF Card" or "Storage Card").
    std::filesystem::path CardFile() const { return dir_ / "run" / "card.txt"; }
    std::filesystem::path RapiSocket() const { return dir_ / "rapi.sock"; }
    std::filesystem::path ControlSocket() const { return dir_ / "control.sock"; }

    // The file system as the handheld's programs see it: fs/ with the storage card in the slot
    // mounted at its name.
    platform::fs::DeviceRoot FileSystem() const;
    // The card in the slot: its name and host folder; false for an empty slot.
    bool LoadCard(std::u16string* name, std::filesystem::path* host) const;

    // Creates whatever is missing with defaults: a profile (a partial profile.txt is completed),
    // the flash with a generated ROM, the file system's folders, the memory areas. Existing
    // contents are kept. False with a message when the folder cannot be made or the profile is bad.
    bool Ensure(std::string* error);

    bool LoadProfile(Profile* p, std::string* error) const;
    // Writes the profile whole (a new file renamed over the old one).
    bool SaveProfile(const Profile& p, std::string* error) const;

    // The OS start: reads the ROM identity from the flash and records it in run/os.txt.
    bool BootOs(OsInfo* info, std::string* error) const;
    bool LoadOsInfo(OsInfo* info) const;

  private:
    std::filesystem::path dir_;
};

// The ROM the handheld gets on first start: a boot loader area of 0x40000 bytes, then the OS image
// with the identity block first, the rest a fixed pattern. Deterministic for a given profile.
void FillGeneratedRom(const Profile& p, std::uint64_t offset, std::span<std::uint8_t> out);

// Where a headless-operator script waits for the next start of a program, by its file name
// ("\Veta\Button.exe" and "button.exe" are one program): that start takes it.
std::filesystem::path ScriptFileFor(const DeviceState& state, std::u16string_view program);

// The state folder of this process (ZELK_DEVICE_STATE unless set), "" when none.
std::filesystem::path StateDir();
void SetStateDir(const std::filesystem::path& dir);

}  // namespace ce
