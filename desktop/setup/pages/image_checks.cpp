/*
 * Locates the package image named for a handheld, and runs the header and payload-sum checks on
 * update and restore files.
 */
#include "desktop/setup/pages/image_checks.h"

#include <cstring>
#include <memory>
#include <new>

#include "desktop/setup/package/setup_ini.h"
#include "desktop/setup/wizard/setup_globals.h"

ImageCheck FindPackageImagePath(const PdaInfo& pda, std::string* path) {
    if (!HasPackageImage(g_pszAppDir, pda)) return ImageCheck::Missing;
    // The path length is rounded up to a multiple of 16, then 512 is added: for 20 characters, (20
    // / 16 + 1) * 16 + 512 = 544.
    std::size_t capacity = (std::strlen(g_pszAppDir) / 16 + 1) * 16 + 512;
    for (;;) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]);
        if (!buffer) return ImageCheck::NoMemory;
        DWORD size = static_cast<DWORD>(capacity);
        if (FindPackageImage(g_pszAppDir, pda, buffer.get(), &size)) {
            *path = buffer.get();
            return ImageCheck::Ok;
        }
        // A path that did not fit says how long it is; anything else means the image went away.
        if (size <= capacity) return ImageCheck::Missing;
        while (capacity < size) capacity += 512;
    }
}

bool CheckUpdateImage(const std::string& path, RomImageHeader* header) {
    if (ReadImageHeader(path.c_str(), header) == 0) return false;
    return VerifyImagePayload(path.c_str(), *header) == TRUE;
}

bool CheckRestoreFile(const std::string& path, RomImageHeader* header, bool* headerRead) {
    // Cleared first so that any early return reports the header as unread; it is set only once
    // ReadImageHeader succeeds.
    if (headerRead) *headerRead = false;
    if (ReadImageHeader(path.c_str(), header) == 0) return false;
    if (headerRead) *headerRead = true;
    return VerifyPayloadSum(path.c_str(), *header) == TRUE;
}
