#include "platform/ui/screen_frontend.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/text.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/frontend.h"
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

// --- Drawing into a 240 x 320 picture -----------------------------------------------------------

struct Canvas {
    std::span<std::uint16_t> px;
    const ui::screen::Display& display;
    RECT clip{0, 0, kWidth, kHeight};

    void Set(LONG x, LONG y, std::uint16_t c) {
        if (x < clip.left || y < clip.top || x >= clip.right || y >= clip.bottom) return;
        px[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] = c;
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
    // One line of 8-bit text; only the set pixels of the glyphs are drawn.
    void Text(LONG x, LONG y, const std::string& line, std::uint16_t c) {
        for (unsigned char ch : line) {
            for (int gy = 0; gy < display.glyphHeight; ++gy)
                for (int gx = 0; gx < display.glyphWidth; ++gx)
                    if (display.glyphPixel(ch, gx, gy)) Set(x + gx, y + gy, c);
            x += display.glyphWidth;
        }
    }
};

RECT Intersect(RECT a, RECT b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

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

void DrawControl(Canvas& cv, const ui::ControlView& c, POINT origin) {
    if (!c.visible) return;
    RECT r{origin.x + c.rect.left, origin.y + c.rect.top, origin.x + c.rect.right,
           origin.y + c.rect.bottom};
    const std::uint16_t ink = c.textColor ? Rgb565(*c.textColor) : ui::screen::kBlack;
    using K = ui::ControlKind;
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
        default:  // edit, list and combo boxes: a frame with the text or the items
            cv.Frame(r, ui::screen::kBlack);
            if (c.items.empty()) {
                DrawLines(cv, RECT{r.left + 2, r.top + 2, r.right, r.bottom}, Lines(c.text, false),
                          SS_LEFT, ink);
            } else {
                std::vector<std::string> rows;
                for (std::size_t i = static_cast<std::size_t>(std::max(c.topIndex, 0));
                     i < c.items.size(); ++i)
                    rows.push_back(platform::WideToAnsi(c.items[i]));
                Canvas inside{cv.px, cv.display, Intersect(cv.clip, r)};
                DrawLines(inside, RECT{r.left + 2, r.top + 2, r.right, r.bottom}, rows, SS_LEFT,
                          ink);
            }
            break;
    }
}

}  // namespace

