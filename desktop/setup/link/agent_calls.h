// Setup's calls of its device agent on the handheld.
//
// Each operation builds the input block, calls the agent's export through CeRapiInvoke (module
// "ZELK62INVOKE", the agent deployed as "\Windows\ZELK62INVOKE.DLL"), checks the answer, copies the
// record out and frees the answer. The input block belongs to the link from the call on. Results:
// 0, the call's own failure, or E_FAIL for a failure found on the desktop (no memory, a missing
// or short answer, a wrong byte sum). The calls run outside g_csRapi.
#pragma once

#include <cstdint>

#include "platform/core/types.h"
#include "shared/device_records.h"

// The handheld's backup window between FnStartBackup and FnStopBackup.
extern std::uint32_t g_hBackupWnd;

// FnZELKInfo: the device record, with dwComboFlag filled from the platform id.
HRESULT QueryPdaInfo(PdaInfo* info);
// FnGetRomInfo: the flash layout; *size becomes 68.
HRESULT QueryRomInfo(RomInfo* info, DWORD* size);
// FnZELKReadFlash: `length` bytes of the handheld's flash from `address`, byte sum verified.
// A wrong sum shows "Checksum Fail!" (this thread waits until the box is closed).
HRESULT ReadDeviceFlash(DWORD address, BYTE* buffer, DWORD length);
// FnStartBackup, FnBackupProgress, FnStopBackup: the handheld's backup window.
HRESULT StartDeviceBackup();
HRESULT StepDeviceBackup(DWORD step);
HRESULT StopDeviceBackup();
// Reset2Eboot, ColdReset, WarmReset.
HRESULT ResetToBootLoader();
HRESULT ColdResetDevice();
HRESULT WarmResetDevice(DWORD flag);
// FnZELKShowString: an 8-bit text drawn into the frame buffer (0 for the default one).
HRESULT ShowDeviceString(const char* text, DWORD frameBuffer, DWORD reserved);
// IsCheckSumOk: 0 when the byte sum of the handheld file equals `expected`, else E_FAIL.
HRESULT QueryDeviceFileSum(LPCWSTR devicePath, DWORD expected);

// dwComboFlag for a platform id: the model with the built-in radio, or not.
DWORD ComboFlagFor(DWORD platformId);

// One step of the reflected table-driven CRC-16 over the low byte of a 16-bit word.
WORD Crc16Step(WORD crc, WORD word);
