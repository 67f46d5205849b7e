/*
 * Implements the badge window. Each CWidWnd object counts itself into a process-wide font record
 * guarded by a mutex. The window procedure finds its object through the pointer stored in the
 * window's user data at WM_CREATE. Painting reads the shared font under the same lock. Destruction
 * detaches the object from its window before destroying it, and the last object releases the font.
 */
#include "device/selfdiag/wid_wnd.h"

#include <mutex>
#include <string>

#include "platform/ui/screen_frontend.h"

namespace {

constexpr char16_t kWidClass[] = u"WidWnd";

// The font every badge draws its number with, and how many badge objects share it.
struct SharedFont {
    std::mutex lock;
    HFONT font = nullptr;
    // Counts live CWidWnd objects, not windows: the constructor and destructor change it whether
    // or not Create ran.
    int users = 0;
};

SharedFont& Shared() {
    static SharedFont shared;
    return shared;
}

HFONT MakeBadgeFont() {
    return CreateFontW(36, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, FF_SWISS, u"Arial Black");
}

}  // namespace

CWidWnd::CWidWnd() {
    std::lock_guard<std::mutex> g(Shared().lock);
    if (Shared().users++ == 0) Shared().font = MakeBadgeFont();
}

CWidWnd::~CWidWnd() {
    if (m_hWnd) {
        HWND hwnd = m_hWnd;
        // The pointer and the user data are cleared before DestroyWindow, so the WM_DESTROY that
        // follows finds no object and writes nothing back into this one.
        m_hWnd = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
    std::lock_guard<std::mutex> g(Shared().lock);
    // The last object deletes the font and nulls the record, so a later first badge makes a new
    // one.
    if (--Shared().users == 0) {
        DeleteObject(Shared().font);
        Shared().font = nullptr;
    }
}

BOOL CWidWnd::Create(HWND parent) {
    WNDCLASSW wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &CWidWnd::WndProc;
    wc.lpszClassName = kWidClass;
    // The class stays registered from the first badge on.
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return FALSE;
    // this goes in as the creation parameter; WndProc takes it at WM_CREATE to bind window and
    // object and sets m_hWnd there, not from this return value.
    HWND hwnd = CreateWindowExW(0, kWidClass, u"CWidWnd", WS_CHILD, 0, 0, kWidSize, kWidSize,
                                parent, nullptr, nullptr, this);
    return hwnd != nullptr;
}

void CWidWnd::Move(int x, int y) {
    if (m_hWnd) SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void CWidWnd::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    HBRUSH brush = CreateSolidBrush(RGB(255, 255, 0));
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(0, 0, 255));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    RECT client{};
    GetClientRect(m_hWnd, &client);
    Ellipse(dc, client.left, client.top, client.right, client.bottom);

    HFONT font = nullptr;
    {
        std::lock_guard<std::mutex> g(Shared().lock);
        font = Shared().font;
    }
    // With no shared font the DC keeps its current font, and nothing is reselected afterwards.
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = SetTextColor(dc, RGB(0, 0, 255));
    // Example: m_nNumber 7 gives "7", each ASCII digit widened to one char16_t; a negative number
    // keeps its minus sign.
    const std::string digits = std::to_string(m_nNumber);
    const std::u16string text(digits.begin(), digits.end());
    DrawTextW(dc, text.c_str(), -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);

    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    if (oldFont) SelectObject(dc, oldFont);
    // The old objects go back into the DC before the pen and brush are deleted, since GDI objects
    // still selected into a DC should not be deleted.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
    EndPaint(m_hWnd, &ps);
}

LRESULT CWidWnd::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        auto* self =
            static_cast<CWidWnd*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->m_hWnd = hwnd;
        return 0;
    }
    // Messages before WM_CREATE, and any after the user data is cleared, find null here and go to
    // DefWindowProcW.
    auto* self = reinterpret_cast<CWidWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_PAINT:
            if (!self) break;
            self->OnPaint();
            return 0;
        case WM_ERASEBKGND:
            return TRUE;  // the disc covers what it needs; the corners keep the parent's colour
        case WM_DESTROY:
            if (self) self->m_hWnd = nullptr;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
