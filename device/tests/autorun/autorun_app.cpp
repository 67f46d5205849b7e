/*
 * Runs the autorun program from start to end. InitInstance declines to start when a window titled
 * as autorun or as the suite already exists, or when the command line asks to uninstall. Otherwise
 * it records the version, release date and the found card folder in the result store, runs the
 * card's intro program and waits for it, shows the copy dialog, and on IDOK starts the suite
 * without waiting. FindAutorunDir tries the shell's autorun path, then this program's own folder,
 * then three fixed card folders, then the card driver's Folder0, and stops at the first that holds
 * VETA.exe.
 */
#include "device/tests/autorun/autorun_app.h"

#include <algorithm>

#include "device/tests/autorun/autorun_dlg.h"
#include "device/tests/common/result_store.h"
#include "platform/ce/ce.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"

namespace {

constexpr int kPathChars = 260;

// Folds only ASCII A to Z, which is enough for the "uninstall" check; every other character passes
// through unchanged.
std::u16string Lower(std::u16string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    });
    return text;
}

// Any top-level window with exactly this title counts as a running instance, whichever process
// owns it.
bool SomeoneRunning(LPCWSTR title) {
    return FindWindowW(nullptr, title) != nullptr;
}

// The folder part of a path, with its trailing backslash.
std::u16string FolderOf(LPCWSTR path) {
    WCHAR buffer[kPathChars] = {};
    // The path is cut to 259 characters so the buffer keeps its terminator; a 300-character path
    // keeps its first 259.
    const std::size_t length = std::min<std::size_t>(wcslen16(path), kPathChars - 1);
    std::copy(path, path + length, buffer);
    StripFileName(buffer);
    return buffer;
}

// The card driver's folder name ("Folder0"), "CF Card" when it cannot be read.
std::u16string CardFolderName() {
    CRegistryKey key;
    WCHAR name[kPathChars] = {};
    // An empty Folder0 value counts as unreadable, so the fixed name is used then too.
    if (key.Open(HKEY_LOCAL_MACHINE, u"Drivers\\PCMCIA\\ATADisk") &&
        key.QueryString(u"Folder0", name, kPathChars) && name[0]) {
        return name;
    }
    return u"CF Card";
}

}  // namespace

BOOL FileExists(LPCWSTR path) {
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(path, &data);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(search);
    return TRUE;
}

BOOL HasSuiteExe(const std::u16string& folder) {
    return FileExists((folder + u"VETA.exe").c_str());
}

BOOL RunProgram(LPCWSTR program, LPCWSTR arguments, BOOL wait) {
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(program, arguments, nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, nullptr, &info);
    if (!started) return started;
    // The end of a program is its handle being signalled: an exit code of 259 (STILL_ACTIVE) read
    // afterwards is the program's own.
    if (wait) WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return started;
}

CAutorunApp::CAutorunApp(std::u16string commandLine, AutoRunPathQuery query)
    : m_strCommandLine(std::move(commandLine)), m_pfnAutoRunPath(query) {}

int CAutorunApp::FindAutorunDir(std::u16string& folder) {
    WCHAR path[kPathChars] = {};
    if (m_pfnAutoRunPath && m_pfnAutoRunPath(path)) {
        folder = FolderOf(path);
        if (HasSuiteExe(folder)) return 0;
    }
    // A result equal to kPathChars can mean a cut path, so only a length below it is taken as a
    // whole path.
    const DWORD length = GetModuleFileNameW(nullptr, path, kPathChars);
    if (length > 0 && length < kPathChars) {
        folder = FolderOf(path);
        if (HasSuiteExe(folder)) return 1;
    }
    static constexpr struct {
        int code;
        const char16_t* folder;
    } kFixed[] = {
        {2, u"\\CF Card\\2577\\"}, {3, u"\\CF Card\\ce\\2577\\"}, {4, u"\\CF Card\\ce\\SA1100\\"}};
    for (const auto& candidate : kFixed) {
        folder = candidate.folder;
        if (HasSuiteExe(folder)) return candidate.code;
    }
    // With Folder0 "Storage Card" this tries "\Storage Card\2577\" and returns 31 on a match.
    folder = u"\\" + CardFolderName() + u"\\2577\\";
    return HasSuiteExe(folder) ? 31 : kNoAutorunDir;
}

BOOL CAutorunApp::InitInstance() {
    m_strAppName = kAutorunAppName;
    if (SomeoneRunning(kAutorunAppName) || SomeoneRunning(kSuiteWindowTitle)) return FALSE;
    // "uninstall" anywhere in the command line, in any letter case, ends the run before anything
    // is written to the store.
    if (Lower(m_strCommandLine).find(u"uninstall") != std::u16string::npos) return FALSE;
    if (SomeoneRunning(kSuiteWindowTitle)) return FALSE;

    SetItemString(kMainItem, u"VersionString", kAutorunVersion);
    SetItemString(kMainItem, u"ReleaseDate", kAutorunReleaseDate);

    std::u16string folder;
    const int code = FindAutorunDir(folder);
    if (code == kNoAutorunDir) {
        MessageBoxW(nullptr, kNoAutorunPathText, m_strAppName.c_str(), MB_OK);
        return FALSE;
    }
    SetItemString(kMainItem, u"AutoRunDirectory", folder.c_str());

    CAutorunDlg dlg;
    // The dialog shows the match as, for example, "2:\CF Card\2577\", so the operator sees which
    // candidate folder was taken.
    dlg.SetSource(folder, platform::Utf8ToWide(std::to_string(code)) + u":" + folder);

    const std::u16string intro = folder + u"Skipintro.exe";
    BOOL introStarted = FALSE;
    // The intro is waited for, so it has ended before the copy dialog appears; whether it started
    // decides the "Skipintro " argument.
    if (FileExists(intro.c_str())) introStarted = RunProgram(intro.c_str(), nullptr, TRUE);

    if (dlg.DoModal() == IDOK) {
        std::u16string arguments = u"QOX ";
        if (introStarted) arguments += u"Skipintro ";
        const std::u16string suite = std::u16string(kSuiteFolder) + u"Veta.exe";
        // The suite is started from the handheld copy in kSuiteFolder, not from the card; its
        // start result is ignored, and InitInstance returns FALSE either way.
        RunProgram(suite.c_str(), arguments.c_str(), FALSE);
    }
    return FALSE;
}
