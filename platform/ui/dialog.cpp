// Dialogs: building a dialog from its template, the modal loop, the dialog manager's keyboard
// handling and the C++ dialog class.
#include <algorithm>

#include "platform/core/text.h"
#include "platform/ui/dialog_internal.h"
#include "platform/ui/frontend.h"
#include "platform/ui/model.h"
#include "platform/ui/resources.h"

namespace ui {

// The text names of the kinds, which ControlKindFromName reads back. Adding a kind means extending
// both functions.
const char* ControlKindName(ControlKind kind) {
    switch (kind) {
        case ControlKind::Static:
            return "static";
        case ControlKind::PushButton:
            return "button";
        case ControlKind::CheckBox:
            return "checkbox";
        case ControlKind::RadioButton:
            return "radio";
        case ControlKind::GroupBox:
            return "group";
        case ControlKind::Icon:
            return "icon";
        case ControlKind::Progress:
            return "progress";
        case ControlKind::Edit:
            return "edit";
        case ControlKind::ListBox:
            return "listbox";
        case ControlKind::ComboBox:
            return "combobox";
        case ControlKind::Tab:
            return "tabs";
        case ControlKind::ListView:
            return "listview";
    }
    // Reached only for a value outside the enumerators.
    return "static";
}

std::optional<ControlKind> ControlKindFromName(std::string_view name) {
    // A linear pass over all twelve kinds, with an exact, case-sensitive comparison against
    // ControlKindName's output. An unknown name gives nullopt.
    for (ControlKind k : {ControlKind::Static, ControlKind::PushButton, ControlKind::CheckBox,
                          ControlKind::RadioButton, ControlKind::GroupBox, ControlKind::Icon,
                          ControlKind::Progress, ControlKind::Edit, ControlKind::ListBox,
                          ControlKind::ComboBox, ControlKind::Tab, ControlKind::ListView})
        if (name == ControlKindName(k)) return k;
    return std::nullopt;
}

// The last field is the hidden flag, false in every one of these helpers. CreateDialogWindow gives
// WS_VISIBLE only to controls that are not hidden.
ControlTemplate Static(int id, DlgRect r, std::u16string text, DWORD style) {
    return {ControlKind::Static, id, r, std::move(text), style, false};
}
ControlTemplate Button(int id, DlgRect r, std::u16string text, DWORD style) {
    // Buttons, check boxes, edits, lists, combos, list-views and tabs get WS_TABSTOP added.
    // Statics, group boxes, icons and progress bars do not.
    return {ControlKind::PushButton, id, r, std::move(text), style | WS_TABSTOP, false};
}
ControlTemplate DefButton(int id, DlgRect r, std::u16string text) {
    // BS_DEFPUSHBUTTON makes CreateDialogWindow record this button's id as the dialog's default
    // id.
    return {ControlKind::PushButton, id, r, std::move(text), BS_DEFPUSHBUTTON | WS_TABSTOP, false};
}
ControlTemplate CheckBox(int id, DlgRect r, std::u16string text, DWORD style) {
    return {ControlKind::CheckBox, id, r, std::move(text), style | WS_TABSTOP, false};
}
ControlTemplate RadioButton(int id, DlgRect r, std::u16string text) {
    return {ControlKind::RadioButton,        id,   r, std::move(text),
            BS_AUTORADIOBUTTON | WS_TABSTOP, false};
}
ControlTemplate GroupBox(int id, DlgRect r, std::u16string text) {
    // CreateDialogWindow forces BS_GROUPBOX again, whatever other button type bits are present.
    return {ControlKind::GroupBox, id, r, std::move(text), BS_GROUPBOX, false};
}
ControlTemplate Icon(int id, DlgRect r, std::u16string name) {
    // The icon's name travels in the text field.
    return {ControlKind::Icon, id, r, std::move(name), SS_ICON, false};
}
ControlTemplate Progress(int id, DlgRect r) {
    return {ControlKind::Progress, id, r, u"", 0, false};
}
ControlTemplate Edit(int id, DlgRect r, DWORD style) {
    return {ControlKind::Edit, id, r, u"", style | WS_TABSTOP, false};
}
ControlTemplate ListBox(int id, DlgRect r) {
    return {ControlKind::ListBox, id, r, u"", WS_TABSTOP | WS_VSCROLL, false};
}
ControlTemplate ComboBox(int id, DlgRect r) {
    return {ControlKind::ComboBox, id, r, u"", WS_TABSTOP, false};
}
ControlTemplate ListView(int id, DlgRect r, DWORD style) {
    return {ControlKind::ListView, id, r, u"", style | WS_TABSTOP | WS_BORDER, false};
}
ControlTemplate TabControl(int id, DlgRect r) {
    return {ControlKind::Tab, id, r, u"", WS_TABSTOP, false};
}

}  // namespace ui

namespace ui::detail {

namespace {

// Maps each kind to its window class. Several kinds share the "Button" or "Static" class and
// differ only by style. Any other value falls back to "Static".
const char16_t* ClassOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::Static:
        case ControlKind::Icon:
            return u"Static";
        case ControlKind::PushButton:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
        case ControlKind::GroupBox:
            return u"Button";
        case ControlKind::Progress:
            return u"msctls_progress32";
        case ControlKind::Edit:
            return u"Edit";
        case ControlKind::ListBox:
            return u"ListBox";
        case ControlKind::ComboBox:
            return u"ComboBox";
        case ControlKind::Tab:
            return WC_TABCONTROLW;
        case ControlKind::ListView:
            return WC_LISTVIEWW;
    }
    return u"Static";
}

