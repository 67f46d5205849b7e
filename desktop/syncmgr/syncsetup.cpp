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

#include "platform/core/command_line.h"
#include "platform/registry/registry.h"

namespace {

// Printed to stdout for a help option, and to stderr after any argument problem, which then exits
// with code 2.
constexpr char kUsage[] =
    "usage: syncsetup BIN_FOLDER [--keep-types] [--documents FOLDER]\n"
    "Registers wcesmgr.exe and wcescomm.exe of BIN_FOLDER in the desktop registry\n"
    "(PLATFORM_REGISTRY_HIVE), allows every connection type unless --keep-types, and names the\n"
    "desktop's documents folder with --documents.\n";

// Stores the folder as the REG_SZ value "Personal" in the current user's Shell Folders key,
// creating the key if absent. The byte count includes the terminating NUL, so "D:\Docs" (7
// characters) is written as 8 bytes. Returns false if the key cannot be opened or the value cannot
// be set; an opened key is always closed.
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

// Sets the unnamed (default) value of a key under HKEY_LOCAL_MACHINE, creating the key if needed.
// Sizes and failure results work as in SetDocuments.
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

// Exit codes: 0 when everything was written, 2 for bad or missing arguments, 1 when the folder is
// not a directory or a registry step fails.
int main(int argc, char** argv) {
    std::string folder, documents;
    bool keepTypes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (platform::IsHelpOption(a)) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Cleared for each argument; any text left in it ends the run before later arguments are
        // read.
        std::string problem;
        if (a == "--keep-types") {
            keepTypes = true;
        } else if (a == "--documents") {
            // The value must be a following, non-empty argument; ++i consumes it so it is never
            // taken as BIN_FOLDER. Only emptiness is checked, so "--documents -x" accepts "-x".
            if (i + 1 >= argc || !*argv[i + 1])
                problem = "missing value after --documents";
            else
                documents = argv[++i];
        } else if (folder.empty() && !a.empty() && a[0] != '-') {
            // Only the first argument not starting with '-' becomes the folder; a second one falls
            // through to UnwantedArgument.
            folder = a;
        } else {
            problem = platform::UnwantedArgument(a);
        }
        if (!problem.empty()) {
            std::fprintf(stderr, "syncsetup: %s\n%s", problem.c_str(), kUsage);
            return 2;
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "syncsetup: missing BIN_FOLDER\n%s", kUsage);
        return 2;
    }
    std::error_code folderError;
    // The error_code overload reports an unreadable path as "not a folder" instead of throwing.
    if (!std::filesystem::is_directory(folder, folderError)) {
        std::fprintf(stderr, "syncsetup: %s is not a folder\n", folder.c_str());
        return 1;
    }
    std::error_code ec;
    // Made absolute against the current directory, so the App Paths entries hold full paths.
    std::filesystem::path bin = std::filesystem::absolute(folder, ec);
    const std::string paths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    // The second key is tried only if the first was written, because || stops at the first
    // failure.
    if (!SetDefault(paths + "WCESMGR.EXE", (bin / "wcesmgr.exe").string()) ||
        !SetDefault(paths + "WCESCOMM.EXE", (bin / "wcescomm.exe").string())) {
        std::fprintf(stderr, "syncsetup: the desktop registry cannot be written\n");
        return 1;
    }
    HKEY key = nullptr;
    // This failure exits with 1 and prints no message.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows CE Services", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 1;
    // size starts at 4 and is passed in and out, so present means only that the query succeeded;
    // type is not compared.
    DWORD value = 0, size = sizeof value, type = 0;
    bool present = RegQueryValueExA(key, "ConnectTypesAllowed", nullptr, &type,
                                    reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
    // Absent: 0x0F is written. Present with --keep-types: kept. Present without it: overwritten
    // with 0x0F.
    if (!present || !keepTypes) {
        value = 0x0F;
        RegSetValueExA(key, "ConnectTypesAllowed", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    RegCloseKey(key);
    // Runs after the App Paths and connection-type values are already written, so a failure here
    // returns 1 with those values left in place.
    if (!documents.empty()) {
        std::filesystem::path documentsFolder = std::filesystem::absolute(documents, ec);
        if (!SetDocuments(documentsFolder.string())) {
            std::fprintf(stderr, "syncsetup: the documents folder cannot be registered\n");
            return 1;
        }
    }
    return 0;
}
