#include "platform/ui/screen_frontend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/text.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/frontend.h"
#include "platform/ui/model.h"
#include "platform/ui/screen_layout.h"
#include "platform/ui/script.h"
#include "platform/ui/view.h"

namespace {

using ui::screen::kHeight;
using ui::screen::kWidth;

// What the shell knows of this process's windows: z-order wishes and full-screen state.
struct Shell {
    std::mutex lock;
    std::map<std::uintptr_t, bool> topmost;
    std::map<std::uintptr_t, std::uint64_t> raised;  // the order they were brought to the front
    std::map<std::uintptr_t, DWORD> fullScreen;      // the SHFS_* state asked for last
    std::uint64_t raiseCount = 0;
};

Shell& Sh() {
    static auto* s = new Shell;
    return *s;
}

std::uintptr_t Key(HWND h) {
    return reinterpret_cast<std::uintptr_t>(h);
}

RECT Intersect(RECT a, RECT b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// --- Drawing into a picture of the screen's size ------------------------------------------------

struct Canvas {
    std::span<std::uint16_t> px;
    const ui::screen::Display& display;
    LONG width;  // pixels to a row: the screen's width
    RECT clip;

    // The same picture, drawn only inside `r` too.
    Canvas Clipped(RECT r) const { return Canvas{px, display, width, Intersect(clip, r)}; }

    void Set(LONG x, LONG y, std::uint16_t c) {
        if (x < clip.left || y < clip.top || x >= clip.right || y >= clip.bottom) return;
        px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x)] = c;
    }
    void Fill(RECT r, std::uint16_t c) {
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) Set(x, y, c);
    }
    void Frame(RECT r, std::uint16_t c) {
        for (LONG x = r.left; x < r.right; ++x) {
            Set(x, r.top, c);
            Set(x, r.bottom - 1, c);
        }
        for (LONG y = r.top; y < r.bottom; ++y) {
            Set(r.left, y, c);
            Set(r.right - 1, y, c);
        }
    }
    // One line of 8-bit text; only the set pixels of the glyphs are drawn, each `scale` times
    // as wide and high.
    void Text(LONG x, LONG y, const std::string& line, std::uint16_t c, int scale = 1) {
        for (unsigned char ch : line) {
            for (int gy = 0; gy < display.glyphHeight; ++gy)
                for (int gx = 0; gx < display.glyphWidth; ++gx)
                    if (display.glyphPixel(ch, gx, gy))
                        Fill(RECT{x + gx * scale, y + gy * scale, x + (gx + 1) * scale,
                                  y + (gy + 1) * scale},
                             c);
            x += display.glyphWidth * scale;
        }
    }
};

// The lines of a control's text: split at line breaks ("\r" dropped), '&' markers of buttons
// removed.
std::vector<std::string> Lines(std::u16string_view text, bool markers) {
    std::u16string clean;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') continue;
        if (markers && text[i] == u'&' && i + 1 < text.size()) {
            if (text[i + 1] == u'&') clean.push_back(u'&'), ++i;
            continue;
        }
        clean.push_back(text[i]);
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = clean.find(u'\n', start);
        out.push_back(platform::WideToAnsi(std::u16string_view(clean).substr(
            start, nl == std::u16string::npos ? nl : nl - start)));
        if (nl == std::u16string::npos) break;
        start = nl + 1;
    }
    return out;
}

// A line wider than `maxChars` broken at its last space that fits (or cut when it has none).
std::vector<std::string> Wrap(const std::string& line, std::size_t maxChars) {
    std::vector<std::string> out;
    std::string rest = line;
    maxChars = std::max<std::size_t>(maxChars, 1);
    while (rest.size() > maxChars) {
        std::size_t cut = rest.rfind(' ', maxChars);
        if (cut == std::string::npos || cut == 0) {
            out.push_back(rest.substr(0, maxChars));
            rest = rest.substr(maxChars);
        } else {
            out.push_back(rest.substr(0, cut));
            rest = rest.substr(cut + 1);
        }
    }
    out.push_back(rest);
    return out;
}

// Text lines inside `box` (screen pixels), from its top, aligned as the style says. A line is
// drawn whole where it fits in the visible part of the screen from where it starts, else it is
// broken between words.
void DrawLines(Canvas& cv, RECT box, const std::vector<std::string>& lines, DWORD style,
               std::uint16_t colour) {
    const DWORD align = style & 0x3;
    LONG room = cv.clip.right - cv.clip.left;
    if (align == SS_LEFT) room = cv.clip.right - box.left;
    if (align == SS_RIGHT) room = box.right - cv.clip.left;
    const std::size_t maxChars =
        static_cast<std::size_t>(std::max<LONG>(room, 0) / cv.display.glyphWidth);
    LONG y = box.top;
    for (const auto& whole : lines) {
        for (const auto& line : Wrap(whole, maxChars)) {
            const LONG width = static_cast<LONG>(line.size()) * cv.display.glyphWidth;
            LONG x = box.left;
            if (align == SS_CENTER) {
                x = (box.left + box.right) / 2 - width / 2;
                // Kept on the screen when the control's centre is near an edge.
                x = std::clamp(x, cv.clip.left, std::max(cv.clip.left, cv.clip.right - width));
            } else if (align == SS_RIGHT) {
                x = box.right - width;
            }
            cv.Text(x, y, line, colour);
            y += cv.display.glyphHeight;
        }
    }
}

