// CEAppMgr: the desktop application manager stand-in.
//
//   CEAppMgr <ini file>      installs the components the ini names onto the connected handheld
//   CEAppMgr --register      registers this program as the desktop's application manager
//
// The outcome is printed; when ZELK_APPMGR_REPORT names a file, the outcome ("OK <files>" or
// "FAIL <reason>") is also written there once the install has ended, for whoever waits on it.
// ZELK_APPMGR_CONNECT_MS sets how long it waits for a handheld (platform milliseconds, default
// 30000).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/kitdrop/appmgr/appmgr.h"
#include "desktop/kitdrop/launcher/launcher.h"
#include "desktop/kitdrop/own_path.h"
#include "platform/core/command_line.h"
#include "platform/registry/registry.h"

namespace {

void Report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    const char* path = std::getenv("ZELK_APPMGR_REPORT");
    if (!path || !*path) return;
    std::string temp = std::string(path) + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << line << "\n";
    }
    std::filesystem::rename(temp, path);
}

int Register() {
    std::string self = OwnProgramPath();
    HKEY key = nullptr;
    if (self.empty() || RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAppManagerKey, 0, nullptr, 0,
                                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "CEAppMgr: cannot register in the desktop registry\n");
        return 1;
    }
    LONG r = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(self.c_str()),
                            static_cast<DWORD>(self.size() + 1));
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) {
        std::fprintf(stderr, "CEAppMgr: cannot register in the desktop registry\n");
        return 1;
    }
    std::printf("registered %s\n", self.c_str());
    return 0;
}

}  // namespace

constexpr char kUsage[] =
    "usage: CEAppMgr <ini file>    install the components the ini names onto the handheld\n"
    "       CEAppMgr --register    register this program as the desktop's application manager\n"
    "The handheld is the one whose link ZELK_RAPI_SOCKET names.\n";

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (platform::IsHelpOption(argv[i])) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (argc != 2 || (argv[1][0] == '-' && std::string(argv[1]) != "--register")) {
        std::string problem =
            argc < 2 ? "missing the ini file" : platform::UnwantedArgument(argv[argc > 2 ? 2 : 1]);
        std::fprintf(stderr, "CEAppMgr: %s\n%s", problem.c_str(), kUsage);
        return 2;
    }
    std::string arg = argv[1];
    if (arg == "--register") return Register();
    // The ini may arrive quoted, as a command line would carry it.
    if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"')
        arg = arg.substr(1, arg.size() - 2);
    std::error_code ec;
    std::string ini = std::filesystem::absolute(arg, ec).string();

    unsigned wait = 30000;
    if (const char* w = std::getenv("ZELK_APPMGR_CONNECT_MS"); w && *w)
        wait = static_cast<unsigned>(std::strtoul(w, nullptr, 10));
    std::string error;
    int installed = InstallFromIni(ini, wait, &error);
    if (installed < 0) {
        Report("FAIL " + error);
        return 1;
    }
    Report("OK " + std::to_string(installed));
    return 0;
}
