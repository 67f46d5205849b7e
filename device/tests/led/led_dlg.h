// LED's page (template 102, "LED "): Start makes both notification LEDs blink and drives GPIO101
// high (timer 1111 keeps it so); Stop lowers GPIO101 at once and switches the LEDs off 500 ms
// later. PASS (1006) and FAILED (1007) end the page with IDOK and IDCANCEL. However the page
// ends, both LEDs go off and GPIO101 low with it. WM_CLOSE only stops the timer.
#pragma once

#include "platform/ui/ui.h"

inline constexpr int kLedDialogId = 102;
inline constexpr int IDC_LED_START = 1004;
inline constexpr int IDC_LED_STOP = 1000;
inline constexpr int IDC_LED_PASS = 1006;
inline constexpr int IDC_LED_FAILED = 1007;
inline constexpr UINT_PTR kLedTimerId = 1111;
inline constexpr UINT kLedTimerPeriod = 1000;  // ms
inline constexpr DWORD kLedOffDelay = 500;     // ms from GPIO101 low to the LEDs off
// The blink the LEDs are given: a second's cycle, half of it on (microseconds).
inline constexpr LONG kBlinkCycle = 1000000;
inline constexpr LONG kBlinkOn = 500000;

class CLedDlg : public CDialog {
  public:
    CLedDlg();

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    void OnClose() override;
    void OnDestroy() override;
    void OnStart();
    void OnStop();
    void OnPass() { OnOK(); }
    void OnFailed() { OnCancel(); }

    // Set by the /S switch; nothing reads it.
    DWORD m_dwRepeat = 0;
};

// Both LEDs to `mode` (0 off, 2 blink, with the blink's times).
void SetBothLeds(int mode);
// GPIO101 high (output set) or low (output clear), made an output either way.
void DriveGpio101(bool high);

// Registers template 102 (once).
void RegisterLedTemplate();
