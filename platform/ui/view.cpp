// The frontends' view of the model, and their input.
#include <algorithm>

#include "platform/ui/model.h"

namespace ui {

using namespace detail;

namespace {

// The caller holds S().m. A dialog counts as shown from its first paint after initialisation until
// destruction or ending starts, and only while it and every ancestor are visible. A parent handle
// that no longer resolves ends the walk, and the result is then judged only by the windows seen so
// far.
bool ShownLocked(Window* w) {
    if (!w->isDialog || !w->initialised || !w->painted || w->destroying || w->ended) return false;
    for (Window* x = w; x; x = x->parent ? FindLocked(x->parent) : nullptr)
        if (!x->visible) return false;
    return true;
}

// A program's plain main window (of a class of its own, not a dialog) on screen.
bool PlainShownLocked(Window* w) {
    return !w->isDialog && !w->isControl && !w->parent && w->visible && w->painted &&
           !w->destroying;
}

// A window whose controls the frontends read and operate: a shown dialog, or a shown plain
// top-level window with its child controls.
bool OperableLocked(Window* w) {
    return ShownLocked(w) || PlainShownLocked(w);
}

// Enabled only if every window up the parent chain is enabled, so disabling a sheet also disables
// the controls of its pages.
bool EnabledLocked(Window* w) {
    for (Window* x = w; x; x = x->parent ? FindLocked(x->parent) : nullptr)
        if (!x->enabled) return false;
    return true;
}

void FillListView(const Window& w, ControlView* cv) {
    const ReportList& list = w.list;
    cv->checkBoxes = (list.exStyle & LVS_EX_CHECKBOXES) != 0;
    for (const ListColumn& c : list.columns) cv->columns.push_back({c.text, c.width});
    // Every row gets max(columns, 1) cells, so a list with no columns still shows its first cell.
    // Cells past the column count are dropped; missing cells stay empty.
    const std::size_t cells = std::max<std::size_t>(list.columns.size(), 1);
    const bool subImages = (list.exStyle & LVS_EX_SUBITEMIMAGES) != 0;
    for (const ListRow& r : list.rows) {
        ListRowView row;
        row.texts.resize(cells);
        row.images.resize(cells);
        for (std::size_t i = 0; i < cells && i < r.cells.size(); ++i) {
            row.texts[i] = r.cells[i].text;
            // Only the first cell shows an image unless LVS_EX_SUBITEMIMAGES is set; all images
            // come from the small image list.
            if (i == 0 || subImages)
                row.images[i] = ImageListName(list.images[LVSIL_SMALL], r.cells[i].image);
        }
        // The state image index sits in bits 12-15, and index 2 is the ticked check box. For
        // example, state 0x2000 gives 2 and counts as ticked, while 0x1000 gives 1 and does not.
        row.ticked = ((r.state & LVIS_STATEIMAGEMASK) >> 12) == 2;
        row.selected = (r.state & LVIS_SELECTED) != 0;
        row.data = r.data;
        cv->rows.push_back(std::move(row));
    }
}

// The caller holds S().m; everything is copied, so the view stays valid after the lock is
// released.
DialogView BuildView(Window* d) {
    DialogView v;
    v.hwnd = ToHwnd(d->handle);
    v.parent = ToHwnd(d->parent);
    v.owner = ToHwnd(d->owner);
    v.templateId = d->templateId;
    v.kind = d->dialogKind;
    v.caption = d->text;
    // Framed requires both bits of WS_CAPTION and no parent; pages are never framed.
    v.framed = !d->parent && (d->style & WS_CAPTION) == WS_CAPTION;
    v.enabled = EnabledLocked(d);
    v.modal = d->modal;
    v.threadId = d->threadId;
    v.openOrder = d->openOrder;
    v.paintOps = d->paintOps;
    v.messageBoxType = d->messageBoxType;
    if (d->file) v.file = d->file->view;
    LONG ox, oy;
    ScreenOrigin(d, &ox, &oy);
    // A page's rectangle is moved to its screen origin and keeps its size. For example,
    // {10,20,110,70} with origin (300,200) becomes {300,200,400,250}.
    if (d->parent) {
        v.rect =
            RECT{ox, oy, ox + (d->rect.right - d->rect.left), oy + (d->rect.bottom - d->rect.top)};
    } else {
        v.rect = d->rect;
    }
    Window* top = TopLevelOf(d);
    // Focus is stored on the top-level window, so a control on a page is marked focused when the
    // sheet's focus is its handle.
    std::uintptr_t focus = top ? top->focus : 0;
    for (auto c : d->children) {
        Window* w = FindLocked(c);
        // Visible plain child windows go to `windows`. Child dialogs (pages) are neither listed
        // there nor among the controls; they get views of their own.
        if (w && !w->isControl && !w->isDialog && w->visible)
            v.windows.push_back(WindowView{ToHwnd(c), w->rect, w->paintOps});
        if (!w || !w->isControl) continue;
        ControlView cv;
        cv.hwnd = ToHwnd(c);
        cv.id = w->ctrlId;
        cv.kind = w->kind;
        cv.text = w->text;
        cv.style = w->style;
        cv.dlgRect = w->dlgRect;
        cv.rect = w->rect;
        cv.enabled = w->enabled;
        cv.visible = w->visible;
        cv.focused = focus == c;
        // isDefault is set only for push buttons whose id matches the dialog's defId.
        cv.isDefault = w->kind == ControlKind::PushButton && w->ctrlId == d->defId;
        cv.checked = w->checked;
        cv.progressMin = w->pmin;
        cv.progressMax = w->pmax;
        cv.progressPos = w->ppos;
        cv.items = w->items;
        cv.selected = w->cursel;
        cv.topIndex = w->topIndex;
        cv.showSelectedTab = w->showSelectedTab;
        cv.dropped = w->dropped;
        cv.textColor = w->textColor;
        cv.underline = w->underline;
        cv.bold = w->bold;
        cv.fontFace = w->fontFace;
        cv.fontHeight = w->fontHeight;
        cv.fontWeight = w->fontWeight;
        cv.fontPitch = w->fontPitch;
        cv.image = w->image;
        if (w->kind == ControlKind::ListView) FillListView(*w, &cv);
        v.controls.push_back(std::move(cv));
    }
    return v;
}

// Each single '&' is dropped and each "&&" becomes one '&'. For example, "&Save && Exit" gives
// "Save & Exit"; a trailing '&' is dropped.
std::u16string WithoutMarkers(std::u16string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'&') {
            if (i + 1 < s.size() && s[i + 1] == u'&') {
                out.push_back(u'&');
                ++i;
            }
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// The control `id` of a shown dialog (or of one of its pages), if it takes input.
Window* InputControlLocked(HWND dialog, int id, bool needEnabled) {
    Window* d = Find(dialog);
    // Depth-first search of the dialog's controls and of those inside its visible non-control
    // children (pages, panels). Controls inside hidden pages are never reached.
    if (!d || !OperableLocked(d) || !EnabledLocked(d)) return nullptr;
    std::vector<Window*> stack{d};
    while (!stack.empty()) {
        Window* x = stack.back();
        stack.pop_back();
        for (auto c : x->children) {
            Window* w = FindLocked(c);
            if (!w) continue;
            if (w->isControl && w->ctrlId == id) {
                // With needEnabled, finding the id on a hidden or disabled control ends the search
                // with nullptr, even if another visible control has the same id.
                if (needEnabled && (!EnabledLocked(w) || !w->visible)) return nullptr;
                return w;
            }
            if (!w->isControl && w->visible) stack.push_back(w);
        }
    }
    return nullptr;
}

}  // namespace

const ControlView* DialogView::Control(int id) const {
    // Only this view's own controls are searched, not those of its pages.
    for (auto& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

const ControlView* DialogView::ControlByText(std::u16string_view text) const {
    std::u16string want = WithoutMarkers(text);
    for (auto& c : controls)
        if (WithoutMarkers(c.text) == want) return &c;
    return nullptr;
}

std::u16string DialogView::MessageText() const {
    if (kind != DialogKind::MessageBox) return {};
    // A message box keeps its text in the control whose id is 0xFFFF.
    const ControlView* c = Control(0xFFFF);
    return c ? c->text : std::u16string();
}

std::vector<DialogView> OpenDialogs() {
    // The whole list is built under one lock, so every view comes from the same state of the
    // model.
    std::lock_guard<std::mutex> g(S().m);
    std::vector<Window*> shown;
    for (auto& [h, w] : S().windows)
        if (ShownLocked(w.get())) shown.push_back(w.get());
    std::sort(shown.begin(), shown.end(), [](Window* a, Window* b) {
        Window* ta = TopLevelOf(a);
        Window* tb = TopLevelOf(b);
        // Sorting by the top-level window's openOrder keeps each page next to its sheet; handle
        // order breaks ties.
        if (ta->openOrder != tb->openOrder) return ta->openOrder < tb->openOrder;
        if ((a->parent != 0) != (b->parent != 0)) return a->parent == 0;  // a page after its sheet
        return a->handle < b->handle;
    });
    std::vector<DialogView> out;
    out.reserve(shown.size());
    for (Window* w : shown) out.push_back(BuildView(w));
    return out;
}

std::vector<DialogView> OpenPlainWindows() {
    std::lock_guard<std::mutex> g(S().m);
    std::vector<Window*> shown;
    for (auto& [h, w] : S().windows)
        if (PlainShownLocked(w.get())) shown.push_back(w.get());
    std::sort(shown.begin(), shown.end(), [](Window* a, Window* b) {
        return a->openOrder != b->openOrder ? a->openOrder < b->openOrder : a->handle < b->handle;
    });
    std::vector<DialogView> out;
    for (Window* w : shown) out.push_back(BuildView(w));
    return out;
}

std::optional<DialogView> ViewOf(HWND dialog) {
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(dialog);
    // Pages are accepted when shown, but the view holds only the window's own controls; ControlsOf
    // also includes those of its pages.
    if (!w || !OperableLocked(w)) return std::nullopt;
    return BuildView(w);
}

std::vector<PaintOp> PaintOpsOf(HWND window) {
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(window);
    // No shown test is made here, so this works for any window, including hidden ones and
    // controls.
    return w ? w->paintOps : std::vector<PaintOp>{};
}

namespace {

// The controls of a shown dialog and of its shown pages, the dialog's own first; of a plain
// window, its own and those of its shown child windows (a panel of the program's own class).
std::vector<ControlView> ControlsThrough(HWND dialog) {
    std::vector<ControlView> out;
    std::lock_guard<std::mutex> g(S().m);
    Window* d = Find(dialog);
    if (!d || !OperableLocked(d)) return out;
    // Breadth-first walk under one lock: the root's controls come first, then each queued window's
    // controls in turn.
    std::vector<Window*> queue{d};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        DialogView v = BuildView(queue[i]);
        for (auto& c : v.controls) out.push_back(std::move(c));
        for (auto c : queue[i]->children) {
            Window* w = FindLocked(c);
            if (!w || w->isControl) continue;
            // Shown child dialogs are always followed. Plain visible children are followed only
            // when the root itself is a plain window, so a dialog's panels add no controls.
            if (w->isDialog ? ShownLocked(w) : (!d->isDialog && w->visible)) queue.push_back(w);
        }
    }
    return out;
}

}  // namespace

std::vector<ControlView> ControlsOf(HWND dialog) {
    return ControlsThrough(dialog);
}

std::optional<ControlView> ControlOf(HWND dialog, int id) {
    // All controls are built first; the first id match wins, so a dialog's own control is found
    // before a page's control with the same id.
    for (auto& c : ControlsThrough(dialog))
        if (c.id == id) return c;
    return std::nullopt;
}

std::optional<ControlView> ControlOfText(HWND dialog, std::u16string_view text) {
    std::u16string want = WithoutMarkers(text);
    for (auto& c : ControlsThrough(dialog))
        if (WithoutMarkers(c.text) == want) return c;
    return std::nullopt;
}

std::uint64_t ModelGeneration() {
    std::lock_guard<std::mutex> g(S().m);
    return S().generation;
}

void WaitForModelChange(std::uint64_t seen, std::chrono::milliseconds realTimeout) {
    std::unique_lock<std::mutex> g(S().m);
    // The predicate makes the wait return at once if the generation already differs from `seen`,
    // and ignores spurious wake-ups. Reading ModelGeneration before looking at the views and then
    // waiting with that value means a change in between is not missed.
    S().changed.wait_for(g, realTimeout, [&] { return S().generation != seen; });
}

std::uint64_t ModelWakes() {
    std::lock_guard<std::mutex> g(S().m);
    return S().wakes;
}

void WakeModelWaiters() {
    {
        std::lock_guard<std::mutex> g(S().m);
        // The wake counter is bumped under the lock so a waiter testing its predicate cannot miss
        // it; the notification is sent after the lock is released.
        ++S().wakes;
    }
    S().changed.notify_all();
}

void WaitForModelChangeOrWake(std::uint64_t seen, std::uint64_t seenWakes,
                              std::chrono::milliseconds realTimeout) {
    std::unique_lock<std::mutex> g(S().m);
    S().changed.wait_for(g, realTimeout,
                         [&] { return S().generation != seen || S().wakes != seenWakes; });
}

bool InputClick(HWND dialog, int controlId) {
    HWND control;
    {
        std::lock_guard<std::mutex> g(S().m);
        // Checks run under the lock and the lock is released before posting, so the click is
        // handled later on the control's thread. A true result only means the post succeeded.
        Window* w = InputControlLocked(dialog, controlId, true);
        if (!w) return false;
        // Statics, group boxes, icons and progress bars are not clickable, except a static with
        // SS_NOTIFY.
        bool notifyStatic = w->kind == ControlKind::Static && (w->style & SS_NOTIFY);
        if (!notifyStatic && (w->kind == ControlKind::Static || w->kind == ControlKind::GroupBox ||
                              w->kind == ControlKind::Icon || w->kind == ControlKind::Progress))
            return false;
        control = ToHwnd(w->handle);
    }
    return PostMessageW(control, BM_CLICK, 0, 0) != FALSE;
}

bool InputKey(HWND dialog, WPARAM virtualKey, bool shift) {
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* d = Find(dialog);
        if (!d || !OperableLocked(d) || !EnabledLocked(d)) return false;
    }
    // Keys and characters go to the dialog window, not to the focused control; shift travels as an
    // lParam of 1.
    return PostMessageW(dialog, WM_KEYDOWN, virtualKey, shift ? 1 : 0) != FALSE;
}

bool InputChar(HWND dialog, char16_t ch) {
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* d = Find(dialog);
        if (!d || !OperableLocked(d) || !EnabledLocked(d)) return false;
    }
    return PostMessageW(dialog, WM_CHAR, ch, 0) != FALSE;
}

bool InputClose(HWND dialog) {
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* d = Find(dialog);
        // Pages (windows with a parent) cannot be closed; a top-level window gets SC_CLOSE, as its
        // close box would send.
        if (!d || !OperableLocked(d) || !EnabledLocked(d) || d->parent) return false;
    }
    return PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE;
}

