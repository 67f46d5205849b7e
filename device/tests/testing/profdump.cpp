// A stand-in for the outside profile tool "Profdump.exe" that Veta's host link starts with "/A"
// before it sends the device profile. It writes the profile under the suite's "Profdump" item:
// "ModelId", "ModelName", "LangId", "OsLang", "OsBuildNo", "CpuName", "CpuSpeed", "SDRAM" and
// "FlashRom", from the handheld where it can tell (its language and OS version) and fixed values
// otherwise. The file "Profdump.cfg" beside it, one "Name=value" a line (UTF-8), replaces any of
// them; "hang=1" there makes it write nothing and never end, as a stuck tool does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "device/tests/common/result_store.h"
#include "platform/ce/ce.h"
#include "platform/core/text.h"

namespace {

std::string ReadDeviceFile(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    std::string text;
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(h);
    return text;
}

const char* LanguageName(LANGID lang) {
    switch (lang) {
        case 0x0409:
            return "English";
        case 0x0411:
            return "Japanese";
        case 0x0412:
            return "Korean";
        case 0x0804:
            return "Chinese PRC";
        case 0x0404:
            return "Chinese Taiwan";
        default:
            return "Other";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::puts("usage: Profdump.exe /A  (a handheld program: writes the device profile)");
        return 0;
    }
    std::map<std::string, std::string> values;
    OSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionEx(&version))
        values["OsBuildNo"] = std::to_string(version.dwMajorVersion) + "." +
                              std::to_string(version.dwMinorVersion) + "." +
                              std::to_string(version.dwBuildNumber);
    const LANGID lang = GetSystemDefaultLangID();
    values["LangId"] = std::to_string(lang);
    values["OsLang"] = LanguageName(lang);
    values["ModelId"] = std::to_string(0x1020);
    values["ModelName"] = "Zelk K62";
    values["CpuName"] = "PXA270";
    values["CpuSpeed"] = "520";
    values["SDRAM"] = "64";
    values["FlashRom"] = "32";

    WCHAR self[260] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, 260);
    std::u16string config(self, length < 260 ? length : 0);
    const std::size_t dot = config.find_last_of(u'.');
    if (dot != std::u16string::npos) config.resize(dot);
    const std::string text = config.empty() ? "" : ReadDeviceFile(config + u".cfg");
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (values["hang"] == "1")
        for (;;) ::pause();

    for (const char* name : {"ModelId", "LangId", "CpuSpeed", "SDRAM", "FlashRom"})
        if (values.count(name) && !values[name].empty())
            SetItemDWORD(u"Profdump", platform::Utf8ToWide(name).c_str(),
                         static_cast<DWORD>(std::strtoul(values[name].c_str(), nullptr, 0)));
    for (const char* name : {"ModelName", "OsLang", "OsBuildNo", "CpuName"})
        if (values.count(name))
            SetItemString(u"Profdump", platform::Utf8ToWide(name).c_str(),
                          platform::Utf8ToWide(values[name]).c_str());
    return 0;
}
