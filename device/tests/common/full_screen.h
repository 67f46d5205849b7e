// Full-screen mode of the test programs: the dialog covers the whole screen on top of everything
// and the shell's menu bar ("menu_worker") is hidden and disabled until the program ends.
//
//   BOOL CButtonDlg::OnInitDialog() { ...; FullScreenOpen(m_hWnd); ... }
#pragma once

#include "platform/ui/ui.h"

// Hides and disables the shell's menu bar when there is one, then places the dialog topmost at
// 0,0 with the screen's size and shows it. TRUE once done.
BOOL FullScreenOpen(HWND dialog);
