// The stylus on the handheld's screen: a tap that reached this process finds what the screen shows
// under it (screen_layout.h keeps the places the frontend draws at) and acts as a person's tap
// does.
//
// The window's own thread carries the tap out, in order with the program's other input; the tap
// counts as taken once that thread got to it (a tap that opens a modal loop, "Start" running the
// tests, is taken when the loop begins).
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/ui/common_controls.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/model.h"
#include "platform/ui/screen_frontend.h"
#include "platform/ui/screen_layout.h"

namespace ui::screen {
namespace {

using detail::S;

bool Inside(RECT r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

RECT Moved(RECT r, POINT by) {
    return RECT{r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y};
}

// What lies under the stylus.
struct Target {
    enum class Kind { Control, Window, Dialog } kind = Kind::Dialog;
    HWND hwnd = nullptr;
    ControlView control;  // a control's view
    RECT rect{};          // a control's place on the screen
    POINT client{};       // the point in a window's client coordinates
    bool enabled = true;
};

// A control that a tap passes through to its dialog (as the desktop's statics do).
bool Transparent(const ControlView& c) {
    using K = ControlKind;
    if (c.kind == K::Static) return !(c.style & SS_NOTIFY);
    return c.kind == K::GroupBox || c.kind == K::Icon || c.kind == K::Progress;
}

// The point in dialog `d` (drawn moved by `shift`), its shown pages first, as the frontend draws
// them last.
Target HitIn(const DialogView& d, const std::vector<DialogView>& open, POINT shift, int x, int y) {
    POINT origin{0, 0};
    ClientToScreen(d.hwnd, &origin);
    origin.x += shift.x, origin.y += shift.y;
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (it->parent == d.hwnd && Inside(Moved(it->rect, shift), x, y))
            return HitIn(*it, open, shift, x, y);
    for (auto it = d.windows.rbegin(); it != d.windows.rend(); ++it) {
        const RECT r = Moved(it->rect, origin);
        if (!Inside(r, x, y)) continue;
        Target t;
        t.kind = Target::Kind::Window;
        t.hwnd = it->hwnd;
        t.client = POINT{x - r.left, y - r.top};
        return t;
    }
    for (auto it = d.controls.rbegin(); it != d.controls.rend(); ++it) {
        if (!it->visible || Transparent(*it)) continue;
        const RECT r = Moved(it->rect, origin);
        if (!Inside(r, x, y)) continue;
        Target t;
        t.kind = Target::Kind::Control;
        t.hwnd = it->hwnd;
        t.control = *it;
        t.rect = r;
        t.enabled = it->enabled && d.enabled;
        return t;
    }
    Target t;
    t.hwnd = d.hwnd;
    t.client = POINT{x - origin.x, y - origin.y};
    t.enabled = d.enabled;
    return t;
}

bool TakesFocus(const ControlView& c) {
    using K = ControlKind;
    return c.kind != K::Static || (c.style & SS_NOTIFY);
}

void SetDropped(HWND combo, bool dropped) {
    std::lock_guard<std::mutex> g(S().m);
    if (detail::Window* w = detail::Find(combo); w && w->dropped != dropped) {
        w->dropped = dropped;
        detail::MarkDirty(w);
    }
}

void Notify(HWND control, WORD code) {
    SendMessageW(GetParent(control), WM_COMMAND,
                 MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                 reinterpret_cast<LPARAM>(control));
}

void Choose(HWND control, ControlKind kind, int index) {
    const bool list = kind == ControlKind::ListBox;
    SendMessageW(control, list ? LB_SETCURSEL : CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    Notify(control, list ? LBN_SELCHANGE : CBN_SELCHANGE);
}

void Buttons(HWND window, POINT at) {
    const LPARAM where = MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y));
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
    SendMessageW(window, WM_LBUTTONUP, 0, where);
}

// What the tap does to a control, run on its thread.
void TapControl(const Target& t, int x, int y, SIZE glyph) {
    using K = ControlKind;
    const ControlView& c = t.control;
    const HWND h = t.hwnd;
    if (!IsWindow(h)) return;
    if (TakesFocus(c)) SetFocus(h);
    switch (c.kind) {
        case K::PushButton:
        case K::CheckBox:
        case K::RadioButton:
        case K::Static:
            SendMessageW(h, BM_CLICK, 0, 0);
            break;
        case K::ListBox: {
            const int row = (y - ItemLinesTop(t.rect)) / std::max<LONG>(glyph.cy, 1) + c.topIndex;
            if (y >= ItemLinesTop(t.rect) && row < static_cast<int>(c.items.size()))
                Choose(h, c.kind, row);
            break;
        }
        case K::ComboBox: {
            const RECT list = DroppedList(t.rect, c.items.size(), glyph);
            if (c.dropped && Inside(list, x, y)) {
                const int row = (y - list.top - 2) / std::max<LONG>(glyph.cy, 1);
                SetDropped(h, false);
                if (row >= 0 && row < static_cast<int>(c.items.size())) Choose(h, c.kind, row);
                Notify(h, CBN_CLOSEUP);
            } else if (c.dropped) {
                SetDropped(h, false);
                Notify(h, CBN_CLOSEUP);
            } else {
                Notify(h, CBN_DROPDOWN);
                SetDropped(h, true);
            }
            break;
        }
        case K::Tab: {
            const TabRow row = LayoutTabRow(c, t.rect, glyph);
            if (row.arrows && Inside(row.back, x, y)) {
                if (row.canBack) detail::UserScrollTabs(h, row.first - 1);
                break;
            }
            if (row.arrows && Inside(row.forward, x, y)) {
                if (row.canForward) detail::UserScrollTabs(h, row.first + 1);
                break;
            }
            for (int i = 0; i < static_cast<int>(row.tabs.size()); ++i) {
                if (Inside(row.tabs[static_cast<std::size_t>(i)], x, y)) {
                    if (i != c.selected) detail::UserSelectTab(h, i);
                    break;
                }
            }
            break;
        }
        case K::ListView: {
            const LONG first = ReportFirstRowTop(t.rect, glyph);
            const LONG rowH = ReportRowHeight(glyph);
            if (y < first) break;
            const int row = static_cast<int>((y - first) / rowH);
            if (row >= static_cast<int>(c.rows.size())) break;
            const RECT box = ReportTickBox(t.rect, first + row * rowH);
            if (c.checkBoxes && Inside(box, x, y))
                ListView_SetCheckState(h, row, !c.rows[static_cast<std::size_t>(row)].ticked);
            else
                ListView_SetItemState(h, row, LVIS_SELECTED | LVIS_FOCUSED,
                                      LVIS_SELECTED | LVIS_FOCUSED);
            break;
        }
        default:  // an edit takes the focus
            break;
    }
}

// Runs `action` on the thread of `hwnd` and waits (at most limitMs) until that thread took it, and
// then until it was handled: the action returned, or the mark that follows it ran inside the modal
// loop the action opened.
InputOutcome RunOnWindowThread(HWND hwnd, std::function<void()> action, int limitMs) {
    auto progress = std::make_shared<detail::InputProgress>();
    if (!detail::PostTask(hwnd, [progress, action = std::move(action)] {
            progress->Took();
            action();
            progress->Done();
        }))
        return InputOutcome::Nothing;
    // A window gone already took the action (it closed on it).
    if (!detail::PostTask(hwnd, [progress] { progress->Done(); })) progress->Handled();
    return detail::AwaitInput(*progress, limitMs);
}

// This process's newest shown top-level window, painted or not (a program that shows a window
// and never pumps its messages has painted none): the tap is its, though it may never take it.
HWND NewestShownWindow(POINT* clientOrigin) {
    std::lock_guard<std::mutex> g(S().m);
    detail::Window* best = nullptr;
    for (auto& [h, w] : S().windows)
        if (!w->parent && !w->isControl && w->visible && !w->destroying && w->enabled &&
            (!best || w->openOrder > best->openOrder))
            best = w.get();
    if (!best) return nullptr;
    detail::ScreenOrigin(best, &clientOrigin->x, &clientOrigin->y);
    return detail::ToHwnd(best->handle);
}

InputOutcome TapOnScreen(int x, int y, int limitMs) {
    std::vector<DialogView> open = OpenDialogs();
    for (auto& w : OpenPlainWindows()) open.push_back(std::move(w));
    const SIZE glyph = GlyphCell();
    // An open popup menu stands over everything: a tap beside it closes it.
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (it->kind != DialogKind::Menu) continue;
        if (!Inside(it->rect, x, y)) {
            const HWND menu = it->hwnd;
            return RunOnWindowThread(
                menu, [menu] { PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0); }, limitMs);
        }
        const Target t = HitIn(*it, open, POINT{0, 0}, x, y);
        if (t.kind != Target::Kind::Control || !t.enabled) return InputOutcome::Nothing;
        return RunOnWindowThread(
            t.hwnd, [t, x, y, glyph] { TapControl(t, x, y, glyph); }, limitMs);
    }
    const HWND front = FrontDialog();
    auto d = std::find_if(open.begin(), open.end(),
                          [front](const DialogView& v) { return v.hwnd == front; });
    if (!front || d == open.end()) {
        POINT origin{};
        const HWND window = NewestShownWindow(&origin);
        if (!window) return InputOutcome::Nothing;
        const POINT at{x - origin.x, y - origin.y};
        return RunOnWindowThread(
            window, [window, at] { Buttons(window, at); }, limitMs);
    }
    const POINT shift = ShiftOnScreen(*d);
    // A combo box's open list takes the tap that chooses from it, or closes it.
    for (const ControlView& c : ControlsOf(front)) {
        if (c.kind != ControlKind::ComboBox || !c.dropped) continue;
        Target t;
        t.kind = Target::Kind::Control;
        t.hwnd = c.hwnd;
        t.control = c;
        POINT origin{0, 0};
        ClientToScreen(GetParent(c.hwnd), &origin);
        t.rect = Moved(Moved(c.rect, origin), shift);
        return RunOnWindowThread(
            c.hwnd, [t, x, y, glyph] { TapControl(t, x, y, glyph); }, limitMs);
    }
    if (!Inside(Moved(d->rect, shift), x, y)) return InputOutcome::Nothing;
    const Target t = HitIn(*d, open, shift, x, y);
    if (!t.enabled) return InputOutcome::Nothing;
    if (t.kind == Target::Kind::Control)
        return RunOnWindowThread(
            t.hwnd, [t, x, y, glyph] { TapControl(t, x, y, glyph); }, limitMs);
    const HWND window = t.hwnd;
    const POINT at = t.client;
    return RunOnWindowThread(
        window, [window, at] { Buttons(window, at); }, limitMs);
}

}  // namespace

void TakeTapsOnScreen() {
    SetTapHandler(TapOnScreen, [] { return FrontDialog(); });
}

}  // namespace ui::screen
