// The shell's menu bar.
#include "platform/ui/menu_bar.h"

#include <mutex>

namespace {

constexpr char16_t kMenuBarClass[] = u"PocketMenuBar";

LRESULT MenuBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
    if (!info || !info->hwndParent || !IsWindow(info->hwndParent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc;
        wc.lpfnWndProc = MenuBarProc;
        wc.lpszClassName = kMenuBarClass;
        RegisterClassW(&wc);
    });
    // Not shown: an empty bar has nothing to show, and a bar with buttons is drawn by no screen
    // of this layer.
    HWND bar = CreateWindowExW(0, kMenuBarClass, u"", WS_POPUP, 0, 0, 0, 0, info->hwndParent,
                               nullptr, info->hInstRes, nullptr);
    if (!bar) return FALSE;
    info->hwndMB = bar;
    return TRUE;
}
