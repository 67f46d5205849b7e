// Wireless's LED question (template 129, "802.11B LED Test"): "Start" (IDOK) starts the radio
// tool once a second (timer 143), each start switching the WLAN module's power and so its LED;
// "Stop" (IDCANCEL, Esc too) stops that, the page staying open. "Pass" (4) ends it with IDOK,
// "Fail" (3) with IDCANCEL; the timer goes with the window.
//
//     CWirelessLedDlg led;
//     if (led.DoModal(m_hWnd) == IDOK) ...
#pragma once

#include "platform/ui/ui.h"

inline constexpr int kWirelessLedDialogId = 129;
inline constexpr int IDC_WLED_PASS = 4;
inline constexpr int IDC_WLED_FAIL = 3;
inline constexpr UINT_PTR kWirelessLedTimerId = 143;
inline constexpr UINT kWirelessLedPeriod = 1000;  // ms

class CWirelessLedDlg : public CDialog {
  public:
    CWirelessLedDlg();

    BOOL OnInitDialog() override;
    void OnOK() override { OnStart(); }
    void OnCancel() override { OnStop(); }
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    void OnStart();
    void OnStop();
    void OnPass() { EndDialog(IDOK); }
    void OnFail() { EndDialog(IDCANCEL); }

    // The running timer's id; 0 while none runs.
    UINT_PTR m_nTimer = 0;

  protected:
    // One start of the radio tool, not waited for.
    virtual void SwitchRadio();
};

// Registers template 129 (once).
void RegisterWirelessLedTemplate();
