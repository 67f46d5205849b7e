// The tab control: labelled tabs (the window's items) and the selected one (its cursel).
#include <algorithm>

#include "platform/ui/model.h"

namespace ui::detail {

namespace {

// Copies at most cchTextMax - 1 characters plus a terminator: "Driver" into a buffer of 4 gives
// "Dri". It answers TRUE even when no text was asked for.
LRESULT CopyLabel(const std::u16string& label, TCITEMW* item) {
    if (!(item->mask & TCIF_TEXT) || !item->pszText || item->cchTextMax <= 0) return TRUE;
    std::size_t n =
        std::min<std::size_t>(label.size(), static_cast<std::size_t>(item->cchTextMax - 1));
    std::copy_n(label.data(), n, item->pszText);
    item->pszText[n] = 0;
    return TRUE;
}

}  // namespace

// The model mutex is held for the whole message except where the code calls out; UserSelectTab
// sends TCM_SETCURSEL back into this procedure, so holding the non-recursive mutex across that
// call would deadlock.
LRESULT TabControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::unique_lock<std::mutex> g(S().m);
    Window* w = Find(hwnd);
    if (!w) return 0;
    const int n = static_cast<int>(w->items.size());
    // wParam is read as signed, so a negative index fails the valid check.
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    const bool valid = index >= 0 && index < n;
    switch (msg) {
        case TCM_GETITEMCOUNT:
            return n;
        case TCM_INSERTITEMW: {
            auto* item = reinterpret_cast<const TCITEMW*>(lParam);
            if (!item || index < 0) return -1;
            // An index past the end appends: inserting at 5 with 2 tabs puts the tab at 2.
            int at = std::min(index, n);
            std::u16string label = (item->mask & TCIF_TEXT) && item->pszText ? item->pszText : u"";
            w->items.insert(w->items.begin() + at, label);
            w->itemData.insert(w->itemData.begin() + at,
                               (item->mask & TCIF_PARAM) ? item->lParam : 0);
            // Inserting at or before the selected tab moves the selection along, so the same tab
            // stays selected: selected 1, insert at 0, selected becomes 2.
            if (w->cursel < 0)
                w->cursel = 0;  // the first tab is selected
            else if (w->cursel >= at && n > 0)
                ++w->cursel;
            MarkDirty(w);
            return at;
        }
        case TCM_SETITEMW: {
            auto* item = reinterpret_cast<const TCITEMW*>(lParam);
            if (!item || !valid) return FALSE;
            if ((item->mask & TCIF_TEXT) && item->pszText) w->items[index] = item->pszText;
            if (item->mask & TCIF_PARAM) w->itemData[index] = item->lParam;
            MarkDirty(w);
            return TRUE;
        }
        case TCM_GETITEMW: {
            auto* item = reinterpret_cast<TCITEMW*>(lParam);
            if (!item || !valid) return FALSE;
            if (item->mask & TCIF_PARAM) item->lParam = w->itemData[index];
            return CopyLabel(w->items[index], item);
        }
        case TCM_DELETEITEM:
            if (!valid) return FALSE;
            w->items.erase(w->items.begin() + index);
            w->itemData.erase(w->itemData.begin() + index);
            // n is the count before the erase, so n - 2 is the new last index: with 3 tabs,
            // deleting the selected tab 2 selects 1, while deleting selected tab 0 selects the new
            // tab 0.
            if (w->cursel == index)
                w->cursel = w->items.empty() ? -1 : std::min(index, n - 2);
            else if (w->cursel > index)
                --w->cursel;
            MarkDirty(w);
            return TRUE;
        case TCM_DELETEALLITEMS:
            w->items.clear();
            w->itemData.clear();
            w->cursel = -1;
            // Clearing also resets the first visible tab and shows the selection again.
            w->topIndex = 0;
            w->showSelectedTab = true;
            MarkDirty(w);
            return TRUE;
        case TCM_GETCURSEL:
        case TCM_GETCURFOCUS:
            return w->cursel;
        case TCM_SETCURFOCUS:
            // The focus moves to a tab as the user's pick does: the parent is told, so a sheet
            // shows that tab's page.
            if (!valid) return -1;
            // Unlocked first because UserSelectTab takes the lock itself and sends messages back
            // here.
            g.unlock();
            UserSelectTab(hwnd, index);
            return 0;
        case TCM_SETCURSEL: {
            // Only the highlight moves: nobody is told, as with the desktop's control.
            if (!valid) return -1;
            int old = w->cursel;
            w->cursel = index;
            w->showSelectedTab = true;
            MarkDirty(w);
            // Answers the previous selection.
            return old;
        }
        default:
            break;
    }
    g.unlock();
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Checks the index under the lock, then releases it before notifying the parent. Picking the tab
// already selected sends nothing; a nonzero answer to TCN_SELCHANGING cancels the change;
// otherwise the selection moves by message and TCN_SELCHANGE follows.
void UserSelectTab(HWND tabs, int index) {
    {
        std::lock_guard<std::mutex> g(S().m);
        Window* w = Find(tabs);
        if (!w || index < 0 || index >= static_cast<int>(w->items.size()) || w->cursel == index)
            return;
    }
    NMHDR changing;
    changing.code = TCN_SELCHANGING;
    if (NotifyParent(tabs, &changing)) return;  // the parent keeps the tab it has
    SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    NMHDR change;
    change.code = TCN_SELCHANGE;
    NotifyParent(tabs, &change);
}

// Sets the first shown tab and clears showSelectedTab, which TCM_SETCURSEL and TCM_DELETEALLITEMS
// set again.
void UserScrollTabs(HWND tabs, int first) {
    std::lock_guard<std::mutex> g(S().m);
    Window* w = Find(tabs);
    if (!w || first < 0 || first >= static_cast<int>(w->items.size())) return;
    w->topIndex = first;
    w->showSelectedTab = false;
    MarkDirty(w);
}

}  // namespace ui::detail