std::uint16_t Rgb565(COLORREF c) {
    const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// An icon's or bitmap's pixels with their corner at x, y; an image without registered pixels is
// marked by a frame with a cross.
void DrawImage(Canvas& cv, std::u16string_view name, LONG x, LONG y, int w, int h) {
    if (name.empty()) return;
    if (auto img = ui::FindImage(name)) {
        for (int iy = 0; iy < img->height; ++iy)
            for (int ix = 0; ix < img->width; ++ix) {
                const COLORREF c = img->pixels[static_cast<std::size_t>(iy * img->width + ix)];
                if (img->transparent && c == *img->transparent) continue;
                cv.Set(x + ix, y + iy, Rgb565(c));
            }
        return;
    }
    cv.Frame(RECT{x, y, x + w, y + h}, ui::screen::kBlack);
    for (int i = 0; i < std::min(w, h); ++i) {
        cv.Set(x + i, y + i, ui::screen::kBlack);
        cv.Set(x + w - 1 - i, y + i, ui::screen::kBlack);
    }
}

// A bitmap's pixels stretched over the box (nearest pixel); a bitmap without registered pixels
// is marked as DrawImage marks it.
void DrawStretched(Canvas& cv, std::u16string_view name, RECT box) {
    const LONG w = box.right - box.left, h = box.bottom - box.top;
    if (w <= 0 || h <= 0) return;
    auto img = ui::FindImage(name);
    if (!img || img->width <= 0 || img->height <= 0) {
        DrawImage(cv, name, box.left, box.top, static_cast<int>(w), static_cast<int>(h));
        return;
    }
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            const int sx = static_cast<int>(x * img->width / w);
            const int sy = static_cast<int>(y * img->height / h);
            const COLORREF c = img->pixels[static_cast<std::size_t>(sy * img->width + sx)];
            if (img->transparent && c == *img->transparent) continue;
            cv.Set(box.left + x, box.top + y, Rgb565(c));
        }
}

// A line from a to b, `width` pixels thick (a square of that side at each point of it).
void DrawLine(Canvas& cv, POINT a, POINT b, std::uint16_t colour, int width) {
    const LONG dx = std::abs(b.x - a.x), dy = std::abs(b.y - a.y);
    const LONG steps = std::max<LONG>(std::max(dx, dy), 1);
    for (LONG i = 0; i <= steps; ++i) {
        const LONG x = a.x + (b.x - a.x) * i / steps, y = a.y + (b.y - a.y) * i / steps;
        for (int oy = 0; oy < width; ++oy)
            for (int ox = 0; ox < width; ++ox) cv.Set(x + ox, y + oy, colour);
    }
}

// The tabs side by side along the control's top, the selected one in the caption's colours.
SIZE Glyph(const Canvas& cv) {
    return SIZE{cv.display.glyphWidth, cv.display.glyphHeight};
}

void DrawTabs(Canvas& cv, const ui::ControlView& c, RECT r) {
    const ui::screen::TabRow row = ui::screen::LayoutTabRow(c, r, Glyph(cv));
    const bool compact = (c.style & TCS_BOTTOM) != 0;
    for (int i = 0; i < static_cast<int>(c.items.size()); ++i) {
        const RECT tab = row.tabs[static_cast<std::size_t>(i)];
        if (tab.right <= tab.left) continue;  // scrolled away
        const bool selected = i == c.selected;
        if (selected) cv.Fill(tab, ui::screen::kCaptionBand);
        cv.Frame(tab, ui::screen::kBlack);
        cv.Text(tab.left + (compact ? 2 : 4), r.top + 2,
                platform::WideToAnsi(c.items[static_cast<std::size_t>(i)]),
                selected ? ui::screen::kWhite : ui::screen::kBlack);
    }
    if (row.arrows) {
        // The arrows, greyed where there is nothing more to scroll to.
        auto arrow = [&](RECT box, const char* glyph, bool enabled) {
            cv.Fill(box, ui::screen::kWhite);
            cv.Frame(box, ui::screen::kBlack);
            const LONG x = box.left + (box.right - box.left - cv.display.glyphWidth) / 2;
            cv.Text(x, box.top + 2, glyph, enabled ? ui::screen::kBlack : ui::screen::kGrey);
        };
        arrow(row.back, "<", row.canBack);
        arrow(row.forward, ">", row.canForward);
    }
    const LONG h = ui::screen::TabHeight(Glyph(cv));
    cv.Fill(RECT{r.left, r.top + h - 1, r.right, r.top + h}, ui::screen::kBlack);
}

