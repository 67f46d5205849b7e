// The Zelk K62's device model: its memory map and its answers to KernelIoControl, the version,
// language and power calls, from the handheld's profile and from what its OS read from the ROM at
// start. Installed in every process that links this object (see device_model.h).

#include "emulator/device_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "emulator/devices.h"
#include "emulator/peripherals.h"
#include "emulator/state_folder.h"
#include "emulator/wlan_module.h"
#include "platform/ce/ce.h"
#include "platform/ce/hosts.h"
#include "platform/ce/control.h"
#include "platform/ce/device_model.h"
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
    emulator::Profile profile;
    emulator::OsInfo os;
    bool profileOk = false, osOk = false;
};

Cache& C() {
    static auto* c = new Cache;
    return *c;
}

// The profile and OS information of the current state folder, re-read when their files changed.
bool Current(emulator::Profile* profile, emulator::OsInfo* os) {
    auto dir = ce::StateDir();
    if (dir.empty()) return false;
    emulator::StateFolder s(dir);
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
bool Failing(const emulator::Profile& p, DWORD code, const void* in, DWORD inSize) {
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

// One KernelIoControl request as its handler sees it.
struct Request {
    const emulator::Profile& profile;
    const emulator::OsInfo& os;
    const std::uint8_t* input;
    DWORD inSize;
    void* out;
    DWORD outSize;
    DWORD* returned;

    bool HasWord() const { return input && inSize >= 4; }
    DWORD Word() const { return le::Get32(input); }

    BOOL Answer(const void* data, DWORD size) const {
        if (!out || outSize < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(out, data, size);
        if (returned) *returned = size;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    BOOL AnswerWord(DWORD v) const {
        std::uint8_t b[4];
        le::Put32(b, v);
        return Answer(b, 4);
    }
};

BOOL DeviceInfo(const Request& r) {
    if (!r.HasWord()) return Fail(ERROR_INVALID_PARAMETER);
    switch (r.Word()) {
        case SPI_GETOEMINFO: {
            std::u16string text = r.profile.oemInfo;
            text.push_back(u'\0');
            return r.Answer(text.data(), static_cast<DWORD>(text.size() * 2));
        }
        case SPI_GETPLATFORMID:
            return r.AnswerWord(r.profile.platformId);
        case SPI_GETBSPVERSION: {
            BspVersionInfo bsp{};
            platform::CopyWideToSlot(bsp.szRomVersion, 40, r.os.romVersion);
            platform::CopyWideToSlot(bsp.szRomName, 40, r.os.romName);
            std::uint8_t bytes[160];
            Encode(bsp, std::span<std::uint8_t, 160>(bytes, 160));
            return r.Answer(bytes, 160);
        }
        default:
            return Fail(ERROR_NOT_SUPPORTED);
    }
}

BOOL DeviceId(const Request& r) {
    return r.Answer(r.profile.deviceId.data(), 16);
}

BOOL HardwareId(const Request& r) {
    return r.Answer(r.profile.hardwareId.data(), 8);
}

BOOL Reboot(const Request& r) {
    auto answer = ce::SendControl(ce::StateDir(), "os-reboot");
    if (!answer || answer->rfind("ok", 0) != 0) return Fail(ERROR_GEN_FAILURE);
    // The OS is going down, and the handheld's processes end with it: as on the device, the
    // request does not come back to them. However long the restart takes on a busy machine, they
    // wait for that state, never for a fixed time: until the OS that took the request is gone and
    // the next one runs, or until the handheld no longer answers. A process that is none of the
    // handheld's (a test driving it from outside) gets control back after the restart's own time.
    const bool handheldProcess = std::getenv("ZELK_DEVICE_STATE") != nullptr;
    const DWORD start = GetTickCount();
    for (;;) {
        Sleep(500);
        emulator::OsInfo now;
        if (Current(nullptr, &now) && now.bootCount != r.os.bootCount) break;
        if (!handheldProcess) {
            if (GetTickCount() - start >= r.profile.bootTime + 1000) break;
        } else if (!ce::SendControl(ce::StateDir(), "status")) {
            break;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetWake(const Request& r, bool on) {
    if (!r.HasWord()) return Fail(ERROR_INVALID_PARAMETER);
    if (!WakeState(r.Word(), nullptr, &on)) return Fail(ERROR_GEN_FAILURE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL EnableWake(const Request& r) {
    return SetWake(r, true);
}

BOOL DisableWake(const Request& r) {
    return SetWake(r, false);
}

BOOL WakeStateOf(const Request& r) {
    if (!r.HasWord()) return Fail(ERROR_INVALID_PARAMETER);
    bool on = false;
    if (!WakeState(r.Word(), &on, nullptr)) return Fail(ERROR_GEN_FAILURE);
    return r.AnswerWord(on ? 1 : 0);
}

BOOL OemRomInfo(const Request& r) {
    const emulator::Profile& p = r.profile;
    if (!r.input || r.inSize == 0) {
        if (!p.oemRomInfo) return Fail(ERROR_NOT_SUPPORTED);
        RomInfo info{};
        info.dwSize = kRomInfoSize;
        info.dwFlashBase = kFlashCachedBase;
        info.dwFlashSize = p.flashSize;
        info.dwBootBase = kFlashCachedBase;
        info.dwBootSize = kBootLoaderSize;
        info.dwImageBase = kOsImageBase;
        info.dwImageSize = p.flashSize - kBootLoaderSize;
        info.dwLayoutFlags = p.oemRomLayoutFlags;
        info.dwRegionCount = 1;
        info.regions[0] = {0, info.dwImageSize};
        std::uint8_t bytes[kRomInfoSize];
        Encode(info, std::span<std::uint8_t, kRomInfoSize>(bytes, kRomInfoSize));
        return r.Answer(bytes, kRomInfoSize);
    }
    if (r.HasWord() && r.Word() == ROM_INFO_LANGUAGE) {
        if (!p.oemLanguage) return Fail(ERROR_NOT_SUPPORTED);
        std::uint8_t bytes[8];
        le::Put32(bytes, ROM_INFO_LANGUAGE);
        le::Put32(bytes + 4, p.oemLanguageId);
        return r.Answer(bytes, 8);
    }
    return Fail(ERROR_INVALID_PARAMETER);
}

BOOL CpuMode(const Request& r) {
    DWORD mode = 0;
    if (!ce::Read32(kBootSharedPageAddress + kCpuModeCodeOffset, &mode)) mode = r.profile.cpuMode;
    return r.AnswerWord(mode);
}

BOOL PowerInfo(const Request& r) {
    // The OEM power record: its size first; the word at 20 allows the class speed on battery.
    std::uint8_t bytes[28] = {};
    le::Put32(bytes, 28);
    le::Put32(bytes + 20, r.profile.powerInfoFullSpeed);
    return r.Answer(bytes, 28);
}

// The requests the device answers; any other is not supported.
struct IoControlEntry {
    DWORD code;
    BOOL (*handler)(const Request&);
};
constexpr IoControlEntry kIoControls[] = {
    {IOCTL_HAL_GET_DEVICE_INFO, DeviceInfo}, {IOCTL_HAL_GET_DEVICEID, DeviceId},
    {IOCTL_HAL_GET_HARDWARE_ID, HardwareId}, {IOCTL_HAL_REBOOT, Reboot},
    {IOCTL_HAL_ENABLE_WAKE, EnableWake},     {IOCTL_HAL_DISABLE_WAKE, DisableWake},
    {IOCTL_OEM_GET_WAKE_STATE, WakeStateOf}, {IOCTL_OEM_GET_ROM_INFO, OemRomInfo},
    {IOCTL_OEM_GET_CPU_MODE, CpuMode},       {IOCTL_OEM_GET_POWER_INFO, PowerInfo},
};

// The fixed addresses, on the files of ce::DeviceState's layout. Each register is one 32-bit row
// in the register file (0x00-0x0F taken); the wake-source table lies behind them from kWakeTable.
static_assert(kFlashUncachedBase + kFlashUncachedWindow <= kBootSharedPageAddress,
              "the uncached flash window ends before the boot-shared page");
constexpr ce::MemoryArea kMemoryMap[] = {
    {ce::AreaKind::Flash, kFlashCachedBase, 0, "flash.bin", 0, false},
    {ce::AreaKind::Flash, kFlashUncachedBase, 0, "flash.bin", 0, false,
     ce::RegisterWrite::Store, 0, kFlashUncachedWindow},
    {ce::AreaKind::BootShared, kBootSharedPageAddress, kBootSharedPageSize, "mem/bootshared.bin", 0,
     true},
    {ce::AreaKind::FrameBuffer, kDefaultFrameBuffer, kFrameBufferBytes, "mem/framebuffer.bin", 0,
     true},
    {ce::AreaKind::Registers, kRegICMR, 4, "mem/registers.bin", 0x0, true},
    {ce::AreaKind::Registers, kRegGPDR2, 4, "mem/registers.bin", 0x4, true},
    {ce::AreaKind::Registers, kRegGPCR2, 4, "mem/registers.bin", 0x8, true},
    {ce::AreaKind::Registers, kRegGEDR0, 4, "mem/registers.bin", 0xC, true,
     ce::RegisterWrite::ClearOnOne},
    // The GPIO pin levels: read-only to programs, driven by the handheld's buttons
    // (emulator/hardware.h).
    {ce::AreaKind::Registers, kRegGPLR0, 4, "mem/registers.bin", 0x10, false},
    {ce::AreaKind::Registers, kRegGPLR1, 4, "mem/registers.bin", 0x14, false},
    {ce::AreaKind::Registers, kRegGPLR3, 4, "mem/registers.bin", emulator::kRegFileGPLR3, false},
    // GPIO bank 3's direction and output registers; set and clear drive the pins' levels. The
    // core clock register, read-only, as the profile's "cccr" gives it.
    {ce::AreaKind::Registers, kRegGPDR3, 4, "mem/registers.bin", emulator::kRegFileGPDR3, true},
    {ce::AreaKind::Registers, kRegGPSR3, 4, "mem/registers.bin", emulator::kRegFileGPSR3, true,
     ce::RegisterWrite::SetLinked, kRegGPLR3},
    {ce::AreaKind::Registers, kRegGPCR3, 4, "mem/registers.bin", emulator::kRegFileGPCR3, true,
     ce::RegisterWrite::ClearLinked, kRegGPLR3},
    {ce::AreaKind::Registers, kRegCCCR, 4, "mem/registers.bin", emulator::kRegFileCCCR, false},
};

class ZelkK62 : public ce::DeviceModel {
  public:
    std::span<const ce::MemoryArea> MemoryMap() const override { return kMemoryMap; }

    BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned) const override {
        emulator::Profile p;
        emulator::OsInfo os;
        if (!Current(&p, &os)) return Fail(ERROR_GEN_FAILURE);
        if (Failing(p, code, in, inSize)) return Fail(ERROR_GEN_FAILURE);
        const Request r{p,       os,      static_cast<const std::uint8_t*>(in), inSize, out,
                        outSize, returned};
        for (const auto& entry : kIoControls)
            if (entry.code == code) return entry.handler(r);
        return Fail(ERROR_NOT_SUPPORTED);
    }

    bool Version(OSVERSIONINFO* info) const override {
        emulator::OsInfo os;
        if (!Current(nullptr, &os)) return false;
        info->dwMajorVersion = os.osMajor;
        info->dwMinorVersion = os.osMinor;
        info->dwBuildNumber = os.osBuild;
        return true;
    }

    std::optional<LANGID> Language() const override {
        emulator::OsInfo os;
        if (!Current(nullptr, &os)) return std::nullopt;
        return static_cast<LANGID>(os.language);
    }

    bool PowerStatus(SYSTEM_POWER_STATUS_EX2* s) const override {
        emulator::Profile p;
        if (!Current(&p, nullptr) || p.powerStatusFail) return false;
        s->ACLineStatus = static_cast<BYTE>(p.acLine);
        s->BatteryFlag = static_cast<BYTE>(p.batteryFlag);
        s->BatteryLifePercent = static_cast<BYTE>(p.batteryPercent);
        s->BatteryLifeTime = p.batteryLifeTime;
        s->BatteryFullLifeTime = 0xFFFFFFFF;
        s->BackupBatteryFlag = static_cast<BYTE>(p.backupBatteryFlag);
        s->BackupBatteryLifePercent = static_cast<BYTE>(p.backupBatteryPercent);
        s->BackupBatteryLifeTime = 0xFFFFFFFF;
        s->BackupBatteryFullLifeTime = 0xFFFFFFFF;
        s->BatteryVoltage = 3700 + p.batteryPercent * 5;
        s->BatteryChemistry = 4;  // lithium ion
        return true;
    }

    std::optional<ce::ScreenSize> Screen() const override {
        emulator::Profile p;
        if (!Current(&p, nullptr)) return std::nullopt;
        return emulator::StateFolder(ce::StateDir()).Screen(p);
    }

    bool TurnScreen(int degrees) const override {
        if (ce::StateDir().empty()) return false;
        return emulator::StateFolder(ce::StateDir()).TurnScreen(degrees, nullptr);
    }

    std::optional<int> ScreenTurn() const override {
        emulator::Profile p;
        if (!Current(&p, nullptr)) return std::nullopt;
        return emulator::StateFolder(ce::StateDir()).ScreenTurn(p);
    }

    std::u16string AutorunFolder() const override { return emulator::kAutorunFolder; }

    bool HasMediaPlayer() const override {
        emulator::Profile p;
        return !Current(&p, nullptr) || p.mediaPlayer != 0;
    }

    PlayerFault MediaPlayerFault() const override {
        emulator::Profile p;
        if (!Current(&p, nullptr)) return PlayerFault::None;
        return static_cast<PlayerFault>(p.mediaPlayerRefuses);
    }

    std::int64_t ClockOffset() const override {
        emulator::Profile p;
        if (!Current(&p, nullptr)) return 0;
        return emulator::StateFolder(ce::StateDir()).ClockOffset(p);
    }

    // The power manager knows one device: the WLAN module's adapter (under its names), which is
    // there while the module is powered and counts as off (D4) while it is not.
    DWORD DevicePower(std::u16string_view name, CEDEVICE_POWER_STATE* state) const override {
        emulator::Profile p;
        if (!emulator::IsWlanAdapterPowerName(name)) return ERROR_FILE_NOT_FOUND;
        if (!Current(&p, nullptr)) return ERROR_GEN_FAILURE;
        if (!p.wlanPower) {
            *state = D4;
            return ERROR_SUCCESS;
        }
        emulator::WlanSettings w;
        if (!emulator::WlanModule(ce::StateDir()).Load(&w, nullptr)) return ERROR_GEN_FAILURE;
        *state = w.adapter;
        return ERROR_SUCCESS;
    }

    DWORD SetDevicePower(std::u16string_view name, CEDEVICE_POWER_STATE state) const override {
        emulator::Profile p;
        if (!emulator::IsWlanAdapterPowerName(name)) return ERROR_FILE_NOT_FOUND;
        if (!Current(&p, nullptr)) return ERROR_GEN_FAILURE;
        // With the module unpowered there is no adapter to switch.
        if (!p.wlanPower) return ERROR_DEVICE_NOT_CONNECTED;
        return emulator::WlanModule(ce::StateDir())
                       .Update([&](emulator::WlanSettings& w) { w.adapter = state; }, nullptr)
                   ? ERROR_SUCCESS
                   : ERROR_GEN_FAILURE;
    }

    // Host look-ups answer from the WLAN module's network: while the module is powered, its
    // adapter on and its link up, from the names `ctl wlan host` gave it.
    int HostByAddress(std::uint32_t address, std::string* name) const override {
        emulator::Profile p;
        emulator::WlanSettings w;
        if (!Current(&p, nullptr) || !p.wlanPower ||
            !emulator::WlanModule(ce::StateDir()).Load(&w, nullptr) || w.adapter == D4 || !w.link)
            return WSAENETDOWN;
        auto it = w.hosts.find(address);
        if (it == w.hosts.end()) return WSAHOST_NOT_FOUND;
        *name = it->second;
        return 0;
    }

    std::unique_ptr<ce::DeviceFile> OpenDevice(std::u16string_view name, DWORD access,
                                               DWORD* error) const override {
        return emulator::OpenDevice(ce::StateDir(), name, access, error);
    }

    std::optional<std::u16string> OemInfo() const override {
        emulator::Profile p;
        if (!Current(&p, nullptr)) return std::nullopt;
        return p.oemInfo;
    }

    bool MemoryStatus(MEMORYSTATUS* s) const override {
        emulator::Profile p;
        if (!Current(&p, nullptr)) return false;
        // A third of the program memory is in use.
        s->dwTotalPhys = p.ramMb << 20;
        s->dwAvailPhys = s->dwTotalPhys / 3 * 2;
        s->dwMemoryLoad = 33;
        s->dwTotalVirtual = 32u << 20;  // a process's slot
        s->dwAvailVirtual = s->dwTotalVirtual / 2;
        return true;
    }

    bool StoreSpace(std::uint64_t* total, std::uint64_t* free) const override {
        emulator::Profile p;
        if (!Current(&p, nullptr)) return false;
        *free = std::uint64_t{p.storeFreeMb} << 20;
        *total = *free + (std::uint64_t{8} << 20);  // the store's files take 8 MB
        return true;
    }

    UINT LedCount() const override { return emulator::kLedCount; }

    bool SetLed(const NLED_SETTINGS_INFO& setting) const override {
        if (ce::StateDir().empty()) return false;
        return emulator::WriteLed(ce::DeviceState(ce::StateDir()), setting);
    }

    // The flash takes read-identifier and read-array at the first word of a bank it has; in
    // read-identifier mode the bank answers the manufacturer at its first word and its devices'
    // code at the next (the profile's flash_id0, flash_id1), 0 elsewhere.
    bool FlashCommand(DWORD offset, DWORD value) const override {
        emulator::Profile p;
        if (!Current(&p, nullptr) || offset % kFlashBankSize != 0 || offset >= p.flashSize)
            return false;
        const unsigned bank = offset / kFlashBankSize;
        if (bank > 1 || (value != kFlashReadIdentifier && value != kFlashReadArray)) return false;
        return emulator::SetFlashBankIdentifying(ce::DeviceState(ce::StateDir()), bank,
                                                 value == kFlashReadIdentifier);
    }

    // GPIO101 driven low: when, on the platform clock (the LEDs' timing is judged from it).
    void RegisterWritten(DWORD address, DWORD value) const override {
        if (address == kRegGPCR3 && (value & kGpio101Bit) && !ce::StateDir().empty())
            emulator::StampGpio101Low(ce::DeviceState(ce::StateDir()));
    }

    std::optional<DWORD> FlashWord(DWORD offset) const override {
        const unsigned bank = offset / kFlashBankSize;
        if (bank > 1 || ce::StateDir().empty() ||
            !emulator::FlashBankIdentifying(ce::DeviceState(ce::StateDir()), bank))
            return std::nullopt;
        emulator::Profile p;
        if (!Current(&p, nullptr)) return std::nullopt;
        switch (offset % kFlashBankSize) {
            case 0: return kFlashManufacturerWord;
            case 4: return bank == 0 ? p.flashId0 : p.flashId1;
            default: return 0;
        }
    }
};

}  // namespace

namespace emulator {

const ce::DeviceModel& ZelkK62Model() {
    // Never destroyed: a thread of the process (the screen frontend's) may still ask it while the
    // process ends.
    static const ZelkK62* model = new ZelkK62;
    return *model;
}

}  // namespace emulator

// Every process this object is linked into is a Zelk K62 from its start.
namespace {
[[maybe_unused]] const bool g_installed = (ce::InstallDeviceModel(&emulator::ZelkK62Model()), true);
}  // namespace
