/*
 * Runs the LED page once: a " /P" switch shows a message box and ends with nothing written;
 * otherwise the page runs modally and its IDOK or IDCANCEL becomes the pass or fail code.
 */
#include "device/tests/led/led_app.h"

#include "device/tests/common/cmd_line_switches.h"
#include "device/tests/led/led_dlg.h"

BOOL CLedApp::InitInstance() {
    CLedDlg dlg;
    if (!m_strCommandLine.empty()) {
        CCmdLineSwitches switches(m_strCommandLine.c_str());
        const SwitchFlags flags = switches.Parse();
        if (flags & kSwitchP) {
            MessageBoxW(nullptr, kNoConfigText, u"", MB_OK);
            return FALSE;
        }
        if (flags & kSwitchS) dlg.m_dwRepeat = 1;
    }
    const INT_PTR result = dlg.DoModal();
    if (result == IDOK) WriteResult(kLedItem, kLedPass);
    if (result == IDCANCEL) WriteResult(kLedItem, kLedFail);
    // FALSE whatever the verdict, so the verdict reaches only the result store.
    return FALSE;
}
