// Painting: device contexts and brushes whose drawing is recorded per window.
//
// A paint pass of a window asks its procedure for the colours of each control (WM_CTLCOLOR*, the
// text colour set on the context is kept as the control's colour), then sends WM_PAINT. What the
// window draws between BeginPaint and EndPaint replaces its recorded paint operations.
#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "platform/core/text.h"
#include "platform/ui/model.h"

// A brush is only a colour and a hollow flag. The hollow flag marks the stock NULL_BRUSH: Ellipse
// and Rectangle leave the shape unfilled with it, and BrushColor refuses it.
struct HBRUSH__ {
    COLORREF color = 0;
    bool hollow = false;
};

// A pen's style, width and colour. PS_NULL makes Polyline record nothing, makes Rectangle skip the
// frame and gives an ellipse's outline width 0.
struct HPEN__ {
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

// A drawing context, whose address is its handle. It counts as live only while it is in Gdi::dcs,
// from NewDc until TakeDc or DeleteDC removes it; every entry point checks that before touching
// its fields.
struct HDC__ {
    // The window identifier the context was made for, or 0 for a memory context. PaintWindow sets
    // it to the control whose colours are being asked.
    std::uintptr_t hwnd = 0;
    COLORREF text = 0;
    // Tells PaintWindow whether the procedure called SetTextColor at all. Without it, a control
    // whose procedure set no colour would get black (the initial text value) instead of having its
    // textColor reset.
    bool textSet = false;
    // Background colour; RecordText uses it only while bkMode is OPAQUE. It stays white until
    // SetBkColor changes it.
    COLORREF bk = 0xFFFFFF;
    int bkMode = OPAQUE;
    bool paint = false;       // from BeginPaint: its operations replace the window's record
    bool memory = false;      // from CreateCompatibleDC: holds a bitmap, draws nowhere
    HGDIOBJ brush = nullptr;  // the selected objects (null: the defaults)
    HGDIOBJ pen = nullptr;
    HGDIOBJ font = nullptr;
    HBITMAP bitmap = nullptr;
    // Operations recorded so far. EndPaint moves them over the window's paintOps, and ReleaseDC
    // appends them to paintOps.
    std::vector<ui::PaintOp> ops;
};

struct HFONT__ {
    LOGFONTW lf;
};

namespace ui::detail {
namespace {

// Fills only kind, rect, colour and text; fill, penWidth, points and the other fields keep
// PaintOp's defaults.
PaintOp Op(PaintOp::Kind kind, RECT rect, COLORREF color, std::u16string text = {}) {
    PaintOp op;
    op.kind = kind;
    op.rect = rect;
    op.color = color;
    op.text = std::move(text);
    return op;
}

// The registry of every live handle made here, plus the stock objects. A handle is used as its
// type only after it is found in its set or matched by address. Stock objects are members, so
// their addresses stay fixed and DeleteObject never finds them in a set.
struct Gdi {
    std::mutex m;
    std::unordered_set<HDC__*> dcs;
    std::unordered_set<HBRUSH__*> brushes;
    std::unordered_set<HFONT__*> fonts;
    std::unordered_set<HPEN__*> pens;
    HFONT__ dialogFont;
    HPEN__ blackPen{PS_SOLID, 1, 0};
    HPEN__ whitePen{PS_SOLID, 1, 0xFFFFFF};
    HPEN__ nullPen{PS_NULL, 0, 0};
    HBRUSH__ white{0xFFFFFF, false};
    HBRUSH__ black{0, false};
    HBRUSH__ ltgray{RGB(192, 192, 192), false};
    HBRUSH__ gray{RGB(128, 128, 128), false};
    HBRUSH__ hollow{0, true};
    HBRUSH__ face{RGB(212, 208, 200), false};
    HBRUSH__ window{0xFFFFFF, false};
};

Gdi& G() {
    // Allocated once and never freed, so the registry stays usable while other static objects are
    // torn down at exit.
    static Gdi* g = new Gdi;
    return *g;
}

// Takes the Gdi mutex itself, so callers must not already hold it (std::mutex is not recursive).
bool ValidDc(HDC dc) {
    std::lock_guard<std::mutex> g(G().m);
    return dc && G().dcs.count(dc);
}

// Succeeds for the six coloured stock brushes and for brushes from CreateSolidBrush, and writes
// *color only then. FillRect and FrameRect turn a false result into 1 (nothing drawn) for a hollow
// or unknown brush, and into 0 for a null brush.
bool BrushColor(HBRUSH b, COLORREF* color) {
    std::lock_guard<std::mutex> g(G().m);
    Gdi& gd = G();
    if (b == &gd.white || b == &gd.black || b == &gd.face || b == &gd.window || b == &gd.ltgray ||
        b == &gd.gray || gd.brushes.count(b)) {
        *color = b->color;
        return true;
    }
    return false;  // a hollow brush draws nothing
}

// The *Locked checks read the sets without taking the mutex, so the caller must hold it, as
// SelectObject does. Unlike BrushColor, this check accepts the hollow brush, so NULL_BRUSH can be
// selected.
bool IsBrushLocked(HGDIOBJ o) {
    Gdi& gd = G();
    auto* b = static_cast<HBRUSH__*>(o);
    return b == &gd.white || b == &gd.black || b == &gd.face || b == &gd.window ||
           b == &gd.ltgray || b == &gd.gray || b == &gd.hollow || gd.brushes.count(b);
}

bool IsPenLocked(HGDIOBJ o) {
    Gdi& gd = G();
    auto* p = static_cast<HPEN__*>(o);
    return p == &gd.blackPen || p == &gd.whitePen || p == &gd.nullPen || gd.pens.count(p);
}

bool IsFontLocked(HGDIOBJ o) {
    auto* f = static_cast<HFONT__*>(o);
    return f == &G().dialogFont || G().fonts.count(f);
}

// A font's character cell in pixels: its height (the dialog font's 13 at least) and width.
void CellOf(const HFONT__* font, int* height, int* width, bool* bold) {
    // Worked example: lfHeight -16 gives height 16 and width 16*6/13 = 7; lfHeight 8, or no font
    // selected, gives 13 and 6.
    LONG h = font ? std::abs(font->lf.lfHeight) : 13;
    *height = std::max<int>(static_cast<int>(h), 13);
    *width = *height * 6 / 13;
    *bold = font && font->lf.lfWeight >= FW_BOLD;
}

// paint decides whether the context's operations later replace the window's record (EndPaint) or
// are appended to it (ReleaseDC).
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
    // Ownership moves to the returned pointer. A null context, or one already taken, gives null,
    // which EndPaint and ReleaseDC report as failure, so releasing twice does no harm.
    std::lock_guard<std::mutex> g(G().m);
    if (!dc || !G().dcs.erase(dc)) return nullptr;
    return std::unique_ptr<HDC__>(dc);
}

// Drops the operation when the context is no longer live, for instance when it was taken between
// the caller's ValidDc check and this call.
void Record(HDC dc, PaintOp op) {
    std::lock_guard<std::mutex> g(G().m);
    if (dc && G().dcs.count(dc)) dc->ops.push_back(std::move(op));
}

// A read-only or disabled edit is asked as a static control, and a combo box as an edit. A
// progress bar gets 0, which PaintWindow uses to skip it.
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

// The window state lock S().m is held only while the children are gathered and while results are
// stored, never across CallProc. The procedure calls BeginPaint, SetTextColor and the like, and
// those take the locks again.
void PaintWindow(HWND hwnd) {
    std::vector<std::pair<std::uintptr_t, UINT>> controls;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        if (!w) return;
        // Cleared at the start of the pass, before any procedure call.
        w->dirty = false;
        for (auto c : w->children) {
            Window* cw = FindLocked(c);
            if (!cw || !cw->isControl) continue;
            UINT m = CtlColorMessage(*cw);
            if (m) controls.emplace_back(c, m);
        }
    }
    // A child may be destroyed while the procedure runs, so each one is looked up again under the
    // lock before its colour is stored.
    for (auto [c, m] : controls) {
        HDC dc = NewDc(c, false);
        // wParam carries the fresh context and lParam the child's identifier. Only the text colour
        // the procedure sets survives; the returned brush is not used.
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
    // painted is set only if the window still exists after WM_PAINT returns.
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
    // The colour is masked to 24 bits, so 0x01FF0000 becomes 0xFF0000.
    auto* b = new HBRUSH__{color & 0xFFFFFF, false};
    std::lock_guard<std::mutex> g(G().m);
    G().brushes.insert(b);
    return b;
}

// The handle is tried as a pen, then a brush, then a font, and is deleted only when found in that
// type's set. The sets hold distinct live addresses, so at most one branch matches.
BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> g(G().m);
    if (G().pens.count(static_cast<HPEN__*>(object))) {
        G().pens.erase(static_cast<HPEN__*>(object));
        delete static_cast<HPEN__*>(object);
        return TRUE;
    }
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
    // The LOGFONTW is copied; the caller's structure is not kept.
    auto* f = new HFONT__{*lf};
    std::lock_guard<std::mutex> g(G().m);
    G().fonts.insert(f);
    return f;
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
    LOGFONTW lf;
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    // At most size-1 characters of the face name are copied, so the name always ends in a
    // terminator; a null face gives an empty name.
    std::size_t n = 0;
    if (face)
        for (; face[n] && n + 1 < std::size(lf.lfFaceName); ++n) lf.lfFaceName[n] = face[n];
    lf.lfFaceName[n] = 0;
    return CreateFontIndirectW(&lf);
}

int GetObjectW(HGDIOBJ object, int size, void* out) {
    int bw = 0, bh = 0;
    // A bitmap is recognised by BitmapSize first, then a font by address; brushes, pens and
    // unknown handles give 0. A null out asks for the size only.
    if (object && BitmapSize(static_cast<HBITMAP>(object), &bw, &bh)) {
        // A bitmap: its BITMAP record.
        if (!out) return sizeof(BITMAP);
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        BITMAP b;
        b.bmWidth = bw;
        b.bmHeight = bh;
        // Two bytes per pixel, matching BITSPIXEL 16 in GetDeviceCaps: a 40-pixel-wide bitmap
        // reports 80 bytes per row.
        b.bmWidthBytes = bw * 2;
        *static_cast<BITMAP*>(out) = b;
        return sizeof(BITMAP);
    }
    std::lock_guard<std::mutex> g(G().m);
    auto* f = static_cast<HFONT__*>(object);
    if (f != &G().dialogFont && !G().fonts.count(f)) return 0;
    if (!out) return sizeof(LOGFONTW);
    if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
    *static_cast<LOGFONTW*>(out) = f->lf;
    return sizeof(LOGFONTW);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    // The object takes the place of the one of its kind, which is returned (the default when
    // none was selected). A bitmap goes only into a memory context.
    HBITMAP bitmap = static_cast<HBITMAP>(object);
    int bw = 0, bh = 0;
    bool isBitmap = object && BitmapSize(bitmap, &bw, &bh);
    std::lock_guard<std::mutex> g(G().m);
    // A dead context or null object returns null and changes nothing.
    if (!dc || !G().dcs.count(dc) || !object) return nullptr;
    auto swap = [&](HGDIOBJ& slot, HGDIOBJ fallback) {
        HGDIOBJ old = slot ? slot : fallback;
        slot = object;
        return old;
    };
    // The kind is found by the registry checks in the order brush, pen, font. A context that has
    // never had a pen selected returns the stock black pen from its first pen selection.
    if (IsBrushLocked(object)) return swap(dc->brush, &G().white);
    if (IsPenLocked(object)) return swap(dc->pen, &G().blackPen);
    if (IsFontLocked(object)) return swap(dc->font, &G().dialogFont);
    // A bitmap offered to a non-memory context falls through to null, leaving the context
    // unchanged.
    if (isBitmap && dc->memory) {
        HBITMAP old = dc->bitmap;
        dc->bitmap = bitmap;
        return old;
    }
    return nullptr;
}

HPEN CreatePen(int style, int width, COLORREF color) {
    // Width is at least 1, except that PS_NULL may keep 0: CreatePen(PS_SOLID, 0, c) has width 1,
    // CreatePen(PS_SOLID, -3, c) has width 1, and CreatePen(PS_NULL, 0, c) has width 0.
    auto* p = new HPEN__{style, std::max(width, style == PS_NULL ? 0 : 1), color & 0xFFFFFF};
    std::lock_guard<std::mutex> g(G().m);
    G().pens.insert(p);
    return p;
}

namespace ui::detail {

HFONT DialogFont() {
    return &G().dialogFont;
}

// Both lookups return false for an unknown handle and leave the outputs untouched.
bool FontLook(HFONT font, bool* underline, bool* bold) {
    std::lock_guard<std::mutex> g(G().m);
    if (font != &G().dialogFont && !G().fonts.count(font)) return false;
    *underline = font->lf.lfUnderline != 0;
    *bold = font->lf.lfWeight >= FW_BOLD;
    return true;
}

bool FontDescription(HFONT font, LOGFONTW* out) {
    std::lock_guard<std::mutex> g(G().m);
    if (font != &G().dialogFont && !G().fonts.count(font)) return false;
    *out = font->lf;
    return true;
}

}  // namespace ui::detail

// Any index not listed gives null.
HGDIOBJ GetStockObject(int which) {
    switch (which) {
        case WHITE_BRUSH:
            return &G().white;
        case BLACK_BRUSH:
            return &G().black;
        case LTGRAY_BRUSH:
            return &G().ltgray;
        case GRAY_BRUSH:
            return &G().gray;
        case NULL_BRUSH:
            return &G().hollow;
        case BLACK_PEN:
            return &G().blackPen;
        case NULL_PEN:
            return &G().nullPen;
        default:
            return nullptr;
    }
}

HBRUSH GetSysColorBrush(int index) {
    // Every index except COLOR_WINDOW maps to the face brush, so GetSysColor gives RGB(212, 208,
    // 200) for those and white for COLOR_WINDOW.
    return index == COLOR_WINDOW ? &G().window : &G().face;
}
COLORREF GetSysColor(int index) {
    return GetSysColorBrush(index)->color;
}

// The existence check releases S().m before NewDc. rcPaint is always the whole client rectangle
// and fErase always TRUE, whatever was invalidated.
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
    // The context is found through ps->hdc, not hwnd. The window's paintOps are replaced even when
    // the list is empty, so a WM_PAINT that draws nothing clears what the window showed. If the
    // window is gone, the operations are discarded with the context.
    auto done = TakeDc(ps->hdc);
    if (!done) return FALSE;
    std::lock_guard<std::mutex> g(S().m);
    if (Window* w = Find(hwnd)) {
        w->paintOps = std::move(done->ops);
        Changed();
    }
    return TRUE;
}

