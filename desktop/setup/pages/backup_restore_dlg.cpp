/*
 * Runs the backup/restore choice page. A watch timer checks the connection while the page waits,
 * and each way out stops it before the page ends. Choosing restore pauses the watch while the file
 * dialog is open and starts it again if that dialog is cancelled.
 */
#include "desktop/setup/pages/backup_restore_dlg.h"

#include "desktop/setup/pages/page_resources.h"
#include "desktop/setup/pages/page_texts.h"
#include "platform/ui/resources.h"

CBackupRestoreDlg::CBackupRestoreDlg() : CDialog(IDD_BACKUP_RESTORE) {
    RegisterPageResources();
    MapCommand(IDC_CHOICE_BACKUP, [this] {
        watch_.Stop(m_hWnd);
        EndDialog(IDC_CHOICE_BACKUP);
    });
    MapCommand(IDC_CHOICE_RESTORE, [this] { OnRestore(); });
    MapCommand(IDC_CHOICE_CANCEL, [this] { OnCancel(); });
}

BOOL CBackupRestoreDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // A fresh WatchTimer is assigned before it is started, so a page shown again begins with a new
    // watch.
    watch_ = WatchTimer();
    watch_.Start(m_hWnd, kWatchIntervalMs);
    return TRUE;
}

void CBackupRestoreDlg::OnCancel() {
    watch_.Stop(m_hWnd);
    EndDialog(IDCANCEL);
}

void CBackupRestoreDlg::OnRestore() {
    watch_.Stop(m_hWnd);
    const std::string filter = FileDialogFilter(IDS_RIS_FILTER);
    // The title is cut to at most 511 characters.
    const std::string title = ui::LoadTextA(IDS_RESTORE_FILE_TITLE).substr(0, 511);
    const std::string folder = MyDocumentsFolder();
    char file[1024] = "";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = nullptr;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrDefExt = "RIS";
    ofn.lpstrTitle = title.c_str();
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    // The file must be there: a name that is not is answered by the dialog itself ("File not
    // found"), not later as a damaged backup.
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST;
    if (GetOpenFileNameA(&ofn)) {
        restorePath_ = file;
        EndDialog(IDC_CHOICE_RESTORE);
        return;
    }
    watch_.Start(m_hWnd, kWatchIntervalMs);
}

void CBackupRestoreDlg::OnTimer(UINT_PTR) {
    // A tick with the link up does nothing. The first tick without the link disables both choices,
    // shows the connection-lost box and ends the page with IDDISCONNECTED.
    if (IsRapiConnected()) return;
    watch_.Stop(m_hWnd);
    EnableItem(IDC_CHOICE_BACKUP, false);
    EnableItem(IDC_CHOICE_RESTORE, false);
    ShowConnectionLost(m_hWnd, WIZARD_MODE_UPDATE);
    EndDialog(IDDISCONNECTED);
}
