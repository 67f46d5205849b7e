/*
 * Answers the `reg` control command on HKEY_LOCAL_MACHINE. RegistryCommand checks the first words
 * and hands the word list to Get, Set or Delete. Each of these opens or creates the key from
 * KeyPath, makes its registry calls and closes the key before answering. Failure turns a registry
 * error code into the answer text, reporting a missing key or value as "no ...". Only DWORD and
 * string values can be written, and Get shows the contents of those two kinds alone.
 */
#include "emulator/registry_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/text.h"
#include "platform/registry/registry.h"

namespace emulator {
namespace {

const char kUsage[] =
    "error usage: reg get KEY NAME | reg set KEY NAME dword|sz VALUE | reg delete KEY [NAME]";

// The key's path below HKEY_LOCAL_MACHINE, with its separators as the registry writes them.
std::u16string KeyPath(std::string key) {
    // Slashes become backslashes before the root is matched, so "HKLM/Software/X" ends up as
    // "Software\X".
    std::replace(key.begin(), key.end(), '/', '\\');
    for (const char* root : {"HKEY_LOCAL_MACHINE\\", "HKLM\\"}) {
        const std::size_t n = std::strlen(root);
        // The root prefix is matched regardless of case and removed once; a path without it is
        // taken as already below HKLM.
        if (key.size() >= n && strncasecmp(key.c_str(), root, n) == 0) {
            key.erase(0, n);
            break;
        }
    }
    return platform::Utf8ToWide(key);
}

std::string Failure(const std::string& what, LONG code) {
    if (code == ERROR_FILE_NOT_FOUND) return "error reg: no " + what;
    return "error reg: " + what + " failed (error " + std::to_string(code) + ")";
}

bool ParseDword(const std::string& s, DWORD* out) {
    // A leading minus is refused outright rather than left to strtoull.
    if (s.empty() || s[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 reads decimal, 0x as hex and a leading 0 as octal: "0x10" and "16" both give 16,
    // "010" gives 8.
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // Trailing characters, a range error or anything above 32 bits fails: "4294967296" is refused.
    if (errno || *end || v > 0xFFFFFFFFull) return false;
    *out = static_cast<DWORD>(v);
    return true;
}

std::string Get(const std::vector<std::string>& w) {
    if (w.size() != 4) return kUsage;
    HKEY key = nullptr;
    if (LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(w[2]).c_str(), 0, KEY_READ, &key);
        r != ERROR_SUCCESS)
        return Failure("key " + w[2], r);
    const std::u16string name = platform::Utf8ToWide(w[3]);
    DWORD type = 0, size = 0;
    // The first call only learns the size; the buffer is then sized and the value read again. A
    // failed first call still reaches the error answer below.
    LONG r = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size);
    if (r == ERROR_SUCCESS)
        r = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return Failure("value " + w[3] + " in " + w[2], r);
    // A DWORD stored with any other size falls through to the generic answer.
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD v = 0;
        std::memcpy(&v, data.data(), sizeof v);
        return "ok type=dword value=" + std::to_string(v);
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // size is in bytes and is halved, dropping an odd last byte; the text is then cut at its
        // first null, so a stored terminator does not appear.
        std::u16string text(size / 2, u'\0');
        std::memcpy(text.data(), data.data(), text.size() * 2);
        text.resize(std::char_traits<char16_t>::length(text.c_str()));
        return "ok type=sz value=" + platform::WideToUtf8(text);
    }
    // Any other type shows only its numeric type and byte count.
    return "ok type=" + std::to_string(type) + " size=" + std::to_string(size);
}

std::string Set(const std::vector<std::string>& w) {
    // Every set needs at least six words; only a string value may run over more than six.
    if (w.size() < 6 || (w[4] != "dword" && w[4] != "sz")) return kUsage;
    DWORD number = 0;
    std::u16string text;
    if (w[4] == "dword") {
        if (w.size() != 6 || !ParseDword(w[5], &number))
            return "error reg: not a 32-bit number: " + w[5];
    } else {
        std::string joined = w[5];
        // Words after the fifth are joined with single spaces: `reg set K N sz a b` stores "a b".
        for (std::size_t i = 6; i < w.size(); ++i) joined += " " + w[i];
        text = platform::Utf8ToWide(joined);
    }
    HKEY key = nullptr;
    // Set creates the key when it is missing, whereas get and delete only open it.
    if (LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(w[2]).c_str(), 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr);
        r != ERROR_SUCCESS)
        return Failure("key " + w[2], r);
    const std::u16string name = platform::Utf8ToWide(w[3]);
    LONG r;
    if (w[4] == "dword")
        r = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                           sizeof number);
    else
        r = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? "ok" : Failure("writing " + w[3], r);
}

std::string Delete(const std::vector<std::string>& w) {
    if (w.size() != 3 && w.size() != 4) return kUsage;
    if (w.size() == 3) {
        const LONG r = RegDeleteKeyW(HKEY_LOCAL_MACHINE, KeyPath(w[2]).c_str());
        return r == ERROR_SUCCESS ? "ok" : Failure("key " + w[2], r);
    }
    HKEY key = nullptr;
    // Deleting a value needs write access, so the key is opened with KEY_ALL_ACCESS.
    if (LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(w[2]).c_str(), 0, KEY_ALL_ACCESS, &key);
        r != ERROR_SUCCESS)
        return Failure("key " + w[2], r);
    const LONG r = RegDeleteValueW(key, platform::Utf8ToWide(w[3]).c_str());
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? "ok" : Failure("value " + w[3] + " in " + w[2], r);
}

}  // namespace

std::optional<std::string> RegistryCommand(const std::vector<std::string>& w) {
    if (w.empty() || w[0] != "reg") return std::nullopt;
    // Every subcommand needs at least a key, so fewer than three words is a usage error, as is an
    // unknown subcommand.
    if (w.size() < 3) return kUsage;
    if (w[1] == "get") return Get(w);
    if (w[1] == "set") return Set(w);
    if (w[1] == "delete") return Delete(w);
    return kUsage;
}

}  // namespace emulator
