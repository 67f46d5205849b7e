// The common controls: the tab control, the report list-view and image lists.
//
// A tab control (class WC_TABCONTROLW) keeps a row of labelled tabs and one selected tab. The user
// picking a tab sends TCN_SELCHANGING then TCN_SELCHANGE to the parent (WM_NOTIFY); TCM_SETCURSEL
// moves the selection without notifying, as the desktop's control does.
//
// A list-view (class WC_LISTVIEWW) is shown in report form: columns with captions and widths, rows
// whose first cell is the item and further cells the sub-items, each with a text and an image of
// the small image list (sub-item images with LVS_EX_SUBITEMIMAGES). LVS_EX_CHECKBOXES gives every
// row a tick kept as its state image (1 clear, 2 ticked, ListView_SetCheckState). Every change of
// a row's state, by the program or by the user ticking a row, sends LVN_ITEMCHANGED to the parent.
//
//     HWND list = GetDlgItem(page, 1000);
//     ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
//     LVCOLUMNW col;  col.mask = LVCF_TEXT | LVCF_WIDTH;  col.pszText = u"Test Item";  col.cx =
//     126; ListView_InsertColumn(list, 0, &col); LVITEMW item;  item.mask = LVIF_TEXT | LVIF_PARAM;
//     item.iItem = 0;  item.pszText = u"Button"; ListView_InsertItem(list, &item);
//     ListView_SetCheckState(list, 0, TRUE);
//
// Image lists hold named images (icons and bitmaps by resource name); the frontends draw them from
// the pixels a program registered for the name (graphics.h), or mark them when it registered none.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui.h"

inline constexpr const char16_t* WC_TABCONTROLW = u"SysTabControl32";
inline constexpr const char16_t* WC_LISTVIEWW = u"SysListView32";

// Notifications (WM_NOTIFY, lParam points to an NMHDR or a structure that starts with one).
struct NMHDR {
    HWND hwndFrom = nullptr;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};

// --- Tab control ------------------------------------------------------------------------------

inline constexpr UINT TCM_FIRST = 0x1300;
inline constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4;
inline constexpr UINT TCM_GETITEMW = TCM_FIRST + 60;
inline constexpr UINT TCM_SETITEMW = TCM_FIRST + 61;
inline constexpr UINT TCM_INSERTITEMW = TCM_FIRST + 62;
inline constexpr UINT TCM_DELETEITEM = TCM_FIRST + 8;
inline constexpr UINT TCM_DELETEALLITEMS = TCM_FIRST + 9;
inline constexpr UINT TCM_GETCURSEL = TCM_FIRST + 11;
inline constexpr UINT TCM_SETCURSEL = TCM_FIRST + 12;
inline constexpr UINT TCM_GETCURFOCUS = TCM_FIRST + 47;
inline constexpr UINT TCM_SETCURFOCUS = TCM_FIRST + 48;

// The Pocket PC's row of tabs along the bottom of a sheet: its tabs fit closer together.
inline constexpr DWORD TCS_BOTTOM = 0x0002;

inline constexpr UINT TCIF_TEXT = 0x0001;
inline constexpr UINT TCIF_PARAM = 0x0008;

inline constexpr UINT TCN_FIRST = 0u - 550u;
inline constexpr UINT TCN_SELCHANGE = TCN_FIRST - 1;
inline constexpr UINT TCN_SELCHANGING = TCN_FIRST - 2;

struct TCITEMW {
    UINT mask = 0;
    DWORD dwState = 0;
    DWORD dwStateMask = 0;
    LPWSTR pszText = nullptr;
    int cchTextMax = 0;
    int iImage = -1;
    LPARAM lParam = 0;
};

// --- Image lists ------------------------------------------------------------------------------

struct HIMAGELIST__;
using HIMAGELIST = HIMAGELIST__*;

inline constexpr UINT ILC_COLOR = 0x0000;
inline constexpr UINT ILC_MASK = 0x0001;

// An image list of images cx x cy pixels; `initial` and `grow` are accepted as sizing hints.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// Adds an icon (or a bitmap); returns its index, or -1 for a bad list or image.
int ImageList_AddIcon(HIMAGELIST list, HICON icon);
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
namespace ui {
// The name of image `index` of the list (empty when there is none): what the frontends draw.
std::u16string ImageListName(HIMAGELIST list, int index);
}  // namespace ui

// --- List-view --------------------------------------------------------------------------------

inline constexpr DWORD LVS_REPORT = 0x0001;
inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
inline constexpr DWORD LVS_NOSORTHEADER = 0x8000;

inline constexpr DWORD LVS_EX_SUBITEMIMAGES = 0x0002;
inline constexpr DWORD LVS_EX_CHECKBOXES = 0x0004;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;

inline constexpr UINT LVM_FIRST = 0x1000;
inline constexpr UINT LVM_SETIMAGELIST = LVM_FIRST + 3;
inline constexpr UINT LVM_GETIMAGELIST = LVM_FIRST + 2;
inline constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
inline constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
inline constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
inline constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
inline constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
inline constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
inline constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
inline constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
inline constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;
inline constexpr UINT LVM_SETITEMW = LVM_FIRST + 76;
inline constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
inline constexpr UINT LVM_GETCOLUMNW = LVM_FIRST + 95;
inline constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
inline constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
inline constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
inline constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;

