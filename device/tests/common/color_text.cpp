/*
 * Paints a static-style label in its own text colour, background colour and bold font, on a window
 * class registered once and tied to the object through GWLP_USERDATA. Create passes the object as
 * the creation parameter. WndProc links it to the window at WM_CREATE and routes paint and erase
 * messages to the virtual handlers, which a derived class can override. At each paint the window
 * is resized to the measured text while its top-left corner stays where it is. DestroyWindow
 * unlinks the object before destroying the window, so messages sent during destruction reach only
 * DefWindowProcW.
 */
#include "device/tests/common/color_text.h"

#include <mutex>

#include "platform/core/text.h"

namespace {

// The one class name used both to register the class and to create each window.
constexpr char16_t kLabelClass[] = u"ColorText";

// What WM_CREATE's argument points at: the creation parameter first.
struct CreateParams {
    // Only this first field is read, so it must stay first to match the creation struct the system
    // passes with WM_CREATE.
    LPVOID param;
};

}  // namespace

// SS_CENTER and SS_RIGHT are separate bits, so a style with both gives DT_RIGHT; a style with
// neither (SS_LEFT) gives DT_LEFT.
UINT LabelAlignment(DWORD style) {
    if (style & SS_RIGHT) return DT_RIGHT;
    if (style & SS_CENTER) return DT_CENTER;
    return DT_LEFT;
}

CColorText::CColorText(COLORREF background) : m_crBack(background) {
    // The font is made in the constructor, so it exists before any window is created or painted;
    // the destructor deletes it.
    CreateTextFont();
}

CColorText::~CColorText() {
    // The window goes first, so no later paint can select the font after DeleteObject has freed
    // it.
    DestroyWindow();
    if (m_hFont) DeleteObject(m_hFont);
}

void CColorText::CreateTextFont() {
    m_hFont = CreateFontW(kLabelFontHeight, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, FF_SWISS,
                          u"Arial Black");
}

BOOL CColorText::Create(LPCWSTR text, DWORD style, const RECT& rect, HWND parent, int id) {
    // The class is registered once per process, however many labels or threads call Create.
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc;
        wc.lpfnWndProc = &CColorText::WndProc;
        wc.lpszClassName = kLabelClass;
        RegisterClassW(&wc);
    });
    // `this` travels as the creation parameter and WndProc's WM_CREATE branch reads it back, so
    // the object must outlive its window.
    HWND hwnd =
        CreateWindowExW(0, kLabelClass, text, style, rect.left, rect.top, rect.right - rect.left,
                        rect.bottom - rect.top, parent,
                        reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr, this);
    return hwnd != nullptr;
}

BOOL CColorText::DestroyWindow() {
    if (!m_hWnd) return FALSE;
    HWND hwnd = m_hWnd;
    // m_hWnd and the user data are cleared first, so WM_DESTROY and any later message find no
    // object; this matters when the destructor calls this while the derived part is already gone.
    m_hWnd = nullptr;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return ::DestroyWindow(hwnd);
}

COLORREF CColorText::SetForeColor(COLORREF color, BOOL repaint) {
    const COLORREF previous = m_crText;
    m_crText = color;
    // Erase TRUE makes the next paint send WM_ERASEBKGND, so the whole client area is filled again
    // before the text is drawn.
    if (repaint && m_hWnd) InvalidateRect(m_hWnd, nullptr, TRUE);
    return previous;
}

void CColorText::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    // This layer's BeginPaint leaves the background to the window.
    if (ps.fErase) SendMessageW(m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    // Each DC setting changed here is saved and restored, in reverse order, before EndPaint.
    const int oldMode = SetBkMode(dc, OPAQUE);
    const COLORREF oldBack = SetBkColor(dc, m_crBack);
    const COLORREF oldText = SetTextColor(dc, m_crText);
    HGDIOBJ oldFont = SelectObject(dc, m_hFont);

    const UINT align = LabelAlignment(static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_STYLE)));
    // One extra char leaves room for the terminator GetWindowTextW writes; the string is then cut
    // to the count actually copied.
    std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(m_hWnd)) + 1, u'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()))));
    RECT measured{};
    GetClientRect(m_hWnd, &measured);
    // DT_CALCRECT only measures: measured keeps the client origin 0,0 and receives the text's
    // width and height, and nothing is drawn.
    DrawTextW(dc, text.c_str(), -1, &measured, align | DT_CALCRECT);
    // The window takes the text's size where it stands.
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    const LONG width = measured.right - measured.left, height = measured.bottom - measured.top;
    if (window.right - window.left != width || window.bottom - window.top != height) {
        // GetWindowRect gives screen coordinates, but MoveWindow on a child takes the parent's
        // client coordinates. A label made at {5, 5, 205, 105} therefore stays at 5,5 and only its
        // 200x100 size changes to the text's.
        POINT corner{window.left, window.top};
        if (HWND parent = GetParent(m_hWnd)) ScreenToClient(parent, &corner);
        // FALSE means no extra repaint is queued, because the text is drawn later in this same
        // pass.
        MoveWindow(m_hWnd, corner.x, corner.y, width, height, FALSE);
    }
    DrawTextW(dc, text.c_str(), -1, &measured, align);

    SelectObject(dc, oldFont);
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    SetBkMode(dc, oldMode);
    EndPaint(m_hWnd, &ps);
}

BOOL CColorText::OnEraseBkgnd(HDC dc) {
    RECT client{};
    GetClientRect(m_hWnd, &client);
    // The fill always uses the erase colour, not m_crBack; the background colour shows only in the
    // cells DrawTextW fills in OPAQUE mode.
    HBRUSH white = CreateSolidBrush(kLabelEraseColor);
    FillRect(dc, &client, white);
    DeleteObject(white);
    // Nonzero tells the sender that the background is done.
    return TRUE;
}

LRESULT CColorText::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        // lParam points at the creation struct, whose first field is the `this` that Create
        // passed.
        auto* self = static_cast<CColorText*>(reinterpret_cast<CreateParams*>(lParam)->param);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->m_hWnd = hwnd;
        const int result = self->OnCreate();
        // On -1 the link is undone before returning, so the window the system then tears down
        // reaches no object.
        if (result == -1) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            self->m_hWnd = nullptr;
        }
        return result;
    }
    // This is null before WM_CREATE and after DestroyWindow unlinks the object; such messages go
    // straight to DefWindowProcW.
    auto* self = reinterpret_cast<CColorText*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
        switch (msg) {
            case WM_PAINT:
                self->OnPaint();
                return 0;
            case WM_ERASEBKGND:
                return self->OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
            case WM_DESTROY:
                // Only the handle is dropped; the message still falls through to DefWindowProcW.
                self->m_hWnd = nullptr;
                break;
            default:
                break;
        }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
