/*
 * Records, per top-level window, the entries a program appends to its window menu, in one
 * process-wide map guarded by one mutex. GetSystemMenu creates the window's list and returns the
 * window handle itself as the menu handle, so appends and lookups find the list by that pointer
 * value. GetSystemMenu must be called before AppendSystemMenuItem, which fails for a handle with
 * no list. InputSysCommand reads the list and posts WM_SYSCOMMAND for a matching entry.
 */
#include "platform/ui/sysmenu.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/core/text.h"

namespace {

struct Menus {
    std::mutex m;
    std::map<std::uintptr_t, std::vector<ui::MenuItemView>> items;
};

// A function-local static, so the map is built on first use.
Menus& M() {
    static Menus menus;
    return menus;
}

std::uintptr_t Key(const void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
    if (!IsWindow(hwnd)) return nullptr;
    std::lock_guard<std::mutex> g(M().m);
    if (revert) {
        M().items.erase(Key(hwnd));
        return nullptr;
    }
    if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_SYSMENU)) return nullptr;
    // try_emplace leaves an existing list alone, so calling again keeps the entries already
    // appended.
    M().items.try_emplace(Key(hwnd));
    return reinterpret_cast<HMENU>(hwnd);
}

BOOL ui::AppendSystemMenuItem(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
    std::lock_guard<std::mutex> g(M().m);
    auto it = M().items.find(Key(menu));
    if (it == M().items.end()) return FALSE;
    ui::MenuItemView item;
    item.separator = (flags & MF_SEPARATOR) != 0;
    // A separator keeps id 0 and no text.
    item.id = item.separator ? 0 : static_cast<UINT>(id);
    if (!item.separator && text) item.text = text;
    it->second.push_back(std::move(item));
    return TRUE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
    std::u16string wide = text ? platform::AnsiToWide(text) : std::u16string();
    return AppendMenuW(menu, flags, id, text ? wide.c_str() : nullptr);
}

namespace ui {

std::vector<MenuItemView> SystemMenuItems(HWND hwnd) {
    if (!IsWindow(hwnd)) return {};
    std::lock_guard<std::mutex> g(M().m);
    auto it = M().items.find(Key(hwnd));
    // Returns a copy, so callers walk the entries after the lock is released.
    return it == M().items.end() ? std::vector<MenuItemView>{} : it->second;
}

bool InputSysCommand(HWND hwnd, UINT id) {
    bool found = false;
    for (const MenuItemView& item : SystemMenuItems(hwnd))
        if (!item.separator && item.id == id) found = true;
    // The lock taken by SystemMenuItems is already released before the message is posted.
    return found && PostMessageW(hwnd, WM_SYSCOMMAND, id, 0) != FALSE;
}

}  // namespace ui