bool Focusable(const Window& w) {
    // Only enabled, visible controls qualify. Group boxes, icons and progress bars fall to the
    // default case and never take focus.
    if (!w.isControl || !w.enabled || !w.visible) return false;
    switch (w.kind) {
        case ControlKind::PushButton:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
        case ControlKind::Edit:
        case ControlKind::ListBox:
        case ControlKind::ComboBox:
        case ControlKind::Tab:
        case ControlKind::ListView:
            return true;
        case ControlKind::Static:
            // A static that reports clicks (a link) takes the focus too, so the keyboard reaches
            // it.
            return (w.style & SS_NOTIFY) != 0;
        default:
            return false;
    }
}

// The focusable controls of a dialog in tab order, through visible child pages. Lock held.
void CollectFocusable(Window* d, std::vector<Window*>& out) {
    // Stale handles are skipped. A non-control child, such as a page, is searched only while it is
    // visible and enabled. WS_TABSTOP is not required here, unlike in GetNextDlgTabItem.
    for (auto c : d->children) {
        Window* w = FindLocked(c);
        if (!w) continue;
        if (w->isControl) {
            if (Focusable(*w)) out.push_back(w);
        } else if (w->visible && w->enabled) {
            CollectFocusable(w, out);
        }
    }
}

Window* FindItemLocked(Window* d, int id) {
    // Only direct children are searched, and the first control with the id wins, so a control on a
    // nested page is not found.
    for (auto c : d->children) {
        Window* w = FindLocked(c);
        if (!w) continue;
        if (w->isControl && w->ctrlId == id) return w;
    }
    return nullptr;
}

void SetDialogFocusLocked(Window* d, Window* control) {
    // A null control clears the focus. The value is copied to the thread's queue so that keyboard
    // input follows it.
    d->focus = control ? control->handle : 0;
    if (d->queue) d->queue->focus = d->focus;
    MarkDirty(d);
}

void InitialFocusLocked(Window* d) {
    std::vector<Window*> f;
    CollectFocusable(d, f);
    // Example: a message box whose default id is IDNO starts on the No button, even when Yes comes
    // first in tab order.
    if (d->dialogKind == DialogKind::MessageBox) {
        // A message box starts on its default button.
        for (Window* w : f)
            if (w->ctrlId == d->defId) {
                SetDialogFocusLocked(d, w);
                return;
            }
    }
    // Else the first tab stop; a dialog without one starts with no focus (Enter then reaches its
    // default button).
    auto first = std::find_if(f.begin(), f.end(), [](Window* w) { return w->style & WS_TABSTOP; });
    SetDialogFocusLocked(d, first == f.end() ? nullptr : *first);
}

void Click(HWND control) {
    // Sent rather than posted, so the click has been handled when Click returns.
    SendMessageW(control, BM_CLICK, 0, 0);
}

// Moves a list's selection by `delta` (or to an end) and tells the dialog.
void MoveSelection(HWND control, int delta, bool toStart, bool toEnd) {
    bool changed = false;
    ControlKind kind = ControlKind::ListBox;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(control);
        // A vanished or empty list is left alone, with no notification.
        if (!w || w->items.empty()) return;
        kind = w->kind;
        int n = static_cast<int>(w->items.size());
        int sel = w->cursel;
        // Example: 5 items, selection 3, delta -4 gives clamp(-1, 0, 4) = 0. With no selection,
        // any delta lands on the first item.
        int next = toStart ? 0 : toEnd ? n - 1 : std::clamp(sel < 0 ? 0 : sel + delta, 0, n - 1);
        if (sel < 0 && !toStart && !toEnd) next = 0;
        if (next != sel) {
            w->cursel = next;
            // A combo box's text follows its selection.
            if (kind == ControlKind::ComboBox) w->text = w->items[next];
            // Visible rows are the height in dialog units divided by 8, at least 1. The list
            // scrolls so that `next` is visible: height 40 gives 5 rows, and with topIndex 0, next
            // 7 scrolls to topIndex 3.
            int rows = std::max(1, w->dlgRect.cy / 8);
            if (next < w->topIndex) w->topIndex = next;
            if (next >= w->topIndex + rows) w->topIndex = next - rows + 1;
            MarkDirty(w);
            changed = true;
        }
    }
    // Sent only after the lock is released. The dialog's proc runs synchronously and may lock the
    // non-recursive mutex itself. No notification is sent when the selection did not move.
    if (changed) {
        HWND parent = GetParent(control);
        SendMessageW(parent, WM_COMMAND,
                     MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)),
                                kind == ControlKind::ComboBox ? CBN_SELCHANGE : LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(control));
    }
}

// The keys a focused tab control or list-view takes: the arrows move its tab or row, Space ticks
// the selected row. False for the keys that go on to the dialog.
bool CommonControlKey(HWND control, ControlKind kind, WPARAM key) {
    int current = -1, count = 0;
    bool ticks = false;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(control);
        if (!w) return false;
        if (kind == ControlKind::Tab) {
            current = w->cursel;
            count = static_cast<int>(w->items.size());
        } else {
            count = static_cast<int>(w->list.rows.size());
            // The first selected row, or -1 when no row is selected.
            for (int i = 0; i < count && current < 0; ++i)
                if (w->list.rows[static_cast<std::size_t>(i)].state & LVIS_SELECTED) current = i;
            ticks = (w->list.exStyle & LVS_EX_CHECKBOXES) != 0;
        }
    }
    if (kind == ControlKind::Tab) {
        // Up and Down on a tab control return false and so move the dialog's focus.
        if (key != VK_LEFT && key != VK_RIGHT) return false;
        int next = current + (key == VK_LEFT ? -1 : 1);
        // At either end nothing changes, but the key is still consumed.
        if (next >= 0 && next < count) UserSelectTab(control, next);
        return true;
    }
    if (key == VK_SPACE) {
        if (ticks && count > 0) {
            // With no row selected, Space ticks row 0. Space is consumed even when the list has no
            // check boxes.
            int row = std::max(current, 0);
            ListView_SetCheckState(control, row, !ListView_GetCheckState(control, row));
        }
        return true;
    }
    if (key != VK_UP && key != VK_DOWN) return false;
    // With no selection, Up or Down selects row 0. Past either end, the key does nothing but is
    // consumed.
    int next = current < 0 ? 0 : current + (key == VK_UP ? -1 : 1);
    if (next >= 0 && next < count)
        ListView_SetItemState(control, next, LVIS_SELECTED | LVIS_FOCUSED,
                              LVIS_SELECTED | LVIS_FOCUSED);
    return true;
}

}  // namespace

