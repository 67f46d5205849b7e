/*
 * Opens the library's files by a two-place rule: the card path is tried first, and the folder path
 * only when that open fails and a non-empty folder was given. Places builds both wide paths in one
 * 200-byte buffer, OpenByRule picks read or write mode and tries the places in order, and
 * WriteByRule and ReadByRule wrap it with one write or a bounded read loop. CopyFolder guards the
 * folder field that these paths are later built from.
 */
#include "device/linkprobe/diag_files.h"

#include <cstdio>
#include <cstring>

#include "device/linkprobe/linkprobe.h"
#include "platform/ce/ce.h"
#include "platform/core/text.h"

namespace linkprobe {
namespace {

constexpr const char* kCardFolder = "\\Storage Card\\";

// The two places of a file, as wide handheld paths; the second is empty without a folder.
bool Places(const char* folder, const char* name, std::u16string* first, std::u16string* second) {
    char path[200];
    const int n = std::snprintf(path, sizeof path, "%s%s", kCardFolder, name);
    // A card path that would be cut short fails the whole lookup, so the folder is not tried
    // either.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return false;
    *first = platform::AnsiToWide(path);
    second->clear();
    if (folder && *folder) {
        const int m = std::snprintf(path, sizeof path, "%s\\%s", folder, name);
        // A folder path too long for the buffer leaves second empty, so only the card is tried.
        if (m >= 0 && static_cast<std::size_t>(m) < sizeof path)
            *second = platform::AnsiToWide(path);
    }
    return true;
}

HANDLE OpenByRule(const char* folder, const char* name, bool write) {
    std::u16string first, second;
    if (!Places(folder, name, &first, &second)) return INVALID_HANDLE_VALUE;
    const DWORD access = write ? GENERIC_WRITE : GENERIC_READ;
    // For writing, CREATE_ALWAYS replaces an existing file; for reading, the file must already
    // exist in one of the places.
    const DWORD creation = write ? CREATE_ALWAYS : OPEN_EXISTING;
    HANDLE h = CreateFileW(first.c_str(), access, FILE_SHARE_READ, nullptr, creation, 0, nullptr);
    // The second place is tried after any failure of the first, so a failed create on the card
    // also falls back to the folder.
    if (h == INVALID_HANDLE_VALUE && !second.empty())
        h = CreateFileW(second.c_str(), access, FILE_SHARE_READ, nullptr, creation, 0, nullptr);
    return h;
}

}  // namespace

bool WriteByRule(const char* folder, const char* name, std::string_view bytes) {
    HANDLE h = OpenByRule(folder, name, true);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    // A short write counts as failure even when WriteFile itself succeeds.
    return ok && written == bytes.size();
}

bool ReadByRule(const char* folder, const char* name, std::string* bytes, DWORD limit) {
    // Cleared first, so a failed open returns with it empty; a later read error returns false but
    // keeps what was read so far.
    bytes->clear();
    HANDLE h = OpenByRule(folder, name, false);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    char buffer[4096];
    while (bytes->size() < limit) {
        DWORD got = 0;
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, limit - bytes->size()));
        if (!ReadFile(h, buffer, want, &got, nullptr)) {
            ok = false;
            break;
        }
        // A successful read of zero bytes is the end of the file.
        if (got == 0) break;
        bytes->append(buffer, got);
    }
    CloseHandle(h);
    return ok;
}

bool CopyFolder(char (&field)[200], const char* folder) {
    // A null folder is refused, but an empty one is accepted and later counts as no folder.
    if (!folder || std::strlen(folder) > CLinkprobe::kMaxLogDir) return false;
    std::snprintf(field, sizeof field, "%s", folder);
    return true;
}

}  // namespace linkprobe
