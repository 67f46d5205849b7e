// The ROM backup engine: the handheld's whole flash into a ".RIS" file.
//
// SaveRomToFile reads the flash layout (RomInfo), opens the handheld's backup window, reads the
// flash from its uncached view (dwFlashBase | 0x20000000) in 16 KB blocks (five tries each, every
// block's byte sum checked by the agent call), steps the handheld's spinner with each block, posts
// WM_PART_PROGRESS (bytes done, flash size) to the page after every second block and once at the
// end, closes the backup window on every path once it was opened, and writes the file: a 512-byte
// backup header (built from PdaInfo, RomInfo and the payload's byte sum) followed by the flash.
//
// The file is written through BackupFile: into a temporary file beside the target, every write
// checked, the header last, flushed, then renamed over the target. A failure of any kind leaves no
// new file and an older file of the target's name untouched.
#pragma once

#include "platform/core/types.h"
#include "platform/ui/ui.h"
#include "shared/device_records.h"

inline constexpr DWORD kBackupBlockSize = 16384;
inline constexpr int kBackupReadTries = 5;
// The uncached view of the flash: dwFlashBase | 0x20000000.
inline constexpr DWORD kUncachedFlashBit = 0x20000000;

// The handheld's side of a backup. The agent's calls by default; tests give another.
class RomBackupDevice {
  public:
    virtual ~RomBackupDevice() = default;
    virtual HRESULT QueryRomInfo(RomInfo* info) = 0;
    virtual HRESULT StartBackup() = 0;
    virtual HRESULT ReadFlash(DWORD address, BYTE* buffer, DWORD length) = 0;
    virtual HRESULT StepBackup(DWORD step) = 0;
    virtual HRESULT StopBackup() = 0;
};

// The device agent on the connected handheld (agent_calls.h).
class AgentRomBackupDevice : public RomBackupDevice {
  public:
    HRESULT QueryRomInfo(RomInfo* info) override;
    HRESULT StartBackup() override;
    HRESULT ReadFlash(DWORD address, BYTE* buffer, DWORD length) override;
    HRESULT StepBackup(DWORD step) override;
    HRESULT StopBackup() override;
};

// 0 when the file is written, else E_FAIL. `window` gets the progress posts (may be null). When
// the file was to blame (it could not be made or written: a full disk, a folder that takes no
// file), `fileError` gets the system's code of the reason (errno); else it is left 0.
HRESULT SaveRomToFile(HWND window, LPCSTR path, const PdaInfo& pda, int* fileError = nullptr);
HRESULT SaveRomToFile(HWND window, LPCSTR path, const PdaInfo& pda, RomBackupDevice& device,
                      int* fileError = nullptr);
