// The LED questions of the radio pages, each modal for one test:
//   CWlanLedDlg (dialog 226): the operator switches the WLAN adapter's power with Start and Stop
//     and answers whether its LED follows (IDOK PASS, IDCANCEL FAIL). Opening it powers the
//     module through the radio tool when the card-detect value says it is unpowered, and switches
//     the Bluetooth radio off so its LED does not disturb.
//   CBtLedDlg (dialog 233): the WLAN adapter is switched off first, then the operator answers
//     whether the blue Bluetooth LED is on; a radio found off is switched on before it ends.
//
//     CWlanLedDlg dlg;
//     if (dlg.DoModal(m_hWnd) == IDCANCEL) AppendResultNote(u"Wireless LED Test Fail");
#pragma once

#include "platform/ui/ui.h"

inline constexpr int kWlanLedDialogId = 226;
inline constexpr int kBtLedDialogId = 233;
inline constexpr int IDC_LED_START = 1066;
inline constexpr int IDC_LED_STOP = 1067;
inline constexpr int IDC_LED_RADIO_OFF = 1084;  // a control dialog 233 does not hold
inline constexpr UINT_PTR kNoBlinkTimer = static_cast<UINT_PTR>(-1);
inline constexpr int kBlinkTicks = 12;

class CWlanLedDlg : public CDialog {
  public:
    CWlanLedDlg();
    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;

    virtual void PowerOn();
    virtual void PowerOff();
    virtual void RadioOffAndRestart();
    virtual BOOL IsOn();

    void OnStart();
    void OnStop();

    UINT_PTR m_nBlinkTimer = kNoBlinkTimer;
    int m_nTicks = 0;
    BOOL m_bAdapter = TRUE;

  private:
    void EnableForPower();
};

class CBtLedDlg : public CDialog {
  public:
    CBtLedDlg();
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    virtual BOOL IsWlanOn();
    virtual void WlanOff();
    // 1 on, 0 off, -1 unknown (no tray, or an answer other than 4 or 5).
    virtual int BtRadioState();

  private:
    void EnableForRadio();
    void OnRadioOn();
    void OnRadioOff();
    void End(INT_PTR result);
};
