// Painting: device contexts and brushes whose drawing is recorded per window.
//
// A paint pass of a window asks its procedure for the colours of each control (WM_CTLCOLOR*, the
// text colour set on the context is kept as the control's colour), then sends WM_PAINT. What the
// window draws between BeginPaint and EndPaint replaces its recorded paint operations.
#include <algorithm>
#include <unordered_set>

#include "platform/core/text.h"
#include "platform/ui/model.h"

struct HDC__ {
    std::uintptr_t hwnd = 0;
    COLORREF text = 0;
    bool textSet = false;
    COLORREF bk = 0xFFFFFF;
    int bkMode = OPAQUE;
    bool paint = false;  // from BeginPaint: its operations replace the window's record
    std::vector<ui::PaintOp> ops;
};

struct HBRUSH__ {
    COLORREF color = 0;
    bool hollow = false;
};

struct HFONT__ {
    LOGFONTW lf;
};

namespace ui::detail {
namespace {

struct Gdi {
    std::mutex m;
    std::unordered_set<HDC__*> dcs;
    std::unordered_set<HBRUSH__*> brushes;
    std::unordered_set<HFONT__*> fonts;
    HFONT__ dialogFont;
    HBRUSH__ white{0xFFFFFF, false};
    HBRUSH__ black{0, false};
    HBRUSH__ hollow{0, true};
    HBRUSH__ face{RGB(212, 208, 200), false};
    HBRUSH__ window{0xFFFFFF, false};
};

Gdi& G() {
    static Gdi* g = new Gdi;
    return *g;
}

bool ValidDc(HDC dc) {
    std::lock_guard<std::mutex> g(G().m);
    return dc && G().dcs.count(dc);
}

bool BrushColor(HBRUSH b, COLORREF* color) {
    std::lock_guard<std::mutex> g(G().m);
    Gdi& gd = G();
    if (b == &gd.white || b == &gd.black || b == &gd.face || b == &gd.window ||
        gd.brushes.count(b)) {
        *color = b->color;
        return true;
    }
    return false;  // a hollow brush draws nothing
}

HDC NewDc(std::uintptr_t hwnd, bool paint) {
    auto* dc = new HDC__;
    dc->hwnd = hwnd;
    dc->paint = paint;
    std::lock_guard<std::mutex> g(G().m);
    G().dcs.insert(dc);
    return dc;
}

// Ends a context: its text colour and operations are returned, the context is gone.
std::unique_ptr<HDC__> TakeDc(HDC dc) {
    std::lock_guard<std::mutex> g(G().m);
    if (!dc || !G().dcs.erase(dc)) return nullptr;
    return std::unique_ptr<HDC__>(dc);
}

void Record(HDC dc, PaintOp op) {
    std::lock_guard<std::mutex> g(G().m);
    if (dc && G().dcs.count(dc)) dc->ops.push_back(std::move(op));
}

UINT CtlColorMessage(const Window& c) {
    switch (c.kind) {
        case ControlKind::PushButton:
            return WM_CTLCOLORBTN;
        case ControlKind::Edit:
            return (c.style & ES_READONLY) || !c.enabled ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
        case ControlKind::ListBox:
            return WM_CTLCOLORLISTBOX;
        case ControlKind::ComboBox:
            return WM_CTLCOLOREDIT;
        case ControlKind::Progress:
            return 0;
        default:
            return WM_CTLCOLORSTATIC;
    }
}

}  // namespace

void PaintWindow(HWND hwnd) {
    std::vector<std::pair<std::uintptr_t, UINT>> controls;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        if (!w) return;
        w->dirty = false;
        for (auto c : w->children) {
            Window* cw = FindLocked(c);
            if (!cw || !cw->isControl) continue;
            UINT m = CtlColorMessage(*cw);
            if (m) controls.emplace_back(c, m);
        }
    }
    for (auto [c, m] : controls) {
        HDC dc = NewDc(c, false);
        CallProc(hwnd, m, reinterpret_cast<WPARAM>(dc), static_cast<LPARAM>(c));
        auto done = TakeDc(dc);
        std::lock_guard<std::mutex> g(S().m);
        if (Window* cw = FindLocked(c); cw && done) {
            if (done->textSet)
                cw->textColor = done->text;
            else
                cw->textColor.reset();
        }
    }
    CallProc(hwnd, WM_PAINT, 0, 0);
    std::lock_guard<std::mutex> g(S().m);
    if (Window* w = Find(hwnd)) {
        w->painted = true;
        Changed();
    }
}

}  // namespace ui::detail