bool InputSetText(HWND dialog, int controlId, std::u16string text) {
    HWND control;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = InputControlLocked(dialog, controlId, true);
        // Only editable edits and combo boxes take text; the read-only test applies to edits
        // alone.
        if (!w || (w->kind != ControlKind::Edit && w->kind != ControlKind::ComboBox) ||
            (w->style & ES_READONLY && w->kind == ControlKind::Edit))
            return false;
        control = ToHwnd(w->handle);
    }
    // The task runs on the control's thread. It sets the text, then sends WM_COMMAND with
    // EN_CHANGE to the parent, as typing would.
    return PostTask(control, [control, text = std::move(text)] {
        SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        HWND parent = GetParent(control);
        SendMessageW(parent, WM_COMMAND,
                     MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), EN_CHANGE),
                     reinterpret_cast<LPARAM>(control));
    });
}

bool InputSelect(HWND dialog, int controlId, int index) {
    HWND control;
    ControlKind kind;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = InputControlLocked(dialog, controlId, true);
        if (!w || (w->kind != ControlKind::ListBox && w->kind != ControlKind::ComboBox))
            return false;
        // The index is checked against the items at call time, under the lock.
        if (index < 0 || index >= static_cast<int>(w->items.size())) return false;
        control = ToHwnd(w->handle);
        kind = w->kind;
    }
    return PostTask(control, [control, index, kind] {
        bool list = kind == ControlKind::ListBox;
        // Setting the selection by message sends no notification, so LBN_SELCHANGE or
        // CBN_SELCHANGE is sent to the parent explicitly.
        SendMessageW(control, list ? LB_SETCURSEL : CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        SendMessageW(GetParent(control), WM_COMMAND,
                     MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)),
                                list ? LBN_SELCHANGE : CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(control));
    });
}

