// Property sheets as a plain window-procedure program makes them: pages from PROPSHEETPAGE
// records with dialog procedures, a sheet from a PROPSHEETHEADER, and the Pocket PC's full-screen
// sheet with its title and link line.
//
//     PROPSHEETPAGEW psp;
//     psp.dwFlags = PSP_USETITLE | PSP_USECALLBACK;
//     psp.pszTemplate = MAKEINTRESOURCEW(201);
//     psp.pszTitle = u"Battery";
//     psp.pfnDlgProc = BatteryPageProc;
//     psp.pfnCallback = PageCallback;           // PSPCB_CREATE: nonzero lets the page be made
//     HPROPSHEETPAGE page = CreatePropertySheetPageW(&psp);
//     PROPSHEETHEADERW psh;
//     psh.dwFlags = PSH_MAXIMIZE | PSH_USECALLBACK | PSH_NOAPPLYNOW;
//     psh.nPages = 1;  psh.phpage = &page;  psh.pfnCallback = SheetCallback;
//     PropertySheetW(&psh);                     // modal; -1 when the sheet cannot be made
//
// The sheet callback is asked first for its version (PSCB_GETVERSION): COMCTL32_VERSION (0x20C)
// or more turns on the Pocket PC style, which asks for the title (PSCB_GETTITLE) and the link text
// (PSCB_GETLINKTEXT) into buffers of 128 and 256 characters. Once the sheet's window exists, and
// before its first page is made, the callback gets PSCB_INITIALIZED with it. A sheet with
// PSH_MAXIMIZE takes the whole screen below the task bar (and again when the screen turns): the
// title and an "OK" button on top, the pages, the link line, and the row of tabs at the bottom.
//
// The link text marks a link as "<file:PROGRAM ARGUMENTS{shown words}>": the words are shown as a
// link, and a tap on them starts PROGRAM with ARGUMENTS (ui::screen::StartProgram).
//
// Pages belong to the sheet once it runs (or once PSM_ADDPAGE added them): PSM_REMOVEPAGE and the
// sheet's end destroy them, and their handles are void from then on. DestroyPropertySheetPage
// destroys a page no sheet holds; a void handle is refused (FALSE).
//
// A fault switch for tests: while a file "fail-next-page" lies in the shared directory of this
// process (crossproc.h), the next CreatePropertySheetPageW fails (taking the file away), as when
// the system has no room for another page.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/property_sheet.h"
#include "platform/ui/ui.h"

struct PSP__;
using HPROPSHEETPAGE = PSP__*;
struct PROPSHEETPAGEW;
using LPFNPSPCALLBACKW = UINT (*)(HWND hwnd, UINT msg, PROPSHEETPAGEW* page);
using PFNPROPSHEETCALLBACK = int (*)(HWND sheet, UINT msg, LPARAM lParam);

struct PROPSHEETPAGEW {
    DWORD dwSize = sizeof(PROPSHEETPAGEW);
    DWORD dwFlags = 0;
    HINSTANCE hInstance = nullptr;
    LPCWSTR pszTemplate = nullptr;  // MAKEINTRESOURCEW(template id)
    HICON hIcon = nullptr;
    LPCWSTR pszTitle = nullptr;  // the tab's text with PSP_USETITLE
    DLGPROC pfnDlgProc = nullptr;
    LPARAM lParam = 0;
    LPFNPSPCALLBACKW pfnCallback = nullptr;  // with PSP_USECALLBACK
    UINT* pcRefParent = nullptr;
};

struct PROPSHEETHEADERW {
    DWORD dwSize = sizeof(PROPSHEETHEADERW);
    DWORD dwFlags = 0;
    HWND hwndParent = nullptr;
    HINSTANCE hInstance = nullptr;
    HICON hIcon = nullptr;
    LPCWSTR pszCaption = nullptr;
    UINT nPages = 0;
    UINT nStartPage = 0;
    HPROPSHEETPAGE* phpage = nullptr;
    PFNPROPSHEETCALLBACK pfnCallback = nullptr;  // with PSH_USECALLBACK
};

inline constexpr DWORD PSP_DEFAULT = 0x0000;
inline constexpr DWORD PSP_USETITLE = 0x0008;
inline constexpr DWORD PSP_HASHELP = 0x0020;
inline constexpr DWORD PSP_USECALLBACK = 0x0080;
inline constexpr UINT PSPCB_RELEASE = 1;
inline constexpr UINT PSPCB_CREATE = 2;

inline constexpr DWORD PSH_NOAPPLYNOW = 0x0080;
inline constexpr DWORD PSH_USECALLBACK = 0x0100;
inline constexpr DWORD PSH_MAXIMIZE = 0x2000;  // the Pocket PC's full-screen sheet

inline constexpr UINT PSCB_INITIALIZED = 1;
inline constexpr UINT PSCB_PRECREATE = 2;
inline constexpr UINT PSCB_GETVERSION = 3;
inline constexpr UINT PSCB_GETTITLE = 4;
inline constexpr UINT PSCB_GETLINKTEXT = 5;
inline constexpr int COMCTL32_VERSION = 0x020C;

inline constexpr UINT PSM_REMOVEPAGE = WM_USER + 102;  // wParam index, or lParam the page
inline constexpr UINT PSM_ADDPAGE = WM_USER + 103;     // lParam the page

// The sheet's own controls: its title, its "OK" button (IDOK), its tabs and its link line.
inline constexpr int kSheetTitleId = 0x3022;
inline constexpr int kSheetTabsId = 0x3020;
inline constexpr int kSheetLinkLineId = 0x3021;

HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// Runs the sheet modally: the value it ended with (IDOK 1, IDCANCEL 2; 0 when its window went
// without ending), or -1 when it could not be made (no page, a bad page handle, no window).
INT_PTR PropertySheetW(const PROPSHEETHEADERW* header);

namespace ui {

// One piece of a link text: plain words, or shown words that start `file` with `args`.
struct LinkPiece {
    std::u16string text;
    std::u16string file;  // empty: plain text
    std::u16string args;
};
// A link text split into its pieces; a "<file:" without its closing ">" or its braces is plain
// text.
std::vector<LinkPiece> ParseLinkText(std::u16string_view text);

}  // namespace ui
