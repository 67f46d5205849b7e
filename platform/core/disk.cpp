#include "platform/core/disk.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

constexpr DWORD kSectorSize = 512;

DWORD Held(std::uint64_t v) {
    return static_cast<DWORD>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
}

}  // namespace

BOOL GetDiskFreeSpaceA(LPCSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters) {
    if (!rootPath || !*rootPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct statvfs st {};
    if (::statvfs(rootPath, &st) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::uint64_t fragment = st.f_frsize ? st.f_frsize : st.f_bsize;
    // A fragment smaller than a sector (never seen in practice) counts as one sector.
    std::uint64_t sectors = std::max<std::uint64_t>(1, fragment / kSectorSize);
    if (sectorsPerCluster) *sectorsPerCluster = Held(sectors);
    if (bytesPerSector) *bytesPerSector = kSectorSize;
    // The space an ordinary user may fill, as the desktop reports it to a program.
    if (freeClusters) *freeClusters = Held(st.f_bavail * fragment / (sectors * kSectorSize));
    if (totalClusters) *totalClusters = Held(st.f_blocks * fragment / (sectors * kSectorSize));
    return TRUE;
}
