// The built-in controls (static, buttons, edit, list and combo boxes, progress bar), dialog items
// and geometry.
#include <algorithm>
#include <cstdlib>

#include "platform/core/text.h"
#include "platform/ui/model.h"

namespace ui::detail {

// Converts each edge from its absolute position with fixed factors: 6/4 horizontally and 13/8
// vertically. For example, x 10 and cx 20 give left 15 and right 45; y 8 and cy 14 give top 13 and
// bottom 35, since 22*13/8 truncates to 35.
RECT DlgToPixels(const DlgRect& r) {
    auto px = [](int v) { return static_cast<LONG>(v * 6 / 4); };
    auto py = [](int v) { return static_cast<LONG>(v * 13 / 8); };
    RECT out;
    out.left = px(r.x);
    out.top = py(r.y);
    out.right = px(r.x + r.cx);
    out.bottom = py(r.y + r.cy);
    return out;
}

// Adds up rect offsets along the parent chain, because each child's rect is relative to its
// parent's client area. The top-level window adds its own position plus a 3 by 22 frame inset.
// Every caller holds S().m, which FindLocked relies on.
void ScreenOrigin(Window* w, LONG* x, LONG* y) {
    LONG ox = 0, oy = 0;
    while (w) {
        if (w->parent) {
            ox += w->rect.left;
            oy += w->rect.top;
            w = FindLocked(w->parent);
        } else {
            // WS_CAPTION is compared as a whole, so a style with only some of its bits counts as
            // unframed. The 3 and 22 match the 6 and 25 that GetClientRect removes: 3 per side,
            // plus 22 above.
            bool framed = (w->style & WS_CAPTION) == WS_CAPTION;
            ox += w->rect.left + (framed ? 3 : 0);
            oy += w->rect.top + (framed ? 22 : 0);
            break;
        }
    }
    *x = ox;
    *y = oy;
}

namespace {

// Sends WM_COMMAND with the control id in the low word, the code in the high word and the control
// in lParam. The lock is dropped before sending, so the parent's handler can call back into
// controls. A control without a parent notifies nobody.
void Notify(HWND control, WORD code) {
    HWND parent = nullptr;
    int id = 0;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(control);
        if (!w || !w->parent) return;
        parent = ToHwnd(w->parent);
        id = w->ctrlId;
    }
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code),
                 reinterpret_cast<LPARAM>(control));
}

// The buffer has no size argument, so it must hold the text plus a terminator, as sized from
// GetTextLen. The return value is the length without the terminator.
LRESULT CopyItem(const std::u16string& text, LPARAM buffer) {
    auto* out = reinterpret_cast<LPWSTR>(buffer);
    if (!out) return LB_ERR;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return static_cast<LRESULT>(text.size());
}

// A case-insensitive prefix search that starts after index `start` and wraps once; a negative
// start begins at item 0. For example, with 4 items and start 2 it checks 3, 0, 1, 2. The caller
// guarantees n is above zero, because of the % n.
LRESULT FindItem(const Window& w, WPARAM start, LPARAM text) {
    auto* t = reinterpret_cast<LPCWSTR>(text);
    if (!t) return LB_ERR;
    std::u16string prefix = platform::ToUpper(t);
    int n = static_cast<int>(w.items.size());
    int from = static_cast<int>(static_cast<INT_PTR>(start));
    for (int k = 1; k <= n; ++k) {
        int i = ((from < 0 ? -1 : from) + k) % n;
        if (platform::ToUpper(w.items[i]).rfind(prefix, 0) == 0) return i;
    }
    return LB_ERR;
}

// Lines a list box shows: one per 8 dialog units (13 pixels) of its height.
int VisibleRows(const Window& w) {
    // Uses the template height when one is set, otherwise the pixel height: cy 40 gives 5 rows.
    // The minimum of 1 keeps the scroll-into-view step in SetSel working for tiny boxes.
    int rows = w.dlgRect.cy ? w.dlgRect.cy / 8 : (w.rect.bottom - w.rect.top) / 13;
    return std::max(rows, 1);
}

