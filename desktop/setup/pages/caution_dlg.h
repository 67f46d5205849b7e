// The caution page (dialog 134), shown before every procedure that takes the handheld out of use:
// it warns that data will be cleared and lets the user go on only with the AC adapter connected
// and at least 40 % battery. Every 500 ms it asks the handheld again: Continue is enabled exactly
// while the AC adapter is on, and while it is off the AC reason comes back after each close.
//
//     caution.SetReasonForUpdate();   // or SetReasonForRestore(): the mode of its reason dialogs
//     caution.SetMode(WIZARD_MODE_BACKUP);
//     caution.DoModal();
//
// Results: IDOK (Continue accepted), IDCANCEL (Cancel, a battery below 40 %, or the connection or
// the handheld's answer lost while watching; nothing is shown for those).
#pragma once

#include "desktop/setup/wizard/wizard_common.h"

class CCautionDlg : public CDialog {
  public:
    CCautionDlg();

    void SetMode(WizardMode mode) { mode_ = mode; }
    void SetReasonForUpdate() { updateForm_ = 1; }
    void SetReasonForRestore() { updateForm_ = 0; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

  private:
    WizardMode ReasonMode() const {
        return updateForm_ == 1 ? WIZARD_MODE_UPDATE : WIZARD_MODE_RESTORE;
    }
    void KeepWatching();

    WatchTimer watch_;
    int closing_ = 0;
    WizardMode mode_ = WIZARD_MODE_UPDATE;
    int updateForm_ = 1;
};
