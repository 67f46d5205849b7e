// Serial ports: the boot loader's USB serial port on the desktop, COM ports on the handheld.
//
// A port is a named endpoint served by its peer (the emulated handheld's boot loader serves the
// desktop's "\\.\wceusbsh00<n>" ports while it waits for a download). Data and the modem-line
// controls travel in one ordered stream, so the peer sees a DTR change exactly between the bytes
// written before and after it. Reads wait at most the port's read time-out (platform clock) and
// return what arrived by then, so a silent peer never blocks a reader for good.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/types.h"

struct SerialPort;
using HSERIAL = SerialPort*;

inline constexpr DWORD IOCTL_SERIAL_SET_DTR = 0x1B0024;
inline constexpr DWORD IOCTL_SERIAL_CLR_DTR = 0x1B0028;
inline constexpr DWORD IOCTL_SERIAL_SET_RTS = 0x1B0030;
inline constexpr DWORD IOCTL_SERIAL_CLR_RTS = 0x1B0034;

// Opens a port by its name ("\\.\wceusbsh001", "COM1:"); null when no such port is present
// (GetLastError: ERROR_FILE_NOT_FOUND).
HSERIAL SerialOpen(LPCSTR name);
// Reads up to `size` bytes; waits until `size` bytes arrived, the read time-out passed or the link
// broke. TRUE with *read the count (maybe short) unless the link is broken.
BOOL SerialRead(HSERIAL port, void* buffer, DWORD size, DWORD* read);
// Writes all bytes or fails; *written tells how many went out.
BOOL SerialWrite(HSERIAL port, const void* buffer, DWORD size, DWORD* written);
// The modem-line controls, in the form of the serial device controls.
BOOL SerialIoControl(HSERIAL port, DWORD code);
// Read time-out in platform milliseconds (default 1000).
void SerialSetReadTimeout(HSERIAL port, DWORD milliseconds);
BOOL SerialClose(HSERIAL port);

namespace platform::serial {

// Folder where the ports of this machine appear (env ZELK_SERIAL_DIR).
std::string PortDirectory();
void SetPortDirectory(const std::string& dir);

}  // namespace platform::serial