// The rectangle and erase flag are ignored; the whole window is marked dirty.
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
        // Paints synchronously only when the window is dirty, visible and owned by the calling
        // thread; otherwise it returns TRUE without painting.
        paintNow = w->dirty && w->visible && w->threadId == GetCurrentThreadId();
    }
    if (paintNow) PaintWindow(hwnd);
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    {
        std::lock_guard<std::mutex> g(S().m);
        // A null hwnd is accepted; only a non-null handle that names no window fails.
        if (hwnd && !Find(hwnd)) return nullptr;
    }
    return NewDc(FromHwnd(hwnd), false);
}

int ReleaseDC(HWND hwnd, HDC dc) {
    // Returns 0 for a context that is not live, including one already released.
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
    // 0xFFFFFFFF marks a dead context. The previous colour is otherwise returned, and it is 0 on a
    // fresh context even though textSet is still false.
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
    // For the brush: null returns 0, while hollow or unregistered returns 1 with nothing recorded.
    if (!BrushColor(brush, &color)) return brush ? 1 : 0;
    Record(dc, Op(ui::PaintOp::Kind::FrameRect, *rect, color));
    return 1;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    COLORREF color;
    if (!rect || !ValidDc(dc)) return 0;
    if (!BrushColor(brush, &color)) return brush ? 1 : 0;
    Record(dc, Op(ui::PaintOp::Kind::FillRect, *rect, color));
    return 1;
}

