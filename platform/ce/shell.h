// The handheld's window walk and its notification area (the tray), for the handheld's programs.
//
// EnumWindows walks the top-level windows of the programs the handheld runs (toolhelp.h), never
// a window of the handheld's own processes, of a desktop program or of a test that meets in the
// same UI folder. Shell_NotifyIcon puts an icon into the notification area, which the handheld
// lists (`handheld ctl tray`) and taps (`handheld ctl tap-tray ID`: the icon's callback message
// with wParam = its id and lParam = WM_LBUTTONDOWN, posted to its window).
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/ui.h"

using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
// Calls `proc` for each top-level window of the handheld's programs, oldest program first, until
// it returns FALSE (then FALSE). FALSE with ERROR_INVALID_PARAMETER for no procedure,
// ERROR_PATH_NOT_FOUND outside a handheld.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM param);

struct NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[64];
};
inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;

// NIM_ADD puts the icon (window, id) into the tray (FALSE when that window has one of that id
// already), NIM_MODIFY changes what uFlags names, NIM_DELETE takes it out (FALSE when it is not
// there). FALSE with ERROR_INVALID_PARAMETER for no data, a small cbSize or a window that is not a
// live top-level window of this program. An icon goes with its program.
BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

namespace ce {

struct TrayIcon {
    UINT id = 0;
    DWORD pid = 0;
    ui::WindowId window;
    UINT flags = 0;
    UINT callbackMessage = 0;
    std::uintptr_t icon = 0;
    std::u16string tip;
};

// The icons in the tray, in the order they came (those of programs that ended are gone).
std::vector<TrayIcon> TrayIcons();
// The tap on the icon `id` (the one that came last when several programs use that id): its
// callback message posted to its window. False with the reason when there is no such icon, it
// asks for no callback message, or its window does not take the message.
bool TapTrayIcon(UINT id, std::string* why);

}  // namespace ce
