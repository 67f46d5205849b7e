// Registers the sync programs' stand-in in the desktop hive (PLATFORM_REGISTRY_HIVE), as their
// installer would: the App Paths of "wcesmgr.exe" and "wcescomm.exe" in the folder given, and
// "ConnectTypesAllowed" (0x0F, USB allowed) unless --keep-types finds it set. With --documents, the
// user's My Documents folder ("Personal" of the shell folders), where Setup's file dialogs open.
//
//   syncsetup BIN_FOLDER [--keep-types] [--documents FOLDER]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/registry/registry.h"

namespace {

constexpr char kUsage[] = "usage: syncsetup BIN_FOLDER [--keep-types] [--documents FOLDER]\n";

bool SetDocuments(const std::string& folder) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER,
                        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG r =
        RegSetValueExA(key, "Personal", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>(folder.size() + 1));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

bool SetDefault(const std::string& keyName, const std::string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG r = RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    bool keepTypes = false;
    std::string documents;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-types") == 0) {
            keepTypes = true;
        } else if (std::strcmp(argv[i], "--documents") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "syncsetup: --documents needs a folder\n%s", kUsage);
                return 2;
            }
            documents = argv[++i];
        } else {
            std::fprintf(stderr, "syncsetup: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    std::error_code ec;
    std::filesystem::path bin = std::filesystem::absolute(argv[1], ec);
    const std::string paths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    if (!SetDefault(paths + "WCESMGR.EXE", (bin / "wcesmgr.exe").string()) ||
        !SetDefault(paths + "WCESCOMM.EXE", (bin / "wcescomm.exe").string())) {
        std::fprintf(stderr, "syncsetup: the desktop registry cannot be written\n");
        return 1;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows CE Services", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 1;
    DWORD value = 0, size = sizeof value, type = 0;
    bool present = RegQueryValueExA(key, "ConnectTypesAllowed", nullptr, &type,
                                    reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
    if (!present || !keepTypes) {
        value = 0x0F;
        RegSetValueExA(key, "ConnectTypesAllowed", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    RegCloseKey(key);
    if (!documents.empty()) {
        std::filesystem::path folder = std::filesystem::absolute(documents, ec);
        if (!SetDocuments(folder.string())) {
            std::fprintf(stderr, "syncsetup: the documents folder cannot be registered\n");
            return 1;
        }
    }
    return 0;
}