namespace {

// Records a text in the context's colours and font.
BOOL RecordText(HDC dc, int x, int y, const RECT* rect, std::u16string t, UINT format) {
    std::lock_guard<std::mutex> g(G().m);
    if (!dc || !G().dcs.count(dc)) return FALSE;
    ui::PaintOp op;
    op.kind = ui::PaintOp::Kind::Text;
    int width = 6;
    CellOf(static_cast<HFONT__*>(dc->font), &op.fontHeight, &width, &op.bold);
    // Without a rectangle the box is measured from the cell: five characters in the default font
    // at (10,20) give {10,20,40,33}.
    op.rect = rect ? *rect : RECT{x, y, x + static_cast<LONG>(t.size()) * width, y + op.fontHeight};
    op.color = dc->text;
    op.text = std::move(t);
    op.format = format;
    // In TRANSPARENT mode background stays unset, so the text is recorded without a fill behind
    // it.
    if (dc->bkMode == OPAQUE) op.background = dc->bk;
    dc->ops.push_back(std::move(op));
    return TRUE;
}

}  // namespace

BOOL ExtTextOutW(HDC dc, int x, int y, UINT, const RECT* rect, LPCWSTR text, UINT count,
                 const int*) {
    // The options and spacing array are ignored; count is taken as the length, and null text
    // records an empty string.
    return RecordText(dc, x, y, rect, text ? std::u16string(text, count) : u"", DT_LEFT);
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
    if (!text) return FALSE;
    // A negative count means the text runs to its terminator.
    if (count < 0) count = static_cast<int>(wcslen16(text));
    return ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
    if (!text) return FALSE;
    // count counts ANSI bytes before conversion; the length after conversion is passed on.
    std::string a =
        count < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(count));
    std::u16string w = platform::AnsiToWide(a);
    return TextOutW(dc, x, y, w.c_str(), static_cast<int>(w.size()));
}

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
    if (!text || !rect) return 0;
    if (count < 0) count = static_cast<int>(wcslen16(text));
    std::u16string t(text, static_cast<std::size_t>(count));
    int height = 13, width = 6;
    {
        std::lock_guard<std::mutex> g(G().m);
        if (!dc || !G().dcs.count(dc)) return 0;
        bool bold;
        CellOf(static_cast<HFONT__*>(dc->font), &height, &width, &bold);
    }
    // Lines: one, or split at line breaks.
    std::size_t longest = 0, lines = 0;
    // Worked example: "ab\r\ncde" gives 2 lines with the longest at 3 characters (the \r is
    // dropped). In the default font, total is 26, and DT_CALCRECT sets right = left + 18 and
    // bottom = top + 26. A trailing \n adds one empty line. With DT_SINGLELINE the whole string is
    // one line, line breaks included.
    for (std::size_t start = 0;;) {
        std::size_t nl = (format & DT_SINGLELINE) ? std::u16string::npos : t.find(u'\n', start);
        std::size_t len = (nl == std::u16string::npos ? t.size() : nl) - start;
        if (len && t[start + len - 1] == u'\r') --len;
        longest = std::max(longest, len);
        ++lines;
        if (nl == std::u16string::npos) break;
        start = nl + 1;
    }
    const int total = static_cast<int>(lines) * height;
    if (format & DT_CALCRECT) {
        rect->right = rect->left + static_cast<LONG>(longest) * width;
        rect->bottom = rect->top + total;
        return total;
    }
    // The whole string is recorded as one Text operation in the given rectangle, with the format;
    // the line count affects only the returned height.
    if (!RecordText(dc, rect->left, rect->top, rect, std::move(t), format)) return 0;
    return total;
}