LRESULT DefDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case DM_GETDEFID: {
            std::lock_guard<std::mutex> g(S().m);
            Window* w = Find(hwnd);
            if (!w) return 0;
            // Always reports DC_HASDEFID, with the stored id in the low word.
            return MAKELPARAM(static_cast<WORD>(w->defId), DC_HASDEFID);
        }
        case DM_SETDEFID: {
            std::lock_guard<std::mutex> g(S().m);
            Window* w = Find(hwnd);
            if (!w) return FALSE;
            // Only the stored id changes. No button's style is touched.
            w->defId = static_cast<int>(wParam);
            MarkDirty(w);
            return TRUE;
        }
        case WM_CLOSE: {
            // The close box sends IDCANCEL as a command, unless the Cancel button is disabled.
            HWND cancel = nullptr;
            {
                std::lock_guard<std::mutex> g(S().m);
                Window* w = Find(hwnd);
                if (!w) return 0;
                Window* c = FindItemLocked(w, IDCANCEL);
                // A disabled Cancel button makes the close box do nothing. A dialog without a
                // Cancel button still gets IDCANCEL, with a null control handle.
                if (c && !c->enabled) return 0;
                cancel = c ? ToHwnd(c->handle) : nullptr;
            }
            SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cancel));
            return 0;
        }
        // Zero means no brush, so these colour messages leave painting to the defaults.
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORMSGBOX:
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// Returns true when the key was consumed, so the caller must not dispatch it.
bool DialogKey(HWND dialog, const MSG& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_CHAR) return false;
    HWND focus = nullptr;
    ControlKind focusKind = ControlKind::Static;
    DWORD focusStyle = 0;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* d = Find(dialog);
        // A disabled dialog takes no keys.
        if (!d || !d->enabled) return false;
        Window* f = FindLocked(d->focus);
        // A focus that has gone, been hidden or been disabled is replaced by the starting focus,
        // set here the first time a key arrives.
        if (f && !Focusable(*f)) f = nullptr;
        if (!f) {
            InitialFocusLocked(d);
            f = FindLocked(d->focus);
        }
        if (f) {
            focus = ToHwnd(f->handle);
            focusKind = f->kind;
            focusStyle = f->style;
        }
    }
    // A control that asks for the key (WM_GETDLGCODE) gets it before the dialog manager.
    if (focus && msg.message == WM_KEYDOWN) {
        // Sent after the lock is released, because the control's proc runs during the call.
        const LRESULT code =
            SendMessageW(focus, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg));
        const bool arrow = msg.wParam == VK_LEFT || msg.wParam == VK_RIGHT || msg.wParam == VK_UP ||
                           msg.wParam == VK_DOWN;
        if ((code & DLGC_WANTALLKEYS) || (arrow && (code & DLGC_WANTARROWS)) ||
            (msg.wParam == VK_TAB && (code & DLGC_WANTTAB))) {
            if (msg.hwnd != focus) SendMessageW(focus, msg.message, msg.wParam, msg.lParam);
            // A key addressed to another window is forwarded and counts as consumed. A key already
            // aimed at the focus returns false so the loop dispatches it.
            return msg.hwnd != focus;  // the loop dispatches it to the focus itself
        }
    }
    bool isList =
        focus && (focusKind == ControlKind::ListBox || focusKind == ControlKind::ComboBox);
    // A read-only edit is treated like a control that takes no text, so its characters are
    // swallowed.
    bool isEdit = focus && focusKind == ControlKind::Edit && !(focusStyle & ES_READONLY);

    if (msg.message == WM_CHAR) {
        char16_t ch = static_cast<char16_t>(msg.wParam);
        // Characters aimed at anything but a writable edit are consumed and dropped.
        if (!isEdit) return true;
        HWND parent = nullptr;
        int id = 0;
        {
            std::lock_guard<std::mutex> g(S().m);
            Window* w = Find(focus);
            if (!w) return true;
            bool multi = (w->style & ES_MULTILINE) != 0;
            // Backspace removes the last character. On empty text nothing is removed, but
            // EN_CHANGE is still sent.
            if (ch == 8) {
                if (!w->text.empty()) w->text.pop_back();
            } else if (ch >= 0x20 || (multi && ch == u'\n')) {
                // A textLimit of 0 means no limit. A character beyond the limit is dropped, yet
                // EN_CHANGE is still sent. Control characters other than a multiline newline
                // return with no notification.
                if (!w->textLimit || w->text.size() < w->textLimit) w->text.push_back(ch);
            } else {
                return true;
            }
            MarkDirty(w);
            parent = ToHwnd(w->parent);
            id = w->ctrlId;
        }
        // Sent only after the lock is released, for the same reason as in MoveSelection.
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), EN_CHANGE),
                     reinterpret_cast<LPARAM>(focus));
        return true;
    }

    // These two kinds see their keys first. Keys they refuse go on to the dialog below.
    if (focus && (focusKind == ControlKind::Tab || focusKind == ControlKind::ListView) &&
        CommonControlKey(focus, focusKind, msg.wParam))
        return true;

    // Bit 0 of lParam is read here as the Shift state for Tab.
    bool shift = (msg.lParam & 1) != 0;
    auto moveFocus = [&](bool back) {
        std::lock_guard<std::mutex> g(S().m);
        Window* d = Find(dialog);
        if (!d) return;
        std::vector<Window*> f;
        CollectFocusable(d, f);
        if (f.empty()) return;
        auto it =
            std::find_if(f.begin(), f.end(), [&](Window* w) { return ToHwnd(w->handle) == focus; });
        // Example with 4 controls and the focus at index 0: Shift+Tab gives (0 + 3) % 4 = 3 and
        // Tab gives 1. If the focus is not in the list, Tab goes to the first control and
        // Shift+Tab to the last.
        std::size_t i = it == f.end() ? 0 : static_cast<std::size_t>(it - f.begin());
        i = back ? (i + f.size() - 1) % f.size() : (it == f.end() ? 0 : (i + 1) % f.size());
        SetDialogFocusLocked(d, f[i]);
    };

    switch (msg.wParam) {
        case VK_TAB:
            moveFocus(shift);
            return true;
        case VK_UP:
        case VK_LEFT:
            // Up in a list moves its selection. Left always moves the focus back, even in a list.
            if (isList && msg.wParam == VK_UP)
                MoveSelection(focus, -1, false, false);
            else
                moveFocus(true);
            return true;
        case VK_DOWN:
        case VK_RIGHT:
            if (isList && msg.wParam == VK_DOWN)
                MoveSelection(focus, 1, false, false);
            else
                moveFocus(false);
            return true;
        case VK_PRIOR:
        case VK_NEXT: {
            if (isList) {
                // A page is the list's visible row count, computed as in MoveSelection.
                int rows = 1;
                {
                    std::lock_guard<std::mutex> g(S().m);
                    if (Window* w = Find(focus)) rows = std::max(1, w->dlgRect.cy / 8);
                }
                MoveSelection(focus, msg.wParam == VK_PRIOR ? -rows : rows, false, false);
            }
            return true;
        }
        case VK_HOME:
        case VK_END:
            if (isList) MoveSelection(focus, 0, msg.wParam == VK_HOME, msg.wParam == VK_END);
            return true;
        case VK_SPACE:
            // Statics are included so a focused link control reacts to Space.
            if (focus &&
                (focusKind == ControlKind::PushButton || focusKind == ControlKind::CheckBox ||
                 focusKind == ControlKind::RadioButton || focusKind == ControlKind::Static))
                Click(focus);
            else if (isEdit)
                return DialogKey(dialog, MSG{msg.hwnd, WM_CHAR, u' ', 0, 0, {}});
            return true;
        case VK_BACK:
            // Backspace in an edit is handled as the character 8, so it goes through the same text
            // path.
            if (isEdit) return DialogKey(dialog, MSG{msg.hwnd, WM_CHAR, 8, 0, 0, {}});
            return true;
        case VK_RETURN: {
            // Enter clicks a focused push button or link. On a check box or radio button it falls
            // through to the default button.
            if (focus &&
                (focusKind == ControlKind::PushButton || focusKind == ControlKind::Static)) {
                Click(focus);
                return true;
            }
            if (isEdit && (focusStyle & ES_MULTILINE)) {
                return DialogKey(dialog, MSG{msg.hwnd, WM_CHAR, u'\n', 0, 0, {}});
            }
            // Asked through DM_GETDEFID, so a dialog proc can answer with its own default. Without
            // DC_HASDEFID in the high word, IDOK is used.
            LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
            int id = HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID
                         ? LOWORD(static_cast<std::uintptr_t>(def))
                         : IDOK;
            HWND button = nullptr;
            {
                std::lock_guard<std::mutex> g(S().m);
                Window* d = Find(dialog);
                if (!d) return true;
                Window* b = FindItemLocked(d, id);
                // A disabled or hidden default button swallows Enter. An id with no control still
                // sends the command, with a null handle.
                if (b && (!b->enabled || !b->visible)) return true;  // a disabled default: nothing
                button = b ? ToHwnd(b->handle) : nullptr;
            }
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
            return true;
        }
        case VK_ESCAPE: {
            HWND cancel = nullptr;
            {
                std::lock_guard<std::mutex> g(S().m);
                Window* d = Find(dialog);
                if (!d) return true;
                Window* c = FindItemLocked(d, IDCANCEL);
                // Escape follows the same rule as the close box in DefDialogProc.
                if (c && !c->enabled) return true;
                cancel = c ? ToHwnd(c->handle) : nullptr;
            }
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(cancel));
            return true;
        }
        default:
            // Any other key is consumed and never reaches the control.
            return true;
    }
}