using namespace ui;
using namespace ui::detail;

HBRUSH CreateSolidBrush(COLORREF color) {
    auto* b = new HBRUSH__{color & 0xFFFFFF, false};
    std::lock_guard<std::mutex> g(G().m);
    G().brushes.insert(b);
    return b;
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> g(G().m);
    // Stock objects and unknown handles stay; a handle is looked up before it is used as a type.
    if (G().brushes.count(static_cast<HBRUSH__*>(object))) {
        G().brushes.erase(static_cast<HBRUSH__*>(object));
        delete static_cast<HBRUSH__*>(object);
        return TRUE;
    }
    if (G().fonts.count(static_cast<HFONT__*>(object))) {
        G().fonts.erase(static_cast<HFONT__*>(object));
        delete static_cast<HFONT__*>(object);
        return TRUE;
    }
    return FALSE;
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
    if (!lf) return nullptr;
    auto* f = new HFONT__{*lf};
    std::lock_guard<std::mutex> g(G().m);
    G().fonts.insert(f);
    return f;
}

int GetObjectW(HGDIOBJ object, int size, void* out) {
    std::lock_guard<std::mutex> g(G().m);
    auto* f = static_cast<HFONT__*>(object);
    if (f != &G().dialogFont && !G().fonts.count(f)) return 0;
    if (!out) return sizeof(LOGFONTW);
    if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
    *static_cast<LOGFONTW*>(out) = f->lf;
    return sizeof(LOGFONTW);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    // Drawing records colours and rectangles only; the object selected is accepted as it is.
    return ValidDc(dc) ? object : nullptr;
}

namespace ui::detail {

HFONT DialogFont() {
    return &G().dialogFont;
}

bool FontLook(HFONT font, bool* underline, bool* bold) {
    std::lock_guard<std::mutex> g(G().m);
    if (font != &G().dialogFont && !G().fonts.count(font)) return false;
    *underline = font->lf.lfUnderline != 0;
    *bold = font->lf.lfWeight >= FW_BOLD;
    return true;
}

}  // namespace ui::detail

HGDIOBJ GetStockObject(int which) {
    switch (which) {
        case WHITE_BRUSH:
            return &G().white;
        case BLACK_BRUSH:
            return &G().black;
        case NULL_BRUSH:
            return &G().hollow;
        default:
            return nullptr;
    }
}

HBRUSH GetSysColorBrush(int index) {
    return index == COLOR_WINDOW ? &G().window : &G().face;
}
COLORREF GetSysColor(int index) {
    return GetSysColorBrush(index)->color;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    {
        std::lock_guard<std::mutex> g(S().m);
        if (!Find(hwnd)) return nullptr;
    }
    HDC dc = NewDc(FromHwnd(hwnd), true);
    if (ps) {
        ps->hdc = dc;
        ps->fErase = TRUE;
        GetClientRect(hwnd, &ps->rcPaint);
    }
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    auto done = TakeDc(ps->hdc);
    if (!done) return FALSE;
    std::lock_guard<std::mutex> g(S().m);
    if (Window* w = Find(hwnd)) {
        w->paintOps = std::move(done->ops);
        Changed();
    }
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    MarkDirty(w);
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    bool paintNow = false;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        if (!w) return FALSE;
        paintNow = w->dirty && w->visible && w->threadId == GetCurrentThreadId();
    }
    if (paintNow) PaintWindow(hwnd);
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    {
        std::lock_guard<std::mutex> g(S().m);
        if (hwnd && !Find(hwnd)) return nullptr;
    }
    return NewDc(FromHwnd(hwnd), false);
}

