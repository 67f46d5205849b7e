// The package launcher "zelkdiag.exe": the first member of the suite package, started by Kitdrop
// from the extraction folder. It hands the package's "m48.ini" (beside it) to the desktop's
// application manager, which installs the suite's cabinet on the handheld. It has no window;
// any failure ends it silently with exit code 1.
#pragma once

#include <string>

// The desktop's registration of the application manager: the default value of this key holds its
// path.
inline constexpr char kAppManagerKey[] =
    "software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CEAppMgr.exe";
inline constexpr char kPackageIniName[] = "m48.ini";

// The launcher's folder (with its trailing '/') and the ini file in it, from the launcher's own
// path. False when the path has no folder.
struct LauncherPaths {
    std::string folder;
    std::string iniPath;
};
bool LauncherPathsFor(const std::string& ownPath, LauncherPaths* paths);

// Reads the application manager's path from the registry. False when it is not registered.
bool QueryApplicationManager(std::string* path);

// Starts the application manager with the ini file as its one argument, in `folder`, without a
// shell and without waiting. False when it could not be started.
bool OpenApplicationManager(const std::string& appManager, const std::string& iniPath,
                            const std::string& folder);

// The whole launcher for the program at `ownPath`: 0 when the application manager was started,
// else 1.
// On failure (1) `why`, when given, says what went wrong.
int RunLauncher(const std::string& ownPath, std::string* why = nullptr);
