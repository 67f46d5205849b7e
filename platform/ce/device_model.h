// The device model: what makes the emulated handheld this device rather than any other. The OS
// layer knows no device of its own; whoever emulates one hands it in here, once per process,
// before the first call that needs it:
//
//   - its fixed addresses, as a table of memory areas (flash windows, shared pages, the frame
//     buffer, each 32-bit peripheral register), each backed by a file of the state folder that
//     every handheld process maps shared;
//   - its answers to KernelIoControl, and to the version, language and power calls;
//   - its screen (the size the programs measure, and turning it), the storage card's folder
//     of programs for its processor type, and its clock.
//
// A new register is one more row of the memory map; a new KernelIoControl request is one more
// case of the model's IoControl. Without a model every fixed address is a fault,
// KernelIoControl, GetVersionEx and GetSystemPowerStatusEx2 fail with ERROR_GEN_FAILURE, the
// language is 0x0409, the screen is unknown and the shell finds no autorun program on a card.
//
// Usage (the emulator links one such object into every handheld process):
//
//   class MyDevice : public ce::DeviceModel { ... };
//   static const bool installed = (ce::InstallDeviceModel(new MyDevice), true);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/ce/ce.h"
#include "platform/ce/power.h"

namespace ce {

class DeviceFile;

// How a write reaches a register.
enum class RegisterWrite {
    Store,       // the register keeps the value written
    ClearOnOne,  // a status register: each 1 written clears that bit, a 0 leaves it
    // An output set or clear register: it keeps the value written, and each 1 written sets
    // (clears) that bit of the register at `linked` (the pins' levels); a 0 leaves it.
    SetLinked,
    ClearLinked,
};

// One area of the fixed addresses.
struct MemoryArea {
    AreaKind kind;
    DWORD base;        // first address
    DWORD size;        // bytes; 0: as many as the file holds from fileOffset, up to `window`
    const char* file;  // the backing file, relative to the state folder
    DWORD fileOffset;  // where the area starts in its file
    bool writable;
    RegisterWrite write = RegisterWrite::Store;  // registers (32-bit accesses only)
    DWORD linked = 0;                            // SetLinked, ClearLinked: the register they drive
    // An area that follows its file (size 0) never reaches past this many bytes, so a large file
    // cannot cover the area that lies behind its window; 0: no bound.
    DWORD window = 0;
};

class DeviceModel {
  public:
    virtual ~DeviceModel() = default;

    // The fixed addresses. An area whose file is missing or too short is left out.
    virtual std::span<const MemoryArea> MemoryMap() const = 0;
    // Answers one request exactly as KernelIoControl does (see ce.h); `returned` is 0 already.
    virtual BOOL IoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* returned) const = 0;
    // The running OS's version; false when the device cannot tell.
    virtual bool Version(OSVERSIONINFO* info) const = 0;
    // The OS's language, none when the device cannot tell.
    virtual std::optional<LANGID> Language() const = 0;
    // The power status; false when the device cannot tell.
    virtual bool PowerStatus(SYSTEM_POWER_STATUS_EX2* status) const = 0;
    // The screen's size now, none when the device cannot tell.
    virtual std::optional<ScreenSize> Screen() const = 0;
    // Turns the screen to 0, 90, 180 or 270 degrees (0 and 180 portrait: the width the smaller
    // side; 90 and 270 landscape); false when it cannot.
    virtual bool TurnScreen(int degrees) const = 0;
    // The turn in force in degrees; none when the device cannot tell.
    virtual std::optional<int> ScreenTurn() const { return std::nullopt; }
    // The storage card's folder of programs for this device's processor type: the shell starts
    // "<card>\<folder>\Autorun.exe". Empty when the device has none.
    virtual std::u16string AutorunFolder() const = 0;
    // How many seconds the device's clock is ahead of the host's clock (UTC); negative when
    // behind. A device without a clock of its own follows the host's.
    virtual std::int64_t ClockOffset() const { return 0; }
    // Whether the media player component is installed (media_player.h).
    virtual bool HasMediaPlayer() const { return true; }
    // A fault the installed media player is set to: none, its event connection refused, or its
    // display options refused.
    enum class PlayerFault { None, Advise, DisplayOption };
    virtual PlayerFault MediaPlayerFault() const { return PlayerFault::None; }
    // Opens the device `name` ("COM1", "SCP1": a CreateFileW device name without its colon, the
    // letters upper case; see device_file.h). Null with the error the handheld answers when it
    // has no such device (ERROR_DEV_NOT_EXIST, ERROR_FILE_NOT_FOUND) or the device refuses
    // (ERROR_ACCESS_DENIED). A device this model does not register is refused with
    // ERROR_DEV_NOT_EXIST.
    // The power state of the device of the power name `name` (compared without regard to case):
    // ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND for a device the model has none of.
    virtual DWORD DevicePower(std::u16string_view, CEDEVICE_POWER_STATE*) const {
        return ERROR_FILE_NOT_FOUND;
    }
    // Sets it: ERROR_SUCCESS, or the error the device answers.
    virtual DWORD SetDevicePower(std::u16string_view, CEDEVICE_POWER_STATE) const {
        return ERROR_FILE_NOT_FOUND;
    }
    // The name the handheld's network gives the IPv4 address `address` (host order, 10.0.0.5 is
    // 0x0A000005): 0 with the name, else WSAENETDOWN (no link) or WSAHOST_NOT_FOUND.
    virtual int HostByAddress(std::uint32_t, std::string*) const { return 10050; }
    virtual std::unique_ptr<DeviceFile> OpenDevice(std::u16string_view name, DWORD access,
                                                   DWORD* error) const;

    // The OEM information text (SystemParametersInfo SPI_GETOEMINFO); none when the device cannot
    // tell.
    virtual std::optional<std::u16string> OemInfo() const { return std::nullopt; }
    // The memory figures (GlobalMemoryStatus); false when the device cannot tell.
    virtual bool MemoryStatus(MEMORYSTATUS* status) const { return false; }
    // The object store's space in bytes: its size and what is free; false when the device cannot
    // tell.
    virtual bool StoreSpace(std::uint64_t* total, std::uint64_t* free) const { return false; }
    // The notification LEDs: how many, and setting one (its number is below the count, its mode
    // 0, 1 or 2); false when the device cannot.
    virtual UINT LedCount() const { return 0; }
    virtual bool SetLed(const NLED_SETTINGS_INFO& setting) const { return false; }
    // The flash's command interface: a 32-bit write at `offset` of a flash area (flash areas are
    // read-only to plain writes). True when the flash took it as a command; a write it does not
    // take stays an access fault.
    virtual bool FlashCommand(DWORD offset, DWORD value) const { return false; }
    // A 32-bit read at `offset` of a flash area while a command changed what the flash answers
    // there (its identifier words): the word; none while it reads its array.
    virtual std::optional<DWORD> FlashWord(DWORD offset) const { return std::nullopt; }
    // Told after a program wrote `value` to the register at `address` (a 32-bit write the memory
    // map took): a device that keeps more of its pins than their levels (when they changed) does
    // it here.
    virtual void RegisterWritten(DWORD address, DWORD value) const {}
};

// Makes `model` the device of this process (it must outlive every call; null removes it).
void InstallDeviceModel(const DeviceModel* model);
// The device of this process, null when none was installed.
const DeviceModel* InstalledDeviceModel();

}  // namespace ce
