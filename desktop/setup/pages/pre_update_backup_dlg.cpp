/*
 * Runs the pre-update backup prompt while a watch timer checks the connection, registering its
 * dialog template once per process. Save stops the timer and ends the dialog with whatever
 * ChooseBackupTarget returns, which also fills path_ for GetBackupPath. Cancel ends with IDCANCEL.
 * A tick with no connection disables Save, reports the loss and ends with IDDISCONNECTED.
 * SetPdaInfo has to come before DoModal, because pda_ is what ChooseBackupTarget receives.
 */
#include "desktop/setup/pages/pre_update_backup_dlg.h"

#include <mutex>

#include "desktop/setup/pages/backup_target.h"
#include "desktop/setup/wizard/setup_resources.h"
#include "platform/ui/resources.h"

namespace {

void RegisterResources() {
    // With call_once, the registration runs once however many dialogs are built, even from several
    // threads.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterSetupResources();
        using namespace ui;
        RegisterDialogTemplate(DialogTemplate{
            IDD_PRE_UPDATE_BACKUP,
            u"Vesk Zelk ROM Backup",
            {0, 0, 260, 100},
            {Static(-1, {10, 8, 240, 42},
                    u"Before you can begin the update process, you must back up your current "
                    u"ROM. Saving your ROM image enables you to restore the current ROM on your "
                    u"Pocket PC if you ever have any issues with the update."),
             Static(-1, {10, 56, 240, 10}, u"Click [Save] to continue."),
             DefButton(IDC_BACKUP_SAVE, {140, 78, 50, 14}, u"&Save"),
             Button(IDC_BACKUP_CANCEL, {198, 78, 50, 14}, u"Cancel")}});
    });
}

}  // namespace

CPreUpdateBackupDlg::CPreUpdateBackupDlg() : CDialog(IDD_PRE_UPDATE_BACKUP) {
    // Registration happens here in the constructor, so the template exists before DoModal looks it
    // up by IDD_PRE_UPDATE_BACKUP.
    RegisterResources();
    MapCommand(IDC_BACKUP_SAVE, [this] { OnSave(); });
    MapCommand(IDC_BACKUP_CANCEL, [this] { OnCancel(); });
}

BOOL CPreUpdateBackupDlg::OnInitDialog() {
    watch_.Start(m_hWnd, kWatchIntervalMs);
    return TRUE;
}

void CPreUpdateBackupDlg::OnSave() {
    // The timer is stopped before the target is chosen, so no connection check can end the page
    // while that choice is open.
    watch_.Stop(m_hWnd);
    EndDialog(ChooseBackupTarget(m_hWnd, pda_, &path_));
}

void CPreUpdateBackupDlg::OnCancel() {
    watch_.Stop(m_hWnd);
    EndDialog(IDCANCEL);
}

void CPreUpdateBackupDlg::OnTimer(UINT_PTR) {
    if (IsRapiConnected()) return;
    watch_.Stop(m_hWnd);
    // Save is disabled before the message box, so it cannot be pressed while the loss is being
    // reported.
    EnableItem(IDC_BACKUP_SAVE, false);
    ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
    EndDialog(IDDISCONNECTED);
}
