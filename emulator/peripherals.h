// The K62's peripherals whose state every handheld process shares, kept in the register file
// (mem/registers.bin) beside the registers of the memory map: the two notification LEDs, the
// flash banks' command modes, GPIO101's level and the core clock register. The device model
// changes them for the programs (NLedSetDevice, flash commands); the handheld's "status" and the
// tests read them here.
//
//   register file   what
//   0x000-0x0FF     the memory map's registers (device_model.cpp), 4 bytes each
//   0x100-0x1FF     the wake-source table
//   0x200-0x207     flash bank 0 and 1: 1 while in read-identifier mode, else read-array
//   0x208-0x20F     when GPIO101 was last driven low (GPCR3), platform milliseconds
//   0x240-0x27F     LED 0 and LED 1, 32 bytes each (LedState)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"

namespace emulator {

// Where each register of the memory map lies in the register file.
inline constexpr DWORD kRegFileGPLR3 = 0x18;
inline constexpr DWORD kRegFileGPDR3 = 0x1C;
inline constexpr DWORD kRegFileGPSR3 = 0x20;
inline constexpr DWORD kRegFileGPCR3 = 0x24;
inline constexpr DWORD kRegFileCCCR = 0x28;

inline constexpr UINT kLedCount = 2;

// One LED as a program last set it.
struct LedState {
    int mode = 0;  // 0 off, 1 on, 2 blink
    LONG totalCycleTime = 0, onTime = 0, offTime = 0;  // microseconds, as given
    std::uint64_t changedAt = 0;  // platform milliseconds (platform::PlatformMilliseconds)
    bool gpio101AtChange = false;  // GPIO101's level when it was set
    DWORD changes = 0;             // how often it was set
};
bool ReadLed(const ce::DeviceState& state, UINT led, LedState* out);
// Records a setting of the LED, stamped with the time and GPIO101's level now.
bool WriteLed(const ce::DeviceState& state, const NLED_SETTINGS_INFO& setting);

// Whether flash bank 0 or 1 is in read-identifier mode.
bool FlashBankIdentifying(const ce::DeviceState& state, unsigned bank);
bool SetFlashBankIdentifying(const ce::DeviceState& state, unsigned bank, bool identifying);

// GPIO101's level (GPLR3 bit 5).
bool Gpio101High(const ce::DeviceState& state);
// Records that a program drove GPIO101 low now (a write of its bit to GPCR3), and when that was
// last done (platform milliseconds; none before the first time).
bool StampGpio101Low(const ce::DeviceState& state);
std::optional<std::uint64_t> Gpio101DrivenLowAt(const ce::DeviceState& state);
// Puts the core clock register's value in place (the OS start, "set cccr").
bool WriteCccr(const ce::DeviceState& state, DWORD value);

// For "status": "led0=MODE led1=MODE gpio101=0|1", MODE off, on or blink:ON/OFF (ms).
std::string PeripheralStatus(const ce::DeviceState& state);

}  // namespace emulator
