// Menus: checked handles to menus made from templates or built item by item, and the popup menu
// shown as a small modal dialog of push buttons.
#include "platform/ui/menu.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/dialog_internal.h"
#include "platform/ui/model.h"
#include "platform/ui/sysmenu.h"

namespace ui {

// An item's flags are kept as given; BuildLocked adds MF_POPUP only when the item has popup items
// or already carries that flag.
MenuItemTemplate MenuItem(UINT id, std::u16string text, UINT flags) {
    return MenuItemTemplate{std::move(text), id, flags, {}};
}

// A separator has id 0 and no text, so CheckMenuItem or EnableMenuItem by command id 0 can land on
// it.
MenuItemTemplate MenuSeparator() {
    return MenuItemTemplate{u"", 0, MF_SEPARATOR, {}};
}

// The popup item itself has id 0; BuildLocked gives its items a menu of their own.
MenuItemTemplate Popup(std::u16string text, std::vector<MenuItemTemplate> items) {
    return MenuItemTemplate{std::move(text), 0, MF_POPUP, std::move(items)};
}

namespace {

// One item of a live menu; a popup's items are a separate entry of `live`, linked by `popup`, so
// GetSubMenu can hand that menu out as a handle of its own.
struct MenuItemData {
    std::u16string text;
    UINT id = 0;
    UINT flags = MF_STRING;
    std::uintptr_t popup = 0;  // the handle of a popup's own menu
};

struct MenuData {
    std::vector<MenuItemData> items;
    std::uintptr_t owner = 0;  // the menu a popup belongs to (destroyed with it)
};

// Registered templates and every live menu, all guarded by `m`; a menu handle is only a key of
// `live`, so a destroyed or made-up handle is found nowhere and refused.
struct Menus {
    std::mutex m;
    std::map<int, MenuTemplate> templates;
    std::map<std::uintptr_t, MenuData> live;
    std::uintptr_t next = 0x7E000004;  // apart from window handles (a window menu is its window)
};

// The object is never deleted, so calls made while statics are being destroyed still find it.
Menus& M() {
    static auto* m = new Menus;
    return *m;
}

std::uintptr_t Key(HMENU h) {
    return reinterpret_cast<std::uintptr_t>(h);
}
HMENU Handle(std::uintptr_t k) {
    return reinterpret_cast<HMENU>(k);
}

// Builds a menu from template items; lock held.
std::uintptr_t BuildLocked(const std::vector<MenuItemTemplate>& items, std::uintptr_t owner) {
    // The handle is taken before the items are walked, so each nested popup gets a higher handle
    // and this one as its owner: for a template holding Popup("Check", four items), the top menu
    // gets h, its one item links to h + 4, and that menu holds the four items.
    std::uintptr_t h = M().next;
    M().next += 4;
    M().live[h].owner = owner;
    for (const MenuItemTemplate& t : items) {
        MenuItemData d{t.text, t.id, t.flags, 0};
        // An item flagged MF_POPUP with no items still gets an empty menu of its own.
        if (!t.popup.empty() || (t.flags & MF_POPUP)) {
            d.flags |= MF_POPUP;
            d.popup = BuildLocked(t.popup, h);
        }
        M().live[h].items.push_back(d);
    }
    return h;
}

void DestroyLocked(std::uintptr_t h) {
    auto it = M().live.find(h);
    if (it == M().live.end()) return;
    // The popup handles are copied out first because erasing the entry frees the items that hold
    // them.
    std::vector<std::uintptr_t> popups;
    for (auto& i : it->second.items)
        if (i.popup) popups.push_back(i.popup);
    M().live.erase(it);
    for (auto p : popups) DestroyLocked(p);
}

// The item by command id (searched through popups) or by position.
MenuItemData* ItemLocked(std::uintptr_t h, UINT item, UINT flags) {
    auto it = M().live.find(h);
    if (it == M().live.end()) return nullptr;
    auto& items = it->second.items;
    // By position only this menu's own items count, with no descent into popups; an index past the
    // end gives null.
    if (flags & MF_BYPOSITION) return item < items.size() ? &items[item] : nullptr;
    for (auto& i : items) {
        // A popup item is never matched by command id, since its id is 0. The search goes item by
        // item, descending into each popup as it is met, so with duplicate ids the first one met
        // in that order wins.
        if (!(i.flags & MF_POPUP) && i.id == item) return &i;
        if (i.popup)
            if (MenuItemData* d = ItemLocked(i.popup, item, flags)) return d;
    }
    return nullptr;
}

// The popup's window: a command from one of its item buttons picks that item; anything else that
// would close it (Esc, the close box) dismisses it with 0.
LRESULT PopupProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Only a button that is a child of this popup and whose control id equals the command id picks
    // an item; any other BN_CLICKED ends the popup with 0, the same result as a dismissal.
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        HWND from = reinterpret_cast<HWND>(lParam);
        bool item = from && GetParent(from) == hwnd && GetDlgCtrlID(from) == LOWORD(wParam);
        EndDialog(hwnd, item ? LOWORD(wParam) : 0);
        return 0;
    }
    return detail::DefDialogProc(hwnd, msg, wParam, lParam);
}

}  // namespace

