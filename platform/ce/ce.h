// The handheld OS services that the device programs and agents call.
//
// Every call works on the emulated handheld named by the state folder of this process
// (ZELK_DEVICE_STATE, see device_state.h): the file calls work in its file system, the programs
// run as its processes. What the device is (its KernelIoControl answers, its version, language
// and power, the areas behind its fixed addresses) comes from the device model that the emulator
// installs in each handheld process (device_model.h). Handles of files and processes are closed
// with CloseHandle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/core/file_types.h"
#include "platform/core/sync.h"
#include "platform/core/types.h"

// --- Kernel I/O controls (the requests are the device model's)
// --------------------------------------

// TRUE when the request was answered; FALSE with GetLastError ERROR_NOT_SUPPORTED (unknown
// request), ERROR_INVALID_PARAMETER (input missing), ERROR_INSUFFICIENT_BUFFER (output too small)
// or ERROR_GEN_FAILURE (the device fails it, or there is no device model). A restart request
// answers TRUE once the handheld took it (the caller's process ends with the OS).
BOOL KernelIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);

// --- System
// ------------------------------------------------------------------------------------------

struct OSVERSIONINFO {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
inline constexpr DWORD VER_PLATFORM_WIN32_CE = 3;
BOOL GetVersionEx(OSVERSIONINFO* info);

LANGID GetSystemDefaultLangID();

// The extended power status: 56 bytes.
struct SYSTEM_POWER_STATUS_EX2 {
    BYTE ACLineStatus;
    BYTE BatteryFlag;
    BYTE BatteryLifePercent;
    BYTE Reserved1;
    DWORD BatteryLifeTime;
    DWORD BatteryFullLifeTime;
    BYTE Reserved2;
    BYTE BackupBatteryFlag;
    BYTE BackupBatteryLifePercent;
    BYTE Reserved3;
    DWORD BackupBatteryLifeTime;
    DWORD BackupBatteryFullLifeTime;
    DWORD BatteryVoltage;
    DWORD BatteryCurrent;
    DWORD BatteryAverageCurrent;
    DWORD BatteryAverageInterval;
    DWORD BatterymAHourConsumed;
    DWORD BatteryTemperature;
    DWORD BackupBatteryVoltage;
    DWORD BatteryChemistry;
};
static_assert(sizeof(SYSTEM_POWER_STATUS_EX2) == 56);
inline constexpr BYTE AC_LINE_OFFLINE = 0;
inline constexpr BYTE AC_LINE_ONLINE = 1;
// Bytes filled (at most `length`), 0 on failure.
DWORD GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2* status, DWORD length, BOOL update);

// Error codes of the handheld's own calls beyond those of the core layer.
inline constexpr DWORD ERROR_GEN_FAILURE = 31;  // the device failed the request
inline constexpr DWORD ERROR_NOACCESS = 998;    // an access fault at a fixed address

// --- Files
// -------------------------------------------------------------------------------------------

// Paths are the handheld's ("\Windows\flashgate.exe"), looked up without regard to case; no path
// leaves the handheld's file system.
HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, void* security, DWORD creation,
                   DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, void* overlapped);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
BOOL DeleteFileW(LPCWSTR fileName);
DWORD GetFileAttributesW(LPCWSTR fileName);
BOOL CreateDirectoryW(LPCWSTR path, void* security);
BOOL RemoveDirectoryW(LPCWSTR path);

