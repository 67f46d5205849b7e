/*
 * Runs the Button test. It picks the key dialog by system language, routes key messages to it
 * through a thread message filter while it is modal, and turns its end code into a stored result.
 */
#include "device/tests/button/button_app.h"

#include "device/tests/button/button_dlg.h"
#include "device/tests/common/cmd_line_switches.h"
#include "device/tests/common/result_store.h"
#include "platform/ce/ce.h"

bool IsFarEastLanguage(LANGID language) {
    return language == 1041 || language == 1042 || language == 2052;
}

CButtonApp::CButtonApp(std::u16string commandLine, GpioLevel level)
    : m_strCommandLine(std::move(commandLine)), m_level(std::move(level)) {}

bool CButtonApp::PreTranslateMessage(MSG& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_KEYUP && msg.message != WM_CHAR)
        return false;
    if (!m_hMainWnd) return false;
    SendMessageW(m_hMainWnd, msg.message, msg.wParam, msg.lParam);
    return true;
}

BOOL CButtonApp::InitInstance() {
    if (!m_strCommandLine.empty()) {
        CCmdLineSwitches switches(m_strCommandLine.c_str());
        switches.Parse();  // the switches change nothing in this test
    }
    CButtonDlg dlg(m_level);
    CButtonFarEastDlg farEastDlg(m_level);
    CButtonKeysDlg& main = IsFarEastLanguage(GetSystemDefaultLangID())
                               ? static_cast<CButtonKeysDlg&>(farEastDlg)
                               : static_cast<CButtonKeysDlg&>(dlg);
    // The main window is the dialog once it exists.
    ui::SetThreadMessageFilter([this, &main](MSG& msg) {
        // Re-read on every message, because the dialog's window only exists once DoModal has
        // created it.
        m_hMainWnd = main.GetSafeHwnd();
        return PreTranslateMessage(msg);
    });
    const INT_PTR result = main.DoModal();
    // Removed before `main` goes out of scope, since the filter holds a reference to it.
    ui::SetThreadMessageFilter(nullptr);
    m_hMainWnd = nullptr;
    // Only IDOK and IDCANCEL write a result; any other end leaves none, and TRUE is returned
    // either way.
    if (result == IDOK) WriteResult(kButtonItem, kButtonPass);
    if (result == IDCANCEL) WriteResult(kButtonItem, kButtonFail);
    return TRUE;
}
