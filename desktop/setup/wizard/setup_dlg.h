// Setup's main window and its About box.
//
// The main window offers "Update ROM" and "Backup/Restore ROM" once the connected handheld has
// passed the check that WM_START_CHECK runs (the supported model and, when the package uses its
// own image, that image); it then watches the connection every 500 ms. Its window menu carries
// "About UPDZELK6...".
//
// Results: IDC_UPDATE_ROM (1025), IDC_BACKUP_RESTORE (1024), IDCANCEL (Exit, Esc, the close box or
// a failed check) or IDDISCONNECTED.
#pragma once

#include "desktop/setup/wizard/wizard_common.h"

inline constexpr UINT IDM_ABOUTBOX = 0x0010;

class CAboutDlg : public CDialog {
  public:
    CAboutDlg();
};

class CSetupDlg : public CDialog {
  public:
    CSetupDlg();

    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    std::optional<LRESULT> OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  private:
    void OnStartCheck();
    void EndWith(int result);

    WatchTimer watch_;
};