// File times: 100 ns units since 1601. The emulated file system keeps one time per file, so a
// file's creation time is its last-write time; CopyFileW gives the copy the source's time.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
struct SYSTEMTIME {
    WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// The handheld's local time is UTC plus the profile's time-zone bias (none).
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
// The handheld's clock now, in its local time: the host's clock moved by the device model's clock
// offset (device_model.h).
void GetLocalTime(SYSTEMTIME* systemTime);

// Copies a file, replacing an existing target unless failIfExists; written beside the target and
// renamed over it once complete, so a failed copy leaves the old target (or none).
BOOL CopyFileW(LPCWSTR existingFile, LPCWSTR newFile, BOOL failIfExists);

// Folder searches: the pattern's last element may hold "*" and "?" ("\Storage Card\Docs\*.*",
// "\Windows\WLANSWITCH.EXE"), matched without regard to case; entries come in name order (case
// ignored), folders too.
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;
    WCHAR cFileName[260];
};
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches (ERROR_PATH_NOT_FOUND for a
// folder that does not exist); close the search with FindClose or CloseHandle.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE search);
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;

// Storage-card enumeration: the cards in the slots (CF and SD), in the order they came in; each
// entry's cFileName is the card's folder name ("CF Card", "Storage Card"), its attributes
// FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY. INVALID_HANDLE_VALUE with
// ERROR_NO_MORE_FILES when both slots are empty; FindNextFlashCard is FALSE with
// ERROR_NO_MORE_FILES after the last. Closed with FindClose.
HANDLE FindFirstFlashCard(WIN32_FIND_DATAW* data);
BOOL FindNextFlashCard(HANDLE search, WIN32_FIND_DATAW* data);
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;

// --- Devices
// -----------------------------------------------------------------------------------------

// CreateFileW of a device name ("COM1:", "COM260:", "SCP1:": three letters, a number and a colon)
// opens the handheld's device of that name (see device_file.h), never a file; a name no device
// of the handheld has fails with ERROR_DEV_NOT_EXIST or ERROR_FILE_NOT_FOUND, as the device
// model answers. ReadFile, WriteFile and CloseHandle take its handle.
inline constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;  // the handle closed under the call
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     DWORD* returned, void* overlapped);

// Serial ports ("COMn:").
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;
inline constexpr DWORD CBR_9600 = 9600;
inline constexpr DWORD CBR_115200 = 115200;

// Read time-outs as the handheld takes them: ReadIntervalTimeout MAXDWORD with both total values
// 0 returns at once with what has come; otherwise a read ends after
// ReadTotalTimeoutMultiplier * bytes + ReadTotalTimeoutConstant ms (no limit when both are 0), or
// once a byte came and ReadIntervalTimeout ms (when not 0) pass without another.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

struct COMSTAT {
    DWORD fFlags;
    DWORD cbInQue;   // bytes that came and were not read yet
    DWORD cbOutQue;  // bytes written and not sent yet (a write returns once all went out: 0)
};

// WaitCommEvent's events: EV_RXCHAR while bytes wait to be read; EV_CTS, EV_DSR and EV_RLSD when
// a peer comes to serve the port or goes. A SetCommMask while a thread waits ends that wait with
// no event.
inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_TXEMPTY = 0x0004;
inline constexpr DWORD EV_CTS = 0x0008;
inline constexpr DWORD EV_DSR = 0x0010;
inline constexpr DWORD EV_RLSD = 0x0020;
inline constexpr DWORD PURGE_TXABORT = 0x1;
inline constexpr DWORD PURGE_RXABORT = 0x2;
inline constexpr DWORD PURGE_TXCLEAR = 0x4;
inline constexpr DWORD PURGE_RXCLEAR = 0x8;
inline constexpr DWORD SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6,
                       SETBREAK = 8, CLRBREAK = 9, SETIR = 10, CLRIR = 11;
// The modem lines: CTS, DSR and RLSD are on while a peer serves the port.
inline constexpr DWORD MS_CTS_ON = 0x10, MS_DSR_ON = 0x20, MS_RING_ON = 0x40, MS_RLSD_ON = 0x80;

BOOL GetCommState(HANDLE port, DCB* dcb);
BOOL SetCommState(HANDLE port, DCB* dcb);
BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue);
BOOL SetCommMask(HANDLE port, DWORD mask);
BOOL GetCommMask(HANDLE port, DWORD* mask);
BOOL WaitCommEvent(HANDLE port, DWORD* events, void* overlapped);
BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat);
BOOL PurgeComm(HANDLE port, DWORD flags);
BOOL EscapeCommFunction(HANDLE port, DWORD function);
BOOL GetCommModemStatus(HANDLE port, DWORD* status);

// --- Processes
// ---------------------------------------------------------------------------------------

struct STARTUPINFOW {
    DWORD cb;
    BYTE reserved[64];
};
struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x10;

// Starts a handheld program: `application` is a handheld path ("\Windows\flashgate.exe"); the
// program runs from a private copy as its own process, with this handheld's state folder in its
// environment and `commandLine` as its one argument. hProcess is signalled when it ends; hThread
// is a second handle to it. Both are closed with CloseHandle.
// The modules the program imports (shared libraries named as the handheld names them,
// "Linkprobe.dll") are looked for in the program's own folder, then in "\Windows".
BOOL CreateProcessW(LPCWSTR application, LPCWSTR commandLine, void* processSecurity,
                    void* threadSecurity, BOOL inheritHandles, DWORD flags, void* environment,
                    LPCWSTR currentDirectory, STARTUPINFOW* startup, PROCESS_INFORMATION* info);
