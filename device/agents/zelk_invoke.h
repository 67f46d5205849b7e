// ZELKInvoke: the handheld agent that Setup deploys as "\Windows\ZELK62INVOKE.DLL" and calls
// through the remote API. Every export has the agent form (RapiAgentFunction) and follows the
// ownership rules of the agent contract: the export releases a readable input block, allocates its
// answer with LocalAlloc(LPTR), and answers nothing when it fails.
//
// Source files:
//   zelk_invoke_common.cpp   module entry, input helpers
//   zelk_invoke_info.cpp     FnZELKInfo, FnGetRomInfo and the device queries behind them
//   zelk_invoke_flash.cpp    FnZELKReadFlash, IsCheckSumOk
#pragma once

#include <span>
#include <string>

#include "platform/core/types.h"
#include "shared/device_records.h"

extern "C" {

// Module entry: keeps the module instance handle; TRUE for every reason.
BOOL DllMain(void* hInstance, DWORD reason, void* reserved);

HRESULT FnZELKInfo(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                   IRAPIStream* pStream);
HRESULT FnGetRomInfo(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                     IRAPIStream* pStream);
HRESULT FnZELKReadFlash(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                        IRAPIStream* pStream);
HRESULT IsCheckSumOk(DWORD cbInput, BYTE* pInput, DWORD* pcbOutput, BYTE** ppOutput,
                     IRAPIStream* pStream);

}  // extern "C"

namespace zelk {

// The module instance handle stored by the entry.
extern void* g_hInstance;

// Releases an input block by the contract's rule: when there is one, of a non-zero size, readable
// for that size.
void ReleaseInput(DWORD cbInput, BYTE* pInput);
// Whether the input block holds the wide text "ALL" (its NUL within the block).
bool IsAllInput(DWORD cbInput, const BYTE* pInput);
// The NUL-terminated wide text of an input block; false when the block holds no NUL.
bool InputText(DWORD cbInput, const BYTE* pInput, std::u16string* text);

// The device queries of the information exports.
BOOL IsSupportedModel();
LANGID GetDeviceLangId();
void ReadPowerStatus(DWORD* acLine, DWORD* batteryPercent);
DWORD GetPlatformId();
void GetRomStrings(WCHAR* romName, WCHAR* romVersion);  // two slots of 20
void GetDeviceUuid(BYTE* deviceId);                     // 16 bytes
void GetHardwareId(BYTE* hardwareId);                   // 8 bytes
// 1 when the record was filled, 0 when the handheld's language has no layout.
int FillRomInfo(RomInfo* info);
// 1 with the byte sum of the file, 0 when it cannot be read or is empty.
int SumFile(const WCHAR* path, DWORD* sum);

}  // namespace zelk
