// ZELKInvoke's exports that act on the handheld: the backup window, the three restarts and the
// frame-buffer text. Same agent form and ownership rules as the information exports
// (zelk_invoke.h).
//
// Source files:
//   backup_window.cpp   FnStartBackup, FnBackupProgress, FnStopBackup and the backup dialog
//   resets.cpp          Reset2Eboot, ColdReset, WarmReset and the driver-key removal
//   show_string.cpp     FnZELKShowString
//   screen_printer.cpp  the frame-buffer printer (screen_printer.h)
#pragma once

#include <array>

#include "platform/core/types.h"
#include "shared/device_records.h"

extern "C" {

HRESULT FnStartBackup(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                      IRAPIStream* pStream);
HRESULT FnBackupProgress(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                         IRAPIStream* pStream);
HRESULT FnStopBackup(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                     IRAPIStream* pStream);
HRESULT Reset2Eboot(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                    IRAPIStream* pStream);
HRESULT ColdReset(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                  IRAPIStream* pStream);
HRESULT WarmReset(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                  IRAPIStream* pStream);
HRESULT FnZELKShowString(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                         IRAPIStream* pStream);

}  // extern "C"

namespace zelk {

// The backup dialog's template id and its spinner control.
inline constexpr int kBackupDialogId = 101;
inline constexpr int kSpinnerControl = 1000;
// ICMR bits of GPIO 0 (8) and GPIO 2-120 (10), masked while a backup runs.
inline constexpr DWORD kBackupInterruptBits = 0x500;
// GPIO 87 in the second GPIO register bank.
inline constexpr DWORD kGpio87Bit = 0x00800000;
// The system interrupt that the restart into the boot loader takes over.
inline constexpr DWORD kSysIntrBootGate = 30;

// The spinner text of a backup step: "\", "|", "/", "-" by step & 3.
const char16_t* SpinnerText(DWORD step);

// Removes the driver registrations that a warm reset drops (every registry failure ignored).
void RemoveDriverKeys();

// GPIO 87 driven low: the output-clear bit written, the pin made an output.
void DriveGpio87Low();

// Asks for a restart 100 times, 100 ms apart; true when some request was taken.
bool RequestReboots();

// The BootModeBlock in the boot-shared page.
bool ReadBootMode(std::array<BYTE, 4>* block);
bool WriteBootMode(const std::array<BYTE, 4>& block);

}  // namespace zelk