int DrawTextA(HDC dc, LPCSTR text, int count, RECT* rect, UINT format) {
    if (!text) return 0;
    std::string a =
        count < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(count));
    std::u16string w = platform::AnsiToWide(a);
    return DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), rect, format);
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
    std::lock_guard<std::mutex> g(G().m);
    if (!dc || !G().dcs.count(dc)) return FALSE;
    // With nothing selected the stock white brush and black pen are used. A hollow brush leaves
    // fill unset; PS_NULL gives outline width 0, yet the operation is still recorded.
    auto* brush = static_cast<HBRUSH__*>(dc->brush ? dc->brush : &G().white);
    auto* pen = static_cast<HPEN__*>(dc->pen ? dc->pen : &G().blackPen);
    ui::PaintOp op;
    op.kind = ui::PaintOp::Kind::Ellipse;
    op.rect = RECT{left, top, right, bottom};
    if (!brush->hollow) op.fill = brush->color;
    op.penWidth = pen->style == PS_NULL ? 0 : pen->width;
    op.color = pen->color;
    dc->ops.push_back(std::move(op));
    return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    std::lock_guard<std::mutex> g(G().m);
    if (!dc || !G().dcs.count(dc)) return FALSE;
    auto* brush = static_cast<HBRUSH__*>(dc->brush ? dc->brush : &G().white);
    auto* pen = static_cast<HPEN__*>(dc->pen ? dc->pen : &G().blackPen);
    const RECT r{left, top, right, bottom};
    // Recorded as two operations, fill then frame. The frame carries only the pen colour, not its
    // width.
    if (!brush->hollow) dc->ops.push_back(Op(ui::PaintOp::Kind::FillRect, r, brush->color));
    if (pen->style != PS_NULL) dc->ops.push_back(Op(ui::PaintOp::Kind::FrameRect, r, pen->color));
    return TRUE;
}

