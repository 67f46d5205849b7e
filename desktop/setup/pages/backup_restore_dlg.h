// The backup/restore choice page (dialog 141), the first page of the backup/restore flow: "Save
// ROM" goes to the backup, "Restore ROM" asks for a ROM backup file (".RIS") and goes to the
// restore with it. It watches the connection every 500 ms while it waits.
//
// Results: IDC_CHOICE_BACKUP (1037; also Enter), IDC_CHOICE_RESTORE (1038, with GetRestorePath()
// the file chosen), IDCANCEL (Cancel, Esc, the close box), IDDISCONNECTED. Cancelling the file
// dialog keeps the page open.
#pragma once

#include <string>

#include "desktop/setup/wizard/wizard_common.h"

class CBackupRestoreDlg : public CDialog {
  public:
    CBackupRestoreDlg();

    std::string GetRestorePath() const { return restorePath_; }

    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override { watch_.Stop(m_hWnd); }

  private:
    void OnRestore();

    std::string restorePath_;
    WatchTimer watch_;
};
