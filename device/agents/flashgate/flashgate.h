// Flashgate: the handheld's wait screen before an image update. Setup copies it to
// "\Windows\flashgate.exe" and ZELKInvoke's Reset2Eboot starts it. It covers the screen with a
// wait message for about ten seconds, marks the boot-mode block for the boot loader's download
// mode (05 00 A5 A5) and restarts the handheld. There is no other way out: it returns only when
// the handheld refused every restart, and then puts back the boot-mode block it found.
#pragma once

#include "platform/core/types.h"
#include "platform/ui/ui.h"

namespace flashgate {

inline constexpr int kWaitDialogId = 101;
inline constexpr int kMessageControl = 1000;
inline constexpr UINT_PTR kTimerId = 200;
inline constexpr UINT kTimerPeriod = 500;  // ms
inline constexpr int kCountdownStart = 20;
inline constexpr char16_t kWaitText[] = u"Image Update\nWaitting for initialize!!";

// The program: wait screen, boot mode 5, restart. 0 when no restart happened.
int FlashgateMain();

// Sets the countdown to its start and the spinner to its first character (FlashgateMain does this
// before the wait screen opens).
void StartCountdown();

// The wait dialog's procedure.
INT_PTR WaitDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Registers dialog template 101 (once).
void RegisterWaitTemplate();

}  // namespace flashgate
