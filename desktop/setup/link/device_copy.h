// Copying desktop files onto the handheld through the remote API.
//
// Setup copies its device agent beside itself onto the handheld before it calls it, and the wait
// screen program before it sends the handheld into its boot loader. Desktop paths are host paths;
// handheld paths are wide ("\Windows\ZELK62INVOKE.DLL"). Every handheld file call holds g_csRapi
// for its own length only, so the connection probe can run between pieces.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/ui/ui.h"

// Copies the desktop file to the handheld path: delete, create new, write in 16 KB pieces, set the
// end of file. 0 when the whole file was written, -1 otherwise (nothing is retried or shown).
int CopyFileToDevice(const char* desktopPath, LPCWSTR devicePath);

// Copies "ZELK62INVOKE.DLL" of the program folder to "\Windows\ZELK62INVOKE.DLL".
int DeployDeviceAgent();
// Copies "flashgate.exe" of the program folder to "\windows\flashgate.exe".
int DeployFlashgate();

// The folder of the running program, with a trailing '/'; empty when it cannot be found.
std::string GetProgramFolder();
// The same, reading the program's path through `read` (fills at most `size` bytes of `buffer`,
// answers the count written, 0 on failure). While an answer fills the buffer it is asked again
// with 1024 bytes more.
std::string GetProgramFolder(
    const std::function<std::size_t(char* buffer, std::size_t size)>& read);

// --- Copy and set-up variants that no flow of Setup calls -----------------------------------

// A verifying copy of an open desktop file (`fd`, `size` bytes from its current position) to the
// handheld: the handheld file is created anew (CREATE_ALWAYS), 16 KB pieces with a 100 ms pause
// after each. Before each piece `running` (nonzero to go on) and `cancel` (nonzero to stop) are
// read: a stop before the first piece returns 0 and touches nothing on the handheld; a stop after
// that returns -1, since the handheld file is then only part of the source. With `verify` each
// piece is read back and compared. 0 or -1.
int CopyOpenFileToDeviceVerified(int fd, std::uint64_t size, LPCWSTR devicePath,
                                 const std::atomic<int>* running, const std::atomic<int>* cancel,
                                 bool verify);

// Results of the copy with progress.
inline constexpr DWORD kCopyFailed = 0x80000001;    // open, read or write failure, or an empty file
inline constexpr DWORD kCopyNoMemory = 0x80002001;  // no memory for the copy buffer

// A copy with progress: the handheld file is created anew (CREATE_ALWAYS), 16 KB pieces; after
// each piece WM_TOTAL_PROGRESS (bytes done, total) is posted to `window` when that window exists,
// then a 100 ms pause. 0, kCopyFailed or kCopyNoMemory.
DWORD CopyFileToDeviceWithProgress(const char* desktopPath, LPCWSTR devicePath, HWND window);

// The update information that the handheld's updater would read.
struct UpdateInfo {
    DWORD ui = 0;
    DWORD absoluate = 0;
    DWORD FRsvd = 0;
    DWORD PSMStart = 0;
    DWORD PSMLength = 0;
    DWORD Status = 0;
    std::string romName;  // 8-bit, at most 31 characters are kept
    // 92-byte item records; the u32 at offset 84 of each is its slot number.
    std::vector<std::array<BYTE, 92>> items;
};
inline constexpr DWORD kUpdateInfoBlockSize = 4480;
inline constexpr DWORD kUpdateInfoItemSize = 92;
inline constexpr DWORD kUpdateInfoItemsOffset = 64;
inline constexpr DWORD kUpdateInfoMaxSlots =
    (kUpdateInfoBlockSize - kUpdateInfoItemsOffset) / kUpdateInfoItemSize;

// The 4480-byte block of the update information; nullopt when an item's slot lies outside it.
std::optional<std::vector<BYTE>> BuildUpdateInfoBlock(const UpdateInfo& info);
// Writes the block to "\temp\updinfo.ini" on the handheld (a new file), reads it back from offset 0
// and compares it byte for byte. 0 or E_FAIL.
HRESULT WriteUpdateInfoFile(const UpdateInfo& info);
// Writes the same information under HKEY_LOCAL_MACHINE "Software\UpdateKey\V2.0" on the handheld;
// each value is read first and written only when it differs, up to 10 tries. 0 or E_FAIL.
HRESULT WriteUpdateInfoRegistry(const UpdateInfo& info);

// Start-folder edits on the handheld (the Startup folder, folder id 7).
BOOL RemoveOutlookStartupLink();
BOOL RemoveWelcomeStartupLink();
// Copies "System Update.exe" of the program folder into the handheld's Startup folder.
int CopySystemUpdateToStartup();