// List and combo box messages share their logic; the combo's numbers are mapped onto these.
enum class ListOp {
    Add,
    Insert,
    Delete,
    Reset,
    SetSel,
    GetSel,
    GetText,
    GetTextLen,
    Count,
    Find,
    GetData,
    SetData,
    SetTop,
    GetTop
};

// Combo boxes have no SetTop or GetTop mapping, so those numbers fall through to ControlProc's own
// switch. Other kinds always get nullopt.
std::optional<ListOp> ListOpOf(ControlKind kind, UINT msg) {
    if (kind == ControlKind::ListBox) {
        switch (msg) {
            case LB_ADDSTRING:
                return ListOp::Add;
            case LB_INSERTSTRING:
                return ListOp::Insert;
            case LB_DELETESTRING:
                return ListOp::Delete;
            case LB_RESETCONTENT:
                return ListOp::Reset;
            case LB_SETCURSEL:
                return ListOp::SetSel;
            case LB_GETCURSEL:
                return ListOp::GetSel;
            case LB_GETTEXT:
                return ListOp::GetText;
            case LB_GETTEXTLEN:
                return ListOp::GetTextLen;
            case LB_GETCOUNT:
                return ListOp::Count;
            case LB_FINDSTRING:
                return ListOp::Find;
            case LB_GETITEMDATA:
                return ListOp::GetData;
            case LB_SETITEMDATA:
                return ListOp::SetData;
            case LB_SETTOPINDEX:
                return ListOp::SetTop;
            case LB_GETTOPINDEX:
                return ListOp::GetTop;
        }
    } else if (kind == ControlKind::ComboBox) {
        switch (msg) {
            case CB_ADDSTRING:
                return ListOp::Add;
            case CB_INSERTSTRING:
                return ListOp::Insert;
            case CB_DELETESTRING:
                return ListOp::Delete;
            case CB_RESETCONTENT:
                return ListOp::Reset;
            case CB_SETCURSEL:
                return ListOp::SetSel;
            case CB_GETCURSEL:
                return ListOp::GetSel;
            case CB_GETLBTEXT:
                return ListOp::GetText;
            case CB_GETLBTEXTLEN:
                return ListOp::GetTextLen;
            case CB_GETCOUNT:
                return ListOp::Count;
            case CB_FINDSTRING:
                return ListOp::Find;
            case CB_GETITEMDATA:
                return ListOp::GetData;
            case CB_SETITEMDATA:
                return ListOp::SetData;
        }
    }
    return std::nullopt;
}

