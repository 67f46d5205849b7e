// The report list-view: columns, rows of cells with texts and images, row states (selection and
// the tick kept as the state image), item data, and the LVN_ITEMCHANGED notice.
#include <algorithm>

#include "platform/ui/model.h"

namespace ui::detail {

namespace {

// The tick lives in the state-image bits of a row's state.
constexpr UINT kTickMask = LVIS_STATEIMAGEMASK;

// One row whose state moved, kept until the lock is released so its notice can be sent.
struct StateChange {
    int row = -1;
    UINT oldState = 0;
    UINT newState = 0;
    LPARAM data = 0;
};

// Grows the row's cells on demand. Setting sub-item 2 on a row with one cell resizes it to three,
// the new cells empty. Cells are never removed here.
ListCell& CellOf(ListRow& row, int sub) {
    if (static_cast<int>(row.cells.size()) <= sub)
        row.cells.resize(static_cast<std::size_t>(sub) + 1);
    return row.cells[static_cast<std::size_t>(sub)];
}

// Copies at most size - 1 characters, always terminates, and returns the count copied. "OS
// Version" into 4 characters gives "OS " and 3. A null buffer or a size of zero or less copies
// nothing and returns 0.
int CopyText(const std::u16string& text, LPWSTR out, int size) {
    if (!out || size <= 0) return 0;
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
    std::copy_n(text.data(), n, out);
    out[n] = 0;
    return static_cast<int>(n);
}

// Applies `state` under `mask` to a row; a selection in a single-selection list clears the
// others. Records every row whose state moved.
void SetState(Window& w, int index, UINT state, UINT mask, std::vector<StateChange>* changes) {
    auto& rows = w.list.rows;
    // next keeps the bits outside the mask and takes the masked bits from s. A change that leaves
    // the state as it was records nothing, which is why ticking twice gives one notice.
    auto apply = [&](int i, UINT s, UINT m) {
        ListRow& r = rows[static_cast<std::size_t>(i)];
        UINT next = (r.state & ~m) | (s & m);
        if (next == r.state) return;
        changes->push_back({i, r.state, next, r.data});
        r.state = next;
    };
    // The other rows are deselected before the target row is set. So the notices read: the old row
    // loses its selection, then the new row gains it.
    if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && (w.style & LVS_SINGLESEL))
        for (int i = 0; i < static_cast<int>(rows.size()); ++i)
            if (i != index) apply(i, 0, LVIS_SELECTED);
    apply(index, state, mask);
}

// Sends one LVN_ITEMCHANGED per recorded change, in order, with only the state marked as changed.
void Announce(HWND hwnd, const std::vector<StateChange>& changes) {
    for (const StateChange& c : changes) {
        NMLISTVIEW n;
        n.hdr.code = LVN_ITEMCHANGED;
        n.iItem = c.row;
        n.uOldState = c.oldState;
        n.uNewState = c.newState;
        n.uChanged = LVIF_STATE;
        n.lParam = c.data;
        NotifyParent(hwnd, &n.hdr);
    }
}

// Sets what an LVITEMW carries on its row (the row exists). The state goes through SetState.
void SetItem(Window& w, const LVITEMW& item, std::vector<StateChange>* changes) {
    // The caller has already checked the row index.
    ListRow& row = w.list.rows[static_cast<std::size_t>(item.iItem)];
    ListCell& cell = CellOf(row, item.iSubItem);
    if ((item.mask & LVIF_TEXT)) cell.text = item.pszText ? item.pszText : u"";
    if (item.mask & LVIF_IMAGE) cell.image = item.iImage;
    // Sub-items carry only text and image. Data and state belong to the row and are taken only
    // from sub-item 0.
    if (item.iSubItem != 0) return;
    if (item.mask & LVIF_PARAM) row.data = item.lParam;
    if (item.mask & LVIF_STATE) SetState(w, item.iItem, item.state, item.stateMask, changes);
}

}  // namespace