// The columns' widths as the screen shows them. Columns wider together than the list (the screen
// has no scroll bar to reach the rest) give up their blank space, from the first on, down to what
// their header and their cells take, so a later column's text is not cut.
std::vector<LONG> ShownWidths(const Canvas& cv, const ui::ControlView& c, LONG room, LONG lead) {
    std::vector<LONG> widths;
    LONG total = 0;
    for (const ui::ListColumnView& col : c.columns) {
        widths.push_back(std::max(col.width, 0));
        total += widths.back();
    }
    LONG excess = total - room;
    for (std::size_t i = 0; i + 1 < widths.size() && excess > 0; ++i) {
        if (widths[i] == 0) continue;
        auto textWidth = [&](const std::u16string& text) {
            return static_cast<LONG>(platform::WideToAnsi(text).size()) * cv.display.glyphWidth;
        };
        LONG needed = textWidth(c.columns[i].text) + (i == 0 ? lead : 0);
        for (const ui::ListRowView& row : c.rows) {
            if (i >= row.texts.size()) continue;
            const LONG image = i < row.images.size() && !row.images[i].empty() ? 18 : 0;
            needed = std::max(needed, (i == 0 ? lead : 0) + image + textWidth(row.texts[i]));
        }
        const LONG give = std::min(excess, std::max<LONG>(widths[i] - (needed + 6), 0));
        widths[i] -= give;
        excess -= give;
    }
    return widths;
}

// A report list-view: a header of the columns, then a line per row with its tick, images and
// texts; a selected row in the caption's colours.
void DrawReport(Canvas& cv, const ui::ControlView& c, RECT r) {
    cv.Fill(r, ui::screen::kWhite);
    cv.Frame(r, ui::screen::kBlack);
    Canvas in = cv.Clipped(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1});
    const LONG headerH = ui::screen::ReportHeaderHeight(Glyph(cv));
    const LONG rowH = ui::screen::ReportRowHeight(Glyph(cv));
    const LONG lead = c.checkBoxes ? 14 : 0;
    const std::vector<LONG> widths = ShownWidths(cv, c, r.right - r.left - 4, lead);
    LONG x = r.left + 2;
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
        const ui::ListColumnView& col = c.columns[i];
        if (widths[i] <= 0) continue;
        Canvas cell = in.Clipped(RECT{x, r.top, x + widths[i], r.bottom});
        cell.Text(x + (x == r.left + 2 ? lead : 0), r.top + 1, platform::WideToAnsi(col.text),
                  ui::screen::kBlack);
        x += widths[i];
    }
    in.Fill(RECT{r.left, r.top + headerH, r.right, r.top + headerH + 1}, ui::screen::kBlack);
    LONG y = ui::screen::ReportFirstRowTop(r, Glyph(cv));
    for (const ui::ListRowView& row : c.rows) {
        const std::uint16_t ink = row.selected ? ui::screen::kWhite : ui::screen::kBlack;
        if (row.selected)
            in.Fill(RECT{r.left + 1, y, r.right - 1, y + rowH}, ui::screen::kCaptionBand);
        x = r.left + 2;
        if (c.checkBoxes) {
            const RECT box = ui::screen::ReportTickBox(r, y);
            in.Fill(box, ui::screen::kWhite);
            in.Frame(box, ui::screen::kBlack);
            if (row.ticked)
                in.Fill(RECT{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, 0);
        }
        for (std::size_t i = 0; i < c.columns.size() && i < row.texts.size(); ++i) {
            const LONG w = widths[i];
            if (w <= 0) continue;
            Canvas cell = in.Clipped(RECT{x, y, x + w, y + rowH});
            LONG tx = x + (i == 0 ? lead : 0);
            if (!row.images[i].empty()) {
                DrawImage(cell, row.images[i], tx, y, 16, 16);
                tx += 18;
            }
            cell.Text(tx, y + 1, platform::WideToAnsi(row.texts[i]), ink);
            x += w;
        }
        y += rowH;
    }
}

// A list's items from its top item, a line each; the selected one in the caption's colours.
void DrawItems(Canvas cv, const ui::ControlView& c, RECT r, std::uint16_t ink) {
    LONG y = ui::screen::ItemLinesTop(r);
    for (std::size_t i = static_cast<std::size_t>(std::max(c.topIndex, 0)); i < c.items.size();
         ++i) {
        const bool selected = static_cast<int>(i) == c.selected;
        if (selected)
            cv.Fill(RECT{r.left + 1, y, r.right - 1, y + cv.display.glyphHeight},
                    ui::screen::kCaptionBand);
        cv.Text(r.left + 2, y, platform::WideToAnsi(c.items[i]),
                selected ? ui::screen::kWhite : ink);
        y += cv.display.glyphHeight;
    }
}

