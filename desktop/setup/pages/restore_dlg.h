// The restore page (dialog 146): shows the handheld beside the ROM backup file chosen for the
// restore and applies the restore rules (the same model, the same language, the very handheld the
// backup was read from). Restore needs 40 % battery or the AC adapter.
//
//     restore.SetBackupPath(path);
//     if (restore.DoModal() == IDC_RESTORE_START) restore.GetPdaInfo(&pda);
//
// Results: IDC_RESTORE_START (1066), IDC_RESTORE_BACK (1065), IDCANCEL (a refused or unreadable
// backup, the close box, Esc), IDDISCONNECTED.
#pragma once

#include <string>

#include "desktop/setup/package/compat_rules.h"
#include "desktop/setup/package/image_header.h"
#include "desktop/setup/wizard/wizard_common.h"

class CRestoreDlg : public CDialog {
  public:
    CRestoreDlg();

    void SetBackupPath(std::string path) { backupPath_ = std::move(path); }
    // The handheld's record as read when Restore was pressed.
    void GetPdaInfo(PdaInfo* out) const { *out = device_; }

    BOOL OnInitDialog() override;
    void OnCancel() override { EndWith(IDCANCEL); }
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override { watch_.Stop(m_hWnd); }
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT ctlColorMessage) override;
    std::optional<LRESULT> OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  private:
    void OnStartCheck();
    // Reads the handheld and the backup and shows each column as soon as it has read (a backup's
    // header that reads is shown even when its payload then fails); false when either failed
    // (and was said).
    bool LoadDeviceAndBackup();
    void ShowDeviceInfo();
    void ShowBackupInfo();
    void OnRestore();
    void EndWith(int result);

    std::string backupPath_;
    RomImageHeader header_{};
    PdaInfo device_{};
    CompatResult verdict_{};
    WatchTimer watch_;
    int deviceLoaded_ = 0;
};