// Changes happen under the shared lock while notices collect in changes. Announce sends them only
// after the block closes and the lock is released, so a parent that reacts to LVN_ITEMCHANGED can
// message the list again. Messages that return early send no notices.
LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::vector<StateChange> changes;
    LRESULT result = 0;
    {
        std::unique_lock<std::mutex> g(S().m);
        Window* w = Find(hwnd);
        // An unknown window answers 0.
        if (!w) return 0;
        ReportList& list = w->list;
        const int n = static_cast<int>(list.rows.size());
        // Goes through INT_PTR so a wParam of -1 stays -1, for the all-rows and
        // search-from-the-start cases.
        const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        auto validRow = [&](int i) { return i >= 0 && i < n; };
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        switch (msg) {
            case LVM_SETEXTENDEDLISTVIEWSTYLE: {
                DWORD old = list.exStyle;
                // A zero wParam means every bit is taken from lParam.
                DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
                list.exStyle = (list.exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
                // Only on the switch to check boxes: rows with no state image get the clear tick,
                // index 1, and ticked rows keep theirs.
                if ((list.exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
                    for (ListRow& r : list.rows)
                        if (!(r.state & kTickMask)) r.state |= INDEXTOSTATEIMAGEMASK(1);
                MarkDirty(w);
                // Returns the previous extended style.
                return old;
            }
            case LVM_GETEXTENDEDLISTVIEWSTYLE:
                return list.exStyle;
            case LVM_INSERTCOLUMNW: {
                auto* col = reinterpret_cast<const LVCOLUMNW*>(lParam);
                if (!col || index < 0) return -1;
                ListColumn c;
                if ((col->mask & LVCF_TEXT) && col->pszText) c.text = col->pszText;
                // A negative width is clamped to 0.
                if (col->mask & LVCF_WIDTH) c.width = std::max(col->cx, 0);
                if (col->mask & LVCF_FMT) c.format = col->fmt;
                // A position past the end appends, and the position actually used is returned.
                int at = std::min(index, static_cast<int>(list.columns.size()));
                list.columns.insert(list.columns.begin() + at, c);
                MarkDirty(w);
                return at;
            }
            case LVM_GETCOLUMNW: {
                auto* col = reinterpret_cast<LVCOLUMNW*>(lParam);
                if (!col || index < 0 || index >= static_cast<int>(list.columns.size()))
                    return FALSE;
                const ListColumn& c = list.columns[static_cast<std::size_t>(index)];
                if (col->mask & LVCF_WIDTH) col->cx = c.width;
                if (col->mask & LVCF_FMT) col->fmt = c.format;
                if (col->mask & LVCF_TEXT) CopyText(c.text, col->pszText, col->cchTextMax);
                return TRUE;
            }
            case LVM_DELETECOLUMN:
                if (index < 0 || index >= static_cast<int>(list.columns.size())) return FALSE;
                list.columns.erase(list.columns.begin() + index);
                MarkDirty(w);
                return TRUE;
            case LVM_SETCOLUMNWIDTH:
                if (index < 0 || index >= static_cast<int>(list.columns.size())) return FALSE;
                // The width is the low word read as signed, so 0xFFFF becomes -1 and clamps to 0.
                list.columns[static_cast<std::size_t>(index)].width = std::max<int>(
                    static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam))), 0);
                MarkDirty(w);
                return TRUE;
            case LVM_GETCOLUMNWIDTH:
                if (index < 0 || index >= static_cast<int>(list.columns.size())) return 0;
                return list.columns[static_cast<std::size_t>(index)].width;
            case LVM_GETITEMCOUNT:
                return n;
            case LVM_INSERTITEMW: {
                if (!item || item->iItem < 0 || item->iSubItem != 0) return -1;
                int at = std::min(item->iItem, n);
                ListRow row;
                // New rows start with the clear tick while check boxes are on.
                if (list.exStyle & LVS_EX_CHECKBOXES) row.state = INDEXTOSTATEIMAGEMASK(1);
                list.rows.insert(list.rows.begin() + at, row);
                LVITEMW copy = *item;
                copy.iItem = at;
                std::vector<StateChange> ignored;  // a new row is not a change of state
                SetItem(*w, copy, &ignored);
                // Makes sure cell 0 exists even when the item carried no text.
                CellOf(list.rows[static_cast<std::size_t>(at)], 0);
                MarkDirty(w);
                return at;
            }
            case LVM_SETITEMW:
                if (!item || !validRow(item->iItem) || item->iSubItem < 0) return FALSE;
                // State changes made here are announced after the lock is released.
                SetItem(*w, *item, &changes);
                MarkDirty(w);
                result = TRUE;
                break;
            case LVM_GETITEMW: {
                if (!item || !validRow(item->iItem) || item->iSubItem < 0) return FALSE;
                ListRow& row = list.rows[static_cast<std::size_t>(item->iItem)];
                // A copy, so reading a cell never set neither grows the row nor fails; it reads as
                // empty text.
                ListCell cell = static_cast<int>(row.cells.size()) > item->iSubItem
                                    ? row.cells[static_cast<std::size_t>(item->iSubItem)]
                                    : ListCell{};
                if (item->mask & LVIF_TEXT) CopyText(cell.text, item->pszText, item->cchTextMax);
                if (item->mask & LVIF_IMAGE) item->iImage = cell.image;
                if (item->mask & LVIF_PARAM) item->lParam = row.data;
                // Only the bits asked for in stateMask come back.
                if (item->mask & LVIF_STATE) item->state = row.state & item->stateMask;
                return TRUE;
            }
            case LVM_SETITEMTEXTW:
                if (!item || !validRow(index) || item->iSubItem < 0) return FALSE;
                CellOf(list.rows[static_cast<std::size_t>(index)], item->iSubItem).text =
                    item->pszText ? item->pszText : u"";
                MarkDirty(w);
                return TRUE;
            case LVM_GETITEMTEXTW: {
                if (!item || !validRow(index) || item->iSubItem < 0) return 0;
                ListRow& row = list.rows[static_cast<std::size_t>(index)];
                std::u16string text = static_cast<int>(row.cells.size()) > item->iSubItem
                                          ? row.cells[static_cast<std::size_t>(item->iSubItem)].text
                                          : u"";
                return CopyText(text, item->pszText, item->cchTextMax);
            }
            case LVM_SETITEMSTATE:
                // -1 applies the state to every row, and each row is announced on its own, only if
                // it changed.
                if (!item || index < -1 || index >= n) return FALSE;
                if (index == -1)
                    for (int i = 0; i < n; ++i)
                        SetState(*w, i, item->state, item->stateMask, &changes);
                else
                    SetState(*w, index, item->state, item->stateMask, &changes);
                MarkDirty(w);
                result = TRUE;
                break;
            case LVM_GETITEMSTATE:
                if (!validRow(index)) return 0;
                return list.rows[static_cast<std::size_t>(index)].state & static_cast<UINT>(lParam);
            case LVM_GETNEXTITEM: {
                // The search starts after index, so -1 starts at row 0. Without LVNI_SELECTED it
                // returns the next row; with it, the next selected row.
                for (int i = index + 1; i < n; ++i)
                    if (!(lParam & LVNI_SELECTED) ||
                        (list.rows[static_cast<std::size_t>(i)].state & LVIS_SELECTED))
                        return i;
                return -1;
            }
            case LVM_DELETEITEM:
                if (!validRow(index)) return FALSE;
                // The rows below move up one index.
                list.rows.erase(list.rows.begin() + index);
                MarkDirty(w);
                return TRUE;
            case LVM_DELETEALLITEMS:
                // The columns stay.
                list.rows.clear();
                MarkDirty(w);
                return TRUE;
            case LVM_SETIMAGELIST: {
                // wParam indexes the image-list slots, so anything past LVSIL_STATE is refused.
                if (wParam > LVSIL_STATE) return 0;
                HIMAGELIST old = list.images[wParam];
                list.images[wParam] = reinterpret_cast<HIMAGELIST>(lParam);
                MarkDirty(w);
                return reinterpret_cast<LRESULT>(old);
            }
            case LVM_GETIMAGELIST:
                return wParam > LVSIL_STATE ? 0 : reinterpret_cast<LRESULT>(list.images[wParam]);
            default:
                // The lock is released before the default procedure runs.
                g.unlock();
                return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
    }
    Announce(hwnd, changes);
    return result;
}

}  // namespace ui::detail
