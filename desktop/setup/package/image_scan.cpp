/*
 * Checks and finds image files by the first 36 bytes of their headers, which files hold in
 * scrambled form. CheckHeaderId unscrambles a local copy and tests the magic, and in strict mode
 * also the table copy and the model flag. ReadHeaderId reads those bytes from a file, hands back
 * an unscrambled copy and runs the check on the stored bytes. FindFolderImage runs ReadHeaderId
 * over a folder's "*.img" files in name order and applies the model and language match. The name
 * tests and the word store stand alone.
 */
#include "desktop/setup/package/image_scan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/core/le.h"

namespace fs = std::filesystem;

BOOL CheckHeaderId(std::span<const BYTE, kHeaderIdSize> stored, BOOL strict) {
    // Works on a copy, so the caller's stored bytes stay scrambled.
    std::array<BYTE, kHeaderIdSize> id;
    std::copy(stored.begin(), stored.end(), id.begin());
    ScrambleHeaderId(id);
    if (std::memcmp(id.data(), kHeaderMagic, sizeof kHeaderMagic) != 0) return FALSE;
    if (strict) {
        const std::size_t tableAt = offsetof(RomImageHeader, abTableCopy);
        if (!std::equal(HeaderScrambleTable.begin(), HeaderScrambleTable.end(), &id[tableAt]))
            return FALSE;
        // In strict mode a space model flag is refused.
        if (id[offsetof(RomImageHeader, chModelFlag)] == kModelFlagPlain) return FALSE;
    }
    return TRUE;
}

BOOL ReadHeaderId(LPCSTR path, BYTE* out, BOOL strict) {
    std::array<BYTE, kHeaderIdSize> stored{};
    // An unreadable file or one shorter than 36 bytes fails here, and out is left untouched.
    if (!ReadFileStart(path, stored)) return FALSE;
    if (out != nullptr) {
        std::copy(stored.begin(), stored.end(), out);
        // out receives plain bytes, while the check below still gets the stored bytes it
        // unscrambles itself.
        ScrambleHeaderId(std::span<BYTE>(out, kHeaderIdSize));
    }
    return CheckHeaderId(stored, strict);
}

std::optional<std::string> FindFolderImage(const std::string& folder, const HeaderIdMatch& match) {
    std::error_code ec;
    std::vector<fs::path> candidates;
    // An error ends the loop without a report, so a missing folder yields no candidates.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (ext == ".img") candidates.push_back(it->path());
    }
    // Sorting makes the result follow name order rather than directory order.
    std::sort(candidates.begin(), candidates.end());
    for (const fs::path& p : candidates) {
        BYTE id[kHeaderIdSize];
        if (!ReadHeaderId(p.c_str(), id, FALSE)) continue;
        if (match.matchModel &&
            static_cast<char>(id[offsetof(RomImageHeader, chModelFlag)]) != match.chModelFlag)
            continue;
        if (match.matchLanguage &&
            le::Get16(&id[offsetof(RomImageHeader, achLangCode)]) != match.wLangCode)
            continue;
        return p.string();
    }
    return std::nullopt;
}

BOOL IsEbootFileName(LPCSTR name) {
    if (name == nullptr) return FALSE;
    return std::strncmp(name, "EBOOT", 5) == 0 || std::strncmp(name, "eboot", 5) == 0;
}

BOOL HasNb0InName(LPCSTR name) {
    if (name == nullptr) return FALSE;
    return std::strstr(name, "NB0") != nullptr || std::strstr(name, "nb0") != nullptr;
}

BOOL HasImgInName(LPCSTR name) {
    if (name == nullptr) return FALSE;
    return std::strstr(name, "IMG") != nullptr || std::strstr(name, "img") != nullptr;
}

void StoreByteAsDword(BYTE value, std::span<BYTE, 4> out) {
    le::Put32(out.data(), value);
}