// The whole 32-bit exit code once the program ended (STILL_ACTIVE, 259, before; a program may end
// with 259 too, so whoever waits for a program waits on its handle, not on this code).
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// Ends another handheld program at once (it gets no chance to clean up) with `exitCode` as its
// exit code; its handles are signalled as for any end. FALSE with ERROR_INVALID_HANDLE for a
// handle that is no program's, ERROR_ACCESS_DENIED for a program that has ended already.
BOOL TerminateProcess(HANDLE process, DWORD exitCode);
// Ends this handheld program with a 32-bit exit code that GetExitCodeProcess reads whole.
[[noreturn]] void ExitProcess(DWORD exitCode);
// The handheld path this program was started by ("\Veta\Veta.exe"); module must be null. The
// length copied, or `size` with ERROR_INSUFFICIENT_BUFFER when the path was cut to the buffer;
// 0 for a program the handheld did not start.
DWORD GetModuleFileNameW(void* module, LPWSTR fileName, DWORD size);

// --- The shell
// -----------------------------------------------------------------------------------------

// The autorun-path query: the storage card's autorun program in the card's folder for the
// device's processor type (the device model's AutorunFolder: "\CF Card\<folder>\Autorun.exe")
// into a buffer of 260 characters; FALSE with ERROR_FILE_NOT_FOUND when no card is in the slot,
// the card holds none or the device names no such folder. With two cards in, the one that came in
// last and holds an autorun program answers.
BOOL SHGetAutoRunPath(LPWSTR path);

namespace ce {
// The autorun program of the card named `card` ("\<card>\<folder>\Autorun.exe"), none when it
// holds none (or the device names no folder).
std::optional<std::u16string> CardAutorunPath(std::u16string_view card);
}  // namespace ce

// --- The screen
// ---------------------------------------------------------------------------------------

namespace ce {

// A screen's size in pixels.
struct ScreenSize {
    int width = 0;
    int height = 0;
    bool operator==(const ScreenSize&) const = default;
};

// The device's screen as it is now (after any turn), the size every program measures; none
// without a device model that tells.
std::optional<ScreenSize> CurrentScreen();
// Turns the device's screen to 0, 90, 180 or 270 degrees (0 and 180 portrait: the width the
// smaller side; 90 and 270 landscape), for every program of the device; false when it cannot.
bool TurnScreen(int degrees);
// The turn in force in degrees; none without a device model that tells.
std::optional<int> CurrentScreenTurn();

}  // namespace ce

// --- Sockets
// ----------------------------------------------------------------------------------------

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int SOCKET_ERROR = -1;
// What a program calls before its sockets: 0 and the version granted (at most 2.2) for a request
// of 1.0 or above, else WSAVERNOTSUPPORTED (the data still says what is offered). Each start is
// ended by one WSACleanup: 0, or SOCKET_ERROR with WSANOTINITIALISED after the last.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();

// --- Interrupts and the idle timer
// ----------------------------------------------------------------

// Takes over a system interrupt: `event` is signalled when it is raised (the emulated handheld
// raises none). FALSE with ERROR_INVALID_PARAMETER for no event.
BOOL InterruptInitialize(DWORD sysIntr, HANDLE event, LPVOID buffer, DWORD size);
void InterruptDone(DWORD sysIntr);
// Keeps the handheld from suspending for another idle period.
void SystemIdleTimerReset();

namespace ce {
// What this process asked of the two calls above (tests).
bool InterruptTaken(DWORD sysIntr);
std::optional<DWORD> LastIdleTimerReset();  // tick count of the last reset, none before
void ForgetInterruptsForTesting();
}  // namespace ce

// --- Fixed addresses
// ---------------------------------------------------------------------------------

