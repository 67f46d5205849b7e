// The window messages of the Bluetooth stack's tray window "WCE_BTTRAY", registered by name once
// when the program starts and the same in every part of it. Send them to that window:
//
//     if (HWND tray = FindWindowW(u"WCE_BTTRAY", nullptr))
//         SendMessageW(tray, WIDCOMM_WM_GETSTACKSTATUS, 0, 0);
#pragma once

#include "platform/ui/ui.h"

extern const UINT WIDCOMM_WM_BTRADIO_OFF;     // "WIDCOMM_WM_BTRADIO_OFF"
extern const UINT WIDCOMM_WM_BTRADIO_ON;      // "WIDCOMM_WM_BTRADIO_ON"
extern const UINT WIDCOMM_WM_GETSTACKSTATUS;  // "WIDCOMM_WM_GETSTACKSTATUS"

// The Bluetooth radio as the tray reports it for WIDCOMM_WM_GETSTACKSTATUS: 1 on (5), 0 off (4),
// -1 for any other answer or no tray window.
int StackRadioState();
// Sends a message (wParam 0, lParam 0) to the tray window, when there is one; its answer, or 0.
// A tray that does not answer within a few seconds keeps nobody waiting.
LRESULT SendToTray(UINT msg);
