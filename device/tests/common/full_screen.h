// Full-screen mode of the test programs: the dialog takes the display through GAPI, covers the
// whole screen on top of everything, the shell's menu bar ("menu_worker") is hidden and disabled,
// and the hardware keys come to the program as plain key messages, until the program ends.
//
//   BOOL CButtonDlg::OnInitDialog() { ...; FullScreenOpen(m_hWnd); ... }
#pragma once

#include "platform/ui/ui.h"

inline constexpr char16_t kDisplayFailedText[] = u"GXOpenDisplay failed";

// Opens the display for the dialog (GXOpenDisplay, full screen); when it cannot be opened, says
// "GXOpenDisplay failed" in a box with no owner and returns FALSE, the dialog left as it was.
// Otherwise hides and disables the shell's menu bar when there is one, places the dialog topmost
// at 0,0 with the screen's size, shows it, and takes the keys (GXOpenInput): the result is
// whether the keys were taken.
BOOL FullScreenOpen(HWND dialog);
// The same steps in the form that reports nothing: a display that cannot be opened (the program's
// own page holds it, under a dialog opened over that page) is passed over and the rest happens,
// so the dialog still covers the screen on top.
void FullScreenOpenAnyway(HWND dialog);
// Gives the keys back and closes the display (GXCloseInput, GXCloseDisplay); TRUE. The menu bar
// stays as FullScreenOpen left it.
BOOL FullScreenClose();