void DrawControl(Canvas& cv, const ui::ControlView& c, POINT origin) {
    if (!c.visible) return;
    RECT r{origin.x + c.rect.left, origin.y + c.rect.top, origin.x + c.rect.right,
           origin.y + c.rect.bottom};
    // The focus: a frame around the control that has it, under what the control draws (a label
    // taller than its button keeps its letters).
    using K = ui::ControlKind;
    if (c.focused && c.enabled && c.kind != K::Static && c.kind != K::Tab)
        cv.Frame(RECT{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1}, ui::screen::kCaptionBand);
    if (!c.image.empty() &&
        (c.kind == ui::ControlKind::PushButton || c.kind == ui::ControlKind::Static)) {
        // A bitmap button or a picture: its image, centred on a button.
        auto img = ui::FindImage(c.image);
        const LONG w = img ? img->width : 16, h = img ? img->height : 16;
        const bool button = c.kind == ui::ControlKind::PushButton;
        DrawImage(cv, c.image, button ? (r.left + r.right - w) / 2 : r.left,
                  button ? (r.top + r.bottom - h) / 2 : r.top, static_cast<int>(w),
                  static_cast<int>(h));
        return;
    }
    const std::uint16_t ink = c.textColor ? Rgb565(*c.textColor) : ui::screen::kBlack;
    switch (c.kind) {
        case K::Static:
            DrawLines(cv, r, Lines(c.text, false), c.style, ink);
            break;
        case K::PushButton: {
            cv.Frame(r, ui::screen::kBlack);
            if (c.isDefault) cv.Frame(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, 0);
            auto lines = Lines(c.text, true);
            const LONG h = static_cast<LONG>(lines.size()) * cv.display.glyphHeight;
            RECT box{r.left, (r.top + r.bottom) / 2 - h / 2, r.right, r.bottom};
            DrawLines(cv, box, lines, SS_CENTER, ink);
            break;
        }
        case K::GroupBox:
            cv.Frame(RECT{r.left, r.top + 7, r.right, r.bottom}, ui::screen::kBlack);
            DrawLines(cv, RECT{r.left + 6, r.top, r.right, r.bottom}, Lines(c.text, true), SS_LEFT,
                      ink);
            break;
        case K::Progress: {
            cv.Frame(r, ui::screen::kBlack);
            const int span = std::max(c.progressMax - c.progressMin, 1);
            const int pos = std::clamp(c.progressPos - c.progressMin, 0, span);
            const LONG inner = std::max<LONG>(r.right - r.left - 4, 0);
            cv.Fill(RECT{r.left + 2, r.top + 2, r.left + 2 + inner * pos / span, r.bottom - 2},
                    ui::screen::kCaptionBand);
            break;
        }
        case K::CheckBox:
        case K::RadioButton: {
            RECT box{r.left, r.top + 2, r.left + 11, r.top + 13};
            cv.Frame(box, ui::screen::kBlack);
            if (c.checked)
                cv.Fill(RECT{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, 0);
            DrawLines(cv, RECT{r.left + 15, r.top, r.right, r.bottom}, Lines(c.text, true), SS_LEFT,
                      ink);
            break;
        }
        case K::Icon:
            break;
        case K::Tab:
            DrawTabs(cv, c, r);
            break;
        case K::ListView:
            DrawReport(cv, c, r);
            break;
        case K::ListBox:
            cv.Frame(r, ui::screen::kBlack);
            DrawItems(cv.Clipped(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}), c, r,
                      ink);
            break;
        case K::ComboBox: {
            // The chosen item, and the arrow that opens the list.
            cv.Frame(r, ui::screen::kBlack);
            const bool chosen = c.selected >= 0 && c.selected < static_cast<int>(c.items.size());
            Canvas box = cv.Clipped(RECT{r.left + 1, r.top + 1, r.right - 10, r.bottom - 1});
            DrawLines(box, RECT{r.left + 2, r.top + 2, r.right, r.bottom},
                      Lines(chosen ? c.items[static_cast<std::size_t>(c.selected)] : c.text, false),
                      SS_LEFT, ink);
            const LONG ax = r.right - 9, ay = (r.top + r.bottom) / 2 - 2;
            for (LONG i = 0; i < 4; ++i)
                cv.Fill(RECT{ax + i, ay + i, ax + 7 - i, ay + i + 1}, ui::screen::kBlack);
            break;
        }
        default: {  // an edit: its text (a password's as asterisks)
            cv.Frame(r, ui::screen::kBlack);
            std::u16string text = c.text;
            if (c.kind == K::Edit && (c.style & ES_PASSWORD)) text.assign(text.size(), u'*');
            Canvas inside = cv.Clipped(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1});
            DrawLines(inside, RECT{r.left + 2, r.top + 2, r.right, r.bottom}, Lines(text, false),
                      SS_LEFT, ink);
            break;
        }
    }
}