inline constexpr WPARAM LVSIL_NORMAL = 0;
inline constexpr WPARAM LVSIL_SMALL = 1;
inline constexpr WPARAM LVSIL_STATE = 2;

inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_IMAGE = 0x0002;
inline constexpr UINT LVIF_PARAM = 0x0004;
inline constexpr UINT LVIF_STATE = 0x0008;

inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) {
    return i << 12;
}

inline constexpr LPARAM LVNI_ALL = 0x0000;
inline constexpr LPARAM LVNI_SELECTED = 0x0002;

inline constexpr int LVCFMT_LEFT = 0x0000;
inline constexpr int LVCFMT_RIGHT = 0x0001;
inline constexpr int LVCFMT_CENTER = 0x0002;
inline constexpr UINT LVCF_FMT = 0x0001;
inline constexpr UINT LVCF_WIDTH = 0x0002;
inline constexpr UINT LVCF_TEXT = 0x0004;
inline constexpr UINT LVCF_SUBITEM = 0x0008;

inline constexpr UINT LVN_FIRST = 0u - 100u;
inline constexpr UINT LVN_ITEMCHANGING = LVN_FIRST - 0;
inline constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;

struct LVCOLUMNW {
    UINT mask = 0;
    int fmt = LVCFMT_LEFT;
    int cx = 0;
    LPWSTR pszText = nullptr;
    int cchTextMax = 0;
    int iSubItem = 0;
};

struct LVITEMW {
    UINT mask = 0;
    int iItem = 0;
    int iSubItem = 0;
    UINT state = 0;
    UINT stateMask = 0;
    LPWSTR pszText = nullptr;
    int cchTextMax = 0;
    int iImage = -1;
    LPARAM lParam = 0;
};

// LVN_ITEMCHANGED: which row, and its state before and after.
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
    UINT uNewState = 0;
    UINT uOldState = 0;
    UINT uChanged = 0;  // LVIF_STATE
    POINT ptAction;
    LPARAM lParam = 0;  // the row's item data
};

// The desktop's helper macros, as functions.
inline DWORD ListView_SetExtendedListViewStyle(HWND list, DWORD exStyle) {
    return static_cast<DWORD>(SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, exStyle));
}
inline DWORD ListView_GetExtendedListViewStyle(HWND list) {
    return static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}
inline int ListView_InsertColumn(HWND list, int index, const LVCOLUMNW* column) {
    return static_cast<int>(SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                                         reinterpret_cast<LPARAM>(column)));
}
inline int ListView_InsertItem(HWND list, const LVITEMW* item) {
    return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL ListView_SetItem(HWND list, const LVITEMW* item) {
    return static_cast<BOOL>(SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL ListView_GetItem(HWND list, LVITEMW* item) {
    return static_cast<BOOL>(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL ListView_DeleteAllItems(HWND list) {
    return static_cast<BOOL>(SendMessageW(list, LVM_DELETEALLITEMS, 0, 0));
}
inline BOOL ListView_DeleteItem(HWND list, int index) {
    return static_cast<BOOL>(SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(index), 0));
}
inline int ListView_GetItemCount(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}
inline void ListView_SetItemText(HWND list, int index, int subItem, LPCWSTR text) {
    LVITEMW item;
    item.iSubItem = subItem;
    item.pszText = const_cast<LPWSTR>(text);
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&item));
}
inline int ListView_GetItemText(HWND list, int index, int subItem, LPWSTR buffer, int size) {
    LVITEMW item;
    item.iSubItem = subItem;
    item.pszText = buffer;
    item.cchTextMax = size;
    return static_cast<int>(SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(index),
                                         reinterpret_cast<LPARAM>(&item)));
}
inline void ListView_SetItemState(HWND list, int index, UINT state, UINT mask) {
    LVITEMW item;
    item.state = state;
    item.stateMask = mask;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&item));
}
inline UINT ListView_GetItemState(HWND list, int index, UINT mask) {
    return static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(index),
                                          static_cast<LPARAM>(mask)));
}
inline void ListView_SetCheckState(HWND list, int index, BOOL checked) {
    ListView_SetItemState(list, index, INDEXTOSTATEIMAGEMASK(checked ? 2 : 1), LVIS_STATEIMAGEMASK);
}
inline BOOL ListView_GetCheckState(HWND list, int index) {
    return static_cast<BOOL>(
        ((ListView_GetItemState(list, index, LVIS_STATEIMAGEMASK) >> 12) - 1) == 1);
}
inline HIMAGELIST ListView_SetImageList(HWND list, HIMAGELIST images, WPARAM which) {
    return reinterpret_cast<HIMAGELIST>(
        SendMessageW(list, LVM_SETIMAGELIST, which, reinterpret_cast<LPARAM>(images)));
}
inline BOOL ListView_SetColumnWidth(HWND list, int column, int width) {
    return static_cast<BOOL>(
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0)));
}
inline int ListView_GetColumnWidth(HWND list, int column) {
    return static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

inline int TabCtrl_GetCurSel(HWND tabs) {
    return static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
}
inline int TabCtrl_SetCurSel(HWND tabs, int index) {
    return static_cast<int>(SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0));
}
inline int TabCtrl_GetItemCount(HWND tabs) {
    return static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
}