// items and itemData are kept the same length; each insert and erase touches both. wParam is read
// as a signed index, and an index out of range answers LB_ERR.
LRESULT ListMessage(Window& w, ListOp op, WPARAM wParam, LPARAM lParam) {
    int n = static_cast<int>(w.items.size());
    int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    auto valid = [&](int i) { return i >= 0 && i < n; };
    switch (op) {
        case ListOp::Add:
        case ListOp::Insert: {
            auto* t = reinterpret_cast<LPCWSTR>(lParam);
            std::u16string text = t ? t : u"";
            // Add always appends, and Insert appends when given -1 or an index past the end. For
            // example, with 3 items, Insert at 5 puts the text at 3.
            int at = (op == ListOp::Add || index < 0 || index > n) ? n : index;
            w.items.insert(w.items.begin() + at, text);
            w.itemData.insert(w.itemData.begin() + at, 0);
            // Only Insert can shift the selection: Add's position is n, which cursel never
            // reaches. An insert at or before the selected row bumps cursel, so the same item
            // stays selected.
            if (w.cursel >= at && op == ListOp::Insert) ++w.cursel;
            MarkDirty(&w);
            return at;
        }
        case ListOp::Delete:
            if (!valid(index)) return LB_ERR;
            w.items.erase(w.items.begin() + index);
            w.itemData.erase(w.itemData.begin() + index);
            // Deleting the selected row clears the selection; deleting a row above it moves cursel
            // down to follow the same item.
            if (w.cursel == index)
                w.cursel = -1;
            else if (w.cursel > index)
                --w.cursel;
            // n is still the count before the erase, so n - 2 is the new last index. For example,
            // deleting from 5 rows caps topIndex at 3.
            w.topIndex = std::clamp(w.topIndex, 0, std::max(0, n - 2));
            MarkDirty(&w);
            // The result is the number of rows left.
            return n - 1;
        case ListOp::Reset:
            w.items.clear();
            w.itemData.clear();
            w.cursel = -1;
            w.topIndex = 0;
            // A combo shows its selected item as its text, so emptying the list also empties the
            // text.
            if (w.kind == ControlKind::ComboBox) w.text.clear();
            MarkDirty(&w);
            return 0;
        case ListOp::SetSel:
            if (!valid(index)) {
                w.cursel = -1;
                if (w.kind == ControlKind::ComboBox) w.text.clear();
                MarkDirty(&w);
                // -1 is the documented way to clear the selection and returns 0. Any other bad
                // index also clears the selection, but reports LB_ERR.
                return index == -1 ? 0 : LB_ERR;
            }
            w.cursel = index;
            if (w.kind == ControlKind::ComboBox) w.text = w.items[index];
            // The selection scrolls into view.
            if (index < w.topIndex) w.topIndex = index;
            // For example, with topIndex 0 and 5 visible rows, selecting 7 sets topIndex to 3, so
            // rows 3 to 7 are shown.
            if (index >= w.topIndex + VisibleRows(w)) w.topIndex = index - VisibleRows(w) + 1;
            MarkDirty(&w);
            return index;
        case ListOp::GetSel:
            return w.cursel;
        case ListOp::GetText:
            return valid(index) ? CopyItem(w.items[index], lParam) : LB_ERR;
        case ListOp::GetTextLen:
            return valid(index) ? static_cast<LRESULT>(w.items[index].size()) : LB_ERR;
        case ListOp::Count:
            return n;
        case ListOp::Find:
            // FindItem takes a modulo by the count, so an empty list answers LB_ERR here, before
            // it is called.
            return n ? FindItem(w, wParam, lParam) : LB_ERR;
        case ListOp::GetData:
            return valid(index) ? w.itemData[index] : LB_ERR;
        case ListOp::SetData:
            if (!valid(index)) return LB_ERR;
            w.itemData[index] = lParam;
            return 0;
        case ListOp::SetTop:
            if (!valid(index)) return LB_ERR;
            w.topIndex = index;
            MarkDirty(&w);
            return 0;
        case ListOp::GetTop:
            return w.topIndex;
    }
    return LB_ERR;
}

}  // namespace

