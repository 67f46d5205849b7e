#include "device/tests/buildcheck/buildcheck_app.h"

#include "device/tests/buildcheck/buildcheck_dlg.h"

INT_PTR CBuildcheckApp::InitInstance() {
    CBuildcheckDlg dlg;
    const INT_PTR result = dlg.DoModal();
    // An unnamed processor clock or language fails the test whichever way the page ended (the
    // dialog manager's Enter included).
    WriteResult(kOsVersionItem, dlg.IsValid() ? kOsVersionPass : kOsVersionFail);
    return result;
}
