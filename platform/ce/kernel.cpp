// KernelIoControl, the version, language and power calls: answered by the device model of this
// process (device_model.h).

#include <cstring>

#include "platform/ce/ce.h"
#include "platform/ce/devices.h"
#include "platform/ce/device_model.h"

namespace {

using ce::Fail;

}  // namespace

// The returned count is zeroed first, so it is defined on every failure, including a missing model
// (ERROR_GEN_FAILURE). All other handling belongs to the model's IoControl.
BOOL KernelIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned) {
    if (returned) *returned = 0;
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    if (!model) return Fail(ERROR_GEN_FAILURE);
    return model->IoControl(code, in, inSize, out, outSize, returned);
}

BOOL GetVersionEx(OSVERSIONINFO* info) {
    if (!info) return Fail(ERROR_INVALID_PARAMETER);
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    // The model fills a scratch struct that carries the caller's size field. Only major, minor and
    // build are copied back; the platform is forced to CE and the service-pack text is cleared.
    OSVERSIONINFO v{};
    v.dwOSVersionInfoSize = info->dwOSVersionInfoSize;
    if (!model || !model->Version(&v)) return Fail(ERROR_GEN_FAILURE);
    info->dwMajorVersion = v.dwMajorVersion;
    info->dwMinorVersion = v.dwMinorVersion;
    info->dwBuildNumber = v.dwBuildNumber;
    info->dwPlatformId = VER_PLATFORM_WIN32_CE;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

LANGID GetSystemDefaultLangID() {
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    auto language = model ? model->Language() : std::nullopt;
    // Gives 0x0409 when there is no model or the model reports no language.
    return language ? *language : static_cast<LANGID>(0x0409);
}

DWORD GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2* status, DWORD length, BOOL) {
    if (!status || length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const ce::DeviceModel* model = ce::InstalledDeviceModel();
    SYSTEM_POWER_STATUS_EX2 s{};
    if (!model || !model->PowerStatus(&s)) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    // Copies the smaller of the caller's length and the struct size, and returns that byte count.
    // 0 means failure.
    DWORD n = length < sizeof s ? length : static_cast<DWORD>(sizeof s);
    std::memcpy(status, &s, n);
    return n;
}