// An open combo box's list, over everything, under its box.
void DrawDropped(Canvas& cv, const ui::ControlView& c, POINT origin) {
    const RECT box{origin.x + c.rect.left, origin.y + c.rect.top, origin.x + c.rect.right,
                   origin.y + c.rect.bottom};
    const RECT list = ui::screen::DroppedList(box, c.items.size(), Glyph(cv));
    cv.Fill(list, ui::screen::kWhite);
    cv.Frame(list, ui::screen::kBlack);
    ui::ControlView lines = c;
    lines.topIndex = 0;
    DrawItems(cv.Clipped(list), lines, list, ui::screen::kBlack);
}

}  // namespace

BOOL SHInitDialog(SHINITDLGINFO* info) {
    if (!info || !IsWindow(info->hDlg)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((info->dwMask & SHIDIM_FLAGS) && (info->dwFlags & SHIDIF_FULLSCREENNOMENUBAR) &&
        !(GetWindowLongPtrW(info->hDlg, GWL_STYLE) & WS_CHILD))
        MoveWindow(info->hDlg, 0, ui::screen::kTaskBarHeight, ui::ScreenSize().cx,
                   ui::ScreenSize().cy - ui::screen::kTaskBarHeight, TRUE);
    return TRUE;
}

BOOL SHFullScreen(HWND hwnd, DWORD state) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(Sh().lock);
        DWORD& s = Sh().fullScreen[Key(hwnd)];
        // Each show/hide pair: the last word given wins.
        for (DWORD show : {SHFS_SHOWTASKBAR, SHFS_SHOWSIPBUTTON, SHFS_SHOWSTARTICON}) {
            const DWORD hide = show << 1;
            if (state & hide) s = (s & ~show) | hide;
            if (state & show) s = (s & ~hide) | show;
        }
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    RECT r;
    if (!GetWindowRect(hwnd, &r)) return FALSE;
    // A child's place is in its parent's client area, as MoveWindow takes it.
    HWND parent = (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
    if (parent) {
        POINT topLeft{r.left, r.top};
        ScreenToClient(parent, &topLeft);
        r = RECT{topLeft.x, topLeft.y, topLeft.x + (r.right - r.left),
                 topLeft.y + (r.bottom - r.top)};
    }
    if (!(flags & SWP_NOMOVE)) r = RECT{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
    if (!(flags & SWP_NOSIZE)) r.right = r.left + cx, r.bottom = r.top + cy;
    MoveWindow(hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    if (!(flags & SWP_NOZORDER)) {
        std::lock_guard<std::mutex> g(Sh().lock);
        if (insertAfter == HWND_TOPMOST) Sh().topmost[Key(hwnd)] = true;
        if (insertAfter == HWND_NOTOPMOST) Sh().topmost.erase(Key(hwnd));
        if (insertAfter == HWND_TOPMOST || insertAfter == HWND_TOP)
            Sh().raised[Key(hwnd)] = ++Sh().raiseCount;
    }
    // The window's extended style says whether it is topmost, as GetWindowLongPtr reads it.
    if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
        const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
        SetWindowLongPtrW(
            hwnd, GWL_EXSTYLE,
            insertAfter == HWND_TOPMOST ? ex | WS_EX_TOPMOST : ex & ~LONG_PTR{WS_EX_TOPMOST});
    }
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

namespace ui::screen {
namespace {

struct FrontChoice {
    HWND hwnd = nullptr;
    DialogView view;
};

std::optional<FrontChoice> Front() {
    auto dialogs = OpenDialogs();
    // A program's plain main window (with its child controls) is shown as a dialog is.
    for (auto& w : OpenPlainWindows()) dialogs.push_back(std::move(w));
    std::optional<FrontChoice> best;
    std::tuple<bool, std::uint64_t, std::uint64_t> bestKey{};
    std::lock_guard<std::mutex> g(Sh().lock);
    // Forget windows that are gone.
    auto gone = [](const auto& e) { return !IsWindow(reinterpret_cast<HWND>(e.first)); };
    std::erase_if(Sh().raised, gone);
    std::erase_if(Sh().topmost, gone);
    std::erase_if(Sh().fullScreen, gone);
    for (auto& d : dialogs) {
        if (d.parent) continue;                    // a page is drawn with its sheet
        if (d.kind == DialogKind::Menu) continue;  // drawn over the dialog it belongs to
        auto t = Sh().topmost.find(Key(d.hwnd));
        auto r = Sh().raised.find(Key(d.hwnd));
        std::tuple<bool, std::uint64_t, std::uint64_t> key{
            t != Sh().topmost.end(), r != Sh().raised.end() ? r->second : 0, d.openOrder};
        if (!best || key > bestKey) {
            bestKey = key;
            best = FrontChoice{d.hwnd, std::move(d)};
        }
    }
    return best;
}

bool TaskBarHidden(HWND hwnd) {
    std::lock_guard<std::mutex> g(Sh().lock);
    auto it = Sh().fullScreen.find(Key(hwnd));
    return it != Sh().fullScreen.end() && (it->second & SHFS_HIDETASKBAR);
}

// What a window painted (its WM_PAINT), its client area's corner at `origin`.
void DrawPaint(Canvas& cv, const std::vector<ui::PaintOp>& ops, POINT origin) {
    using Op = ui::PaintOp;
    for (const Op& op : ops) {
        const RECT r{origin.x + op.rect.left, origin.y + op.rect.top, origin.x + op.rect.right,
                     origin.y + op.rect.bottom};
        switch (op.kind) {
            case Op::Kind::FillRect:
                cv.Fill(r, Rgb565(op.color));
                break;
            case Op::Kind::FrameRect:
                cv.Frame(r, Rgb565(op.color));
                break;
            case Op::Kind::Ellipse: {
                // Inside the ellipse: the brush; within the pen's width of its edge: the pen.
                const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
                const double a = (r.right - r.left) / 2.0, b = (r.bottom - r.top) / 2.0;
                const double ia = a - op.penWidth, ib = b - op.penWidth;
                for (LONG y = r.top; y < r.bottom; ++y)
                    for (LONG x = r.left; x < r.right; ++x) {
                        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                        if (a <= 0 || b <= 0 || (dx * dx) / (a * a) + (dy * dy) / (b * b) > 1)
                            continue;
                        const bool inner =
                            ia > 0 && ib > 0 && (dx * dx) / (ia * ia) + (dy * dy) / (ib * ib) <= 1;
                        if (!inner && op.penWidth > 0)
                            cv.Set(x, y, Rgb565(op.color));
                        else if (op.fill)
                            cv.Set(x, y, Rgb565(*op.fill));
                    }
                break;
            }
            case Op::Kind::Icon:
            case Op::Kind::Bitmap:
                if (op.stretched)
                    DrawStretched(cv, op.text, r);
                else
                    DrawImage(cv, op.text, r.left, r.top, r.right - r.left, r.bottom - r.top);
                break;
            case Op::Kind::Polyline:
                for (std::size_t i = 1; i < op.points.size(); ++i)
                    DrawLine(cv,
                             POINT{origin.x + op.points[i - 1].x, origin.y + op.points[i - 1].y},
                             POINT{origin.x + op.points[i].x, origin.y + op.points[i].y},
                             Rgb565(op.color), std::max(op.penWidth, 1));
                break;
            case Op::Kind::Text: {
                // Glyphs as large as the font: whole multiples of the screen font's size.
                const int scale = std::max(1, op.fontHeight / std::max(cv.display.glyphHeight, 1));
                std::vector<std::string> lines =
                    (op.format & DT_SINGLELINE)
                        ? std::vector<std::string>{platform::WideToAnsi(op.text)}
                        : Lines(op.text, false);
                const LONG lineH = cv.display.glyphHeight * scale;
                LONG y = r.top;
                if ((op.format & DT_VCENTER) && (op.format & DT_SINGLELINE))
                    y = (r.top + r.bottom) / 2 - lineH / 2;
                for (const std::string& line : lines) {
                    const LONG w = static_cast<LONG>(line.size()) * cv.display.glyphWidth * scale;
                    LONG x = r.left;
                    if (op.format & DT_CENTER)
                        x = (r.left + r.right) / 2 - w / 2;
                    else if (op.format & DT_RIGHT)
                        x = r.right - w;
                    if (op.background)
                        cv.Fill(RECT{x, y, x + w, y + lineH}, Rgb565(*op.background));
                    cv.Text(x, y, line, Rgb565(op.color), scale);
                    y += lineH;
                }
                break;
            }
        }
    }
}

// A dialog's own painting, its controls, its plain child windows, then its shown pages (a sheet
// and the sheet's active page), each at its place; `shift` moves the whole as the screen shows it.
void DrawContents(Canvas& cv, const ui::DialogView& d, const std::vector<ui::DialogView>& open,
                  POINT shift) {
    POINT origin{0, 0};
    ClientToScreen(d.hwnd, &origin);
    origin.x += shift.x, origin.y += shift.y;
    DrawPaint(cv, d.paintOps, origin);
    for (const auto& c : d.controls) DrawControl(cv, c, origin);
    for (const auto& w : d.windows) {
        POINT wo{origin.x + w.rect.left, origin.y + w.rect.top};
        Canvas inside =
            cv.Clipped(RECT{wo.x, wo.y, origin.x + w.rect.right, origin.y + w.rect.bottom});
        DrawPaint(inside, w.paintOps, wo);
    }
    for (const auto& page : open)
        if (page.parent == d.hwnd) DrawContents(cv, page, open, shift);
}

}  // namespace

POINT ShiftOnScreen(const DialogView& d) {
    const SIZE screen = ScreenSize();
    const LONG width = screen.cx, height = screen.cy;
    // A dialog still where the dialog layer placed it on its desktop (off the handheld's screen)
    // is shown centred on the screen, as the handheld places a new window.
    LONG dx = 0, dy = 0;
    if (d.rect.left >= width || d.rect.top >= height || d.rect.right <= 0 || d.rect.bottom <= 0) {
        dx = std::max<LONG>((width - (d.rect.right - d.rect.left)) / 2, 0) - d.rect.left;
        dy = std::max<LONG>((height - (d.rect.bottom - d.rect.top)) / 2, 0) - d.rect.top;
    }
    return POINT{dx, dy};
}

namespace {

void Draw(Canvas& cv, const FrontChoice& f) {
    const LONG width = cv.clip.right, height = cv.clip.bottom;
    cv.Fill(RECT{0, 0, width, height}, kWhite);
    const DialogView& d = f.view;
    const POINT shift = ShiftOnScreen(d);
    const LONG dx = shift.x, dy = shift.y;
    const RECT win{d.rect.left + dx, d.rect.top + dy, d.rect.right + dx, d.rect.bottom + dy};
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(f.hwnd, GWL_STYLE));
    cv.Fill(win, kWhite);
    cv.Frame(win, kBlack);
    if (style & WS_CAPTION) {
        cv.Fill(RECT{win.left + 1, win.top + 1, win.right - 1, win.top + kCaptionHeight - 1},
                kCaptionBand);
        Canvas band = cv.Clipped(
            RECT{win.left + 1, win.top + 1, win.right - 1, win.top + kCaptionHeight - 1});
        band.Text(win.left + 4, win.top + 4, platform::WideToAnsi(d.caption), kWhite);
    }
    Canvas inside = cv.Clipped(RECT{win.left + 1, win.top + 1, win.right - 1, win.bottom - 1});
    const std::vector<DialogView> open = OpenDialogs();
    DrawContents(inside, d, open, POINT{dx, dy});
    // An open combo box's list stands over the dialog.
    for (const ControlView& c : ControlsOf(d.hwnd)) {
        if (c.kind != ControlKind::ComboBox || !c.dropped || !c.visible) continue;
        POINT origin{0, 0};
        ClientToScreen(GetParent(c.hwnd), &origin);
        DrawDropped(inside, c, POINT{origin.x + dx, origin.y + dy});
    }
    // An open popup menu of this process stands over the dialog.
    for (const auto& menu : open) {
        if (menu.kind != DialogKind::Menu) continue;
        cv.Fill(menu.rect, kWhite);
        cv.Frame(menu.rect, kBlack);
        DrawContents(cv, menu, open, POINT{0, 0});
    }
    if (!TaskBarHidden(f.hwnd)) cv.Fill(RECT{0, 0, width, kTaskBarHeight}, kTaskBar);
}

struct Frontend {
    std::mutex lock;
    std::thread thread;
    std::atomic<bool> stop{false};
    bool running = false;
    std::mutex displayLock;
    ui::screen::Display display;
};

Frontend& F() {
    static auto* f = new Frontend;
    return *f;
}

}  // namespace

HWND FrontDialog() {
    auto f = Front();
    return f ? f->hwnd : nullptr;
}

SIZE GlyphCell() {
    Frontend& f = F();
    std::lock_guard<std::mutex> g(f.displayLock);
    return SIZE{f.display.glyphWidth, f.display.glyphHeight};
}

namespace {

Display CurrentDisplay() {
    Frontend& f = F();
    std::lock_guard<std::mutex> g(f.displayLock);
    return f.display;
}

bool Render(const Display& display, std::span<std::uint16_t> pixels) {
    const SIZE screen = ScreenSize();
    if (screen.cx <= 0 || screen.cy <= 0 ||
        pixels.size() < static_cast<std::size_t>(screen.cx) * static_cast<std::size_t>(screen.cy))
        return false;
    if (!display.glyphPixel || display.glyphWidth <= 0 || display.glyphHeight <= 0) return false;
    auto f = Front();
    if (!f) return false;
    Canvas cv{pixels, display, screen.cx, RECT{0, 0, screen.cx, screen.cy}};
    Draw(cv, *f);
    return true;
}

}  // namespace

bool StartProgram(const std::u16string& file, const std::u16string& args) {
    std::function<bool(const std::u16string&, const std::u16string&)> start;
    {
        Frontend& f = F();
        std::lock_guard<std::mutex> g(f.displayLock);
        start = f.display.startProgram;
    }
    return start && start(file, args);
}

SIZE TextCell() {
    return GlyphCell();
}

void SetDisplay(Display display) {
    ScreenDevice screen = display.screen;
    if (!screen.size) screen.size = [] { return SIZE{kWidth, kHeight}; };
    SetScreenDevice(std::move(screen));
    TakeTapsOnScreen();
    Frontend& f = F();
    std::lock_guard<std::mutex> g(f.displayLock);
    f.display = std::move(display);
}

bool RenderScreen(std::span<std::uint16_t> pixels) {
    return Render(CurrentDisplay(), pixels);
}

bool RenderNow() {
    const Display display = CurrentDisplay();
    const SIZE screen = ScreenSize();
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(std::max<LONG>(screen.cx, 0)) *
                                      static_cast<std::size_t>(std::max<LONG>(screen.cy, 0)));
    if (!display.writeFrame || !Render(display, pixels)) return false;
    std::vector<std::uint8_t> bytes(pixels.size() * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(pixels[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
    }
    return display.writeFrame(bytes);
}

namespace {

// A screen shared by the programs of this process's UI folder is drawn by one of them at a time,
// and only by the program in front at that moment (asked again under the lock): a program that
// was in front a moment ago never paints over the one that came to the front meanwhile, whose own
// drawing comes after. False when this program is no longer in front (it drew nothing).
// Which program drew the shared screen last ("PID TOKEN" in the UI folder's screen.drawer,
// written under the screen lock). A program back in front after a moment behind another, too
// short for its loop to see, finds the other's drawing there and draws again.
const std::string& DrawerMark() {
    static const std::string mark =
        std::to_string(getpid()) + " " +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    return mark;
}

bool DrewTheScreenLast() {
    if (!CurrentDisplay().shared) return true;
    const std::string dir = SharedDirectory();
    if (dir.empty()) return true;
    std::ifstream in(dir + "/screen.drawer");
    std::string line;
    return std::getline(in, line) && line == DrawerMark();
}

bool DrawWhileInFront() {
    if (!CurrentDisplay().shared) {
        RenderNow();
        return true;
    }
    const std::string dir = SharedDirectory();
    const int lock =
        dir.empty() ? -1
                    : ::open((dir + "/screen.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A program that hangs while it holds the lock keeps the others waiting 1 s at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0 &&
           (errno == EWOULDBLOCK || errno == EINTR) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool front = ui::FrontProcess() == DWORD(getpid());
    if (front && RenderNow() && !dir.empty())
        std::ofstream(dir + "/screen.drawer", std::ios::trunc) << DrawerMark() << "\n";
    if (lock >= 0) ::close(lock);  // releases the lock
    return front;
}

}  // namespace

void StartScreenFrontend(Display display) {
    // The handheld's screen presents this process's dialogs: no terminal is wanted. A script
    // given to this start (PLATFORM_UI_SCRIPT) answers them, as in any scripted run.
    if (const char* script = std::getenv("PLATFORM_UI_SCRIPT"); script && *script)
        detail::EnsureFrontend();
    else
        SelectFrontend(FrontendKind::Headless);
    ScriptDevice device;
    device.control = display.control;
    device.inFront = [] {
        return !CurrentDisplay().shared || ui::FrontProcess() == DWORD(getpid());
    };
    device.draw = [] { DrawWhileInFront(); };
    SetScriptDevice(std::move(device));
    SetDisplay(std::move(display));
    Frontend& f = F();
    std::lock_guard<std::mutex> g(f.lock);
    if (f.running) return;
    f.running = true;
    f.stop = false;
    // Another program in front, or the screen turned: the screen's word moves, and this thread
    // wakes the loop below to look (it sleeps otherwise until its own dialogs change).
    static const bool watching = [] {
        if (!CurrentDisplay().shared) return false;
        auto word = ui::ScreenWakeWord();
        if (!word) return false;
        std::thread([word] {
            for (;;) {
                const std::uint32_t seen = word->Load();
                WakeModelWaiters();
                word->WaitWhile(seen, std::chrono::nanoseconds(-1));
            }
        }).detach();
        return true;
    }();
    f.thread = std::thread([&f] {
        std::uint64_t seen = ~std::uint64_t{0};
        bool wasFront = false;
        SIZE drawn{};
        while (!f.stop) {
            const std::uint64_t wakes = ModelWakes();
            const std::uint64_t now = ModelGeneration();
            const bool front = !CurrentDisplay().shared || ui::FrontProcess() == DWORD(getpid());
            // A screen turned meanwhile (by another program too) is drawn again in its new shape.
            const SIZE size = ScreenSize();
            const bool turned = size.cx != drawn.cx || size.cy != drawn.cy;
            // Still in front when it came to drawing (else it draws again once it is back).
            bool stillFront = front;
            if (front && (now != seen || !wasFront || turned || !DrewTheScreenLast())) {
                stillFront = DrawWhileInFront();
                if (stillFront) {
                    seen = now;
                    drawn = size;
                }
            }
            wasFront = stillFront;
            // Until the dialogs change again (a program not in front waits too, rather than
            // spinning on a change it does not draw) or the screen's word moves; a program that
            // was killed moves no word, so who is in front is looked at once a second too.
            WaitForModelChangeOrWake(now, wakes,
                                     watching ? std::chrono::milliseconds(1000)
                                              : std::chrono::milliseconds(50));
        }
    });
}

void StopScreenFrontend() {
    Frontend& f = F();
    std::lock_guard<std::mutex> g(f.lock);
    if (!f.running) return;
    f.stop = true;
    if (f.thread.joinable()) f.thread.join();
    f.running = false;
}

}  // namespace ui::screen
