/*
 * A self-drawing child window whose C++ object is tied to its HWND through GWLP_USERDATA. Create
 * passes `this` as the creation parameter, and WndProc binds it on WM_CREATE and dispatches paint
 * and timer messages to it. Both the destructor and WM_DESTROY unbind it, so no later message
 * reaches the object.
 */
#include "device/tests/button/button_blink_icon.h"

#include "platform/ui/graphics.h"

namespace {
constexpr char16_t kBlinkClass[] = u"CBlinkIcon";
}  // namespace

// The handle and the window's back-pointer are cleared before DestroyWindow, so its WM_DESTROY
// finds no object to touch.
CBlinkIcon::~CBlinkIcon() {
    if (!m_hWnd) return;
    HWND hwnd = m_hWnd;
    m_hWnd = nullptr;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
}

BOOL CBlinkIcon::Create(HWND parent, RECT rect, HICON icon) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &CBlinkIcon::WndProc;
    wc.lpszClassName = kBlinkClass;
    // A class already registered by an earlier instance is not an error.
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return FALSE;
    // Set before creation because WM_CREATE, and with it OnCreate, runs inside CreateWindowExW.
    m_hIcon = icon;
    HWND hwnd = CreateWindowExW(0, kBlinkClass, u"", WS_CHILD | WS_VISIBLE, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                                nullptr, this);
    return hwnd != nullptr;
}

void CBlinkIcon::OnCreate() {
    HDC dc = GetDC(m_hWnd);
    if (dc) {
        RECT client{};
        GetClientRect(m_hWnd, &client);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        ReleaseDC(m_hWnd, dc);
    }
    SetTimer(m_hWnd, kBlinkTimerId, kBlinkPeriod, nullptr);
}

void CBlinkIcon::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT client{};
    GetClientRect(m_hWnd, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (m_hIcon) DrawIcon(dc, 0, 0, m_hIcon);  // drawn at the system's icon size
    EndPaint(m_hWnd, &ps);
}

void CBlinkIcon::OnTimer() {
    // Each tick flips visibility, so the icon is shown for one period and hidden for the next.
    ShowWindow(m_hWnd, IsWindowVisible(m_hWnd) ? SW_HIDE : SW_SHOW);
}

LRESULT CBlinkIcon::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        auto* self = static_cast<CBlinkIcon*>(
            reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->m_hWnd = hwnd;
        self->OnCreate();
        return 0;
    }
    // Messages before WM_CREATE, and after WM_DESTROY, find no object and get default handling.
    auto* self = reinterpret_cast<CBlinkIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_PAINT:
            if (!self) break;
            self->OnPaint();
            return 0;
        case WM_TIMER:
            if (self && wParam == kBlinkTimerId) {
                self->OnTimer();
                return 0;
            }
            break;
        case WM_DESTROY:
            KillTimer(hwnd, kBlinkTimerId);
            if (self) self->m_hWnd = nullptr;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
