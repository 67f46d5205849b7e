// The window menu of a top-level window (the menu behind the caption's icon): programs append
// their own entries; choosing one sends WM_SYSCOMMAND with the entry's id to the window. The
// frontends list the entries of the active dialog and let the operator or a person choose one.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui.h"

// The window's menu when the window has one (WS_SYSMENU), else null. `revert` restores the
// default menu (drops the entries a program appended) and answers null.
HMENU GetSystemMenu(HWND hwnd, BOOL revert);
// AppendMenuW (menu.h) takes a window menu as well as a popup menu.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);

namespace ui {

struct MenuItemView {
    UINT id = 0;
    std::u16string text;
    bool separator = false;
};

// Appends to a window menu; FALSE when `menu` is none.
BOOL AppendSystemMenuItem(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);

// The entries a program appended to the window's menu (none for a window that is gone).
std::vector<MenuItemView> SystemMenuItems(HWND hwnd);
// Chooses an appended entry: posts WM_SYSCOMMAND with its id to the window, as the desktop does
// when the entry is clicked. False when the window has no such entry.
bool InputSysCommand(HWND hwnd, UINT id);

}  // namespace ui
