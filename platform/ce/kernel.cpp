// KernelIoControl, the version, language and power calls: answered from the handheld's profile and
// from what its OS read from the ROM at start.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/ce/ce.h"
#include "platform/ce/control.h"
#include "platform/ce/device_state.h"
#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "platform/core/text.h"
#include "shared/device_records.h"

namespace {

// A file's identity, to notice when it was rewritten.
struct Stamp {
    ino_t ino = 0;
    std::int64_t mtime = 0;
    off_t size = -1;
    bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> StampOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return Stamp{st.st_ino, st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec, st.st_size};
}

struct Cache {
    std::mutex lock;
    std::filesystem::path dir;
    std::optional<Stamp> profileStamp, osStamp;
    ce::Profile profile;
    ce::OsInfo os;
    bool profileOk = false, osOk = false;
};

Cache& C() {
    static auto* c = new Cache;
    return *c;
}

// The profile and OS information of the current state folder, re-read when their files changed.
bool Current(ce::Profile* profile, ce::OsInfo* os) {
    auto dir = ce::StateDir();
    if (dir.empty()) return false;
    ce::DeviceState s(dir);
    Cache& c = C();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.dir != dir) {
        c.dir = dir;
        c.profileStamp.reset();
        c.osStamp.reset();
        c.profileOk = c.osOk = false;
    }
    auto ps = StampOf(s.ProfileFile());
    if (!ps) return false;
    if (!c.profileStamp || !(*c.profileStamp == *ps)) {
        c.profileOk = s.LoadProfile(&c.profile, nullptr);
        c.profileStamp = ps;
    }
    auto os_ = StampOf(s.OsInfoFile());
    if (os_ && (!c.osStamp || !(*c.osStamp == *os_))) {
        c.osOk = s.LoadOsInfo(&c.os);
        c.osStamp = os_;
    }
    if (!c.profileOk) return false;
    if (profile) *profile = c.profile;
    if (os) {
        if (!c.osOk) return false;
        *os = c.os;
    }
    return true;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Whether the profile makes this request fail.
bool Failing(const ce::Profile& p, DWORD code, const void* in, DWORD inSize) {
    for (const auto& item : p.failIoctls) {
        auto slash = item.find('/');
        DWORD c = static_cast<DWORD>(std::strtoul(item.substr(0, slash).c_str(), nullptr, 0));
        if (c != code) continue;
        if (slash == std::string::npos) return true;
        std::string arg = item.substr(slash + 1);
        if (arg == "none") {
            if (!in || inSize == 0) return true;
            continue;
        }
        DWORD want = static_cast<DWORD>(std::strtoul(arg.c_str(), nullptr, 0));
        if (in && inSize >= 4 && le::Get32(static_cast<const std::uint8_t*>(in)) == want)
            return true;
    }
    return false;
}

BOOL Answer(const void* data, DWORD size, void* out, DWORD outSize, DWORD* returned) {
    if (!out || outSize < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, data, size);
    if (returned) *returned = size;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL AnswerWord(DWORD v, void* out, DWORD outSize, DWORD* returned) {
    std::uint8_t b[4];
    le::Put32(b, v);
    return Answer(b, 4, out, outSize, returned);
}

// Wake sources kept in the register file behind the registers: 32 pairs {source, enabled}.
constexpr off_t kWakeTable = 0x100;
constexpr int kWakeSlots = 32;

bool WakeState(DWORD source, bool* enabled, const bool* set) {
    int fd = ::open(ce::DeviceState(ce::StateDir()).RegisterFile().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint8_t table[kWakeSlots * 8];
    bool ok = ::pread(fd, table, sizeof table, kWakeTable) == static_cast<ssize_t>(sizeof table);
    int slot = -1, freeSlot = -1;
    for (int i = 0; ok && i < kWakeSlots; ++i) {
        DWORD s = le::Get32(table + i * 8), on = le::Get32(table + i * 8 + 4);
        if (on != 0 && s == source) slot = i;
        if (on == 0 && s == 0 && freeSlot < 0) freeSlot = i;
    }
    if (ok && set) {
        // An entry is {source, 1} (enabled) or {source, 2} (disabled).
        int i = slot >= 0 ? slot : freeSlot;
        if (i < 0) {
            ::close(fd);
            return false;
        }
        le::Put32(table + i * 8, source);
        le::Put32(table + i * 8 + 4, *set ? 1 : 2);
        ok = ::pwrite(fd, table + i * 8, 8, kWakeTable + i * 8) == 8;
    }
    if (ok && enabled) *enabled = slot >= 0 && le::Get32(table + slot * 8 + 4) == 1;
    ::close(fd);
    return ok;
}

}  // namespace

BOOL KernelIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned) {
    if (returned) *returned = 0;
    ce::Profile p;
    ce::OsInfo os;
    if (!Current(&p, &os)) return Fail(ERROR_GEN_FAILURE);
    if (Failing(p, code, in, inSize)) return Fail(ERROR_GEN_FAILURE);
    const auto* input = static_cast<const std::uint8_t*>(in);
    const bool hasWord = input && inSize >= 4;

    switch (code) {
        case IOCTL_HAL_GET_DEVICE_INFO: {
            if (!hasWord) return Fail(ERROR_INVALID_PARAMETER);
            switch (le::Get32(input)) {
                case SPI_GETOEMINFO: {
                    std::u16string text = p.oemInfo;
                    text.push_back(u'\0');
                    return Answer(text.data(), static_cast<DWORD>(text.size() * 2), out, outSize,
                                  returned);
                }
                case SPI_GETPLATFORMID:
                    return AnswerWord(p.platformId, out, outSize, returned);
                case SPI_GETBSPVERSION: {
                    BspVersionInfo bsp{};
                    platform::CopyWideToSlot(bsp.szRomVersion, 40, os.romVersion);
                    platform::CopyWideToSlot(bsp.szRomName, 40, os.romName);
                    std::uint8_t bytes[160];
                    Encode(bsp, std::span<std::uint8_t, 160>(bytes, 160));
                    return Answer(bytes, 160, out, outSize, returned);
                }
                default:
                    return Fail(ERROR_NOT_SUPPORTED);
            }
        }
        case IOCTL_HAL_GET_DEVICEID:
            return Answer(p.deviceId.data(), 16, out, outSize, returned);
        case IOCTL_HAL_GET_HARDWARE_ID:
            return Answer(p.hardwareId.data(), 8, out, outSize, returned);
        case IOCTL_HAL_REBOOT: {
            auto answer = ce::SendControl(ce::StateDir(), "reboot");
            if (!answer || answer->rfind("ok", 0) != 0) return Fail(ERROR_GEN_FAILURE);
            // The OS is going down: the handheld's processes end within the restart. A process
            // that is none of them (a test driving the handheld from outside) gets control back.
            Sleep(p.bootTime + 1000);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        case IOCTL_HAL_ENABLE_WAKE:
        case IOCTL_HAL_DISABLE_WAKE: {
            if (!hasWord) return Fail(ERROR_INVALID_PARAMETER);
            bool on = code == IOCTL_HAL_ENABLE_WAKE;
            if (!WakeState(le::Get32(input), nullptr, &on)) return Fail(ERROR_GEN_FAILURE);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        case IOCTL_OEM_GET_WAKE_STATE: {
            if (!hasWord) return Fail(ERROR_INVALID_PARAMETER);
            bool on = false;
            if (!WakeState(le::Get32(input), &on, nullptr)) return Fail(ERROR_GEN_FAILURE);
            return AnswerWord(on ? 1 : 0, out, outSize, returned);
        }
        case IOCTL_OEM_GET_ROM_INFO: {
            if (!input || inSize == 0) {
                if (!p.oemRomInfo) return Fail(ERROR_NOT_SUPPORTED);
                RomInfo r{};
                r.dwSize = kRomInfoSize;
                r.dwFlashBase = kFlashCachedBase;
                r.dwFlashSize = p.flashSize;
                r.dwBootBase = kFlashCachedBase;
                r.dwBootSize = kBootLoaderSize;
                r.dwImageBase = kOsImageBase;
                r.dwImageSize = p.flashSize - kBootLoaderSize;
                r.dwLayoutFlags = p.oemRomLayoutFlags;
                r.dwRegionCount = 1;
                r.regions[0] = {0, r.dwImageSize};
                std::uint8_t bytes[kRomInfoSize];
                Encode(r, std::span<std::uint8_t, kRomInfoSize>(bytes, kRomInfoSize));
                return Answer(bytes, kRomInfoSize, out, outSize, returned);
            }
            if (hasWord && le::Get32(input) == ROM_INFO_LANGUAGE) {
                if (!p.oemLanguage) return Fail(ERROR_NOT_SUPPORTED);
                std::uint8_t bytes[8];
                le::Put32(bytes, ROM_INFO_LANGUAGE);
                le::Put32(bytes + 4, p.oemLanguageId);
                return Answer(bytes, 8, out, outSize, returned);
            }
            return Fail(ERROR_INVALID_PARAMETER);
        }
        case IOCTL_OEM_GET_CPU_MODE: {
            DWORD mode = 0;
            if (!ce::Read32(kBootSharedPageAddress + kCpuModeCodeOffset, &mode)) mode = p.cpuMode;
            return AnswerWord(mode, out, outSize, returned);
        }
        case IOCTL_OEM_GET_POWER_INFO: {
            // The OEM power record: its size first; the word at 20 allows the class speed on
            // battery.
            std::uint8_t bytes[28] = {};
            le::Put32(bytes, 28);
            le::Put32(bytes + 20, 1);
            return Answer(bytes, 28, out, outSize, returned);
        }
        default:
            return Fail(ERROR_NOT_SUPPORTED);
    }
}

BOOL GetVersionEx(OSVERSIONINFO* info) {
    if (!info) return Fail(ERROR_INVALID_PARAMETER);
    ce::OsInfo os;
    if (!Current(nullptr, &os)) return Fail(ERROR_GEN_FAILURE);
    info->dwMajorVersion = os.osMajor;
    info->dwMinorVersion = os.osMinor;
    info->dwBuildNumber = os.osBuild;
    info->dwPlatformId = VER_PLATFORM_WIN32_CE;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

LANGID GetSystemDefaultLangID() {
    ce::OsInfo os;
    if (!Current(nullptr, &os)) return 0x0409;
    return static_cast<LANGID>(os.language);
}

DWORD GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2* status, DWORD length, BOOL) {
    if (!status || length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ce::Profile p;
    if (!Current(&p, nullptr)) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    SYSTEM_POWER_STATUS_EX2 s{};
    s.ACLineStatus = static_cast<BYTE>(p.acLine);
    s.BatteryFlag = static_cast<BYTE>(p.batteryFlag);
    s.BatteryLifePercent = static_cast<BYTE>(p.batteryPercent);
    s.BatteryLifeTime = p.batteryLifeTime;
    s.BatteryFullLifeTime = 0xFFFFFFFF;
    s.BackupBatteryFlag = static_cast<BYTE>(p.backupBatteryFlag);
    s.BackupBatteryLifePercent = static_cast<BYTE>(p.backupBatteryPercent);
    s.BackupBatteryLifeTime = 0xFFFFFFFF;
    s.BackupBatteryFullLifeTime = 0xFFFFFFFF;
    s.BatteryVoltage = 3700 + p.batteryPercent * 5;
    s.BatteryChemistry = 4;  // lithium ion
    DWORD n = length < sizeof s ? length : static_cast<DWORD>(sizeof s);
    std::memcpy(status, &s, n);
    return n;
}
