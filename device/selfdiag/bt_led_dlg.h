// The Bluetooth LED question (dialog 233), opened by the Bluetooth page's LED Test: the WLAN
// adapter is switched off first so that only the blue LED can light; PASS ends it with IDOK, FAIL
// with IDCANCEL, each switching the radio back on when it is off.
//
//     CBtLedDlg dlg;
//     if (dlg.DoModal(page) == IDOK) ...
#pragma once

#include "platform/ui/ui.h"

inline constexpr int kBtLedDialogId = 233;
inline constexpr int IDC_BT_RADIO_ON = 1066;   // not in dialog 233
inline constexpr int IDC_BT_RADIO_OFF = 1084;  // not in dialog 233

// The WLAN adapter's name for the power manager.
inline constexpr const char16_t* kWlanPowerName =
    u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\WLAGS46B1";

class CBtLedDlg : public CDialog {
  public:
    explicit CBtLedDlg();

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // The WLAN adapter's device power is not D4 (a failing query counts as off).
    virtual BOOL IsWlanOn();
    // D4 when it is on.
    virtual void WlanOff();
    // 1 on, 0 off, -1 unknown (StackRadioState).
    virtual int BtRadioState();

  private:
    void EnableRadioButtons();
    void OnRadioOn();
    void OnRadioOff();
    void End(INT_PTR result);
};