namespace ce {

// What an area of the fixed addresses is: flash (read through FlashView too), memory shared with
// the boot loader, 32-bit peripheral registers, the screen's frame buffer.
enum class AreaKind { Flash, BootShared, Registers, FrameBuffer };

struct PhysArea {
    AreaKind kind;
    DWORD base;  // first address
    DWORD size;  // bytes
    bool writable;
};

// The mapped area that holds [address, address + length), when one holds all of it.
std::optional<PhysArea> FindArea(DWORD address, DWORD length);

// Reads or writes at the handheld's fixed virtual addresses, the areas of the device model's
// memory map. An access that is not wholly inside one area (or writes a read-only area, or is no
// aligned 32-bit access of a register) is a fault: false, GetLastError ERROR_NOACCESS and a trace
// line, nothing touched.
bool PhysRead(DWORD address, std::span<std::uint8_t> out);
bool PhysWrite(DWORD address, std::span<const std::uint8_t> data);
bool Read32(DWORD address, DWORD* value);
bool Write32(DWORD address, DWORD value);
// A read-only view of a flash range without copying it (empty on a fault).
std::span<const std::uint8_t> FlashView(DWORD address, DWORD length);

// The host file behind a handheld path, when the path stays inside the file system; `error`
// tells why not (ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME). The last element need not exist.
std::optional<std::filesystem::path> HostPath(std::u16string_view devicePath, DWORD* error);

// Forgets the mappings of this process (after its state folder changed).
void ResetForTesting();

}  // namespace ce

// --- System information
// ----------------------------------------------------------------------------

// SystemParametersInfoW's requests on the handheld: the OEM information request (258, the
// product's SPI_GETOEMINFO) copies the device's OEM text into `param` (uiParam bytes of room),
// cut to the room with its terminator; FALSE with ERROR_INVALID_PARAMETER for no room,
// ERROR_NOT_SUPPORTED for another request, ERROR_GEN_FAILURE when the device cannot tell.
inline constexpr UINT kSystemParameterOemInfo = 258;
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* param, UINT winIni);

// The handheld's memory: the program memory (dwTotalPhys) and what is free of it, in bytes.
struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORD dwTotalPhys;
    DWORD dwAvailPhys;
    DWORD dwTotalPageFile;
    DWORD dwAvailPageFile;
    DWORD dwTotalVirtual;
    DWORD dwAvailVirtual;
};
// Fills the record (all 0 when the device cannot tell).
void GlobalMemoryStatus(MEMORYSTATUS* status);

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    std::uint64_t QuadPart;
};
// Space of the volume that holds `path`: the object store for a path in the handheld's own file
// system ("\", "\Windows"), the card's host folder for a path on a storage card. Each output may
// be null. FALSE with ERROR_PATH_NOT_FOUND for a path that does not exist, ERROR_GEN_FAILURE when
// the device cannot tell.
BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);

// --- Notification LEDs
// -------------------------------------------------------------------------------

inline constexpr UINT NLED_COUNT_INFO_ID = 0;
inline constexpr UINT NLED_SETTINGS_INFO_ID = 2;
struct NLED_COUNT_INFO {
    UINT cLeds;
};
// One LED's setting: OffOnBlink 0 off, 1 on, 2 blink; the times in microseconds (a blink's cycle,
// its on and off parts).
struct NLED_SETTINGS_INFO {
    UINT LedNum;
    INT OffOnBlink;
    LONG TotalCycleTime;
    LONG OnTime;
    LONG OffTime;
    INT MetaCycleOn;
    INT MetaCycleOff;
};
// NLED_COUNT_INFO_ID fills an NLED_COUNT_INFO; NLED_SETTINGS_INFO_ID sets an LED. FALSE with
// ERROR_INVALID_PARAMETER for an LED the device lacks or a mode other than 0, 1 or 2,
// ERROR_NOT_SUPPORTED for another request, ERROR_GEN_FAILURE when the device cannot.
BOOL NLedGetDeviceInfo(UINT infoId, void* info);
BOOL NLedSetDevice(UINT deviceId, void* info);

// --- Version resources
// -------------------------------------------------------------------------------

// A file's fixed version information (the root block "\" of its version resource).
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
// The version resource of a handheld file is the version block the build stamps into it
// (platform/ce/version_block.h). Size: 0 with ERROR_FILE_NOT_FOUND for a missing file,
// ERROR_RESOURCE_TYPE_NOT_FOUND for a file without a block. GetFileVersionInfoW copies the block
// (FALSE when `size` cannot hold it). VerQueryValueW answers the root block "\" with the
// VS_FIXEDFILEINFO inside `block`; any other sub-block, or a buffer that is no version block,
// is FALSE.
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, void* data);
BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** buffer, UINT* length);
