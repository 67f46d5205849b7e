// CBlinkIcon: a window that blinks one icon. It draws the icon at its top-left corner (at the
// system's icon size), starts white, and shows and hides itself at each tick of its timer 110.
// Button carries it but shows none.
//
//     CBlinkIcon blink;
//     blink.Create(dialog, RECT{4, 4, 36, 36}, LoadIconW(nullptr, MAKEINTRESOURCEW(128)));
#pragma once

#include "platform/ui/ui.h"

inline constexpr UINT_PTR kBlinkTimerId = 110;
inline constexpr UINT kBlinkPeriod = 500;  // ms

class CBlinkIcon {
  public:
    CBlinkIcon() = default;
    ~CBlinkIcon();  // destroys the window
    CBlinkIcon(const CBlinkIcon&) = delete;
    CBlinkIcon& operator=(const CBlinkIcon&) = delete;

    // Makes the window, a visible child of `parent` at `rect` (client pixels), blinking `icon`;
    // FALSE when it could not be made.
    BOOL Create(HWND parent, RECT rect, HICON icon);
    HWND GetSafeHwnd() const { return m_hWnd; }

  private:
    static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnCreate();
    void OnPaint();
    void OnTimer();

    HWND m_hWnd = nullptr;
    HICON m_hIcon = nullptr;
};
