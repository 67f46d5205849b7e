// Small helpers around image files that the wizard's flows do not call: a check of a header's
// first 36 bytes alone, folder scans for the first usable "*.img" file, file-name tests, and a byte
// stored as a little-endian word. They are kept here, tested, for tools and later flows.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "desktop/setup/package/image_header.h"
#include "platform/core/types.h"

// Checks the scrambled first 36 bytes of a header: the magic must read "VESK". With `strict`, the
// table copy must also equal HeaderScrambleTable and the model flag must not be a space.
BOOL CheckHeaderId(std::span<const BYTE, kHeaderIdSize> stored, BOOL strict);

// Reads only the first 36 bytes of a file and checks them as above. `out`, when given, receives
// them unscrambled (when 36 bytes could be read).
BOOL ReadHeaderId(LPCSTR path, BYTE* out, BOOL strict);

// What a folder scan asks of a file's header besides the check of its first 36 bytes.
struct HeaderIdMatch {
    bool matchModel = false;
    char chModelFlag = kModelFlagPlain;
    bool matchLanguage = false;
    WORD wLangCode = 0;
};

// The path of the first "*.img" file (the extension in any case; files in name order) of a folder
// whose first 36 bytes pass the (non-strict) check and the match; nothing when there is none.
std::optional<std::string> FindFolderImage(const std::string& folder, const HeaderIdMatch& match);

// File-name tests: a name that starts with "EBOOT" or "eboot"; one that contains "NB0" or "nb0";
// one that contains "IMG" or "img". Other mixtures of case do not count.
BOOL IsEbootFileName(LPCSTR name);
BOOL HasNb0InName(LPCSTR name);
BOOL HasImgInName(LPCSTR name);

// Stores a byte as a 32-bit little-endian word whose three upper bytes are zero.
void StoreByteAsDword(BYTE value, std::span<BYTE, 4> out);
