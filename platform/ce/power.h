// The power manager: the device power state of a named device (the WLAN adapter).
#pragma once

#include "platform/core/types.h"

// A device's power states, D0 (full on) to D4 (off).
enum CEDEVICE_POWER_STATE : int {
    PwrDeviceUnspecified = -1,
    D0 = 0,
    D1 = 1,
    D2 = 2,
    D3 = 3,
    D4 = 4,
    PwrDeviceMaximum = 5,
};
// The device is named by its power name: its power class and instance
// ("{98C5250D-C29A-4985-AE5F-AFE5367E5006}\WLAGS46B1"), compared without regard to case.
inline constexpr DWORD POWER_NAME = 0x00000001;
// ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND for a name that is no device of the handheld,
// ERROR_INVALID_PARAMETER for no name, no state, a state out of range or flags without POWER_NAME.
DWORD GetDevicePower(LPCWSTR device, DWORD flags, CEDEVICE_POWER_STATE* state);
DWORD SetDevicePower(LPCWSTR device, DWORD flags, CEDEVICE_POWER_STATE state);