BOOL SHInitDialog(SHINITDLGINFO* info) {
    if (!info || !IsWindow(info->hDlg)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((info->dwMask & SHIDIM_FLAGS) && (info->dwFlags & SHIDIF_FULLSCREENNOMENUBAR))
        MoveWindow(info->hDlg, 0, ui::screen::kTaskBarHeight, kWidth,
                   kHeight - ui::screen::kTaskBarHeight, TRUE);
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
    std::optional<FrontChoice> best;
    std::tuple<bool, std::uint64_t, std::uint64_t> bestKey{};
    std::lock_guard<std::mutex> g(Sh().lock);
    // Forget windows that are gone.
    auto gone = [](const auto& e) { return !IsWindow(reinterpret_cast<HWND>(e.first)); };
    std::erase_if(Sh().raised, gone);
    std::erase_if(Sh().topmost, gone);
    std::erase_if(Sh().fullScreen, gone);
    for (auto& d : dialogs) {
        if (d.parent) continue;  // a page is drawn with its sheet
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

void Draw(Canvas& cv, const FrontChoice& f) {
    cv.Fill(RECT{0, 0, kWidth, kHeight}, kWhite);
    const DialogView& d = f.view;
    // A dialog still where the dialog layer placed it on its desktop (off the handheld's screen)
    // is shown centred on the screen, as the handheld places a new window.
    LONG dx = 0, dy = 0;
    if (d.rect.left >= kWidth || d.rect.top >= kHeight || d.rect.right <= 0 || d.rect.bottom <= 0) {
        dx = std::max<LONG>((kWidth - (d.rect.right - d.rect.left)) / 2, 0) - d.rect.left;
        dy = std::max<LONG>((kHeight - (d.rect.bottom - d.rect.top)) / 2, 0) - d.rect.top;
    }
    const RECT win{d.rect.left + dx, d.rect.top + dy, d.rect.right + dx, d.rect.bottom + dy};
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(f.hwnd, GWL_STYLE));
    cv.Fill(win, kWhite);
    cv.Frame(win, kBlack);
    if (style & WS_CAPTION) {
        cv.Fill(RECT{win.left + 1, win.top + 1, win.right - 1, win.top + kCaptionHeight - 1},
                kCaptionBand);
        Canvas band{cv.px, cv.display,
                    Intersect(cv.clip, RECT{win.left + 1, win.top + 1, win.right - 1,
                                            win.top + kCaptionHeight - 1})};
        band.Text(win.left + 4, win.top + 4, platform::WideToAnsi(d.caption), kWhite);
    }
    POINT origin{0, 0};
    ClientToScreen(f.hwnd, &origin);
    origin.x += dx, origin.y += dy;
    Canvas inside{
        cv.px, cv.display,
        Intersect(cv.clip, RECT{win.left + 1, win.top + 1, win.right - 1, win.bottom - 1})};
    for (const auto& c : d.controls) DrawControl(inside, c, origin);
    // Sub-pages of a sheet inside this dialog.
    for (const auto& page : OpenDialogs()) {
        if (page.parent != f.hwnd) continue;
        POINT po{0, 0};
        ClientToScreen(page.hwnd, &po);
        po.x += dx, po.y += dy;
        for (const auto& c : page.controls) DrawControl(inside, c, po);
    }
    if (!TaskBarHidden(f.hwnd)) cv.Fill(RECT{0, 0, kWidth, kTaskBarHeight}, kTaskBar);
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

namespace {

Display CurrentDisplay() {
    Frontend& f = F();
    std::lock_guard<std::mutex> g(f.displayLock);
    return f.display;
}

bool Render(const Display& display, std::span<std::uint16_t> pixels) {
    if (pixels.size() < static_cast<std::size_t>(kWidth) * kHeight) return false;
    if (!display.glyphPixel || display.glyphWidth <= 0 || display.glyphHeight <= 0) return false;
    auto f = Front();
    if (!f) return false;
    Canvas cv{pixels, display};
    Draw(cv, *f);
    return true;
}

}  // namespace

void SetDisplay(Display display) {
    Frontend& f = F();
    std::lock_guard<std::mutex> g(f.displayLock);
    f.display = std::move(display);
}

bool RenderScreen(std::span<std::uint16_t> pixels) {
    return Render(CurrentDisplay(), pixels);
}

bool RenderNow() {
    const Display display = CurrentDisplay();
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    if (!display.writeFrame || !Render(display, pixels)) return false;
    std::vector<std::uint8_t> bytes(pixels.size() * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(pixels[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
    }
    return display.writeFrame(bytes);
}

void StartScreenFrontend(Display display) {
    // The handheld's screen presents this process's dialogs: no terminal is wanted.
    SelectFrontend(FrontendKind::Headless);
    SetDisplay(std::move(display));
    Frontend& f = F();
    std::lock_guard<std::mutex> g(f.lock);
    if (f.running) return;
    f.running = true;
    f.stop = false;
    f.thread = std::thread([&f] {
        std::uint64_t seen = ~std::uint64_t{0};
        bool wasFront = false;
        while (!f.stop) {
            const std::uint64_t now = ModelGeneration();
            const bool front = !CurrentDisplay().shared || ui::FrontProcess() == DWORD(getpid());
            if (front && (now != seen || !wasFront)) {
                seen = now;
                RenderNow();
            }
            wasFront = front;
            WaitForModelChange(seen, std::chrono::milliseconds(50));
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