// Fills hwndFrom and idFrom under the lock, then sends WM_NOTIFY unlocked with the id also in
// wParam. It returns the parent's answer, or 0 when there is no parent. header must point to a
// real NMHDR.
LRESULT NotifyParent(HWND control, NMHDR* header) {
    HWND parent = nullptr;
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(control);
        if (!w || !w->parent) return 0;
        parent = ToHwnd(w->parent);
        header->hwndFrom = control;
        header->idFrom = static_cast<UINT_PTR>(w->ctrlId);
    }
    return SendMessageW(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// Runs under S().m and drops the lock before anything that sends messages or calls out:
// DefWindowProcW, Notify and the image name lookups. Tab and list-view controls go to their own
// procedures with the lock already released.
LRESULT ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::unique_lock<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) return 0;
    const ControlKind kind = w->kind;
    if (kind == ControlKind::Tab || kind == ControlKind::ListView) {
        g.unlock();
        return kind == ControlKind::Tab ? TabControlProc(hwnd, msg, wParam, lParam)
                                        : ListViewProc(hwnd, msg, wParam, lParam);
    }

    // List and combo messages return from here with the lock still held; ListMessage only changes
    // w.
    if (auto op = ListOpOf(kind, msg)) return ListMessage(*w, *op, wParam, lParam);

    switch (msg) {
        case WM_SETTEXT: {
            auto* t = reinterpret_cast<LPCWSTR>(lParam);
            std::u16string text = t ? t : u"";
            // A textLimit of 0 means no limit, and only edit controls truncate. For example, a
            // limit of 4 turns "abcdef" into "abcd".
            if (kind == ControlKind::Edit && w->textLimit && text.size() > w->textLimit)
                text.resize(w->textLimit);
            w->text = std::move(text);
            MarkDirty(w);
            return TRUE;
        }
        // Text reads and font messages go to DefWindowProcW, which is called without the lock.
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH:
        case WM_SETFONT:
        case WM_GETFONT:
            g.unlock();
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case EM_LIMITTEXT:
            w->textLimit = static_cast<UINT>(wParam);
            return 0;
        case EM_SETREADONLY:
            if (wParam)
                w->style |= ES_READONLY;
            else
                w->style &= ~ES_READONLY;
            MarkDirty(w);
            return TRUE;
        // Accepted and ignored; no selection is kept.
        case EM_SETSEL:
            return 0;
        case BM_GETCHECK:
            return w->checked;
        case BM_SETCHECK:
            if (kind == ControlKind::CheckBox || kind == ControlKind::RadioButton) {
                w->checked = static_cast<int>(wParam);
                MarkDirty(w);
            }
            return 0;
        // Reports only the check state.
        case BM_GETSTATE:
            return w->checked;
        case BM_SETSTYLE: {
            // Only the BS_TYPEMASK bits are replaced, so bits such as WS_GROUP or WS_TABSTOP
            // survive a style change.
            DWORD t = static_cast<DWORD>(wParam) & BS_TYPEMASK;
            w->style = (w->style & ~BS_TYPEMASK) | t;
            MarkDirty(w);
            return 0;
        }
        case BM_CLICK: {
            // A disabled or hidden control ignores the click completely and sends no BN_CLICKED.
            if (!w->enabled || !w->visible) return 0;
            // Only the automatic styles change their own check; plain check boxes and radio
            // buttons just notify.
            if (kind == ControlKind::CheckBox && (w->style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
                w->checked = w->checked ? 0 : 1;
                MarkDirty(w);
            } else if (kind == ControlKind::RadioButton &&
                       (w->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
                // An automatic radio button clears the others of its group (the controls from
                // one WS_GROUP to the next).
                if (Window* p = FindLocked(w->parent)) {
                    // Walks the parent's children in creation order and starts a new group at each
                    // WS_GROUP; once w has been seen, the next WS_GROUP ends its group. For
                    // example, with A(WS_GROUP) B C D(WS_GROUP) E, clicking C clears A and B,
                    // while D and E keep their state. The first child opens a group even without
                    // WS_GROUP.
                    std::vector<Window*> group;
                    bool mine = false;
                    for (auto c : p->children) {
                        Window* o = FindLocked(c);
                        if (!o) continue;
                        if ((o->style & WS_GROUP) && !group.empty()) {
                            if (mine) break;
                            group.clear();
                        }
                        group.push_back(o);
                        mine = mine || o == w;
                    }
                    // Only automatic radio buttons of the group are cleared; other controls in it
                    // keep their state.
                    for (Window* o : group)
                        if (o->kind == ControlKind::RadioButton &&
                            (o->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                            o->checked = 0;
                }
                w->checked = 1;
                MarkDirty(w);
            }
            // Static text, group boxes, icons and progress bars send nothing, unless the static
            // has SS_NOTIFY.
            bool notifyStatic = kind == ControlKind::Static && (w->style & SS_NOTIFY);
            if (!notifyStatic && (kind == ControlKind::Static || kind == ControlKind::GroupBox ||
                                  kind == ControlKind::Icon || kind == ControlKind::Progress))
                return 0;
            // Notify takes the lock itself, and the parent's handler runs inside SendMessageW, so
            // the lock must be free here.
            g.unlock();
            Notify(hwnd, BN_CLICKED);
            return 0;
        }
        case STM_SETICON: {
            // The icon's name is kept as the control's text so the frontends can show it.
            w->text = u"[icon]";
            MarkDirty(w);
            return 0;
        }
        case BM_SETIMAGE:
        case STM_SETIMAGE: {
            // A bitmap (or icon) shown by a button or a picture control; the old one is returned.
            std::u16string old = w->image;
            // The name lookups run unlocked. The window is looked up again afterwards because it
            // may have been destroyed in between, which would leave w dangling.
            g.unlock();
            std::u16string name = wParam == IMAGE_ICON
                                      ? NameOfIcon(reinterpret_cast<HICON>(lParam))
                                      : NameOfBitmap(reinterpret_cast<HBITMAP>(lParam));
            g.lock();
            w = Find(hwnd);
            if (!w) return 0;
            w->image = name;
            MarkDirty(w);
            return 0;
        }
        case BM_GETIMAGE:
            return 0;
        case PBM_SETRANGE: {
            int oldLo = w->pmin, oldHi = w->pmax;
            // The 16-bit minimum and maximum are packed in lParam: MAKELPARAM(0, 100) gives
            // 0..100. The position is pulled into the new range; max(pmin, pmax) keeps
            // std::clamp's lower bound at or below its upper bound when the maximum is given below
            // the minimum.
            w->pmin = LOWORD(static_cast<std::uintptr_t>(lParam));
            w->pmax = HIWORD(static_cast<std::uintptr_t>(lParam));
            w->ppos = std::clamp(w->ppos, w->pmin, std::max(w->pmin, w->pmax));
            MarkDirty(w);
            return MAKELPARAM(static_cast<WORD>(oldLo), static_cast<WORD>(oldHi));
        }
        case PBM_SETRANGE32: {
            int oldLo = w->pmin, oldHi = w->pmax;
            // Here the bounds arrive separately as 32-bit values, but the previous range is still
            // returned packed in two 16-bit words.
            w->pmin = static_cast<int>(static_cast<INT_PTR>(wParam));
            w->pmax = static_cast<int>(lParam);
            w->ppos = std::clamp(w->ppos, w->pmin, std::max(w->pmin, w->pmax));
            MarkDirty(w);
            return MAKELPARAM(static_cast<WORD>(oldLo), static_cast<WORD>(oldHi));
        }
        case PBM_GETRANGE:
            // A nonzero wParam asks for the low bound; zero asks for the high one.
            return wParam ? w->pmin : w->pmax;
        case PBM_SETPOS: {
            int old = w->ppos;
            // For example, with range 0..100, a PBM_SETPOS of 150 stores 100 and returns the
            // previous position.
            w->ppos = std::clamp(static_cast<int>(static_cast<INT_PTR>(wParam)), w->pmin,
                                 std::max(w->pmin, w->pmax));
            MarkDirty(w);
            return old;
        }
        case PBM_DELTAPOS: {
            int old = w->ppos;
            // The delta may be negative, and the sum is clamped to the range like PBM_SETPOS.
            w->ppos = std::clamp(w->ppos + static_cast<int>(static_cast<INT_PTR>(wParam)), w->pmin,
                                 std::max(w->pmin, w->pmax));
            MarkDirty(w);
            return old;
        }
        case PBM_SETSTEP: {
            int old = w->pstep;
            w->pstep = static_cast<int>(static_cast<INT_PTR>(wParam));
            return old;
        }
        case PBM_STEPIT: {
            int old = w->ppos;
            w->ppos += w->pstep;
            // Stepping past the maximum carries the overshoot over to the bottom. For example,
            // with range 0..100 and step 30, position 90 becomes 120, then 20.
            if (w->ppos > w->pmax) w->ppos = w->pmin + (w->ppos - w->pmax);  // wraps around
            MarkDirty(w);
            return old;
        }
        case PBM_GETPOS:
            return w->ppos;
        case WM_PAINT:
            g.unlock();
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        default:
            break;
    }
    return 0;
}

}  // namespace ui::detail

using namespace ui;
using namespace ui::detail;

// ---------------------------------------------------------------------------------------------
// Dialog items.

HWND GetDlgItem(HWND dialog, int id) {
    // Searches only the dialog's direct children and returns the first one whose ctrlId matches. A
    // missing dialog and a missing id set different last errors.
    std::lock_guard<std::mutex> g(S().m);
    Window* d = Find(dialog);
    if (!d) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (auto c : d->children) {
        Window* w = FindLocked(c);
        if (w && w->ctrlId == id) return ToHwnd(c);
    }
    SetLastError(ERROR_NOT_CHILD_WINDOW);
    return nullptr;
}

// An unknown handle gives 0.
int GetDlgCtrlID(HWND control) {
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(control);
    return w ? w->ctrlId : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    // Resolves the child first; GetDlgItem takes and releases the lock before SetWindowTextW runs.
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int maxCount) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) {
        // The buffer is emptied when the control is missing, so callers never read old contents.
        if (buffer && maxCount > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(c, buffer, maxCount));
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int maxCount) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) {
        if (buffer && maxCount > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(c, buffer, maxCount));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // A signed value prints its bits as an int, so 0xFFFFFFFF prints "-1" rather than
    // "4294967295".
    std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemTextA(dialog, id, s.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    // The whole text, however long: a decimal number with blanks around it, a minus sign only
    // when signed.
    std::u16string text;
    if (HWND c = GetDlgItem(dialog, id)) {
        // The buffer is sized from the length plus a terminator, then cut to the number of units
        // actually copied. A missing control leaves the text empty, which fails to parse.
        text.resize(static_cast<std::size_t>(GetWindowTextLengthW(c)) + 1);
        text.resize(static_cast<std::size_t>(
            GetWindowTextW(c, text.data(), static_cast<int>(text.size()))));
    }
    auto blank = [](char16_t ch) { return ch == u' ' || ch == u'\t'; };
    std::size_t i = 0, end = text.size();
    while (i < end && blank(text[i])) ++i;
    while (end > i && blank(text[end - 1])) --end;
    // A minus sign is honored only when signed, and a plus sign either way. A lone sign leaves
    // nothing to read, so ok becomes false.
    const bool negative = isSigned && i < end && text[i] == u'-';
    if (negative || (i < end && text[i] == u'+')) ++i;
    long long v = 0;
    bool ok = i < end;
    for (; ok && i < end; ++i) {
        // v is checked before each multiply, so parsing stops once it passes 32 bits and the long
        // long cannot overflow. A non-digit, as in "12x", also fails.
        ok = text[i] >= u'0' && text[i] <= u'9' && v <= 0xFFFFFFFFll;
        v = v * 10 + (text[i] - u'0');
    }
    if (negative) v = -v;
    // Unsigned accepts 0..4294967295; signed also takes values down to -2147483648, returned as
    // their bits, so "-5" gives 4294967291. A failure returns 0 and sets *translated to FALSE.
    ok = ok && v <= 0xFFFFFFFFll && v >= (isSigned ? -0x80000000ll : 0);
    if (translated) *translated = ok ? TRUE : FALSE;
    return ok ? static_cast<UINT>(v) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return FALSE;
    // Controls other than check boxes and radio buttons ignore BM_SETCHECK, yet TRUE comes back
    // whenever the control exists.
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return 0;
    // Reads checked directly instead of sending BM_GETCHECK; a missing control reads 0.
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(c);
    return w ? static_cast<UINT>(w->checked) : 0;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageW(c, msg, wParam, lParam) : 0;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The list and combo texts of the ANSI programs are converted here.
    HWND c = GetDlgItem(dialog, id);
    if (!c) return 0;
    // For these messages lParam is an input text. It is converted to UTF-16 in w, which lives
    // until SendMessageW returns. A null lParam is passed through unconverted.
    bool textIn = msg == LB_ADDSTRING || msg == LB_INSERTSTRING || msg == LB_FINDSTRING ||
                  msg == CB_ADDSTRING || msg == CB_INSERTSTRING || msg == CB_FINDSTRING ||
                  msg == WM_SETTEXT;
    bool textOut = msg == LB_GETTEXT || msg == CB_GETLBTEXT;
    bool lengthOut = msg == LB_GETTEXTLEN || msg == CB_GETLBTEXTLEN;
    if (textIn && lParam) {
        std::u16string w = platform::AnsiToWide(reinterpret_cast<LPCSTR>(lParam));
        return SendMessageW(c, msg, wParam, reinterpret_cast<LPARAM>(w.c_str()));
    }
    if (textOut || lengthOut) {
        // Lengths and texts in bytes of the ANSI code page, so a buffer sized by the length holds
        // the text.
        bool list = msg == LB_GETTEXT || msg == LB_GETTEXTLEN;
        // The length is asked for first, in UTF-16 units, to size the wide buffer; LB_ERR for a
        // bad index is passed straight back.
        LRESULT len = SendMessageW(c, list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, wParam, 0);
        if (len < 0) return len;
        std::u16string w(static_cast<std::size_t>(len) + 1, u'\0');
        SendMessageW(c, list ? LB_GETTEXT : CB_GETLBTEXT, wParam,
                     reinterpret_cast<LPARAM>(w.data()));
        w.resize(static_cast<std::size_t>(len));
        std::string a = platform::WideToAnsi(w);
        // The reported length is the byte count after conversion, which in a multibyte code page
        // can exceed the UTF-16 length, so a buffer sized from it holds the copy made below.
        if (lengthOut) return static_cast<LRESULT>(a.size());
        // A null buffer still gets LB_ERR, but only after the text was fetched and converted.
        if (!lParam) return LB_ERR;
        std::copy(a.begin(), a.end(), reinterpret_cast<LPSTR>(lParam));
        reinterpret_cast<LPSTR>(lParam)[a.size()] = 0;
        return static_cast<LRESULT>(a.size());
    }
    return SendMessageW(c, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Geometry.

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    if (!rect) return FALSE;
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A top-level window's rect is already in screen coordinates.
    if (!w->parent) {
        *rect = w->rect;
        return TRUE;
    }
    LONG ox, oy;
    // The parent's origin is used, not the child's, because the child's rect already holds its
    // place inside the parent.
    ScreenOrigin(FindLocked(w->parent), &ox, &oy);
    *rect = RECT{w->rect.left + ox, w->rect.top + oy, w->rect.right + ox, w->rect.bottom + oy};
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    if (!rect) return FALSE;
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The client origin is always 0,0. A framed top-level window loses 6 in width and 25 in
    // height, so 200 by 150 gives 194 by 125, and the clamp stops tiny windows going negative.
    LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    if (!w->parent && (w->style & WS_CAPTION) == WS_CAPTION) {
        width -= 6;
        height -= 25;
    }
    *rect = RECT{0, 0, std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    if (!point) return FALSE;
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    LONG ox, oy;
    // For example, take a captioned dialog at 100,50 holding a child at 10,10. The child's origin
    // is 113,82, so the screen point 120,90 maps to 7,8.
    ScreenOrigin(w, &ox, &oy);
    point->x -= ox;
    point->y -= oy;
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    if (!point) return FALSE;
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    LONG ox, oy;
    ScreenOrigin(w, &ox, &oy);
    point->x += ox;
    point->y += oy;
    return TRUE;
}

// The window is ignored, so every dialog uses the same fixed factors as DlgToPixels. The rect is
// read as a position plus a width and height.
BOOL MapDialogRect(HWND, RECT* rect) {
    if (!rect) return FALSE;
    DlgRect d{rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
    *rect = DlgToPixels(d);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    // Negative sizes become 0. The repaint flag is ignored; the window is always marked dirty.
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    MarkDirty(w);
    return TRUE;
}

BOOL InflateRect(RECT* rect, int dx, int dy) {
    if (!rect) return FALSE;
    // Each side moves outward by dx or dy, so the width grows by 2*dx; negative values shrink the
    // rect.
    rect->left -= dx;
    rect->top -= dy;
    rect->right += dx;
    rect->bottom += dy;
    return TRUE;
}

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}
