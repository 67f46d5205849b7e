/*
 * Finds the launcher's folder from its own path, reads the application manager's path from the
 * default value of a registry key, and starts that manager on the package ini. RunLauncher runs
 * these three steps in that order and stops at the first failure, setting the reason and returning
 * 1. Only plain strings pass between the steps; there is no shared state.
 */
#include "desktop/kitdrop/launcher/launcher.h"

#include <spawn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/registry/registry.h"

// Passed to posix_spawn so the application manager inherits the launcher's environment.
extern char** environ;

bool LauncherPathsFor(const std::string& ownPath, LauncherPaths* paths) {
    // Everything up to and including the last '/' is the folder: "/tmp/VESKTemp.x/zelkdiag.exe"
    // gives "/tmp/VESKTemp.x/" and "/tmp/VESKTemp.x/m48.ini"; a bare "zelkdiag.exe" has no slash
    // and fails.
    auto slash = ownPath.rfind('/');
    if (slash == std::string::npos) return false;
    paths->folder = ownPath.substr(0, slash + 1);
    paths->iniPath = paths->folder + kPackageIniName;
    return true;
}

bool QueryApplicationManager(std::string* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAppManagerKey, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    bool ok = false;
    // The first query passes no buffer and only learns the size and type; any value that is not
    // text, such as a REG_DWORD, counts as unregistered.
    if (RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // Rounded up to the next multiple of 16, always at least one byte more than the value:
        // the zeroed rest terminates a value stored without its NUL.
        DWORD bufferSize = (size / 16 + 1) * 16;
        // For example, a 15-byte value gets a 16-byte buffer and a 16-byte value gets 32.
        std::vector<char> buffer(bufferSize, '\0');
        DWORD got = bufferSize;
        if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                             &got) == ERROR_SUCCESS) {
            // Only the bytes the second read gave count, even when the value grew meanwhile
            // and filled the buffer without a NUL.
            std::string value(buffer.data(), strnlen(buffer.data(), std::min(got, bufferSize)));
            // A registered path may be quoted.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // An empty value, including a quoted "" that is empty once unquoted, counts as
            // unregistered.
            ok = !value.empty();
            if (ok) *path = value;
        }
    }
    // Reached on every path after a successful open, so the key is always closed.
    RegCloseKey(key);
    return ok;
}

bool OpenApplicationManager(const std::string& appManager, const std::string& iniPath,
                            const std::string& folder) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // Only the child's working folder becomes `folder`; the launcher's own folder stays as it was.
    // If this fails, nothing is started.
    bool ok = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0;
    if (ok) {
        // The ini path is a single argv entry, so blanks in it need no quoting.
        char* argv[] = {const_cast<char*>(appManager.c_str()), const_cast<char*>(iniPath.c_str()),
                        nullptr};
        pid_t pid = 0;
        // The child is neither waited for nor tracked. A manager path that does not exist fails
        // here, which makes RunLauncher return 1.
        ok = posix_spawn(&pid, appManager.c_str(), &actions, nullptr, argv, environ) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

int RunLauncher(const std::string& ownPath, std::string* why) {
    LauncherPaths paths;
    std::string appManager;
    std::string ignored;
    // With no `why`, failure texts go to a local and are discarded.
    std::string& reason = why ? *why : ignored;
    if (!LauncherPathsFor(ownPath, &paths)) {
        reason = "cannot tell its own folder";
        return 1;
    }
    if (!QueryApplicationManager(&appManager)) {
        reason =
            "no application manager is registered in the desktop registry (CEAppMgr --register)";
        return 1;
    }
    if (!OpenApplicationManager(appManager, paths.iniPath, paths.folder)) {
        reason = "cannot start the application manager " + appManager;
        return 1;
    }
    return 0;
}
