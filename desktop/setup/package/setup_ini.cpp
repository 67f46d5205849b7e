/*
 * Reads "setup.ini" from the program folder into a ProfileText and answers Setup's lookups from
 * it: the package image for a handheld, the resource module and help location of a language, and
 * the load-default flag. ReadSmallFile feeds the parser, which builds sections of trimmed keys
 * that compare without regard to case; Get and the profile-call wrappers read from that copy.
 * Names read from the file pass through ResolvePackagePath, which keeps them under the program
 * folder and matches each element without regard to case. CopyPathOut then hands the result to the
 * caller's buffer. The file is parsed again on each lookup, so nothing is kept between calls.
 */
#include "desktop/setup/package/setup_ini.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop/setup/package/languages.h"

namespace {

// 16 << 20 is 16,777,216 bytes; a larger file is not read at all, rather than read in part.
constexpr std::size_t kMaxProfileBytes = 16u << 20;

// ASCII only: bytes outside 'A'..'Z', including those above 0x7F, stay as they are.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// The line feed is not listed because lines are already split at it; '\r' is listed, so CRLF lines
// lose their carriage return.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Only a matching pair at both ends is removed: "\"open" keeps its quote, and a lone quote (size
// 1) is kept.
std::string_view Unquote(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// Reads a regular file whole, without blocking on a pipe or device that carries its name.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    int fd;
    do {
        // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the fstat check below
        // then refuses it as not regular.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The size is checked before reading and again while reading, because the file may grow in
    // between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxProfileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried; any other error drops the whole file.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxProfileBytes) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

// The whole value of a key of "setup.ini", or nothing.
std::optional<std::string> ReadSetting(LPCSTR programFolder, std::string_view section,
                                       std::string_view key) {
    auto ini = profile::ProfileText::Load(SetupIniPath(programFolder));
    if (!ini) return std::nullopt;
    return ini->Get(section, key);
}

// Copies a path into the caller's buffer when it fits with its NUL. *size becomes its length, or
// the size needed when it does not fit (then out becomes "").
BOOL CopyPathOut(const std::string& path, LPSTR out, DWORD* size) {
    // With no buffer the call only reports that a path exists, so it succeeds without touching
    // size.
    if (out == nullptr) return TRUE;
    if (size == nullptr) return FALSE;
    // Example: a 10-character path with *size 10 needs 11 bytes, so out becomes "", *size becomes
    // 11 and the result is FALSE; with *size 11 the path is copied and *size becomes 10.
    if (path.size() + 1 > *size) {
        if (*size > 0) out[0] = '\0';
        *size = static_cast<DWORD>(path.size() + 1);
        return FALSE;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    *size = static_cast<DWORD>(path.size());
    return TRUE;
}

std::string LanguageSection(LANGID langId) {
    // Example: 0x040C gives "040c". Eight bytes hold the four hex digits of a 16-bit LANGID and
    // the NUL. Sections compare without regard to case, so "[040C]" matches too.
    if (langId == 0) langId = DesktopDefaultLangId();
    char section[8];
    std::snprintf(section, sizeof section, "%04x", static_cast<unsigned>(langId));
    return section;
}

// The entry of `dir` whose name equals `name` without regard to case (the exact name first).
std::optional<std::string> FindEntryNoCase(const std::string& dir, const std::string& name) {
    struct stat st {};
    // An exact name, found by lstat, is used without scanning the directory.
    if (::lstat((dir + name).c_str(), &st) == 0) return name;
    // An empty dir stands for the current directory.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return std::nullopt;
    std::optional<std::string> found;
    // When several names differ only in case, the first one in readdir order wins.
    while (dirent* e = ::readdir(d)) {
        if (EqualsNoCase(e->d_name, name)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

// --- Profile ----------------------------------------------------------------------------------

namespace profile {

ProfileText::ProfileText(std::string_view text) {
    Section* current = nullptr;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 mark
    while (!text.empty()) {
        // A line ends at a line feed; a NUL byte ends it too, so no value carries one.
        std::size_t end = 0;
        while (end < text.size() && text[end] != '\n' && text[end] != '\0') ++end;
        const std::string_view line = Trim(text.substr(0, end));
        // min keeps remove_prefix in range when the last line has no line feed (end equals the
        // size).
        text.remove_prefix(std::min(end + 1, text.size()));

        // Only a ';' at the start of the trimmed line makes a comment; a ';' after a value stays
        // part of the value.
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            std::string_view name = line.substr(1);
            const std::size_t close = name.find(']');
            // Text after ']' is dropped; a header with no ']' takes the rest of the line as its
            // name.
            if (close != std::string_view::npos) name = name.substr(0, close);
            name = Trim(name);
            current = nullptr;
            // A repeated section header reopens the first section of that name, so its keys merge
            // into it.
            for (Section& s : sections_) {
                if (EqualsNoCase(s.name, name)) {
                    current = &s;
                    break;
                }
            }
            if (current == nullptr) {
                sections_.push_back({std::string(name), {}});
                // current points into sections_; it is set again after each push_back, which may
                // move the elements.
                current = &sections_.back();
            }
            continue;
        }
        if (current == nullptr) continue;  // lines before the first section
        const std::size_t eq = line.find('=');
        // A line without '=' gives the whole line as the key and an empty value. With several '=',
        // the first one splits: "eq=a=b" gives "a=b".
        const std::string_view key = Trim(line.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : Unquote(Trim(line.substr(eq + 1)));
        const bool known = std::any_of(current->keys.begin(), current->keys.end(),
                                       [&](const auto& kv) { return EqualsNoCase(kv.first, key); });
        // The first occurrence of a key wins; later duplicates, even from a reopened section, are
        // dropped.
        if (!known) current->keys.emplace_back(std::string(key), std::string(value));
    }
}

std::optional<ProfileText> ProfileText::Load(const std::string& path) {
    auto text = ReadSmallFile(path);
    if (!text) return std::nullopt;
    return ProfileText(*text);
}

std::optional<std::string> ProfileText::Get(std::string_view section, std::string_view key) const {
    section = Trim(section);
    key = Trim(key);
    for (const Section& s : sections_) {
        // Section names are unique after parsing, so a missing key in the matching section ends
        // the search.
        if (!EqualsNoCase(s.name, section)) continue;
        for (const auto& [k, v] : s.keys) {
            if (EqualsNoCase(k, key)) return v;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out,
                               DWORD size, LPCSTR path) {
    std::optional<std::string> value;
    if (section != nullptr && key != nullptr && path != nullptr) {
        // An unreadable file is treated like a missing key.
        if (auto text = ProfileText::Load(path)) value = text->Get(section, key);
    }
    // The default is trimmed too: " dflt " comes back as "dflt".
    if (!value) value = std::string(Trim(defaultValue ? defaultValue : ""));
    // Nothing is written when there is no room even for the NUL.
    if (out == nullptr || size == 0) return 0;
    // Example: "abc" into size 3 copies 2 characters, "ab", and returns 2.
    const std::size_t n = std::min<std::size_t>(value->size(), size - 1);
    std::memcpy(out, value->data(), n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR path) {
    char text[kProfileValueChars];
    // A missing key, an empty value and an unreadable file all give 0 characters, and so the
    // default.
    if (GetPrivateProfileStringA(section, key, "", text, sizeof text, path) == 0)
        return static_cast<UINT>(defaultValue);
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    // A digit must follow "0x": "0x" alone stays decimal and reads as 0, since parsing stops at
    // 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    UINT value = 0;  // wraps at 32 bits, like any 32-bit parse
    for (char c : s) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && Lower(c) >= 'a' && Lower(c) <= 'f') {
            digit = static_cast<unsigned>(Lower(c) - 'a' + 10);
        } else {
            // Parsing stops at the first non-digit: "42abc" gives 42, "yes" gives 0.
            break;
        }
        value = value * base + digit;
    }
    // Negation is unsigned: "-1" gives 0u - 1 = 0xFFFFFFFF.
    return negative ? 0u - value : value;
}

}  // namespace profile

// --- The package's lookups ----------------------------------------------------------------------

std::string SetupIniPath(LPCSTR programFolder) {
    std::string path = programFolder ? programFolder : "";
    // A null or empty folder gives the bare name, which is relative to the working directory.
    if (!path.empty() && path.back() != '/') path += '/';
    return path + "setup.ini";
}

std::optional<std::string> ResolvePackagePath(LPCSTR programFolder, std::string_view name) {
    // The same 511-character limit as a profile buffer applies: a longer name is refused rather
    // than cut.
    if (name.empty() || name.size() >= kProfileValueChars) return std::nullopt;
    std::string relative(name);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // A leading '\' counts as absolute too, because backslashes were turned into slashes first.
    if (relative.front() == '/') return std::nullopt;
    if (relative.size() >= 2 && relative[1] == ':') return std::nullopt;  // "C:..."

    std::string path = programFolder ? programFolder : "";
    if (!path.empty() && path.back() != '/') path += '/';
    // Each element is matched without regard to case when it is not there as written.
    std::size_t start = 0;
    bool found = true;
    // The <= lets a final empty element, left by a trailing slash, be visited; it ends the loop
    // without adding anything, so "images/" keeps its slash.
    while (start <= relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        const std::string element = relative.substr(start, slash - start);
        const bool last = slash == relative.size();
        start = slash + 1;
        // Empty elements from "//" and "." elements add nothing: ".\images\x" resolves as
        // "images/x".
        if (element.empty() || element == ".") {
            if (last) break;
            continue;
        }
        // Any "..", even one that would stay inside the folder, refuses the whole name.
        if (element == "..") return std::nullopt;
        // Once an element is missing, nothing below it can be listed, so later elements are
        // appended as written.
        if (found) {
            if (auto actual = FindEntryNoCase(path, element)) {
                path += *actual;
            } else {
                found = false;
                path += element;
            }
        } else {
            path += element;
        }
        if (!last) path += '/';
    }
    return path;
}

BOOL IsLoadDefault(LPCSTR programFolder) {
    const std::string path = SetupIniPath(programFolder);
    // Read through the profile call, so a missing file, section or key, or a value that is not a
    // number, counts as 0.
    return profile::GetPrivateProfileIntA("Image", "LOADDEFAULT", 0, path.c_str()) != 0 ? TRUE
                                                                                        : FALSE;
}

BOOL FindPackageImage(LPCSTR programFolder, const PdaInfo& pda, LPSTR outPath, DWORD* size) {
    auto ini = profile::ProfileText::Load(SetupIniPath(programFolder));
    if (!ini) return FALSE;
    const std::string model =
        pda.dwComboFlag == kComboFlagRadioModel ? "COMBOMODEL" : "NONCOMBOMODEL";
    // Example: a radio-model handheld with 0x0409 asks for "COMBOMODEL_EN". A language outside the
    // table gives code 0, empty text and the key "COMBOMODEL_".
    std::string value =
        ini->Get("Image", model + "_" + LangCodeText(LangIdToCode(pda.dwLangId))).value_or("");
    // The fallback is read only when the language's key gives nothing.
    if (value.empty()) value = ini->Get("Image", model).value_or("");
    if (value.empty()) return FALSE;

    const auto path = ResolvePackagePath(programFolder, value);
    if (!path) return FALSE;
    struct stat st {};
    // stat follows links, and the target must be a regular, readable file. A named file that is
    // missing gives FALSE without trying the fallback key.
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(path->c_str(), R_OK) != 0)
        return FALSE;
    return CopyPathOut(*path, outPath, size);
}

BOOL HasPackageImage(LPCSTR programFolder, const PdaInfo& pda) {
    // A null out makes CopyPathOut report TRUE once the file is found.
    return FindPackageImage(programFolder, pda, nullptr, nullptr);
}

BOOL GetResourceModulePath(LPCSTR programFolder, LPSTR outPath, DWORD* size, LANGID langId) {
    const auto value = ReadSetting(programFolder, LanguageSection(langId), "RESMODULE");
    if (!value || value->empty()) return FALSE;
    const auto path = ResolvePackagePath(programFolder, *value);
    if (!path) return FALSE;
    // Unlike an image, the module's file is not checked for existence here.
    if (outPath == nullptr) return TRUE;
    return CopyPathOut(*path, outPath, size);
}

bool IsWebAddress(std::string_view text) {
    std::string_view rest;
    if (text.size() > 7 && EqualsNoCase(text.substr(0, 7), "http://")) {
        rest = text.substr(7);
    } else if (text.size() > 8 && EqualsNoCase(text.substr(0, 8), "https://")) {
        rest = text.substr(8);
    } else {
        return false;
    }
    const std::size_t hostEnd = rest.find_first_of("/:?#");
    const std::string_view host = rest.substr(0, hostEnd);
    if (host.empty()) return false;
    // Control characters, space, '\' and '@' in the host refuse the text.
    return std::none_of(host.begin(), host.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '@';
    });
}

BOOL GetHelpLocation(LPCSTR programFolder, LPSTR out, DWORD* size, LANGID langId) {
    // Both are required, because the default address is written on failure.
    if (out == nullptr || size == nullptr) return FALSE;
    auto ini = profile::ProfileText::Load(SetupIniPath(programFolder));
    // A web address as it is, anything else a file of the package.
    auto locate = [&](std::string_view section) -> std::optional<std::string> {
        if (!ini) return std::nullopt;
        const auto value = ini->Get(section, "Help");
        if (!value || value->empty()) return std::nullopt;
        if (value->size() >= kProfileValueChars) return std::nullopt;
        if (IsWebAddress(*value)) return *value;
        return ResolvePackagePath(programFolder, *value);
    };
    // The language's section comes first. An absent, empty or refused entry there (such as a name
    // with "..") falls back to section "Help". A location that is found but does not fit is not
    // retried with the fallback.
    auto location = locate(LanguageSection(langId));
    if (!location) location = locate("Help");
    // On failure CopyPathOut overwrites *size with the size needed, so the caller's capacity is
    // put back before the default is written.
    const DWORD capacity = *size;
    if (location && CopyPathOut(*location, out, size)) return TRUE;
    *size = capacity;
    CopyPathOut(kDefaultHelpAddress, out, size);
    return FALSE;
}

LANGID DesktopDefaultLangId() {
    const char* locale = nullptr;
    // The first variable with a nonempty value decides, even when it names no known language.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            locale = v;
            break;
        }
    }
    if (locale == nullptr) return 0x0409;
    const std::string_view l(locale);
    // A prefix matches only when no letter follows it: "de_DE" and "de" match "de", "dee_XX" does
    // not.
    auto is = [&](std::string_view prefix) {
        return l.size() >= prefix.size() && EqualsNoCase(l.substr(0, prefix.size()), prefix) &&
               (l.size() == prefix.size() ||
                !std::isalpha(static_cast<unsigned char>(l[prefix.size()])));
    };
    // The Chinese regions are tested before the bare "zh", so "zh_TW.Big5" gives 0x0404 and
    // "zh_CN" gives 0x0804.
    if (is("zh_TW") || is("zh_HK") || is("zh_MO")) return 0x0404;
    if (is("zh")) return 0x0804;
    static constexpr std::pair<const char*, LANGID> kByLanguage[] = {
        {"de", 0x0407}, {"en", 0x0409}, {"es", 0x040A}, {"fr", 0x040C},
        {"it", 0x0410}, {"ja", 0x0411}, {"ko", 0x0412}, {"pt", 0x0416}};
    for (const auto& [prefix, id] : kByLanguage) {
        if (is(prefix)) return id;
    }
    // A locale such as "C" or "nl_NL" gets English.
    return 0x0409;
}
