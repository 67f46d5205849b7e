/*
 * Decides whether a ROM image or backup may go onto the handheld: CheckImageCompatibility compares
 * the header with the handheld's PdaInfo and fills a CompatResult, using CompareRomVersion for the
 * version order. The path routines share NameStart, which finds where a file name starts, and
 * CopyOut, which copies a result only when all of it fits. GetDriveRoot answers a drive-letter
 * path from its text and any other path by walking the file system's device numbers.
 * GetAppDirectory takes the program's own path from /proc/self/exe.
 */
#include "desktop/setup/package/compat_rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "desktop/setup/package/languages.h"
#include "platform/core/text.h"

namespace fs = std::filesystem;

// --- Rules --------------------------------------------------------------------------------------

int CompareRomVersion(const char* a, const char* b) {
    // Example: if a[4] is '2' and b[4] is '1', the result is 1, whatever positions 0 to 3 hold.
    static constexpr int kOrder[8] = {4, 5, 0, 1, 2, 3, 6, 7};
    for (int i : kOrder) {
        const int ca = static_cast<signed char>(a[i]);
        const int cb = static_cast<signed char>(b[i]);
        if (ca != cb) return ca - cb;
    }
    return 0;
}

DWORD CheckImageCompatibility(const RomImageHeader& header, const PdaInfo& pda,
                              CompatResult* result, int languageBlocks, int updateRules,
                              int restoreRules) {
    CompatResult r{};

    // Both power flags are only recorded; no rule here blocks on them.
    r.dwNoAcLine = pda.dwACLine == 0 ? 1 : 0;
    r.dwBatteryLow = pda.dwBatteryPercent < kBatteryLowPercent ? 1 : 0;

    // A device code of 0 counts as a mismatch even when the header's code is also 0.
    const WORD deviceCode = LangIdToCode(pda.dwLangId);
    if (deviceCode == 0 || header.LangCode() != deviceCode) {
        r.dwLanguageMismatch = 1;
        if (languageBlocks == 1) r.dwBlocked = 1;
    }

    const bool deviceRadio = pda.dwComboFlag == kComboFlagRadioModel;
    if (deviceRadio != header.IsRadioModel()) {
        r.dwModelMismatch = 1;
        r.dwBlocked = 1;
    }

    // At most 8 characters are copied into a zeroed buffer, so a shorter version is padded with
    // NULs, which compare as 0. No terminator is needed, because CompareRomVersion reads exactly
    // 8.
    char deviceVersion[8] = {};
    const std::string ansi =
        platform::WideToAnsi(platform::WideFromSlot(pda.szRomVersion, std::size(pda.szRomVersion)));
    std::memcpy(deviceVersion, ansi.data(), std::min(ansi.size(), sizeof deviceVersion));
    r.nVersionOrder = CompareRomVersion(header.achRomVersion, deviceVersion);

    // OS major 4 is generation 3, 3 is 2; an unsupported record's 0 reads as 255.
    const LONG deviceGeneration = static_cast<LONG>((pda.dwOSMajor - 1u) & 0xFFu);
    // Example: an image of generation 3 on a handheld with OS major 3 (generation 2) gives a diff
    // of 1, an upgrade.
    r.nOsGenerationDiff = static_cast<LONG>(header.bOsGeneration) - deviceGeneration;

    if (updateRules == 1) {
        // Blocks a lower generation, or the same generation with an older version.
        if (r.nOsGenerationDiff < 0 || (r.nOsGenerationDiff == 0 && r.nVersionOrder < 0))
            r.dwBlocked = 1;
        // With update rules, reinstalling the identical ROM is also blocked.
        if (r.nVersionOrder == 0 && r.nOsGenerationDiff == 0 && r.dwModelMismatch == 0) {
            r.dwSameRom = 1;
            r.dwBlocked = 1;
        }
    }

    // The whole device id is compared byte for byte.
    if (restoreRules == 1 &&
        std::memcmp(header.abDeviceId, pda.abDeviceId, sizeof header.abDeviceId) != 0) {
        r.dwOtherDevice = 1;
        r.dwBlocked = 1;
    }

    // result may be null when only the verdict is needed.
    if (result != nullptr) *result = r;
    return r.dwBlocked;
}

// --- Path routines
// --------------------------------------------------------------------------------

