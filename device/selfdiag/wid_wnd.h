// The station-number badge of the result dialog: a 48 x 48 yellow disc with a 3-pixel blue ring
// and the number in blue, a hidden child window until its owner shows it. Every badge of the
// process draws with one shared bold "Arial Black" font, made with the first badge object and
// deleted with the last.
//
//     CWidWnd badge;
//     badge.Create(dialog);            // hidden, at 0,0
//     badge.m_nNumber = 7;
//     badge.Move(4, 40);
//     ShowWindow(badge.GetSafeHwnd(), SW_SHOW);
#pragma once

#include "platform/ui/ui.h"

inline constexpr int kWidSize = 48;  // pixels, both ways

class CWidWnd {
  public:
    CWidWnd();
    ~CWidWnd();  // destroys the window; the last badge deletes the shared font
    CWidWnd(const CWidWnd&) = delete;
    CWidWnd& operator=(const CWidWnd&) = delete;

    // Makes the badge's window, a hidden child of `parent`; FALSE when it could not be made.
    BOOL Create(HWND parent);
    // Places the badge's corner at x, y of its parent's client area; its size stays.
    void Move(int x, int y);
    HWND GetSafeHwnd() const { return m_hWnd; }

    int m_nNumber = 0;

  private:
    static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnPaint();

    HWND m_hWnd = nullptr;
};
