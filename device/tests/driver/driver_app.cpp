/*
 * Runs the driver page modally, then writes Driver's verdict from whether every file gave its
 * version.
 */
#include "device/tests/driver/driver_app.h"

#include "device/tests/driver/driver_dlg.h"

INT_PTR CDriverApp::InitInstance() {
    CDriverDlg dlg;
    const INT_PTR result = dlg.DoModal();
    WriteResult(kDriverItem, dlg.IsListFilled() ? kDriverPass : kDriverFail);
    return result;
}
