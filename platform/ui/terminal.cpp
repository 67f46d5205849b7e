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
//   a letter                  the button whose text marks that letter with '&' (outside an edit)
//   typing                    goes into the focused edit field (a file dialog's path prompt)
//
// A dialog unit of 4 x 8 is one character cell, so templates keep their shape on the terminal.
#include "platform/ui/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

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

void Put(int y, int x, std::u16string_view text, int maxWidth, attr_t attr = A_NORMAL,
         short pair = 0) {
    if (y < 0 || y >= LINES || maxWidth <= 0) return;
    std::u16string t(text.substr(0, static_cast<std::size_t>(maxWidth)));
    if (x < 0) {
        if (-x >= static_cast<int>(t.size())) return;
        t = t.substr(static_cast<std::size_t>(-x));
        x = 0;
    }
    if (x >= COLS) return;
    if (x + static_cast<int>(t.size()) > COLS) t.resize(static_cast<std::size_t>(COLS - x));
    attr_set(attr, pair, nullptr);
    mvaddstr(y, x, Utf8(t).c_str());
    attr_set(A_NORMAL, 0, nullptr);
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
        if (top >= 0 && top < LINES && x >= 0 && x < COLS) mvaddch(top, x, Line(ACS_HLINE, '-'));
        int b = top + height - 1;
        if (b >= 0 && b < LINES && x >= 0 && x < COLS) mvaddch(b, x, Line(ACS_HLINE, '-'));
    }
    for (int y = top + 1; y < top + height - 1; ++y) {
        if (y < 0 || y >= LINES) continue;
        if (left >= 0 && left < COLS) mvaddch(y, left, Line(ACS_VLINE, '|'));
        int r = left + width - 1;
        if (r >= 0 && r < COLS) mvaddch(y, r, Line(ACS_VLINE, '|'));
    }
    auto corner = [](int y, int x, chtype c) {
        if (y >= 0 && y < LINES && x >= 0 && x < COLS) mvaddch(y, x, c);
    };
    corner(top, left, Line(ACS_ULCORNER, '+'));
    corner(top, left + width - 1, Line(ACS_URCORNER, '+'));
    corner(top + height - 1, left, Line(ACS_LLCORNER, '+'));
    corner(top + height - 1, left + width - 1, Line(ACS_LRCORNER, '+'));
    attr_set(A_NORMAL, 0, nullptr);
}

void Fill(int top, int left, int height, int width) {
    for (int y = top; y < top + height; ++y) {
        if (y < 0 || y >= LINES) continue;
        for (int x = std::max(left, 0); x < std::min(left + width, COLS); ++x) mvaddch(y, x, ' ');
    }
}

// Where a dialog's client area starts on the screen, in cells.
struct Origin {
    int y = 0;
    int x = 0;
};

void DrawControl(const ControlView& c, Origin o, bool dialogEnabled) {
    if (!c.visible) return;
    int x = o.x + c.dlgRect.x / 4;
    int y = o.y + c.dlgRect.y / 8;
    int w = std::max(1, c.dlgRect.cx / 4);
    int h = std::max(1, c.dlgRect.cy / 8);
    bool live = c.enabled && dialogEnabled;
    attr_t dim =
        (live ? A_NORMAL : A_DIM) | (c.underline ? A_UNDERLINE : 0) | (c.bold ? A_BOLD : 0);
    if (c.kind == ControlKind::Static && c.focused && live) dim |= A_REVERSE;
    short pair = c.textColor ? ColorPairFor(*c.textColor) : 0;
    switch (c.kind) {
        case ControlKind::Static: {
            auto lines = Lines(Label(c.text), w);
            DWORD align = c.style & 0x3;
            for (int i = 0; i < static_cast<int>(lines.size()) && i < h; ++i) {
                int pad = 0;
                int len = static_cast<int>(lines[i].size());
                if (align == SS_CENTER)
                    pad = std::max(0, (w - len) / 2);
                else if (align == SS_RIGHT)
                    pad = std::max(0, w - len);
                Put(y + i, x + pad, lines[i], w - pad, dim, pair);
            }
            break;
        }
        case ControlKind::GroupBox:
            Box(y, x, std::max(h, 2), std::max(w, 2), dim, pair);
            Put(y, x + 2, u" " + Label(c.text) + u" ", w - 4, dim, pair);
            break;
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
            std::u16string label = Label(c.text);
            std::u16string shown = c.isDefault ? u"<" + label + u">" : u"[" + label + u"]";
            int pad = std::max(0, (w - static_cast<int>(shown.size())) / 2);
            attr_t a = c.focused && live ? A_REVERSE : (c.isDefault ? A_BOLD : A_NORMAL);
            Put(y + (h - 1) / 2, x + pad, shown, std::max(w, static_cast<int>(shown.size())),
                a | dim, pair);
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
            Put(y, x, mark + Label(c.text), w + 4, a | dim, pair);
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
    }
}

