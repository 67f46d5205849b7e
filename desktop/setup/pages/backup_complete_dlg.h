// The backup completion box (dialog 143): "The ROM image has been saved successfully!". Its OK
// starts disabled and is enabled about 8.5 s after the box opened, and only while the connection
// to the handheld is up (the handheld is back from its backup window). OK ends it with IDOK.
#pragma once

#include "desktop/setup/wizard/wizard_common.h"

inline constexpr int IDD_BACKUP_COMPLETE = 143;

class CBackupCompleteDlg : public CDialog {
  public:
    CBackupCompleteDlg();
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

  private:
    void OnStartCheck();
    int ticks_ = 0;
};
