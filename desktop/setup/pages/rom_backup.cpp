/*
 * Copies the handheld's whole flash into a backup file through the RomBackupDevice interface, so
 * the agent's calls and any other device share one engine. The three-argument SaveRomToFile wraps
 * the agent. The five-argument one queries the flash layout, creates the file with a blank header,
 * and opens the device's backup window through BackupWindow. It then reads the flash block by
 * block with retries, appends and sums each block and posts progress. Finally it closes the
 * window, writes the real header at offset 0 and commits. Any failure returns E_FAIL, and
 * BackupFile leaves the target as it was.
 */
#include "desktop/setup/pages/rom_backup.h"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/package/image_header.h"
#include "desktop/setup/pages/backup_file.h"
#include "desktop/setup/wizard/wizard_messages.h"
#include "platform/core/types.h"
#include "shared/byte_sum.h"

HRESULT AgentRomBackupDevice::QueryRomInfo(RomInfo* info) {
    // The size the call reports back is discarded.
    DWORD size = 0;
    return ::QueryRomInfo(info, &size);
}
HRESULT AgentRomBackupDevice::StartBackup() {
    return StartDeviceBackup();
}
HRESULT AgentRomBackupDevice::ReadFlash(DWORD address, BYTE* buffer, DWORD length) {
    return ReadDeviceFlash(address, buffer, length);
}
HRESULT AgentRomBackupDevice::StepBackup(DWORD step) {
    return StepDeviceBackup(step);
}
HRESULT AgentRomBackupDevice::StopBackup() {
    return StopDeviceBackup();
}

HRESULT SaveRomToFile(HWND window, LPCSTR path, const PdaInfo& pda, int* fileError) {
    AgentRomBackupDevice agent;
    return SaveRomToFile(window, path, pda, agent, fileError);
}

namespace {

// The handheld's backup window, closed on every way out once it was opened.
class BackupWindow {
  public:
    // The result of StartBackup is not checked, and open_ starts true, so Close calls StopBackup
    // exactly once whatever StartBackup returned.
    explicit BackupWindow(RomBackupDevice& device) : device_(device) { device_.StartBackup(); }
    ~BackupWindow() { Close(); }
    BackupWindow(const BackupWindow&) = delete;
    BackupWindow& operator=(const BackupWindow&) = delete;
    void Close() {
        // Clearing open_ keeps the destructor from stopping a second time after an explicit Close.
        if (open_) device_.StopBackup();
        open_ = false;
    }

  private:
    RomBackupDevice& device_;
    bool open_ = true;
};

}  // namespace

HRESULT SaveRomToFile(HWND window, LPCSTR path, const PdaInfo& pda, RomBackupDevice& device,
                      int* fileError) {
    if (fileError) *fileError = 0;
    std::vector<BYTE> block;
    try {
        // A failed allocation is turned into E_FAIL instead of an exception escaping to the
        // caller.
        block.resize(2 * kBackupBlockSize);
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    RomInfo rom{};
    // Only QueryRomInfo has touched the handheld so far, so an empty path or an unreadable layout
    // ends here before any backup starts.
    if (!path || !*path || device.QueryRomInfo(&rom) != 0) return E_FAIL;

    BackupFile file(path);
    // When the file was to blame (a full disk, a folder that takes no file), the caller gets the
    // reason's code to tell the person, and the trace says it in full.
    auto fileFailed = [&file, fileError] {
        OutputDebugStringA(("ROM backup: " + file.Error() + "\r\n").c_str());
        if (fileError) *fileError = file.ErrorCode();
        return E_FAIL;
    };
    // The header's place stays zero until the payload is complete; the header is written last.
    const std::array<BYTE, kImageHeaderSize> blank{};
    // The file is created before the backup window opens, so a folder that takes no file never
    // starts a backup on the handheld.
    if (!file.Create() || !file.Append(blank)) return fileFailed();

    BackupWindow backupWindow(device);
    const DWORD total = rom.dwFlashSize;
    // For example, a flash base of 0x80000000 is read at 0xA0000000.
    const DWORD base = rom.dwFlashBase | kUncachedFlashBit;
    DWORD done = 0, sum = 0, index = 0;
    bool failed = false;
    while (done < total) {
        // The last block may be short: a flash of 2 × 16384 + 100 bytes ends with a 100-byte read.
        DWORD n = std::min<DWORD>(total - done, kBackupBlockSize);
        bool read = false;
        // Up to kBackupReadTries reads are made, stopping at the first one that returns 0.
        for (int attempt = 0; attempt < kBackupReadTries && !read; ++attempt)
            read = device.ReadFlash(base + done, block.data(), n) == 0;
        if (!read) {
            failed = true;
            break;
        }
        if (!file.Append(std::span<const BYTE>(block.data(), n))) {
            // The return value is dropped here; the call only records the file's error code before
            // the loop breaks.
            fileFailed();
            failed = true;
            break;
        }
        // The sum runs on across blocks, seeded with the total so far.
        sum = ByteSum(block.data(), n, sum);
        done += n;
        device.StepBackup(index);
        // Posts follow blocks 0, 2, 4 and so on, with wParam holding the bytes done and lParam the
        // flash size.
        if (index % 2 == 0 && window) PostMessageA(window, WM_PART_PROGRESS, done, total);
        ++index;
    }
    // The final post is sent on failure as well, carrying the bytes done up to that point.
    if (window) PostMessageA(window, WM_PART_PROGRESS, done, total);
    // The window is closed before the header is written, so at StopBackup the header's place in
    // the file is still blank.
    backupWindow.Close();
    if (failed) return E_FAIL;  // the temporary file goes with `file`

    std::array<BYTE, kImageHeaderSize> header{};
    BuildBackupHeader(header, pda, rom, sum);
    // The header goes in last, and Commit then puts the file in the target's place.
    if (!file.WriteAt(0, header) || !file.Commit()) return fileFailed();
    return 0;
}