// The source context is ignored, and the new context belongs to no window. memory is set under the
// mutex because the context is already registered and visible to other threads.
HDC CreateCompatibleDC(HDC) {
    HDC dc = NewDc(0, false);
    std::lock_guard<std::mutex> g(G().m);
    dc->memory = true;
    return dc;
}

BOOL DeleteDC(HDC dc) {
    std::lock_guard<std::mutex> g(G().m);
    // Only memory contexts are deleted here; contexts from GetDC and BeginPaint must go through
    // ReleaseDC and EndPaint. The selected bitmap is not freed.
    if (!dc || !dc->memory || !G().dcs.erase(dc)) return FALSE;
    delete dc;
    return TRUE;
}

// The bitmap is recorded by name with the destination size as given. Source offsets and the raster
// operation are ignored, and a source with no bitmap or an unnamed bitmap fails.
BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int, int, DWORD) {
    HBITMAP bitmap = nullptr;
    {
        std::lock_guard<std::mutex> g(G().m);
        if (!source || !G().dcs.count(source) || !source->memory) return FALSE;
        bitmap = source->bitmap;
    }
    std::u16string name = NameOfBitmap(bitmap);
    if (name.empty() || !ValidDc(dest)) return FALSE;
    Record(dest, Op(ui::PaintOp::Kind::Bitmap, RECT{x, y, x + cx, y + cy}, 0, name));
    return TRUE;
}

