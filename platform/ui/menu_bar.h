// The Pocket PC shell's menu bar of a program's window.
//
//     SHMENUBARINFO mbi;
//     mbi.hwndParent = hwnd;
//     mbi.dwFlags = SHCMBF_EMPTYBAR;     // a bar without buttons
//     mbi.nToolBarId = 102;
//     if (!SHCreateMenuBar(&mbi)) return -1;
//     g_hMenuBar = mbi.hwndMB;
//
// The bar is a window of its own (class "PocketMenuBar") owned by the program's window; an empty
// bar shows nothing on the screen. Destroy it with DestroyWindow.
#pragma once

#include "platform/ui/ui.h"

struct SHMENUBARINFO {
    DWORD cbSize = sizeof(SHMENUBARINFO);
    HWND hwndParent = nullptr;
    DWORD dwFlags = 0;
    UINT nToolBarId = 0;
    HINSTANCE hInstRes = nullptr;
    int nBmpId = 0;
    int cBmpImages = 0;
    HWND hwndMB = nullptr;  // out: the bar
    COLORREF clrBk = 0;
};
inline constexpr DWORD SHCMBF_EMPTYBAR = 0x0001;
inline constexpr DWORD SHCMBF_HIDDEN = 0x0002;

// FALSE (ERROR_INVALID_PARAMETER) without a record or a live parent window, or when the bar's
// window cannot be made.
BOOL SHCreateMenuBar(SHMENUBARINFO* info);
