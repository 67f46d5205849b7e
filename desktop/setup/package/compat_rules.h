// The rules that decide whether an update image or a ROM backup may go onto the connected
// handheld, the version order they use, and the path routines of the same group.
#pragma once

#include <cstddef>
#include <string>

#include "desktop/setup/package/image_header.h"
#include "platform/core/types.h"
#include "shared/device_records.h"

// The verdict block of one check: ten 32-bit words, flags 1 when set.
struct CompatResult {
    DWORD dwBlocked;           // any blocking rule fired; also the check's result
    DWORD dwNoAcLine;          // the AC adapter is off (never blocks here)
    DWORD dwBatteryLow;        // battery below 40 % (255, "unknown", is not low; never blocks here)
    DWORD dwLanguageMismatch;  // the image's language is not the handheld's, or the handheld's has
                               // no code
    DWORD dwSameRom;           // update rules: same generation, same version, model matching
    DWORD dwModelMismatch;     // radio model against plain model; always blocks
    LONG nOsGenerationDiff;    // image generation minus the handheld's: > 0 upgrade, < 0 downgrade
    LONG nVersionOrder;        // CompareRomVersion(image, handheld): > 0 the image is newer
    DWORD dwOtherDevice;       // restore rules: the backup came from another handheld
    DWORD dwReserved;          // always 0
};
static_assert(sizeof(CompatResult) == 40);

inline constexpr DWORD kBatteryLowPercent = 40;

// Orders two 8-character ROM versions: positions 4 and 5 weigh most, then 0 to 3, then 6 and 7;
// each character compares as a signed 8-bit value. At the first difference the result is a[i] -
// b[i]; 0 when all eight agree.
int CompareRomVersion(const char* a, const char* b);

// Compares an image or backup header with the handheld and fills `result` (zeroed first). A rule
// group applies when its switch is 1: `languageBlocks` makes a language mismatch block,
// `updateRules` adds the generation/version/same-ROM rules, `restoreRules` the device identity
// rule. The model rule always applies. Returns dwBlocked.
DWORD CheckImageCompatibility(const RomImageHeader& header, const PdaInfo& pda,
                              CompatResult* result, int languageBlocks, int updateRules,
                              int restoreRules);

// --- Path routines ----------------------------------------------------------------------------
//
// Setup runs on the desktop host, so these work on host paths. A path is split at '/' and, as in
// the package's own (Windows-style) names, at '\'. Each writes a NUL-terminated text into `out`,
// which holds `outSize` bytes; a text that does not fit is a failure, never a cut text.

// The root of the file system that holds the path (its mount point), with a trailing '/': what a
// free-space check of the path asks about. A path that does not exist yet is judged by its nearest
// existing folder; a relative path from the current folder. A Windows-style path with a drive
// letter ("D:\Backups\rom.RIS") gives its drive root "D:\". Returns out, or null for a null or
// empty path or an `out` too small.
LPSTR GetDriveRoot(LPCSTR path, LPSTR out, std::size_t outSize);

// The file name with its extension (the text after the last separator). 1, or 0 for a null or
// empty path or an `out` too small.
int GetFileNamePart(LPCSTR path, LPSTR out, std::size_t outSize);

// The drive and directory with the directory's trailing separator ("" when the path has none).
// `out` may be the path's own buffer. Returns out, or null as above.
LPSTR GetDirectoryPart(LPCSTR path, LPSTR out, std::size_t outSize);
LPWSTR GetDirectoryPart(LPCWSTR path, LPWSTR out, std::size_t outSize);

// The folder of the running program's own file, with a trailing '/'. Returns the folder's length
// + 1. With no `out`, stores that needed size in *size. With `out`, copies the folder when *size
// holds it and its NUL; when it does not, copies nothing (out becomes "" when *size > 0), stores
// the needed size in *size and returns 0. Returns 0 when the program's path cannot be had.
DWORD GetAppDirectory(LPSTR out, DWORD* size);
