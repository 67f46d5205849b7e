// The handheld's game API as full-screen programs use it: a window takes the whole display and
// the hardware keys, which then reach it as plain key messages (WM_KEYDOWN, WM_KEYUP) whichever
// program the shell would otherwise give them to.
//
//   if (!GXOpenDisplay(hwnd, GX_FULLSCREEN)) ...;   // the window is full screen, no task bar
//   GXOpenInput();                                   // the keys come to that window
//   ...
//   GXCloseInput(); GXCloseDisplay();                // or simply end the program
#pragma once

#include "platform/ui/ui.h"

inline constexpr DWORD GX_FULLSCREEN = 0x01;

// 1 when `hwnd` is a top-level window of this process and no display is open yet (one whose window
// was destroyed counts as closed), else 0.
int GXOpenDisplay(HWND hwnd, DWORD flags);
// 1 when the display's window took the hardware keys, 0 without an open display.
int GXOpenInput();
// Give the keys back; close the display. 1 when there was something to close, else 0.
int GXCloseInput();
int GXCloseDisplay();
