// The terminal frontend: a person drives the dialogs from the terminal the program runs in.
//
// One thread of the frontend owns the terminal (ncurses). It draws the open dialogs from the
// model's view, newest on top, whenever the model changes, and turns keys into the same input the
// headless operator gives (view.h), delivered to the newest dialog that takes input:
//
//   Tab / Shift-Tab, arrows   move the focus (arrows move a list's selection)
//   Enter                     the focused push button, else the default button
//   Space                     press or check the focused button or check box
//   Esc                       Cancel;  F4 the close box
//   F2, then a digit          an entry of the dialog's window menu (sysmenu.h)
//   Alt+letter                the control whose text marks that letter (shown underlined), as the
//                             desktop's dialog manager does: a "&" in the text, or the first
//                             letter of a button that has none; a button is pressed, a check box
//                             or radio button clicked, a label gives the focus to the control after
//                             it. Outside an edit field the plain letter does the same.
//   typing                    goes into the focused edit field (a file dialog's path prompt)
//
// A dialog unit of 4 x 8 is one character cell, so templates keep their shape on the terminal.
// A dialog larger than the terminal is scaled down to fit (to no less than kMinScale of its size);
// what still does not fit scrolls so that the focused control is always in view.
#include "platform/ui/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/core/text.h"
#include "platform/ui/sysmenu.h"
#include "platform/ui/view.h"