namespace {

ui::MessageFilter& ThreadFilter() {
    // One filter per thread, empty until SetThreadMessageFilter sets it. RunModal consults it
    // before dialog key handling.
    thread_local ui::MessageFilter filter;
    return filter;
}

// The dialog that takes a key message: the top-level dialog of its target window.
HWND KeyDialogOf(const MSG& m) {
    // Keys aimed at controls on a nested page go to the top-level dialog, never to the page
    // itself.
    if (m.message != WM_KEYDOWN && m.message != WM_CHAR) return nullptr;
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(m.hwnd);
    Window* top = TopLevelOf(w);
    if (!top || !top->isDialog) return nullptr;
    return ToHwnd(top->handle);
}

}  // namespace

HWND CreateDialogWindow(const DialogTemplate& tpl, HWND parentOrOwner, Proc proc, bool modal,
                        DialogKind kind, const std::function<void(Window&)>& extra) {
    bool child = (tpl.style & WS_CHILD) != 0;
    RECT rect;
    // The client size is the template size converted from dialog units.
    RECT client = DlgToPixels(DlgRect{0, 0, tpl.rect.cx, tpl.rect.cy});
    if (child) {
        rect = DlgToPixels(tpl.rect);
    } else {
        // Framed only when every bit of WS_CAPTION is set, and a frame adds 6 by 25 pixels.
        // Example: a 400x300 client becomes 406x325 and is placed at (309, 221), centred on
        // 1024x768 and never left of or above 0.
        bool framed = (tpl.style & WS_CAPTION) == WS_CAPTION;
        LONG w = client.right + (framed ? 6 : 0), h = client.bottom + (framed ? 25 : 0);
        LONG x = std::max<LONG>(0, (1024 - w) / 2), y = std::max<LONG>(0, (768 - h) / 2);
        rect = RECT{x, y, x + w, y + h};
    }
    // WS_VISIBLE is stripped so the dialog is not shown before WM_INITDIALOG. ShowDialogLocked
    // shows it later.
    DWORD style = tpl.style & ~WS_VISIBLE;
    HWND hwnd = CreateWindowInternal(u"#32770", tpl.caption, style, rect, parentOrOwner, 0,
                                     std::move(proc), [&](Window& w) {
                                         w.isDialog = true;
                                         w.templateId = tpl.id;
                                         w.modal = modal;
                                         w.dialogKind = kind;
                                         if (extra) extra(w);
                                     });
    if (!hwnd) return nullptr;
    for (const ControlTemplate& c : tpl.controls) {
        // Controls marked hidden are created without WS_VISIBLE.
        DWORD cs = c.style | WS_CHILD | (c.hidden ? 0 : WS_VISIBLE);
        // A group box keeps its other style bits but always has the BS_GROUPBOX type, and an
        // icon's low four bits become SS_ICON.
        if (c.kind == ControlKind::GroupBox) cs = (cs & ~BS_TYPEMASK) | BS_GROUPBOX;
        if (c.kind == ControlKind::Icon) cs = (cs & ~0xFu) | SS_ICON;
        int id = c.id;
        CreateWindowInternal(ClassOf(c.kind), c.text, cs, DlgToPixels(c.rect), hwnd, id,
                             ControlProc, [&](Window& w) {
                                 w.isControl = true;
                                 w.kind = c.kind;
                                 w.dlgRect = c.rect;
                                 // A picture control (SS_BITMAP) names its bitmap resource in its
                                 // text, "#149", as a resource script does.
                                 if (c.kind == ControlKind::Static && (c.style & 0x1Fu) == 0x0Eu &&
                                     c.text.starts_with(u"#")) {
                                     // The text names the resource, so it is cleared and not shown
                                     // as a caption.
                                     w.image = u"bitmap" + c.text;
                                     w.text.clear();
                                 }
                                 if (c.kind == ControlKind::PushButton &&
                                     (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                                     // If several buttons are default buttons, the last one in the
                                     // template wins. A control whose creation fails is skipped
                                     // without failing the dialog.
                                     if (Window* d = Find(hwnd)) d->defId = id;
                                 }
                             });
    }
    return hwnd;
}

bool InitDialogWindow(HWND hwnd, LPARAM param) {
    // Called without the lock held, because the proc runs during the call.
    LRESULT r = CallProc(hwnd, WM_INITDIALOG, 0, param);
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    // False when the proc destroyed the dialog during WM_INITDIALOG.
    if (!w) return false;
    // A nonzero result asks for the starting focus, unless the proc already set a live focus. A
    // zero result keeps whatever focus the proc chose.
    if (r && !FindLocked(w->focus)) InitialFocusLocked(w);
    w->initialised = true;
    return true;
}

void ShowDialogLocked(Window* w) {
    w->visible = true;
    w->style |= WS_VISIBLE;
    // Only top-level dialogs get an opening number from the shared counter.
    if (!w->parent) w->openOrder = S().nextOpenOrder++;
    w->dirty = false;
    MarkDirty(w);
}

INT_PTR RunModal(HWND hwnd, HWND owner) {
    auto endedOrGone = [hwnd] {
        Window* w = Find(hwnd);
        return !w || w->ended;
    };
    bool disabledOwner = false;
    // The owner is disabled only if it was enabled, and that is remembered, so a window disabled
    // by someone else is never re-enabled here.
    if (owner && IsWindow(owner) && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        disabledOwner = true;
    }
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        // Lets EndDialogLocked re-enable the owner as soon as the dialog ends.
        if (w) w->reenableOwner = disabledOwner;
        // A dialog already ended in WM_INITDIALOG is never shown.
        if (w && !w->ended) ShowDialogLocked(w);
    }
    PublishWindow(FromHwnd(hwnd));
    ui::EnsureSomeoneAnswers();
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        MSG m;
        int r = NextMessage(&m, nullptr, 0, 0, true, true, endedOrGone);
        // A negative result ends the loop without a quit. Zero means WM_QUIT, whose code is kept
        // and posted again after the dialog is gone.
        if (r < 0) break;
        if (r == 0) {
            quit = true;
            quitCode = static_cast<int>(m.wParam);
            break;
        }
        // The thread's filter comes first, then the dialog's keyboard handling, then ordinary
        // dispatch.
        if (const auto& filter = ThreadFilter(); filter && filter(m)) continue;
        if (HWND d = KeyDialogOf(m); d && DialogKey(d, m)) continue;
        DispatchMessageW(&m);
    }
    INT_PTR result = -1;
    bool alive = false;
    {
        std::lock_guard<std::mutex> g(S().m);
        if (Window* w = Find(hwnd)) {
            alive = true;
            // A dialog that was destroyed gives -1. One that is still alive but never ended,
            // because a quit stopped the loop, gives IDCANCEL.
            result = w->ended ? w->result : IDCANCEL;
        }
    }
    if (alive) DestroyWindow(hwnd);
    // Only re-enabled if it is still disabled, since EndDialogLocked may already have done it.
    if (disabledOwner && IsWindow(owner) && !IsWindowEnabled(owner)) EnableWindow(owner, TRUE);
    if (quit) PostQuitMessage(quitCode);  // the program's own loop sees the quit too
    return result;
}

}  // namespace ui::detail

