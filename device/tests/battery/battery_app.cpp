/*
 * Shows the battery page modally and writes pass on IDOK, fail on IDCANCEL, and nothing on any
 * other end code.
 */
#include "device/tests/battery/battery_app.h"

#include "device/tests/battery/battery_dlg.h"

INT_PTR CBatteryApp::InitInstance() {
    CBatteryDlg dlg;
    const INT_PTR result = dlg.DoModal();
    if (result == IDOK) WriteResult(kBatteryItem, kBatteryPass);
    if (result == IDCANCEL) WriteResult(kBatteryItem, kBatteryFail);
    return result;
}