// A template with an id already registered replaces the old one; menus already loaded keep their
// own copies.
void RegisterMenuTemplate(MenuTemplate menu) {
    std::lock_guard<std::mutex> g(M().m);
    M().templates[menu.id] = std::move(menu);
}

}  // namespace ui

using namespace ui;

HMENU LoadMenuW(HINSTANCE, LPCWSTR name) {
    auto v = reinterpret_cast<std::uintptr_t>(name);
    std::lock_guard<std::mutex> g(M().m);
    // Only integer ids below 0x10000 are looked up; any name given as a string pointer is never
    // found.
    auto it = v < 0x10000 ? M().templates.find(static_cast<int>(v)) : M().templates.end();
    if (it == M().templates.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A loaded menu is top-level (owner 0); DestroyMenu on it also frees every popup built under
    // it.
    return Handle(BuildLocked(it->second.items, 0));
}

HMENU CreatePopupMenu() {
    std::lock_guard<std::mutex> g(M().m);
    return Handle(BuildLocked({}, 0));
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
    std::unique_lock<std::mutex> g(M().m);
    // A handle that is not a live menu is passed on to the system-menu code; the lock is let go
    // first so that call runs without it.
    auto it = M().live.find(Key(menu));
    if (it == M().live.end()) {
        g.unlock();
        return ui::AppendSystemMenuItem(menu, flags, idOrPopup, text);
    }
    // A separator, or a null text, is stored as empty text.
    MenuItemData d{text && !(flags & MF_SEPARATOR) ? text : u"", 0, flags, 0};
    if (flags & MF_POPUP) {
        // The popup must already be a live menu; it is recorded as owned by this menu, and
        // DestroyMenu on this menu also destroys it.
        if (!M().live.count(idOrPopup)) return FALSE;
        d.popup = idOrPopup;
        M().live[idOrPopup].owner = Key(menu);
    } else {
        d.id = static_cast<UINT>(idOrPopup);
    }
    it->second.items.push_back(d);
    return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
    std::lock_guard<std::mutex> g(M().m);
    MenuItemData* d =
        position < 0 ? nullptr : ItemLocked(Key(menu), static_cast<UINT>(position), MF_BYPOSITION);
    // Only an item with a popup of its own yields a handle; a plain item or a bad position gives
    // null.
    return d && d->popup ? Handle(d->popup) : nullptr;
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard<std::mutex> g(M().m);
    auto it = M().live.find(Key(menu));
    return it == M().live.end() ? -1 : static_cast<int>(it->second.items.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
    std::lock_guard<std::mutex> g(M().m);
    MenuItemData* d =
        position < 0 ? nullptr : ItemLocked(Key(menu), static_cast<UINT>(position), MF_BYPOSITION);
    if (!d) return 0xFFFFFFFFu;
    // Both a missing item and a popup item give 0xFFFFFFFF.
    return d->popup ? 0xFFFFFFFFu : d->id;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::mutex> g(M().m);
    MenuItemData* d = ItemLocked(Key(menu), item, flags);
    if (!d) return 0xFFFFFFFFu;
    // Returns the item's previous MF_CHECKED bit, or 0xFFFFFFFF when no item matches; only
    // MF_CHECKED is taken from `flags`.
    DWORD old = d->flags & MF_CHECKED;
    d->flags = (d->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::mutex> g(M().m);
    MenuItemData* d = ItemLocked(Key(menu), item, flags);
    if (!d) return -1;
    // Returns the previous gray/disabled bits, or -1 when no item matches.
    BOOL old = static_cast<BOOL>(d->flags & (MF_GRAYED | MF_DISABLED));
    d->flags = (d->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

BOOL DestroyMenu(HMENU menu) {
    std::lock_guard<std::mutex> g(M().m);
    if (!M().live.count(Key(menu))) return FALSE;
    DestroyLocked(Key(menu));
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    std::lock_guard<std::mutex> g(M().m);
    return M().live.count(Key(menu)) ? TRUE : FALSE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    // The owner is checked before the menu: with a bad owner the result is FALSE with
    // ERROR_INVALID_WINDOW_HANDLE set, even when the menu is good.
    if (!IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The items as a column of buttons, one row of 10 dialog units each.
    DialogTemplate tpl;
    tpl.style = WS_POPUP | WS_BORDER;
    {
        std::lock_guard<std::mutex> g(M().m);
        auto it = M().live.find(Key(menu));
        if (it == M().live.end()) return FALSE;
        // The width comes from the longest text, counting at least 4 characters: for the texts
        // Inverse Check (13), Check All, Uncheck All and Repeat, cx = 13 * 4 + 8 = 60 dialog
        // units.
        std::size_t widest = 4;
        for (auto& i : it->second.items)
            if (!(i.flags & (MF_SEPARATOR | MF_POPUP))) widest = std::max(widest, i.text.size());
        const int cx = static_cast<int>(widest) * 4 + 8;
        int row = 0;
        for (auto& i : it->second.items) {
            // Separators and popup items get no button, so the row count can be smaller than the
            // item count.
            if (i.flags & (MF_SEPARATOR | MF_POPUP)) continue;
            // A checked item is shown with a leading "* " added to its text.
            std::u16string text = (i.flags & MF_CHECKED) ? u"* " + i.text : i.text;
            DWORD style = (i.flags & (MF_GRAYED | MF_DISABLED)) ? WS_DISABLED : 0;
            tpl.controls.push_back(ui::Button(static_cast<int>(i.id), DlgRect{0, row * 10, cx, 10},
                                              std::move(text), style));
            ++row;
        }
        // A menu with no buttons is still one row tall.
        tpl.rect = DlgRect{0, 0, cx, std::max(row, 1) * 10};
    }
    HWND popup = detail::CreateDialogWindow(tpl, owner, PopupProc, true, DialogKind::Menu, {});
    if (!popup) return FALSE;
    RECT r;
    GetWindowRect(popup, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Right alignment puts the right edge at x: a window 120 wide at x = 200 gets left = 80;
    // centred, left = 140.
    const int left = (flags & TPM_RIGHTALIGN) ? x - w : (flags & TPM_CENTERALIGN) ? x - w / 2 : x;
    const int top = (flags & TPM_BOTTOMALIGN) ? y - h : y;
    MoveWindow(popup, left, top, w, h, FALSE);
    if (!detail::InitDialogWindow(popup, 0)) return FALSE;
    const INT_PTR picked = detail::RunModal(popup, nullptr);
    // A dismissal (0) or a non-positive result counts as no pick.
    const UINT id = picked > 0 ? static_cast<UINT>(picked) : 0;
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(id);
    // The command is posted, not sent, so the owner handles it only after TrackPopupMenu has
    // returned; low word the id, high word and lParam 0.
    if (id) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
    return TRUE;
}
