/*
 * Shows the connected handheld beside a chosen ROM backup, and enables Restore only when the
 * backup reads soundly and passes the compatibility check. OnInitDialog resets the page's state
 * and posts WM_START_CHECK, so the loading runs after the dialog is up. OnStartCheck deploys the
 * agent, reads the device and the backup, and then either enables Restore and starts the watch
 * timer, or says why the backup is refused and ends with IDCANCEL. Restore ends the page only
 * after HandheldReadyToGoOn agrees. SetBackupPath has to come before DoModal.
 */
#include "desktop/setup/pages/restore_dlg.h"

#include "desktop/setup/link/agent_calls.h"
#include "desktop/setup/link/device_copy.h"
#include "desktop/setup/pages/comparison_page.h"
#include "desktop/setup/pages/image_checks.h"
#include "desktop/setup/pages/page_resources.h"
#include "desktop/setup/pages/page_texts.h"

CRestoreDlg::CRestoreDlg() : CDialog(IDD_RESTORE) {
    RegisterPageResources();
    MapCommand(IDC_RESTORE_START, [this] { OnRestore(); });
    MapCommand(IDC_RESTORE_BACK, [this] { EndWith(IDC_RESTORE_BACK); });
}

BOOL CRestoreDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The timer is replaced by a fresh one, so a page object shown again starts with no timer
    // state from its last showing.
    watch_ = WatchTimer();
    deviceLoaded_ = 0;
    // The check is posted rather than called, so it runs from the message loop once the dialog
    // exists, and it can end the dialog from there.
    PostMessage(WM_START_CHECK);
    return TRUE;
}

void CRestoreDlg::EndWith(int result) {
    watch_.Stop(m_hWnd);
    EndDialog(result);
}

std::optional<LRESULT> CRestoreDlg::OnMessage(UINT msg, WPARAM, LPARAM) {
    // Any other message returns nullopt and so gets the default handling.
    if (msg != WM_START_CHECK) return std::nullopt;
    OnStartCheck();
    return 0;
}

bool CRestoreDlg::LoadDeviceAndBackup() {
    // When the agent cannot be deployed, nothing is shown by this code; the caller just ends with
    // IDCANCEL.
    if (DeployDeviceAgent() != 0) return false;
    if (QueryPdaInfo(&device_) != 0) {
        ShowUnsupportedDevice(m_hWnd);
        return false;
    }
    deviceLoaded_ = 1;
    ShowDeviceInfo();
    // The backup's header and the byte sum of its payload: a file that fails either is never
    // offered for a restore. A header that reads is shown all the same, beside the refusal.
    bool headerRead = false;
    const bool sound = CheckRestoreFile(backupPath_, &header_, &headerRead);
    if (headerRead) ShowBackupInfo();
    if (!sound) {
        ShowImageCorruptBox(m_hWnd);
        return false;
    }
    return true;
}

void CRestoreDlg::ShowDeviceInfo() {
    SetDlgItemText(IDC_DEVICE_MODEL, ModelText(IsRadioDevice(device_)));
    SetDlgItemText(IDC_DEVICE_ROM, DeviceRomVersionText(device_));
    SetDlgItemText(IDC_DEVICE_OS, DeviceOsNameText());
    SetDlgItemText(IDC_DEVICE_LANGUAGE, LanguageNameText(device_.dwLangId));
    // The device column's controls are both enabled and shown, while the image column's controls
    // in ShowBackupInfo are only shown.
    for (int id : {IDC_DEVICE_MODEL, IDC_DEVICE_ROM, IDC_DEVICE_OS, IDC_DEVICE_LANGUAGE}) {
        EnableItem(id, true);
        ShowItem(id, true);
    }
}

void CRestoreDlg::ShowBackupInfo() {
    // This changes header_ in place, so the compatibility check in OnStartCheck sees the shortened
    // ROM name as well.
    CutBackupRomName(&header_);
    SetDlgItemText(IDC_IMAGE_MODEL, ModelText(header_.IsRadioModel()));
    SetDlgItemText(IDC_IMAGE_ROM, ImageRomVersionText(header_));
    SetDlgItemText(IDC_IMAGE_LANGUAGE, LanguageNameTextForCode(header_.LangCode()));
    SetDlgItemText(IDC_IMAGE_OS, OsNameTextForGeneration(header_.bOsGeneration));
    for (int id : {IDC_IMAGE_MODEL, IDC_IMAGE_ROM, IDC_IMAGE_OS, IDC_IMAGE_LANGUAGE})
        ShowItem(id, true);
}

void CRestoreDlg::OnStartCheck() {
    if (!LoadDeviceAndBackup()) {
        EndDialog(IDCANCEL);
        return;
    }
    // A zero result means compatible: only then is Restore enabled and the connection watched.
    if (CheckImageCompatibility(header_, device_, &verdict_, 1, 0, 1) == 0) {
        EnableItem(IDC_RESTORE_START, true);
        watch_.Start(m_hWnd, kWatchIntervalMs);
        return;
    }
    // Only the first reason found is shown, checked in the order model, then language, then other
    // device.
    if (verdict_.dwModelMismatch)
        ShowReasonModel(m_hWnd, WIZARD_MODE_UPDATE);
    else if (verdict_.dwLanguageMismatch)
        ShowReasonLanguage(m_hWnd, WIZARD_MODE_UPDATE);
    else if (verdict_.dwOtherDevice)
        ShowReasonOtherDevice(m_hWnd, WIZARD_MODE_RESTORE);
    // Any other nonzero verdict also ends here, with no message.
    EndDialog(IDCANCEL);
}

void CRestoreDlg::OnRestore() {
    // When the handheld is not ready, the page stays open and Restore can be pressed again.
    if (HandheldReadyToGoOn(m_hWnd, watch_, &device_)) EndDialog(IDC_RESTORE_START);
}

void CRestoreDlg::OnTimer(UINT_PTR) {
    if (IsRapiConnected()) return;
    watch_.Stop(m_hWnd);
    // The device is marked as not loaded before the page ends on a lost link.
    deviceLoaded_ = 0;
    EnableItem(IDC_RESTORE_START, false);
    ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
    EndDialog(IDDISCONNECTED);
}

HBRUSH CRestoreDlg::OnCtlColor(HDC dc, HWND control, UINT) {
    ColourComparisonColumns(dc, control);
    return nullptr;
}
