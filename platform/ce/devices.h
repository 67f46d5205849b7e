// The device handles of this process (inside the OS layer: the file calls hand a device name or
// handle on to these).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ce/ce.h"

namespace ce {

class DeviceFile;

// The device a CreateFileW name means ("COM1:" -> "COM1", the letters upper case); none for a
// name that is no device's.
std::optional<std::u16string> DeviceName(std::u16string_view fileName);
// Opens it through the device model: a handle, or INVALID_HANDLE_VALUE with the model's error.
HANDLE OpenDevice(std::u16string_view name, DWORD access);
// The device behind a handle, null for a handle that is none.
std::shared_ptr<DeviceFile> LookupDevice(HANDLE h);
// The serial port behind a handle (kept alive by *keep); null with ERROR_INVALID_HANDLE.
class ComPort;
ComPort* PortOf(HANDLE h, std::shared_ptr<DeviceFile>* keep);
BOOL Fail(DWORD error);

}  // namespace ce
