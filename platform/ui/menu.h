// Menus: menu resources and popup menus.
//
// A program registers its menu resources in code (RegisterMenuTemplate); LoadMenuW makes a menu
// from one, GetSubMenu takes a popup of it, TrackPopupMenu shows that popup at a point and runs
// until the user picks an item or dismisses it; the picked command reaches the owner window as
// WM_COMMAND (posted, so it is handled once TrackPopupMenu has returned), or is returned with
// TPM_RETURNCMD. DestroyMenu frees the menu with its popups.
//
//     HMENU menu = LoadMenuW(GetResourceHandle(), MAKEINTRESOURCEW(167));
//     TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTALIGN, x, y, 0, page, nullptr);
//     DestroyMenu(menu);
//
// While it is open the popup is a dialog of kind DialogKind::Menu to the frontends: one push button
// per item (its id the command, disabled when grayed, the separators left out), so the operator
// presses an item as a button and Esc or the close box dismiss it.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui.h"

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;

inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
HMENU CreatePopupMenu();
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// Shows the popup with its corner at x, y (screen pixels; TPM_RIGHTALIGN: its right edge at x).
// Returns TRUE when shown (with TPM_RETURNCMD the command picked, 0 when dismissed); FALSE for a
// bad menu or owner.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT* ignored);

namespace ui {

struct MenuItemTemplate {
    std::u16string text;  // empty for a separator
    UINT id = 0;
    UINT flags = MF_STRING;               // MF_GRAYED, MF_CHECKED, MF_SEPARATOR
    std::vector<MenuItemTemplate> popup;  // the items of a popup (flags gets MF_POPUP)
};

struct MenuTemplate {
    int id = 0;
    std::vector<MenuItemTemplate> items;
};

// Builders: an item, a separator, a popup of items.
MenuItemTemplate MenuItem(UINT id, std::u16string text, UINT flags = MF_STRING);
MenuItemTemplate MenuSeparator();
MenuItemTemplate Popup(std::u16string text, std::vector<MenuItemTemplate> items);

void RegisterMenuTemplate(MenuTemplate menu);

}  // namespace ui