bool InputSelectTab(HWND dialog, int controlId, int index) {
    HWND control;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = InputControlLocked(dialog, controlId, true);
        if (!w || w->kind != ControlKind::Tab) return false;
        if (index < 0 || index >= static_cast<int>(w->items.size())) return false;
        control = ToHwnd(w->handle);
    }
    return PostTask(control, [control, index] { UserSelectTab(control, index); });
}

bool InputTickRow(HWND dialog, int controlId, int row, bool ticked) {
    HWND control;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = InputControlLocked(dialog, controlId, true);
        // Rows can be ticked only on list-views with LVS_EX_CHECKBOXES, and only for rows that
        // exist at call time.
        if (!w || w->kind != ControlKind::ListView || !(w->list.exStyle & LVS_EX_CHECKBOXES))
            return false;
        if (row < 0 || row >= static_cast<int>(w->list.rows.size())) return false;
        control = ToHwnd(w->handle);
    }
    return PostTask(control,
                    [control, row, ticked] { ListView_SetCheckState(control, row, ticked); });
}

bool InputSelectRow(HWND dialog, int controlId, int row) {
    HWND control;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = InputControlLocked(dialog, controlId, true);
        if (!w || w->kind != ControlKind::ListView) return false;
        if (row < 0 || row >= static_cast<int>(w->list.rows.size())) return false;
        control = ToHwnd(w->handle);
    }
    return PostTask(control, [control, row] {
        // The row is made both selected and focused.
        ListView_SetItemState(control, row, LVIS_SELECTED | LVIS_FOCUSED,
                              LVIS_SELECTED | LVIS_FOCUSED);
    });
}

// Unlike the other input calls, this changes the model directly under the lock instead of posting
// to the dialog's thread. It sets the focus on the top-level window and on its queue when there is
// one.
bool InputFocus(HWND dialog, int controlId) {
    std::lock_guard<std::mutex> g(S().m);
    Window* w = InputControlLocked(dialog, controlId, true);
    if (!w) return false;
    Window* top = TopLevelOf(w);
    top->focus = w->handle;
    if (top->queue) top->queue->focus = w->handle;
    MarkDirty(top);
    return true;
}

}  // namespace ui
