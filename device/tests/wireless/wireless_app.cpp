/*
 * Runs the wireless test page modally; the page writes the verdict.
 */
#include "device/tests/wireless/wireless_app.h"

#include "device/tests/wireless/wireless_dlg.h"

BOOL CWirelessApp::InitInstance() {
    CWirelessDlg dlg;
    dlg.DoModal();
    return FALSE;
}