BOOL StretchBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int, int, int, int, DWORD) {
    // Unlike BitBlt, zero or negative sizes fail here; the source rectangle is ignored.
    if (cx <= 0 || cy <= 0) return FALSE;
    HBITMAP bitmap = nullptr;
    {
        std::lock_guard<std::mutex> g(G().m);
        if (!source || !G().dcs.count(source) || !source->memory) return FALSE;
        bitmap = source->bitmap;
    }
    std::u16string name = NameOfBitmap(bitmap);
    if (name.empty() || !ValidDc(dest)) return FALSE;
    ui::PaintOp op = Op(ui::PaintOp::Kind::Bitmap, RECT{x, y, x + cx, y + cy}, 0, name);
    op.stretched = true;
    Record(dest, std::move(op));
    return TRUE;
}

BOOL Polyline(HDC dc, const POINT* points, int count) {
    if (!points || count < 2) return FALSE;
    std::lock_guard<std::mutex> g(G().m);
    if (!dc || !G().dcs.count(dc)) return FALSE;
    auto* pen = static_cast<HPEN__*>(dc->pen ? dc->pen : &G().blackPen);
    // A null pen succeeds with nothing recorded.
    if (pen->style == PS_NULL) return TRUE;
    ui::PaintOp op;
    op.kind = ui::PaintOp::Kind::Polyline;
    op.color = pen->color;
    op.penWidth = pen->width;
    op.points.assign(points, points + count);
    // The box is exclusive on the right and bottom: points (0,0) and (10,5) give {0,0,11,6}.
    RECT box{points[0].x, points[0].y, points[0].x + 1, points[0].y + 1};
    for (int i = 1; i < count; ++i) {
        box.left = std::min(box.left, points[i].x);
        box.top = std::min(box.top, points[i].y);
        box.right = std::max(box.right, points[i].x + 1);
        box.bottom = std::max(box.bottom, points[i].y + 1);
    }
    op.rect = box;
    dc->ops.push_back(std::move(op));
    return TRUE;
}

int GetDeviceCaps(HDC dc, int index) {
    if (!ValidDc(dc)) return 0;
    switch (index) {
        case HORZRES:
            // Width and height come from the screen size. Colour depth and resolution are fixed,
            // and every other index gives 0.
            return ui::ScreenSize().cx;
        case VERTRES:
            return ui::ScreenSize().cy;
        case BITSPIXEL:
            return 16;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        default:
            return 0;
    }
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
    if (!icon || !ValidDc(dc)) return FALSE;
    std::u16string name = NameOfIcon(icon);
    if (name.empty()) return FALSE;
    // Icons are always recorded as 32 by 32 pixels at (x, y).
    Record(dc, Op(ui::PaintOp::Kind::Icon, RECT{x, y, x + 32, y + 32}, 0, name));
    return TRUE;
}