using namespace ui;
using namespace ui::detail;

BOOL EndDialog(HWND dialog, INT_PTR result) {
    bool hidden = false;
    BOOL ended = EndDialogLocked(dialog, result, &hidden);
    // Published after EndDialogLocked has released the lock, and only when a visible top-level
    // dialog was hidden.
    if (hidden) PublishWindow(FromHwnd(dialog));
    return ended;
}

namespace ui::detail {

BOOL EndDialogLocked(HWND dialog, INT_PTR result, bool* hidden) {
    // Takes the lock itself, so callers must not hold it.
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(dialog);
    if (!w || !w->isDialog) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->ended = true;
    w->result = result;
    if (w->reenableOwner) {
        // The owner takes input again as soon as its modal child has ended.
        w->reenableOwner = false;
        if (Window* o = FindLocked(w->owner); o && !o->enabled) {
            o->enabled = true;
            o->style &= ~WS_DISABLED;
            MarkDirty(o);
        }
    }
    // Only modeless dialogs are hidden here. A modal one stays until RunModal destroys it.
    if (!w->modal) {
        *hidden = w->visible && !w->parent;
        w->visible = false;
        Changed();
    }
    // Wakes the owning thread's queue so the modal loop notices the end.
    if (w->queue) SetEvent(w->queue->wake);
    return TRUE;
}

}  // namespace ui::detail

BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
    if (!msg || !dialog) return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_CHAR) return FALSE;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(msg->hwnd);
        Window* top = TopLevelOf(w);
        // Only messages whose target lies under this dialog are taken, so a keyboard loop serving
        // several dialogs can offer each message to each one.
        if (!top || ToHwnd(top->handle) != dialog) return FALSE;
    }
    return DialogKey(dialog, *msg) ? TRUE : FALSE;
}

BOOL IsDialogMessageA(HWND dialog, MSG* msg) {
    // Both variants go through the same wide path.
    return IsDialogMessageW(dialog, msg);
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::lock_guard<std::mutex> g(S().m);
    Window* d = Find(dialog);
    if (!d) return nullptr;
    std::vector<Window*> f;
    // Unlike keyboard Tab handling, this needs WS_TABSTOP, looks only at direct children and
    // ignores the control kind.
    for (auto c : d->children)
        if (Window* w = FindLocked(c);
            w && w->isControl && w->enabled && w->visible && (w->style & WS_TABSTOP))
            f.push_back(w);
    if (f.empty()) return nullptr;
    auto it =
        std::find_if(f.begin(), f.end(), [&](Window* w) { return ToHwnd(w->handle) == control; });
    std::size_t i = it == f.end() ? 0 : static_cast<std::size_t>(it - f.begin());
    // Wraps around at both ends. An unknown control gives the first item going forward and the
    // last going back.
    i = previous ? (i + f.size() - 1) % f.size() : (it == f.end() ? 0 : (i + 1) % f.size());
    return ToHwnd(f[i]->handle);
}

namespace {

Proc DlgProcAdapter(DLGPROC proc) {
    // A DLGPROC's return value only says whether it handled the message. The real result then
    // comes from DWLP_MSGRESULT, and unhandled messages go to DefDialogProc. WM_INITDIALOG and the
    // colour messages return the proc's value as is. A null proc returns 0 for WM_INITDIALOG, so
    // no starting focus is set until a key arrives.
    return [proc](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        INT_PTR r = proc ? proc(h, msg, w, l) : 0;
        if (msg == WM_INITDIALOG) return r;
        if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) return r;
        if (r) return GetWindowLongPtrW(h, DWLP_MSGRESULT);
        return DefDialogProc(h, msg, w, l);
    };
}

}  // namespace

INT_PTR DialogBoxParamW(HINSTANCE instance, int templateId, HWND owner, DLGPROC proc,
                        LPARAM param) {
    auto tpl = ui::FindDialogTemplate(instance, templateId);
    if (!tpl) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    // A modal dialog is always top-level.
    tpl->style &= ~WS_CHILD;
    HWND hwnd = CreateDialogWindow(*tpl, owner, DlgProcAdapter(proc), true, DialogKind::Plain, {});
    if (!hwnd) return -1;
    // A dialog destroyed during WM_INITDIALOG is already gone, so -1 is returned without
    // destroying anything.
    if (!InitDialogWindow(hwnd, param)) return -1;
    return RunModal(hwnd, owner);
}

INT_PTR DialogBoxParamA(HINSTANCE instance, int templateId, HWND owner, DLGPROC proc,
                        LPARAM param) {
    return DialogBoxParamW(instance, templateId, owner, proc, param);
}

