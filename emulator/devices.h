// The devices of the Zelk K62 that CreateFileW opens by name (platform/ce/device_file.h), as a
// table: a row per device name's three letters with the function that opens it.
//
//   COMn   any n: the serial port COMn, its peer in the state folder's ports/ (ComPort). COM2 is
//          the cradle's sync port: while the desktop's remote-API link is up it is the link's,
//          and an open fails with ERROR_DEV_NOT_EXIST.
//
//   SCP1   the WLAN driver's stream device, while the WLAN module is powered (else
//          ERROR_FILE_NOT_FOUND): DeviceIoControl kScpQuery with the OID kOidCurrentAddress in
//          the input's first word answers the module's 6-byte MAC address (`ctl wlan mac`);
//          ERROR_DEVICE_NOT_CONNECTED while its adapter is off, ERROR_GEN_FAILURE for a failure
//          asked for (`ctl wlan fail SCP1 N`).
//
// A name of another three letters is no device of this handheld: ERROR_FILE_NOT_FOUND.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/ce/device_file.h"

namespace emulator {

// The COM port the cradle's sync link uses.
inline constexpr unsigned kSyncPort = 2;
// The WLAN driver's query and the OID of the adapter's current 802.3 address.
inline constexpr DWORD kScpQuery = 0x00120804;
inline constexpr DWORD kOidCurrentAddress = 0x01010102;

// Opens the device `name` ("COM1") of the handheld of `stateDir`; null with the error the
// handheld answers.
std::unique_ptr<ce::DeviceFile> OpenDevice(const std::filesystem::path& stateDir,
                                           std::u16string_view name, DWORD access, DWORD* error);

}  // namespace emulator