int ReleaseDC(HWND hwnd, HDC dc) {
    auto done = TakeDc(dc);
    if (!done) return 0;
    // Drawing outside a paint pass is added to what the window shows until its next paint.
    std::lock_guard<std::mutex> g(S().m);
    if (Window* w = Find(hwnd); w && !done->ops.empty()) {
        for (auto& op : done->ops) w->paintOps.push_back(std::move(op));
        Changed();
    }
    return 1;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    std::lock_guard<std::mutex> g(G().m);
    if (!dc || !G().dcs.count(dc)) return 0xFFFFFFFF;
    COLORREF old = dc->text;
    dc->text = color & 0xFFFFFF;
    dc->textSet = true;
    return old;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    std::lock_guard<std::mutex> g(G().m);
    if (!dc || !G().dcs.count(dc)) return 0xFFFFFFFF;
    COLORREF old = dc->bk;
    dc->bk = color & 0xFFFFFF;
    return old;
}

int SetBkMode(HDC dc, int mode) {
    std::lock_guard<std::mutex> g(G().m);
    if (!dc || !G().dcs.count(dc)) return 0;
    int old = dc->bkMode;
    dc->bkMode = mode;
    return old;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
    COLORREF color;
    if (!rect || !ValidDc(dc)) return 0;
    if (!BrushColor(brush, &color)) return brush ? 1 : 0;
    Record(dc, ui::PaintOp{ui::PaintOp::Kind::FrameRect, *rect, color, {}});
    return 1;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    COLORREF color;
    if (!rect || !ValidDc(dc)) return 0;
    if (!BrushColor(brush, &color)) return brush ? 1 : 0;
    Record(dc, ui::PaintOp{ui::PaintOp::Kind::FillRect, *rect, color, {}});
    return 1;
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT, const RECT* rect, LPCWSTR text, UINT count,
                 const int*) {
    if (!ValidDc(dc)) return FALSE;
    std::u16string t = text ? std::u16string(text, count) : u"";
    COLORREF color;
    {
        std::lock_guard<std::mutex> g(G().m);
        color = dc->text;
    }
    RECT r = rect ? *rect : RECT{x, y, x + static_cast<LONG>(t.size()) * 6, y + 13};
    Record(dc, ui::PaintOp{ui::PaintOp::Kind::Text, r, color, std::move(t)});
    return TRUE;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
    if (!text) return FALSE;
    if (count < 0) count = static_cast<int>(wcslen16(text));
    return ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
    if (!text) return FALSE;
    std::string a =
        count < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(count));
    std::u16string w = platform::AnsiToWide(a);
    return TextOutW(dc, x, y, w.c_str(), static_cast<int>(w.size()));
}

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT) {
    if (!text || !rect) return 0;
    if (count < 0) count = static_cast<int>(wcslen16(text));
    if (!ExtTextOutW(dc, rect->left, rect->top, 0, rect, text, static_cast<UINT>(count), nullptr))
        return 0;
    return 13;
}

int DrawTextA(HDC dc, LPCSTR text, int count, RECT* rect, UINT format) {
    if (!text) return 0;
    std::string a =
        count < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(count));
    std::u16string w = platform::AnsiToWide(a);
    return DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), rect, format);
}

struct HICON__ {
    std::u16string name;
};

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
    // Icons are names only; the frontends draw a marker. Named icons live as long as the process.
    static std::mutex m;
    static auto* icons = new std::vector<std::unique_ptr<HICON__>>;
    std::lock_guard<std::mutex> g(m);
    std::u16string n;
    auto v = reinterpret_cast<std::uintptr_t>(name);
    if (v < 0x10000)
        n = u"#" + platform::Utf8ToWide(std::to_string(v));
    else
        n = name;
    for (auto& i : *icons)
        if (i->name == n) return i.get();
    icons->push_back(std::make_unique<HICON__>(HICON__{n}));
    return icons->back().get();
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
    if (!icon || !ValidDc(dc)) return FALSE;
    Record(dc, ui::PaintOp{ui::PaintOp::Kind::Icon, RECT{x, y, x + 32, y + 32}, 0, icon->name});
    return TRUE;
}
