// Choosing where a ROM backup goes: the Save step of the pre-update backup page and of the backup
// page. A save-as dialog offers the default name in the user's documents folder; the chosen
// place must have room for 32 MB.
#pragma once

#include <string>

#include "platform/core/types.h"
#include "platform/ui/ui.h"
#include "shared/device_records.h"

inline constexpr UINT IDS_SAVE_ROM_AS = 149;  // "Save Current ROM As:"
// The room a backup asks for, whatever the flash size.
inline constexpr DWORD kBackupRoomBytes = 0x2000000;

// "<ROM name>_<C or N>_<ROM version>": C for the radio model (dwComboFlag 0x0C000000), N for the
// others. A character that cannot stand in a file name ('/', '\', a control character) becomes
// '_', so the name always names a file in the folder the dialog shows.
std::string DefaultBackupName(const PdaInfo& pda);

// Whether a disk with this geometry has room for a backup: at least
// ceil(ceil(32 MB / bytes per sector) / sectors per cluster) free clusters. A geometry with a
// zero sector or cluster size tells nothing, and is not refused.
bool EnoughRoomForBackup(DWORD sectorsPerCluster, DWORD bytesPerSector, DWORD freeClusters);

// The free-space check of a chosen path, on the disk that holds it (GetDriveRoot). True when the
// disk cannot be asked.
bool BackupTargetHasRoom(const std::string& path);

// The Save step: the save-as dialog (no owner), then the free-space check, whose refusal shows the
// disk-space reason (backup heading). IDOK with *path set, or IDCANCEL.
INT_PTR ChooseBackupTarget(HWND page, const PdaInfo& pda, std::string* path);
