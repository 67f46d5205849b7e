// The test programs' label: a static text in bold "Arial Black" with its own text and background
// colours, whose window takes the size of its text at every paint.
//
//   CColorText label;
//   label.Create(u"PASS", WS_CHILD | WS_VISIBLE | SS_CENTER, rect, dialog, IDC_VERDICT);
//   label.SetForeColor(RGB(0, 0, 255), TRUE);
//
// The text is drawn right-aligned for SS_RIGHT, else centred for SS_CENTER, else left-aligned; the
// window's background is erased white whatever the background colour, which shows only under the
// text itself.
#pragma once

#include "platform/ui/ui.h"

inline constexpr COLORREF kLabelTextColor = 0x00000000;
inline constexpr COLORREF kLabelBackColor = 0x00FFFFFF;
inline constexpr COLORREF kLabelEraseColor = 0x00FFFFFF;
inline constexpr LONG kLabelFontHeight = 22;

// The DrawText alignment a label's style asks for: SS_RIGHT wins over SS_CENTER.
UINT LabelAlignment(DWORD style);

class CColorText {
  public:
    explicit CColorText(COLORREF background = kLabelBackColor);
    virtual ~CColorText();
    CColorText(const CColorText&) = delete;
    CColorText& operator=(const CColorText&) = delete;

    // Makes the label's window, a child of `parent` at `rect` (the parent's client pixels); FALSE
    // when it could not be made or its creation refused.
    BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, HWND parent, int id);
    BOOL DestroyWindow();
    HWND GetSafeHwnd() const { return m_hWnd; }

    // Stores the text colour and returns the previous one; with `repaint` and a window, the whole
    // label is painted again with its background erased.
    COLORREF SetForeColor(COLORREF color, BOOL repaint);
    COLORREF GetForeColor() const { return m_crText; }
    COLORREF GetBackColor() const { return m_crBack; }
    HFONT GetFont() const { return m_hFont; }

  protected:
    // WM_CREATE: 0 to go on, -1 to refuse the window.
    virtual int OnCreate() { return 0; }
    virtual void OnPaint();
    virtual BOOL OnEraseBkgnd(HDC dc);

    HWND m_hWnd = nullptr;

  private:
    static LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void CreateTextFont();

    HFONT m_hFont = nullptr;
    COLORREF m_crText = kLabelTextColor;
    COLORREF m_crBack = kLabelBackColor;
};
