#include "device/tests/common/full_screen.h"

#include "platform/ui/gapi.h"
#include "platform/ui/graphics.h"
#include "platform/ui/screen_frontend.h"

namespace {

// The steps after the display: the bar hidden, the dialog over the whole screen, the keys taken.
BOOL TakeScreen(HWND dialog) {
    if (HWND bar = FindWindowW(u"menu_worker", nullptr)) {
        EnableWindow(bar, FALSE);
        ShowWindow(bar, SW_HIDE);
    }
    SetWindowPos(dialog, HWND_TOPMOST, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                 GetSystemMetrics(SM_CYSCREEN), SWP_SHOWWINDOW);
    return GXOpenInput() ? TRUE : FALSE;
}

}  // namespace

BOOL FullScreenOpen(HWND dialog) {
    if (!GXOpenDisplay(dialog, GX_FULLSCREEN)) {
        MessageBoxW(nullptr, kDisplayFailedText, u"", MB_OK);
        return FALSE;
    }
    return TakeScreen(dialog);
}

void FullScreenOpenAnyway(HWND dialog) {
    // A second dialog of the program (a question over its page) finds the display taken by the
    // first; it still covers the task bar, or the bar would hide its caption.
    if (!GXOpenDisplay(dialog, GX_FULLSCREEN)) SHFullScreen(dialog, SHFS_HIDETASKBAR);
    TakeScreen(dialog);
}

BOOL FullScreenClose() {
    GXCloseInput();
    GXCloseDisplay();
    return TRUE;
}
