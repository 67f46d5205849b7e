// Free space of the desktop's disks, in the form of the desktop call.
#pragma once

#include "platform/core/types.h"

// The free space of the file system that holds `rootPath` (a folder; a mount point such as the
// answer of a drive-root lookup). Clusters are the file system's fragments, counted in 512-byte
// sectors: a 4 KB fragment is 8 sectors of 512 bytes. Counts beyond 32 bits are held at
// 0xFFFFFFFF. FALSE, with the last error set, when the path cannot be asked about.
BOOL GetDiskFreeSpaceA(LPCSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters);