namespace ui {
namespace {

struct Terminal {
    std::mutex m;
    std::thread thread;
    std::atomic<bool> stop{false};
    bool running = false;
};

Terminal& T() {
    static Terminal* t = new Terminal;
    return *t;
}

std::string Utf8(std::u16string_view s) {
    return platform::WideToUtf8(s);
}

// The text without '&' markers, and the marked letter (0 when none).
std::u16string Label(std::u16string_view s, char16_t* hotkey = nullptr) {
    std::u16string out;
    if (hotkey) *hotkey = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'&' && i + 1 < s.size()) {
            if (s[i + 1] == u'&') {
                out.push_back(u'&');
                ++i;
                continue;
            }
            if (hotkey && !*hotkey) *hotkey = s[i + 1];
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

bool TakesMnemonicOfItsFirstLetter(ControlKind k) {
    return k == ControlKind::PushButton || k == ControlKind::CheckBox ||
           k == ControlKind::RadioButton;
}

// The control's mnemonic: the letter its text marks with '&', or for a button without any mark
// its first letter or digit; 0 when none. `explicitMark` tells which of the two it is.
char16_t Mnemonic(const ControlView& c, bool* explicitMark = nullptr) {
    char16_t hot = 0;
    std::u16string shown = Label(c.text, &hot);
    if (explicitMark) *explicitMark = hot != 0;
    if (hot || !TakesMnemonicOfItsFirstLetter(c.kind)) return hot;
    for (char16_t ch : shown)
        if ((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z'))
            return ch;
    return 0;
}

// Where the mnemonic stands in the shown label, or npos.
std::size_t MnemonicIndex(const ControlView& c) {
    char16_t hot = 0;
    std::u16string shown = Label(c.text, &hot);
    if (hot) {
        // The position of the marked character: count the shown characters before the mark.
        std::size_t n = 0;
        for (std::size_t i = 0; i < c.text.size(); ++i) {
            if (c.text[i] == u'&' && i + 1 < c.text.size()) {
                if (c.text[i + 1] == u'&') {
                    ++n;
                    ++i;
                    continue;
                }
                return n;
            }
            ++n;
        }
        return std::u16string::npos;
    }
    char16_t first = Mnemonic(c);
    return first ? shown.find(first) : std::u16string::npos;
}

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Lines of a text: split at line breaks (a "\r" is dropped) and wrapped at `width`.
std::vector<std::u16string> Lines(std::u16string_view text, int width) {
    std::vector<std::u16string> out;
    std::u16string cur;
    width = std::max(width, 1);
    for (char16_t c : text) {
        if (c == u'\r') continue;
        if (c == u'\n') {
            out.push_back(cur);
            cur.clear();
            continue;
        }
        if (static_cast<int>(cur.size()) == width) {
            // Wrap at the last blank when there is one.
            std::size_t blank = cur.find_last_of(u' ');
            if (blank != std::u16string::npos && blank > 0) {
                out.push_back(cur.substr(0, blank));
                cur = cur.substr(blank + 1);
            } else {
                out.push_back(cur);
                cur.clear();
            }
        }
        cur.push_back(c);
    }
    out.push_back(cur);
    return out;
}

short ColorPairFor(COLORREF c) {
    int r = GetRValue(c) > 127, g = GetGValue(c) > 127, b = GetBValue(c) > 127;
    int index = r | (g << 1) | (b << 2);     // the curses colour numbers
    if (index == 0 || index == 7) return 0;  // black or white: the terminal's own
    return static_cast<short>(index);
}

// The part of the screen drawing may touch: the whole screen, or a dialog's inside while its
// controls are drawn (so a scrolled dialog never draws over its frame).
struct Clip {
    int top = 0, left = 0, bottom = 1 << 20, right = 1 << 20;  // bottom and right exclusive
};
Clip g_clip;

bool Inside(int y, int x) {
    return y >= 0 && y < LINES && x >= 0 && x < COLS && y >= g_clip.top && y < g_clip.bottom &&
           x >= g_clip.left && x < g_clip.right;
}

void Put(int y, int x, std::u16string_view text, int maxWidth, attr_t attr = A_NORMAL,
         short pair = 0) {
    if (y < 0 || y >= LINES || y < g_clip.top || y >= g_clip.bottom || maxWidth <= 0) return;
    std::u16string t(text.substr(0, static_cast<std::size_t>(maxWidth)));
    const int left = std::max(0, g_clip.left), right = std::min(COLS, g_clip.right);
    if (x < left) {
        if (left - x >= static_cast<int>(t.size())) return;
        t = t.substr(static_cast<std::size_t>(left - x));
        x = left;
    }
    if (x >= right) return;
    if (x + static_cast<int>(t.size()) > right) t.resize(static_cast<std::size_t>(right - x));
    attr_set(attr, pair, nullptr);
    mvaddstr(y, x, Utf8(t).c_str());
    attr_set(A_NORMAL, 0, nullptr);
}

// A control's text without its '&' marks, its mnemonic underlined.
void PutLabel(int y, int x, const ControlView& c, std::u16string_view prefix, int maxWidth,
              attr_t attr, short pair) {
    std::u16string shown = std::u16string(prefix) + Label(c.text);
    Put(y, x, shown, maxWidth, attr, pair);
    std::size_t at = MnemonicIndex(c);
    if (at == std::u16string::npos) return;
    at += prefix.size();
    if (static_cast<int>(at) < maxWidth)
        Put(y, x + static_cast<int>(at), shown.substr(at, 1), 1, attr | A_UNDERLINE, pair);
}

// Line drawing: the terminal's line characters in a UTF-8 locale, plain ASCII otherwise.
bool g_lines = false;
// The dialog whose window menu is open on the status line (F2), and a redraw it asks for.
HWND g_menuFor = nullptr;
bool g_redraw = false;
chtype Line(chtype acs, char ascii) {
    return g_lines ? acs : static_cast<chtype>(ascii);
}

void Box(int top, int left, int height, int width, attr_t attr = A_NORMAL, short pair = 0) {
    if (height < 2 || width < 2) return;
    attr_set(attr, pair, nullptr);
    for (int x = left + 1; x < left + width - 1; ++x) {
        if (Inside(top, x)) mvaddch(top, x, Line(ACS_HLINE, '-'));
        int b = top + height - 1;
        if (Inside(b, x)) mvaddch(b, x, Line(ACS_HLINE, '-'));
    }
    for (int y = top + 1; y < top + height - 1; ++y) {
        if (Inside(y, left)) mvaddch(y, left, Line(ACS_VLINE, '|'));
        int r = left + width - 1;
        if (Inside(y, r)) mvaddch(y, r, Line(ACS_VLINE, '|'));
    }
    auto corner = [](int y, int x, chtype c) {
        if (Inside(y, x)) mvaddch(y, x, c);
    };
    corner(top, left, Line(ACS_ULCORNER, '+'));
    corner(top, left + width - 1, Line(ACS_URCORNER, '+'));
    corner(top + height - 1, left, Line(ACS_LLCORNER, '+'));
    corner(top + height - 1, left + width - 1, Line(ACS_LRCORNER, '+'));
    attr_set(A_NORMAL, 0, nullptr);
}

void Fill(int top, int left, int height, int width) {
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            if (Inside(y, x)) mvaddch(y, x, ' ');
}

// No dialog is scaled below this share of its size; beyond it, it scrolls.
constexpr double kMinScale = 0.6;

// A cell rectangle on the screen.
struct Cells {
    int y = 0, x = 0, h = 1, w = 1;
};

// Where a dialog's client area lies on the screen and how dialog units map to cells: a unit is
// sx cells across and sy cells down (1/4 and 1/8 at full size), the content moved up and left by
// the scroll offset; `unitX`, `unitY` shift a page's controls to its place in its sheet.
struct Layout {
    int top = 0, left = 0;
    double sx = 0.25, sy = 0.125;
    int scrollX = 0, scrollY = 0;
    int unitX = 0, unitY = 0;

    Cells Map(const DlgRect& r) const {
        // Cut down to whole cells, as the unscaled layout always did (4 x 8 units a cell).
        auto col = [&](int u) { return static_cast<int>(std::floor((unitX + u) * sx + 1e-9)); };
        auto row = [&](int u) { return static_cast<int>(std::floor((unitY + u) * sy + 1e-9)); };
        Cells c;
        c.x = left - scrollX + col(r.x);
        c.y = top - scrollY + row(r.y);
        c.w = std::max(1, col(r.x + r.cx) - col(r.x));
        c.h = std::max(1, row(r.y + r.cy) - row(r.y));
        return c;
    }
    // Client pixels of the dialog (4 x 8 units are 6 x 13 pixels) to cells.
    Cells MapPixels(const RECT& p) const {
        return Map(DlgRect{static_cast<int>(p.left * 4 / 6), static_cast<int>(p.top * 8 / 13),
                           static_cast<int>((p.right - p.left) * 4 / 6),
                           static_cast<int>((p.bottom - p.top) * 8 / 13)});
    }
};

// The push button Enter presses: the focused one, else the dialog's default button.
bool ActsAsDefault(const ControlView& c, bool aButtonHasFocus) {
    if (c.kind != ControlKind::PushButton) return false;
    return aButtonHasFocus ? c.focused : c.isDefault;
}

void DrawControl(const ControlView& c, const Layout& layout, bool dialogEnabled,
                 bool aButtonHasFocus) {
    if (!c.visible) return;
    const Cells cell = layout.Map(c.dlgRect);
    int x = cell.x, y = cell.y, w = cell.w, h = cell.h;
    bool live = c.enabled && dialogEnabled;
    attr_t dim =
        (live ? A_NORMAL : A_DIM) | (c.underline ? A_UNDERLINE : 0) | (c.bold ? A_BOLD : 0);
    if (c.kind == ControlKind::Static && c.focused && live) dim |= A_REVERSE;
    short pair = c.textColor ? ColorPairFor(*c.textColor) : 0;
    switch (c.kind) {
        case ControlKind::Static: {
            auto lines = Lines(Label(c.text), w);
            DWORD align = c.style & 0x3;
            char16_t hot = 0;
            Label(c.text, &hot);
            for (int i = 0; i < static_cast<int>(lines.size()) && i < h; ++i) {
                int pad = 0;
                int len = static_cast<int>(lines[i].size());
                if (align == SS_CENTER)
                    pad = std::max(0, (w - len) / 2);
                else if (align == SS_RIGHT)
                    pad = std::max(0, w - len);
                Put(y + i, x + pad, lines[i], w - pad, dim, pair);
                if (hot) {
                    std::size_t at = lines[i].find(hot);
                    if (at != std::u16string::npos && static_cast<int>(at) < w - pad) {
                        Put(y + i, x + pad + static_cast<int>(at), lines[i].substr(at, 1), 1,
                            dim | A_UNDERLINE, pair);
                        hot = 0;
                    }
                }
            }
            break;
        }
        case ControlKind::GroupBox: {
            Box(y, x, std::max(h, 2), std::max(w, 2), dim, pair);
            // The caption interrupts the top line; a group without one keeps its line whole.
            const int room = w - 4;
            const int len = std::min(static_cast<int>(Label(c.text).size()), room);
            if (len <= 0) break;
            Put(y, x + 1, u" ", 1, dim, pair);
            PutLabel(y, x + 2, c, u"", len, dim, pair);
            Put(y, x + 2 + len, u" ", 1, dim, pair);
            break;
        }
        case ControlKind::Icon: {
            std::u16string mark = c.text == u"error"         ? u"(x)"
                                  : c.text == u"warning"     ? u"(!)"
                                  : c.text == u"question"    ? u"(?)"
                                  : c.text == u"information" ? u"(i)"
                                                             : u"[*]";
            Put(y, x, mark, w + 3, A_BOLD);
            break;
        }
        case ControlKind::PushButton: {
            // The button Enter would press is marked "<...>", the others "[...]".
            const bool isDefault = ActsAsDefault(c, aButtonHasFocus);
            std::u16string label = Label(c.text);
            if (label.empty() && !c.image.empty()) {
                // A bitmap button: a mark in place of its picture.
                attr_t a = c.focused && live ? A_REVERSE : A_NORMAL;
                Put(y + (h - 1) / 2, x, u"[=]", std::max(w, 3), a | dim, pair);
                break;
            }
            int width = static_cast<int>(label.size()) + 2;
            int pad = std::max(0, (w - width) / 2);
            attr_t a = c.focused && live ? A_REVERSE : (isDefault ? A_BOLD : A_NORMAL);
            int row = y + (h - 1) / 2;
            Put(row, x + pad, isDefault ? u"<" : u"[", 1, a | dim, pair);
            PutLabel(row, x + pad + 1, c, u"", static_cast<int>(label.size()), a | dim, pair);
            Put(row, x + pad + width - 1, isDefault ? u">" : u"]", 1, a | dim, pair);
            break;
        }
        case ControlKind::CheckBox:
        case ControlKind::RadioButton: {
            bool radio = c.kind == ControlKind::RadioButton;
            std::u16string mark = radio ? (c.checked ? u"(*) " : u"( ) ")
                                        : (c.checked == 1   ? u"[x] "
                                           : c.checked == 2 ? u"[-] "
                                                            : u"[ ] ");
            attr_t a = c.focused && live ? A_REVERSE : A_NORMAL;
            PutLabel(y, x, c, mark, w + 4, a | dim, pair);
            break;
        }
        case ControlKind::Progress: {
            int inner = std::max(1, w - 7);
            int span = c.progressMax - c.progressMin;
            int done = span > 0 ? (c.progressPos - c.progressMin) * inner / span : 0;
            int pct = span > 0 ? (c.progressPos - c.progressMin) * 100 / span : 0;
            std::u16string bar = u"[" + std::u16string(static_cast<std::size_t>(done), u'#') +
                                 std::u16string(static_cast<std::size_t>(inner - done), u'.') +
                                 u"]";
            std::string p = " " + std::to_string(pct) + "%";
            Put(y, x, bar + platform::Utf8ToWide(p), w + 1, dim);
            break;
        }
        case ControlKind::Edit: {
            std::u16string text = c.text;
            if (c.style & ES_PASSWORD) text.assign(text.size(), u'*');
            int room = std::max(1, w - 2);
            if (static_cast<int>(text.size()) > room)
                text = text.substr(text.size() - static_cast<std::size_t>(room));
            std::u16string shown = text + std::u16string(room - text.size(), u'_');
            attr_t a = c.focused && live ? A_BOLD : A_NORMAL;
            Put(y, x, u"[" + shown + u"]", w, a | dim, pair);
            break;
        }
        case ControlKind::ListBox: {
            int rows = std::max(1, h);
            for (int i = 0; i < rows; ++i) {
                int item = c.topIndex + i;
                if (item >= static_cast<int>(c.items.size())) break;
                bool sel = item == c.selected;
                std::u16string line = (sel ? u"> " : u"  ") + c.items[item];
                attr_t a = sel ? (c.focused && live ? A_REVERSE : A_BOLD) : A_NORMAL;
                Put(y + i, x, line, w, a | dim, pair);
            }
            if (c.items.empty()) Put(y, x, u"  (empty)", w, A_DIM);
            break;
        }
        case ControlKind::ComboBox: {
            std::u16string shown = c.selected >= 0 && c.selected < static_cast<int>(c.items.size())
                                       ? c.items[c.selected]
                                       : c.text;
            attr_t a = c.focused && live ? A_REVERSE : A_NORMAL;
            Put(y, x, u"[" + shown + u" v]", w, a | dim, pair);
            break;
        }
        case ControlKind::Tab: {
            // The tabs side by side on the control's top line, the selected one marked.
            int at = x;
            for (int i = 0; i < static_cast<int>(c.items.size()); ++i) {
                bool sel = i == c.selected;
                std::u16string tab = (sel ? u"[" : u" ") + Label(c.items[i]) + (sel ? u"]" : u" ");
                attr_t a = sel ? (c.focused && live ? A_REVERSE : A_BOLD) : A_NORMAL;
                Put(y, at, tab, x + w - at, a | dim);
                at += static_cast<int>(tab.size());
            }
            break;
        }
        case ControlKind::ListView: {
            // A header of the visible columns, then a line per row: the tick, then the cells.
            auto cellsOf = [&](const std::vector<std::u16string>& texts, std::u16string_view lead) {
                std::u16string line(lead);
                for (std::size_t i = 0; i < c.columns.size() && i < texts.size(); ++i) {
                    // Pixels to dialog units to cells, as the dialog is scaled.
                    int width = static_cast<int>(c.columns[i].width * 4 / 6 * layout.sx);
                    if (c.columns[i].width > 0) width = std::max(width, 2);
                    if (width <= 0) continue;
                    std::u16string text = texts[i].substr(0, static_cast<std::size_t>(width - 1));
                    line += text + std::u16string(static_cast<std::size_t>(width) - text.size(), u' ');
                }
                return line;
            };
            std::u16string lead(c.checkBoxes ? 4 : 0, u' ');
            std::vector<std::u16string> captions;
            for (auto& col : c.columns) captions.push_back(col.text);
            Put(y, x, cellsOf(captions, lead), w, A_UNDERLINE | dim);
            for (int i = 0; i + 1 < h && i < static_cast<int>(c.rows.size()); ++i) {
                const ListRowView& r = c.rows[static_cast<std::size_t>(i)];
                std::u16string tick = c.checkBoxes ? (r.ticked ? u"[x] " : u"[ ] ") : u"";
                attr_t a = r.selected ? (c.focused && live ? A_REVERSE : A_BOLD) : A_NORMAL;
                Put(y + 1 + i, x, cellsOf(r.texts, tick), w, a | dim, pair);
            }
            if (c.rows.empty()) Put(y + 1, x, u"  (empty)", w, A_DIM);
            break;
        }
    }
}

void DrawPaintOps(const DialogView& d, const Layout& layout) {
    for (const PaintOp& p : d.paintOps) {
        const Cells cell = layout.MapPixels(p.rect);
        short pair = ColorPairFor(p.color);
        switch (p.kind) {
            case PaintOp::Kind::FrameRect:
                Box(cell.y, cell.x, std::max(2, cell.h + 1), std::max(2, cell.w + 1), A_NORMAL,
                    pair);
                break;
            case PaintOp::Kind::Text:
                Put(cell.y, cell.x, p.text, COLS, A_NORMAL, pair);
                break;
            default:
                break;
        }
    }
}

// How far each dialog is scrolled, kept from one drawing to the next.
std::map<HWND, std::pair<int, int>> g_scroll;

// Whether `page` stands inside dialog `d`: its page, or a page of a sheet inside it.
bool Inside(const DialogView& d, const DialogView& page, const std::vector<DialogView>& pages) {
    for (HWND parent = page.parent; parent;) {
        if (parent == d.hwnd) return true;
        auto it = std::find_if(pages.begin(), pages.end(),
                               [&](const DialogView& p) { return p.hwnd == parent; });
        if (it == pages.end()) return false;
        parent = it->parent;
    }
    return false;
}

// The place of a page inside its sheet, in dialog units.
std::pair<int, int> PageUnits(const DialogView& sheet, const DialogView& page) {
    LONG clientX = sheet.rect.left + (sheet.framed ? 3 : 0),
         clientY = sheet.rect.top + (sheet.framed ? 22 : 0);
    return {static_cast<int>((page.rect.left - clientX) * 4 / 6),
            static_cast<int>((page.rect.top - clientY) * 8 / 13)};
}

// The scroll offset along one axis that shows [from, from + size) of content `total` long in a
// view of `view` cells, moving as little as possible from `current`.
int ScrollToShow(int current, int from, int size, int total, int view) {
    if (total <= view) return 0;
    if (from < current) current = from;
    if (from + size > current + view) current = std::min(from, from + size - view);
    return std::clamp(current, 0, total - view);
}

void DrawDialog(const DialogView& d, const std::vector<DialogView>& pages, bool newest) {
    // The client area at full size, in dialog units and in cells.
    const int frameW = d.framed ? 6 : 0, frameH = d.framed ? 25 : 0;
    const int unitsW =
        std::max(1, static_cast<int>((d.rect.right - d.rect.left - frameW) * 4 / 6));
    const int unitsH =
        std::max(1, static_cast<int>((d.rect.bottom - d.rect.top - frameH) * 8 / 13));
    const double fullW = std::max(8.0, unitsW / 4.0), fullH = std::max(1.0, unitsH / 8.0);
    // Room inside a frame, above the status line.
    const int roomW = std::max(8, COLS - 2), roomH = std::max(1, LINES - 3);
    Layout layout;
    layout.sx = 0.25 * std::clamp(roomW / fullW, kMinScale, 1.0);
    layout.sy = 0.125 * std::clamp(roomH / fullH, kMinScale, 1.0);
    const int contentW = static_cast<int>(std::ceil(std::max(8.0, unitsW * layout.sx)));
    const int contentH = static_cast<int>(std::ceil(unitsH * layout.sy));
    const int viewW = std::min(contentW, roomW), viewH = std::min(contentH, roomH);
    const int w = viewW + 2, h = viewH + 2;
    const int top = std::max(0, (LINES - 1 - h) / 2);
    const int left = std::max(0, (COLS - w) / 2);
    layout.top = top + 1;
    layout.left = left + 1;

    // What does not fit scrolls: the focused control (of the dialog or of its page) stays in view.
    auto& [scrollX, scrollY] = g_scroll[d.hwnd];
    const ControlView* focus = nullptr;
    std::pair<int, int> focusUnits{0, 0};
    for (const ControlView& c : d.controls)
        if (c.focused && c.visible) focus = &c;
    for (const DialogView& p : pages)
        if (Inside(d, p, pages))
            for (const ControlView& c : p.controls)
                if (c.focused && c.visible) {
                    focus = &c;
                    focusUnits = PageUnits(d, p);
                }
    if (focus) {
        Layout at = layout;
        at.unitX = focusUnits.first;
        at.unitY = focusUnits.second;
        const Cells cell = at.Map(focus->dlgRect);
        scrollX =
            ScrollToShow(scrollX, cell.x - layout.left, std::min(cell.w, viewW), contentW, viewW);
        scrollY =
            ScrollToShow(scrollY, cell.y - layout.top, std::min(cell.h, viewH), contentH, viewH);
    } else {
        scrollX = std::clamp(scrollX, 0, std::max(0, contentW - viewW));
        scrollY = std::clamp(scrollY, 0, std::max(0, contentH - viewH));
    }
    layout.scrollX = scrollX;
    layout.scrollY = scrollY;

    Fill(top, left, h, w);
    attr_t frame = newest ? A_BOLD : A_DIM;
    Box(top, left, h, w, frame);
    Put(top, left + 2, u" " + d.caption + u" ", w - 4, frame | (newest ? A_REVERSE : 0));
    if (scrollY > 0) Put(top, left + w - 9, u" more ^", 7, frame);
    if (scrollY + viewH < contentH) Put(top + h - 1, left + w - 9, u" more v", 7, frame);
    if (scrollX > 0) Put(top + h - 1, left + 2, u" < more", 7, frame);
    if (scrollX + viewW < contentW) Put(top + h - 1, left + w - 17, u" more >", 7, frame);

    g_clip = Clip{layout.top, layout.left, layout.top + viewH, layout.left + viewW};
    bool aButtonHasFocus = false;
    for (const ControlView& c : d.controls)
        if (c.focused && c.kind == ControlKind::PushButton) aButtonHasFocus = true;
    for (const ControlView& c : d.controls) DrawControl(c, layout, d.enabled, aButtonHasFocus);
    for (const DialogView& p : pages) {
        if (!Inside(d, p, pages)) continue;
        Layout pageLayout = layout;
        std::tie(pageLayout.unitX, pageLayout.unitY) = PageUnits(d, p);
        bool pageButtonFocus = false;
        for (const ControlView& c : p.controls)
            if (c.focused && c.kind == ControlKind::PushButton) pageButtonFocus = true;
        for (const ControlView& c : p.controls)
            DrawControl(c, pageLayout, d.enabled && p.enabled, pageButtonFocus);
        DrawPaintOps(p, pageLayout);
    }
    DrawPaintOps(d, layout);
    g_clip = Clip{};
}

void Render() {
    erase();
    auto all = OpenDialogs();
    std::vector<DialogView> tops, pages;
    for (auto& d : all) (d.parent ? pages : tops).push_back(d);
    for (std::size_t i = 0; i < tops.size(); ++i) DrawDialog(tops[i], pages, i + 1 == tops.size());
    if (g_menuFor) {
        // The window menu of the active dialog: its entries by number.
        std::u16string line = u"Window menu:";
        int n = 0;
        for (const MenuItemView& item : SystemMenuItems(g_menuFor)) {
            if (item.separator) continue;
            std::u16string text;
            for (char16_t ch : item.text)
                if (ch != u'&') text.push_back(ch);
            line += u"  " + std::u16string(1, static_cast<char16_t>(u'1' + n++)) + u" " + text;
        }
        line += u"  Esc: back";
        Put(LINES - 1, 0, line, COLS, A_REVERSE);
    } else {
        // The keys, in as many words as the terminal is wide.
        Put(LINES - 1, 0,
            COLS >= 100 ? u"Tab/arrows: move  Enter: press <default>  Space: check  Esc: cancel  "
                          u"F4: close  F2: window menu  Alt+letter: underlined"
                        : u"Tab: move  Enter: press  Space: check  Esc: cancel  F2: window menu  "
                          u"Alt+letter",
            COLS, A_DIM);
    }
    refresh();
}

// While the window menu is open, a digit chooses its entry and anything else closes it.
bool HandleMenuKey(int key, bool function) {
    if (!g_menuFor) return false;
    HWND menu = g_menuFor;
    g_menuFor = nullptr;
    g_redraw = true;
    if (function || key < '1' || key > '9') return true;
    int want = key - '1', n = 0;
    for (const MenuItemView& item : SystemMenuItems(menu)) {
        if (item.separator) continue;
        if (n++ == want) InputSysCommand(menu, item.id);
    }
    return true;
}

// The dialog that takes the person's keys: the newest top-level one that is enabled.
std::optional<DialogView> Target() {
    auto all = OpenDialogs();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (!it->parent && it->enabled) {
            // The keys reach the controls of its pages too (a sheet's active page).
            it->controls = ControlsOf(it->hwnd);
            return *it;
        }
    return std::nullopt;
}

// What the dialog manager does with a mnemonic: a button is pressed (a check box or radio
// button clicked), a label or group gives the focus to the first control after it that takes
// the focus. Marks written with '&' come before the first letters of unmarked buttons.
void ActivateMnemonic(const DialogView& d, char16_t key) {
    const char16_t want = Upper(key);
    const ControlView* hit = nullptr;
    for (int pass = 0; pass < 2 && !hit; ++pass) {
        for (const ControlView& c : d.controls) {
            bool marked = false;
            char16_t m = Mnemonic(c, &marked);
            if (!m || Upper(m) != want || marked != (pass == 0)) continue;
            if (!c.visible || !c.enabled) continue;
            hit = &c;
            break;
        }
    }
    if (!hit) return;
    switch (hit->kind) {
        case ControlKind::PushButton:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            InputClick(d.hwnd, hit->id);
            return;
        case ControlKind::Static:
        case ControlKind::GroupBox:
        case ControlKind::Icon: {
            bool after = false;
            for (const ControlView& c : d.controls) {
                if (&c == hit) {
                    after = true;
                    continue;
                }
                if (!after || !c.visible || !c.enabled) continue;
                if (c.kind == ControlKind::Static || c.kind == ControlKind::GroupBox ||
                    c.kind == ControlKind::Icon)
                    continue;
                InputFocus(d.hwnd, c.id);
                return;
            }
            return;
        }
        default:
            InputFocus(d.hwnd, hit->id);
            return;
    }
}

// Alt+letter arrives as Esc followed at once by the letter.
bool AltLetter(int* letter) {
    timeout(0);
    wint_t next = 0;
    int r = get_wch(&next);
    timeout(50);
    if (r == OK && next > 0x20 && next < 0xFFFF) {
        *letter = static_cast<int>(next);
        return true;
    }
    if (r == KEY_CODE_YES)
        ungetch(static_cast<int>(next));
    else if (r == OK)
        unget_wch(static_cast<wchar_t>(next));
    return false;
}

void HandleKey(int key, bool function) {
    if (HandleMenuKey(key, function)) return;
    auto d = Target();
    if (!d) return;
    HWND h = d->hwnd;
    const ControlView* focus = nullptr;
    for (auto& c : d->controls)
        if (c.focused) focus = &c;
    bool inEdit = focus && focus->kind == ControlKind::Edit;
    if (function) {
        switch (key) {
            case KEY_BTAB:
                InputKey(h, VK_TAB, true);
                return;
            case KEY_UP:
                InputKey(h, VK_UP);
                return;
            case KEY_DOWN:
                InputKey(h, VK_DOWN);
                return;
            case KEY_LEFT:
                InputKey(h, VK_LEFT);
                return;
            case KEY_RIGHT:
                InputKey(h, VK_RIGHT);
                return;
            case KEY_PPAGE:
                InputKey(h, VK_PRIOR);
                return;
            case KEY_NPAGE:
                InputKey(h, VK_NEXT);
                return;
            case KEY_HOME:
                InputKey(h, VK_HOME);
                return;
            case KEY_END:
                InputKey(h, VK_END);
                return;
            case KEY_ENTER:
                InputKey(h, VK_RETURN);
                return;
            case KEY_F(4):
                InputClose(h);
                return;
            case KEY_F(2):
                if (!SystemMenuItems(h).empty()) {
                    g_menuFor = h;
                    g_redraw = true;
                }
                return;
            case KEY_BACKSPACE:
                InputKey(h, VK_BACK);
                return;
            default:
                return;
        }
    }
    switch (key) {
        case '\t':
            InputKey(h, VK_TAB);
            return;
        case '\n':
        case '\r':
            InputKey(h, VK_RETURN);
            return;
        case 27: {
            int letter = 0;
            if (AltLetter(&letter))
                ActivateMnemonic(*d, static_cast<char16_t>(letter));
            else
                InputKey(h, VK_ESCAPE);
            return;
        }
        case 127:
        case 8:
            InputKey(h, VK_BACK);
            return;
        case ' ':
            if (inEdit)
                InputChar(h, u' ');
            else
                InputKey(h, VK_SPACE);
            return;
        default:
            break;
    }
    if (key < 0x20 || key > 0xFFFF) return;
    if (inEdit) {
        InputChar(h, static_cast<char16_t>(key));
        return;
    }
    // Outside an edit field a plain letter is its control's mnemonic.
    ActivateMnemonic(*d, static_cast<char16_t>(key));
}

// The screen belongs to the frontend while it runs: the frontend draws through a copy of the
// terminal's descriptor, and what the program itself writes to its standard output (traces) goes
// nowhere meanwhile, since a line on the terminal would scroll the screen under the frontend.
class ScreenOutput {
  public:
    ScreenOutput() {
        std::fflush(stdout);
        int copy = ::dup(STDOUT_FILENO);
        if (copy >= 0) out_ = ::fdopen(copy, "w");
        if (!out_ && copy >= 0) ::close(copy);
    }
    ~ScreenOutput() {
        GiveBack();
        if (out_) std::fclose(out_);
    }
    FILE* Stream() const { return out_ ? out_ : stdout; }
    void Silence() {
        if (!out_ || silenced_) return;
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return;
        std::fflush(stdout);
        silenced_ = ::dup2(null, STDOUT_FILENO) >= 0;
        ::close(null);
    }
    void GiveBack() {
        if (!silenced_) return;
        std::fflush(stdout);
        ::dup2(::fileno(out_), STDOUT_FILENO);
        silenced_ = false;
    }

  private:
    FILE* out_ = nullptr;
    bool silenced_ = false;
};

void Run() {
    std::setlocale(LC_ALL, "");
    g_lines = MB_CUR_MAX > 1;
    ScreenOutput output;
    SCREEN* screen = newterm(nullptr, output.Stream(), stdin);
    if (!screen) {
        // No usable terminal: the dialogs stay reachable through the headless operator only.
        std::fputs("ui: the terminal cannot be driven (TERM?); no dialogs shown\n", stderr);
        return;
    }
    output.Silence();
    set_term(screen);
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
        for (short i = 1; i < 8; ++i) init_pair(i, i, -1);
    }
    timeout(50);
    std::uint64_t drawn = ~0ull;
    int lines = LINES, cols = COLS;
    while (!T().stop) {
        std::uint64_t gen = ModelGeneration();
        if (gen != drawn || lines != LINES || cols != COLS || g_redraw) {
            g_redraw = false;
            Render();
            drawn = gen;
            lines = LINES;
            cols = COLS;
        }
        wint_t ch;
        int r = get_wch(&ch);
        if (r == ERR) continue;
        HandleKey(static_cast<int>(ch), r == KEY_CODE_YES);
    }
    endwin();
    delscreen(screen);
    output.GiveBack();
}

}  // namespace

void StartTerminalFrontend() {
    std::lock_guard<std::mutex> g(T().m);
    if (T().running) return;
    T().running = true;
    T().stop = false;
    T().thread = std::thread(Run);
    static bool once = [] {
        std::atexit([] { StopTerminalFrontend(); });
        return true;
    }();
    (void)once;
}

void StopTerminalFrontend() {
    std::lock_guard<std::mutex> g(T().m);
    if (!T().running) return;
    T().stop = true;
    if (T().thread.joinable()) T().thread.join();
    T().running = false;
}

}  // namespace ui