HWND CreateDialogParamW(HINSTANCE instance, int templateId, HWND parent, DLGPROC proc,
                        LPARAM param) {
    auto tpl = ui::FindDialogTemplate(instance, templateId);
    if (!tpl) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    HWND hwnd =
        CreateDialogWindow(*tpl, parent, DlgProcAdapter(proc), false, DialogKind::Plain, {});
    if (!hwnd) return nullptr;
    if (!InitDialogWindow(hwnd, param)) return nullptr;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        // A top-level dialog is always shown. A child page is shown only if its template has
        // WS_VISIBLE.
        if (w && (!(tpl->style & WS_CHILD) || (tpl->style & WS_VISIBLE))) ShowDialogLocked(w);
    }
    PublishWindow(FromHwnd(hwnd));
    return hwnd;
}

// ---------------------------------------------------------------------------------------------
// The C++ dialog class.

namespace ui {

Dialog::Dialog(int templateId) : templateId_(templateId) {}
// The inline template's own id becomes this dialog's id.
Dialog::Dialog(DialogTemplate tpl) : templateId_(tpl.id), inlineTemplate_(std::move(tpl)) {}

Dialog::~Dialog() {
    if (!m_hWnd) return;
    HWND h = m_hWnd;
    m_hWnd = nullptr;
    bool mine = false;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(h);
        if (!w) return;
        // The window must never call into this object again.
        w->proc = DefDialogProc;
        // The window is destroyed only on its own thread. From any other thread it is left alive
        // with the default proc.
        mine = w->threadId == GetCurrentThreadId();
    }
    if (mine) ::DestroyWindow(h);
}

std::optional<DialogTemplate> Dialog::LoadTemplate() const {
    // An inline template takes precedence over the resource lookup.
    return inlineTemplate_ ? inlineTemplate_ : FindDialogTemplate(GetResourceHandle(), templateId_);
}

INT_PTR Dialog::DoModal(HWND owner) {
    std::optional<DialogTemplate> tpl = LoadTemplate();
    if (!tpl) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    tpl->style &= ~WS_CHILD;
    // The proc captures `this`, so the object must outlive the window, or be destroyed through the
    // destructor above, which detaches it.
    HWND hwnd = CreateDialogWindow(
        *tpl, owner,
        [this](HWND h, UINT msg, WPARAM w, LPARAM l) { return Dispatch(h, msg, w, l); }, true,
        kind_, {});
    if (!hwnd) return -1;
    // Set before onCreated_ and WM_INITDIALOG, so both can reach the controls through m_hWnd.
    m_hWnd = hwnd;
    if (onCreated_) onCreated_(hwnd);
    if (!InitDialogWindow(hwnd, 0)) {
        m_hWnd = nullptr;
        return -1;
    }
    INT_PTR r = RunModal(hwnd, owner);
    // RunModal has destroyed the window by now.
    m_hWnd = nullptr;
    return r;
}

BOOL Dialog::Create(HWND parent) {
    std::optional<DialogTemplate> tpl = LoadTemplate();
    if (!tpl) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return FALSE;
    }
    HWND hwnd = CreateDialogWindow(
        *tpl, parent,
        [this](HWND h, UINT msg, WPARAM w, LPARAM l) { return Dispatch(h, msg, w, l); }, false,
        kind_, {});
    if (!hwnd) return FALSE;
    m_hWnd = hwnd;
    if (onCreated_) onCreated_(hwnd);
    if (!InitDialogWindow(hwnd, 0)) {
        m_hWnd = nullptr;
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        if (w && (!(tpl->style & WS_CHILD) || (tpl->style & WS_VISIBLE))) ShowDialogLocked(w);
    }
    PublishWindow(FromHwnd(hwnd));
    // Only top-level dialogs call EnsureSomeoneAnswers. Child pages do not.
    if (!(tpl->style & WS_CHILD)) ui::EnsureSomeoneAnswers();
    return TRUE;
}

BOOL Dialog::DestroyWindow() {
    if (!m_hWnd) return FALSE;
    return ::DestroyWindow(m_hWnd);
}

void Dialog::EndDialog(INT_PTR result) {
    if (m_hWnd) ::EndDialog(m_hWnd, result);
}

BOOL Dialog::OnInitDialog() {
    // Fills the controls from the members, then returns TRUE so the starting focus is set.
    UpdateData(false);
    return TRUE;
}

void Dialog::OnOK() {
    // The dialog ends only if every value was read back. A failed DdxUInt keeps it open.
    if (UpdateData(true)) EndDialog(IDOK);
}

void Dialog::DdxCheck(bool save, int id, int& value) {
    if (save)
        value = static_cast<int>(::IsDlgButtonChecked(m_hWnd, id));
    else
        ::CheckDlgButton(m_hWnd, id, static_cast<UINT>(value));
}

void Dialog::DdxText(bool save, int id, std::string& value) {
    if (save)
        value = GetDlgItemTextA(id);
    else
        SetDlgItemText(id, std::string_view(value));
}

