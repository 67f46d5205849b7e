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
