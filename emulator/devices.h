// The devices of the Zelk K62 that CreateFileW opens by name (platform/ce/device_file.h), as a
// table: a row per device name's three letters with the function that opens it.
//
//   COMn   any n: the serial port COMn, its peer in the state folder's ports/ (ComPort). COM2 is
//          the cradle's sync port: while the desktop's remote-API link is up it is the link's,
//          and an open fails with ERROR_DEV_NOT_EXIST.
//
// A name of another three letters is no device of this handheld: ERROR_FILE_NOT_FOUND. A device
// of the radios ("SCP1", the WLAN module's) becomes one more row.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/ce/device_file.h"

namespace emulator {

// The COM port the cradle's sync link uses.
inline constexpr unsigned kSyncPort = 2;

// Opens the device `name` ("COM1") of the handheld of `stateDir`; null with the error the
// handheld answers.
std::unique_ptr<ce::DeviceFile> OpenDevice(const std::filesystem::path& stateDir,
                                           std::u16string_view name, DWORD access, DWORD* error);

}  // namespace emulator