bool Dialog::DdxUInt(bool save, int id, DWORD& value) {
    if (!save) {
        ::SetDlgItemInt(m_hWnd, id, value, FALSE);
        // When loading, the number is written unsigned, so every value is accepted.
        return true;
    }
    BOOL translated = FALSE;
    const UINT number = ::GetDlgItemInt(m_hWnd, id, &translated, FALSE);
    if (translated) {
        value = number;
        return true;
    }
    // The dialog's own caption heads the message.
    std::u16string title(static_cast<std::size_t>(GetWindowTextLengthW(m_hWnd)) + 1, u'\0');
    // The buffer has room for the terminator. It is then cut to the count GetWindowTextW reports.
    title.resize(static_cast<std::size_t>(
        GetWindowTextW(m_hWnd, title.data(), static_cast<int>(title.size()))));
    ::MessageBoxW(m_hWnd, u"Please enter an unsigned integer.", title.c_str(),
                  MB_OK | MB_ICONEXCLAMATION);
    // Focuses the offending edit and selects all of its text, ready for retyping.
    if (HWND edit = GetDlgItem(id)) {
        ::SetFocus(edit);
        ::SendMessageW(edit, EM_SETSEL, 0, -1);
    }
    return false;
}

void Dialog::OnCancel() {
    EndDialog(IDCANCEL);
}
void Dialog::OnClose() {
    // Goes through DefDialogProc's close handling, which ends in IDCANCEL and so in OnCancel.
    DefDialogProc(m_hWnd, WM_CLOSE, 0, 0);
}

void Dialog::MapCommand(int id, std::function<void()> handler) {
    // A later handler for the same id replaces the earlier one. Only BN_CLICKED commands reach it.
    commands_[id] = std::move(handler);
}
void Dialog::MapMessage(UINT msg, std::function<LRESULT(WPARAM, LPARAM)> handler) {
    messages_[msg] = std::move(handler);
}

LRESULT Dialog::Dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Adopts the handle on the first message, which may arrive before CreateDialogWindow returns.
    // It is cleared on WM_NCDESTROY, so member helpers called later do nothing.
    if (!m_hWnd) m_hWnd = hwnd;
    LRESULT r = Handle(msg, wParam, lParam);
    if (msg == WM_NCDESTROY) m_hWnd = nullptr;
    return r;
}

LRESULT Dialog::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    // The first step that answers wins: the framework hook, then OnMessage, then mapped messages,
    // then mapped button commands, then Default.
    if (auto r = FrameworkMessage(msg, wParam, lParam)) return *r;
    if (auto r = OnMessage(msg, wParam, lParam)) return *r;
    if (auto it = messages_.find(msg); it != messages_.end()) return it->second(wParam, lParam);
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        if (auto it = commands_.find(LOWORD(wParam)); it != commands_.end()) {
            auto handler = it->second;  // the handler may change the map
            handler();
            return 0;
        }
    }
    return Default(msg, wParam, lParam);
}

LRESULT Dialog::Default(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            // The BOOL from OnInitDialog becomes WM_INITDIALOG's result and decides whether the
            // starting focus is set.
            return OnInitDialog();
        case WM_COMMAND: {
            int id = LOWORD(wParam), code = HIWORD(wParam);
            // An OnCommand that returns true takes the command. Otherwise a click on IDOK or
            // IDCANCEL reaches OnOK or OnCancel.
            if (OnCommand(id, code, reinterpret_cast<HWND>(lParam))) return 0;
            if (code == BN_CLICKED) {
                if (id == IDOK)
                    OnOK();
                else if (id == IDCANCEL)
                    OnCancel();
            }
            return 0;
        }
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_CLOSE:
            OnClose();
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORMSGBOX:
            // The brush OnCtlColor returns is the message's result.
            return reinterpret_cast<LRESULT>(
                OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), msg));
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_hWnd, &ps);
            OnPaint(dc);
            EndPaint(m_hWnd, &ps);
            return 0;
        }
        default:
            return DefDialogProc(m_hWnd, msg, wParam, lParam);
    }
}

HWND Dialog::GetDlgItem(int id) const {
    return ::GetDlgItem(m_hWnd, id);
}
void Dialog::SetDlgItemText(int id, std::u16string_view text) {
    // Copied so the text has a terminating null, which a string_view need not have.
    std::u16string t(text);
    ::SetDlgItemTextW(m_hWnd, id, t.c_str());
}
void Dialog::SetDlgItemText(int id, std::string_view ansiText) {
    SetDlgItemText(id, std::u16string_view(platform::AnsiToWide(ansiText)));
}
std::u16string Dialog::GetDlgItemText(int id) const {
    HWND c = ::GetDlgItem(m_hWnd, id);
    // Reads the stored text directly under the lock rather than sending WM_GETTEXT. A missing
    // control gives an empty string.
    if (!c) return {};
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(c);
    return w ? w->text : std::u16string();
}
std::string Dialog::GetDlgItemTextA(int id) const {
    return platform::WideToAnsi(GetDlgItemText(id));
}
void Dialog::EnableItem(int id, bool enable) {
    if (HWND c = ::GetDlgItem(m_hWnd, id)) ::EnableWindow(c, enable ? TRUE : FALSE);
}
void Dialog::ShowItem(int id, bool show) {
    if (HWND c = ::GetDlgItem(m_hWnd, id)) ::ShowWindow(c, show ? SW_SHOW : SW_HIDE);
}
void Dialog::CheckItem(int id, bool checked) {
    ::CheckDlgButton(m_hWnd, id, checked ? BST_CHECKED : BST_UNCHECKED);
}
bool Dialog::IsItemChecked(int id) const {
    return ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED;
}
void Dialog::SetWindowText(std::u16string_view text) {
    std::u16string t(text);
    ::SetWindowTextW(m_hWnd, t.c_str());
}
void Dialog::SetWindowText(std::string_view ansiText) {
    SetWindowText(std::u16string_view(platform::AnsiToWide(ansiText)));
}

}  // namespace ui

void ui::SetThreadMessageFilter(MessageFilter filter) {
    // Affects only the calling thread's modal loops. An empty filter turns filtering off.
    ThreadFilter() = std::move(filter);
}