namespace {

template <typename Char>
bool IsSeparator(Char c) {
    return c == Char('/') || c == Char('\\');
}

template <typename Char>
bool HasDriveLetter(std::basic_string_view<Char> path) {
    return path.size() >= 2 && path[1] == Char(':') &&
           ((path[0] >= Char('A') && path[0] <= Char('Z')) ||
            (path[0] >= Char('a') && path[0] <= Char('z')));
}

// Where the file name starts: after the last separator (or after "X:").
template <typename Char>
std::size_t NameStart(std::basic_string_view<Char> path) {
    // Scans from the end. With no separator, "C:rom.RIS" gives 2 and "rom.RIS" gives 0.
    for (std::size_t i = path.size(); i > 0; --i) {
        if (IsSeparator(path[i - 1])) return i;
    }
    return HasDriveLetter(path) ? 2 : 0;
}

template <typename Char>
std::size_t Length(const Char* s) {
    std::size_t n = 0;
    while (s[n] != Char(0)) ++n;
    return n;
}

// Copies text and its NUL into out when it fits (out may overlap the text's own buffer).
template <typename Char>
bool CopyOut(std::basic_string_view<Char> text, Char* out, std::size_t outSize) {
    // Room is needed for the NUL: a 5-character text needs outSize of at least 6.
    if (out == nullptr || text.size() + 1 > outSize) return false;
    // memmove rather than memcpy, because out may overlap the source.
    std::memmove(out, text.data(), text.size() * sizeof(Char));
    out[text.size()] = Char(0);
    return true;
}

// The mount point of the file system that holds `path`, judged by the device number of its nearest
// existing folder and of each folder above it.
std::string MountPointOf(std::string path) {
    // The path is normalised to '/' so std::filesystem can split it.
    std::replace(path.begin(), path.end(), '\\', '/');
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec) return {};
    struct stat st {};
    // Climbs from a path that does not exist yet to its nearest existing ancestor; reaching the
    // root without one gives "".
    while (::stat(p.c_str(), &st) != 0) {
        if (!p.has_relative_path()) return {};
        p = p.parent_path();
    }
    // A file is replaced by its folder, so the device walk starts from a folder.
    if (!S_ISDIR(st.st_mode)) p = p.parent_path();
    const dev_t dev = st.st_dev;
    // Climbs while the parent is on the same device; the last folder before the device changes is
    // the mount point.
    while (p.has_relative_path()) {
        const fs::path up = p.parent_path();
        struct stat upSt {};
        if (::stat(up.c_str(), &upSt) != 0 || upSt.st_dev != dev) break;
        p = up;
    }
    std::string root = p.string();
    if (root.empty() || root.back() != '/') root += '/';
    return root;
}

}  // namespace

LPSTR GetDriveRoot(LPCSTR path, LPSTR out, std::size_t outSize) {
    if (path == nullptr || *path == '\0' || out == nullptr) return nullptr;
    const std::string_view view(path);
    std::string root;
    // A drive-letter path is answered from its text alone, with no file system access:
    // "D:\Backups" gives "D:\".
    if (HasDriveLetter(view)) {
        root = std::string(view.substr(0, 2)) + "\\";
    } else {
        root = MountPointOf(std::string(view));
        if (root.empty()) return nullptr;
    }
    return CopyOut<char>(root, out, outSize) ? out : nullptr;
}

int GetFileNamePart(LPCSTR path, LPSTR out, std::size_t outSize) {
    if (path == nullptr || *path == '\0') return 0;
    const std::string_view view(path);
    // A path ending in a separator yields an empty name, which is still copied, and the call
    // returns 1.
    const std::string name(view.substr(NameStart(view)));
    return CopyOut<char>(name, out, outSize) ? 1 : 0;
}

LPSTR GetDirectoryPart(LPCSTR path, LPSTR out, std::size_t outSize) {
    if (path == nullptr || *path == '\0') return nullptr;
    const std::string_view view(path);
    const std::string dir(view.substr(0, NameStart(view)));
    return CopyOut<char>(dir, out, outSize) ? out : nullptr;
}

LPWSTR GetDirectoryPart(LPCWSTR path, LPWSTR out, std::size_t outSize) {
    if (path == nullptr || *path == u'\0') return nullptr;
    const std::u16string_view view(path, Length(path));
    const std::u16string dir(view.substr(0, NameStart(view)));
    return CopyOut<char16_t>(dir, out, outSize) ? out : nullptr;
}

DWORD GetAppDirectory(LPSTR out, DWORD* size) {
    if (size == nullptr) return 0;
    // The program's own path; the buffer grows by 512 while the name may have filled it.
    std::vector<char> name(512);
    ssize_t got = 0;
    for (;;) {
        // readlink writes no NUL and silently truncates a name that does not fit, so a result
        // within 16 bytes of the buffer's size is read again with a larger buffer. Example: 500
        // bytes in a 512-byte buffer leaves only 12, so the buffer grows to 1024.
        got = ::readlink("/proc/self/exe", name.data(), name.size());
        if (got <= 0) return 0;
        if (static_cast<std::size_t>(got) + 16 <= name.size()) break;
        name.resize(name.size() + 512);
    }
    const std::string_view full(name.data(), static_cast<std::size_t>(got));
    const std::string_view folder = full.substr(0, NameStart(full));
    // Counts the NUL: the folder "/opt/setup/" (11 characters) needs 12.
    const DWORD needed = static_cast<DWORD>(folder.size() + 1);
    if (out == nullptr) {
        *size = needed;
        return needed;
    }
    if (*size < needed) {
        // When out is too small, it is set to "" so the caller never reads stale text.
        if (*size > 0) out[0] = '\0';
        *size = needed;
        return 0;
    }
    // Cannot fail here, because *size has already been checked to hold needed.
    CopyOut(folder, out, *size);
    return needed;
}
