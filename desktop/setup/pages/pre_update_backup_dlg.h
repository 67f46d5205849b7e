// The pre-update backup page (dialog 140): before an update, asks where the current ROM is saved.
//
//     CPreUpdateBackupDlg page;
//     page.SetPdaInfo(pda);                  // gives the default file name
//     if (page.DoModal() == IDOK) path = page.GetBackupPath();
//
// Results: IDOK a path was chosen and its disk has room; IDCANCEL Cancel, a cancelled file dialog
// or a disk without room; IDDISCONNECTED the connection was lost while the page waited.
#pragma once

#include <string>

#include "desktop/setup/wizard/wizard_common.h"

inline constexpr int IDD_PRE_UPDATE_BACKUP = 140;
inline constexpr int IDC_BACKUP_CANCEL = 1035;
inline constexpr int IDC_BACKUP_SAVE = 1037;

class CPreUpdateBackupDlg : public CDialog {
  public:
    CPreUpdateBackupDlg();
    void SetPdaInfo(const PdaInfo& pda) { pda_ = pda; }
    std::string GetBackupPath() const { return path_; }

    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override { watch_.Stop(m_hWnd); }

  private:
    void OnSave();

    std::string path_;
    PdaInfo pda_{};
    WatchTimer watch_;
};
