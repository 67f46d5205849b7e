// The backup page (dialog 142) of the backup/restore flow: shows the handheld's current system and
// asks where its ROM is saved.
//
//     CBackupDlg page;
//     if (page.DoModal() == IDOK) path = page.GetBackupPath();
//
// On opening it copies the agent and reads the handheld; when either fails the page stays with
// Save disabled and only Cancel leaves it. Results: IDOK a path was chosen and its disk has room;
// IDCANCEL Cancel, Esc, a cancelled file dialog or a disk without room; IDDISCONNECTED the
// connection was lost while the page waited.
#pragma once

#include <string>

#include "desktop/setup/pages/pre_update_backup_dlg.h"
#include "desktop/setup/wizard/wizard_common.h"

inline constexpr int IDD_BACKUP = 142;
inline constexpr int IDC_BACKUP_ROM_VERSION = 1040;
inline constexpr int IDC_BACKUP_MODEL = 1041;
inline constexpr int IDC_BACKUP_LANGUAGE = 1042;
inline constexpr int IDC_BACKUP_OS_VERSION = 1047;
// The labels beside the values; the labels and values (1040-1047) are drawn in red.
inline constexpr int IDC_BACKUP_LANGUAGE_LABEL = 1043;
inline constexpr int IDC_BACKUP_MODEL_LABEL = 1044;
inline constexpr int IDC_BACKUP_ROM_VERSION_LABEL = 1045;
inline constexpr int IDC_BACKUP_OS_VERSION_LABEL = 1046;

class CBackupDlg : public CDialog {
  public:
    CBackupDlg();
    std::string GetBackupPath() const { return path_; }

    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override { watch_.Stop(m_hWnd); }
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT message) override;

  private:
    void OnSave();

    std::string path_;
    PdaInfo pda_{};
    WatchTimer watch_;
};