void DrawPaintOps(const DialogView& d, Origin o) {
    for (const PaintOp& p : d.paintOps) {
        // Client pixels to cells: a cell is 6 x 13 pixels (4 x 8 dialog units).
        int left = o.x + p.rect.left / 6, top = o.y + p.rect.top / 13;
        int right = o.x + (p.rect.right + 5) / 6, bottom = o.y + (p.rect.bottom + 12) / 13;
        short pair = ColorPairFor(p.color);
        switch (p.kind) {
            case PaintOp::Kind::FrameRect:
                Box(top, left, std::max(2, bottom - top + 1), std::max(2, right - left + 1),
                    A_NORMAL, pair);
                break;
            case PaintOp::Kind::Text:
                Put(top, left, p.text, COLS, A_NORMAL, pair);
                break;
            default:
                break;
        }
    }
}

void DrawDialog(const DialogView& d, const std::vector<DialogView>& pages, bool newest) {
    int w = std::max(10, (d.rect.right - d.rect.left - 6) * 4 / 6 / 4 + 2);
    int h = std::max(3, (d.rect.bottom - d.rect.top - 25) * 8 / 13 / 8 + 2);
    int top = std::max(0, (LINES - 1 - h) / 2);
    int left = std::max(0, (COLS - w) / 2);
    Fill(top, left, h, w);
    attr_t frame = newest ? A_BOLD : A_DIM;
    Box(top, left, h, w, frame);
    Put(top, left + 2, u" " + d.caption + u" ", w - 4, frame | (newest ? A_REVERSE : 0));
    Origin o{top + 1, left + 1};
    for (const ControlView& c : d.controls) DrawControl(c, o, d.enabled);
    for (const DialogView& p : pages) {
        if (p.parent != d.hwnd) continue;
        // The page's place inside its sheet, in cells.
        LONG clientX = d.rect.left + 3, clientY = d.rect.top + 22;
        Origin po{o.y + static_cast<int>((p.rect.top - clientY) / 13),
                  o.x + static_cast<int>((p.rect.left - clientX) / 6)};
        for (const ControlView& c : p.controls) DrawControl(c, po, d.enabled && p.enabled);
        DrawPaintOps(p, po);
    }
    DrawPaintOps(d, o);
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
        Put(LINES - 1, 0,
            u"Tab/arrows: move  Enter: press  Space: check  Esc: cancel  F4: close  F2: window "
            u"menu  letter: &button",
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
        if (!it->parent && it->enabled) return *it;
    return std::nullopt;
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
        case 27:
            InputKey(h, VK_ESCAPE);
            return;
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
    // A letter presses the button it marks.
    char16_t want = static_cast<char16_t>(key);
    for (auto& c : d->controls) {
        char16_t hot = 0;
        Label(c.text, &hot);
        if (!hot || !c.visible || !c.enabled) continue;
        if (platform::ToUpper(std::u16string(1, hot)) ==
            platform::ToUpper(std::u16string(1, want))) {
            if (c.kind == ControlKind::PushButton || c.kind == ControlKind::CheckBox ||
                c.kind == ControlKind::RadioButton)
                InputClick(h, c.id);
            else
                InputFocus(h, c.id);
            return;
        }
    }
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
