/*
 * Starts the self-diagnostic program. InitInstance starts sockets, refuses a second instance found
 * by the "VETA" window title, records the executable's folder and launches runview.exe. It then
 * sets up the main dialog from the command line, checks the screen width and runs the dialog
 * through the overridable RunMainDialog. HostLinkPortOf pulls out the serial port named on the
 * command line, and the destructor calls WSACleanup only if InitInstance started sockets.
 */
#include "device/selfdiag/self_diag_app.h"

#include "device/selfdiag/self_diag_dlg.h"
#include "device/tests/common/result_store.h"
#include "platform/ce/ce.h"
#include "platform/ui/graphics.h"

std::u16string HostLinkPortOf(std::u16string_view commandLine) {
    // A word "COM", digits and a colon.
    std::size_t at = 0;
    // Trace for "QOX COM1:": "COM" is found at 4 and the digits end at 8. A ':' follows with
    // nothing after it, so "COM1:" is returned. "COMX:" has no digits, so the search moves on past
    // that "COM".
    while ((at = commandLine.find(u"COM", at)) != std::u16string_view::npos) {
        std::size_t end = at + 3;
        while (end < commandLine.size() && commandLine[end] >= u'0' && commandLine[end] <= u'9')
            ++end;
        const bool word = (at == 0 || commandLine[at - 1] == u' ') && end > at + 3 &&
                          end < commandLine.size() && commandLine[end] == u':' &&
                          (end + 1 == commandLine.size() || commandLine[end + 1] == u' ');
        if (word) return std::u16string(commandLine.substr(at, end + 1 - at));
        // end is always at least at+3, so each pass moves forward and the loop ends.
        at = end;
    }
    return u"";
}

CSelfDiagApp::~CSelfDiagApp() {
    if (m_bSocketsStarted) WSACleanup();
}

INT_PTR CSelfDiagApp::RunMainDialog(CSelfDiagDlg& dlg) {
    return dlg.DoModal();
}

BOOL CSelfDiagApp::InitInstance() {
    // The sockets the pages' links use (version 1.1); without them Veta does not start.
    WSADATA sockets{};
    // The flag stops a repeated call from starting sockets twice and tells the destructor whether
    // WSACleanup is owed.
    if (!m_bSocketsStarted) {
        if (WSAStartup(0x0101, &sockets) != 0) return FALSE;
        m_bSocketsStarted = true;
    }
    if (FindWindowW(nullptr, u"VETA")) return FALSE;  // one is running already

    WCHAR path[256] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 256);
    // A length of 256 means the path was cut short; WorkDirectory is then left as it was.
    if (length > 0 && length < 256) {
        StripFileName(path);
        SetItemString(u"Main", u"WorkDirectory", path);
    }

    PROCESS_INFORMATION pi{};
    if (CreateProcessW(u"\\veta\\runview.exe", u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       nullptr, &pi)) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }

    CSelfDiagDlg dlg;
    dlg.m_nMode = SHEET_MODE_FULL;
    if (m_strCommandLine.find(u"QOX") != std::u16string::npos) dlg.m_nMode = SHEET_MODE_FULL;
    if (m_strCommandLine.find(u"Skipintro") != std::u16string::npos)
        dlg.m_nStartFlags |= kStartSkipIntro;
    if (m_bEngineering) {
        dlg.m_bEngineering = true;
        dlg.m_strHostPort = HostLinkPortOf(m_strCommandLine);
    }

    const int width = GetSystemMetrics(SM_CXSCREEN);
    // A width of 320 is handled as landscape and switched to portrait only if the user answers
    // Yes. A width of 240 runs as it is, and any other width ends without showing the dialog.
    if (width == 320) {
        if (MessageBoxW(nullptr,
                        u"The version of Self-Diagnostic does not support landscape mode. Would "
                        u"you like to switch to portrait mode?",
                        u"Self-Diagnostic", MB_YESNO | MB_ICONHAND) != IDYES)
            return FALSE;
        DEVMODEW mode{};
        mode.dmSize = sizeof(DEVMODEW);
        mode.dmFields = 0x01800000;
        mode.dmDisplayOrientation = DMDO_0;
        ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr);
    } else if (width != 240) {
        return FALSE;
    }
    RunMainDialog(dlg);
    // The dialog's result is discarded; FALSE ends the program whatever the dialog returned.
    return FALSE;
}
