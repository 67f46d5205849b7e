/*
 * Turns a number into a label's text and colour. SetNumber stores the value and, once a window
 * exists, writes it in decimal and picks its colour through NumberColor from a privately copied
 * table. OnCreate replays the stored value when the window is made. ReplaceDlgItem puts such a
 * label in the place of a dialog control.
 */
#include "device/tests/common/num_text.h"

#include <algorithm>
#include <string>

#include "platform/core/text.h"
#include "platform/ui/screen_frontend.h"

COLORREF NumberColor(LONG value, std::uint32_t count, const COLORREF* colors) {
    // The cast turns negatives into huge values: -1 becomes 4294967295, so with count 3 the index
    // is min(4294967295, 2) = 2, the last colour; 7 also gives 2.
    const auto index = std::min<std::uint64_t>(static_cast<std::uint32_t>(value), count - 1u);
    return colors[index];
}

void CNumText::SetNumber(LONG value) {
    m_lValue = value;
    if (!m_hWnd) return;
    SetWindowTextW(m_hWnd, platform::Utf8ToWide(std::to_string(value)).c_str());
    // With no table, the current text colour is left alone.
    if (m_nColors > 0) SetForeColor(NumberColor(value, m_nColors, m_pColors.get()), TRUE);
    InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CNumText::SetTextColors(std::uint32_t count, const COLORREF* colors) {
    m_pColors.reset();
    m_nColors = 0;
    if (count == 0 || !colors) return;
    m_pColors = std::make_unique<COLORREF[]>(count);
    std::copy(colors, colors + count, m_pColors.get());
    m_nColors = count;
}

int CNumText::OnCreate() {
    if (CColorText::OnCreate() == -1) return -1;
    // Shows a value that was set before the window existed.
    SetNumber(m_lValue);
    // Topmost and shown where it was made, neither moved nor sized.
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    return 0;
}

BOOL ReplaceDlgItem(HWND dialog, CNumText& label, int id) {
    static constexpr COLORREF kColors[] = {0x00E0E0E0, 0x00FF0000, 0x000000FF};
    HWND control = GetDlgItem(dialog, id);
    if (!control) return FALSE;
    RECT rect{};
    GetWindowRect(control, &rect);
    ShowWindow(control, SW_HIDE);
    POINT topLeft{rect.left, rect.top}, bottomRight{rect.right, rect.bottom};
    ScreenToClient(dialog, &topLeft);
    ScreenToClient(dialog, &bottomRight);
    const BOOL made =
        label.Create(u"0", WS_CHILD | WS_VISIBLE,
                     RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y}, dialog, id);
    // The table is set after Create, so it colours the label only from the next SetNumber.
    label.SetTextColors(3, kColors);
    return made;
}
