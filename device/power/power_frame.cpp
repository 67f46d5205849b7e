// Power's frame: the single-instance start, the hidden main window, the sheet and its two page
// sets, the sheet's callback and subclass, help, About and the label fonts.
#include <algorithm>
#include <cstdlib>

#include "device/power/power.h"
#include "platform/ce/ce.h"
#include "platform/registry/registry.h"
#include "platform/ui/accel.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/menu_bar.h"
#include "platform/ui/screen_frontend.h"

HINSTANCE g_hInst = nullptr;
HWND g_hMainWnd = nullptr;
HWND g_hMenuBar = nullptr;
// g_hSheet is set when the sheet initialises and cleared when OK or Cancel closes it. The Battery
// page and WM_RAISE_SHEET check it before use.
HWND g_hSheet = nullptr;
// These hold page handles only while a sheet is being built. Once PropertySheetW returns they are
// cleared, because the sheet owned them.
HPROPSHEETPAGE g_ahPages[4] = {};
LANGID g_wLangId = 0;
DWORD g_bClearType = 0;
HFONT g_hFontBold = nullptr;
HFONT g_hFontClearTypeBold = nullptr;
HFONT g_hFontClearTypeNormal = nullptr;

namespace {

// Only the orientation field is requested. A CDS_TEST call fills dmDisplayOrientation with the
// current orientation without changing the display.
DEVMODEW g_displayMode;
// This is 0 until the first check. That check compares against 5, which none of DMDO_0, DMDO_90,
// DMDO_180 and DMDO_270 (0, 1, 2, 4) equals, so the first check always counts as a change.
int g_nOrientationChecks = 0;
// This is the sheet's own procedure, saved before subclassing. SheetSubclassProc passes every
// message to it first.
WNDPROC g_pfnSheetProc = nullptr;
// A page or the sheet could not be made (the program ends rather than stay hidden); the sheet has
// closed (nothing is built after that).
bool g_bSheetFailed = false;
bool g_bSheetClosed = false;

// The four arrays are parallel. Index i gives one page's dialog, title and procedure, in the order
// Battery, Advanced, Processor, WLAN.
constexpr int kPortraitDialogs[4] = {IDD_BATTERY, IDD_ADVANCED, IDD_PROCESSOR, IDD_WLAN};
constexpr int kLandscapeDialogs[4] = {IDD_BATTERY_WIDE, IDD_ADVANCED_WIDE, IDD_PROCESSOR_WIDE,
                                      IDD_WLAN_WIDE};
constexpr UINT kTitles[4] = {IDS_BATTERY, IDS_ADVANCED, IDS_PROCESSOR, IDS_WLAN};
constexpr DLGPROC kProcs[4] = {BatteryPageProc, AdvancedPageProc, ProcessorPageProc,
                               WirelessPageProc};

HPROPSHEETPAGE MakePage(int dialog, UINT title, DLGPROC proc) {
    WCHAR text[40] = {};
    // A title longer than 39 characters is cut to fit the buffer. A null page handle is returned
    // to the callers to deal with.
    LoadStringW(g_hInst, title, text, 40);
    PROPSHEETPAGEW psp;
    psp.dwFlags = PSP_USETITLE | PSP_HASHELP | PSP_USECALLBACK;
    psp.hInstance = g_hInst;
    psp.pszTemplate = MAKEINTRESOURCEW(dialog);
    psp.pszTitle = text;
    psp.pfnDlgProc = proc;
    psp.lParam = 0;
    psp.pfnCallback = PowerPageCallback;
    return CreatePropertySheetPageW(&psp);
}

void DeleteFonts() {
    for (HFONT* f : {&g_hFontBold, &g_hFontClearTypeBold, &g_hFontClearTypeNormal}) {
        if (*f) DeleteObject(*f);
        *f = nullptr;
    }
}

// A string of the program's table as a number (the label font's size).
bool LoadFontStrings(int* points, WCHAR (&face)[36]) {
    WCHAR buffer[36] = {};
    if (LoadStringW(g_hInst, IDS_FONT_POINTS, buffer, 36) == 0) return false;
    *points = 0;
    // Only leading decimal digits count. For example, 10pt gives 10, and a string that starts with
    // a letter gives 0.
    for (const WCHAR* c = buffer; *c >= u'0' && *c <= u'9'; ++c) *points = *points * 10 + (*c - u'0');
    if (LoadStringW(g_hInst, IDS_FONT_FACE, face, 36) == 0) return false;
    return true;
}

LONG LabelHeight(int points, LONG weight) {
    HDC dc = GetDC(nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    // A negative height asks CreateFont for a character height in pixels. For example, 9 points at
    // 96 dpi give 9*96/72 = 12, so the height is -12, or -13 for bold. With no screen DC, 96 dpi
    // is assumed.
    return -(points * dpi / 72 + (weight == FW_BOLD ? 1 : 0));
}

}  // namespace

bool LanguageTakesLabelFonts(LANGID language) {
    // Any other language returns false. The sheet callback then loads none of the three fonts, so
    // the pages keep their dialog fonts.
    switch (language) {
        case 0x0407:
        case 0x0409:
        case 0x040C:
        case 0x0410:
        case 0x0416:
        case 0x0C0A:
            return true;
        default:
            return false;
    }
}

HFONT CreateLabelFont(int points, LONG weight, LPCWSTR face) {
    return CreateFontW(LabelHeight(points, weight), 0, 0, 0, weight, 0, 0, 0, 1, 0, 0, 0, 0x20,
                       face);
}

HFONT CreateClearTypeFont(int points, LONG weight, LPCWSTR face) {
    // This font is one pixel taller than the plain label font of the same size, for example -13
    // for -12, and it passes a different quality argument.
    return CreateFontW(LabelHeight(points, weight) - 1, 0, 0, 0, weight, 0, 0, 0, 1, 0, 0, 0, 0x22,
                       face);
}

HFONT LoadLabelFont(LONG weight) {
    int points = 0;
    WCHAR face[36] = {};
    if (!LoadFontStrings(&points, face)) return nullptr;
    return CreateLabelFont(points, weight, face);
}

HFONT LoadClearTypeFont(LONG weight) {
    int points = 0;
    WCHAR face[36] = {};
    if (!LoadFontStrings(&points, face)) return nullptr;
    return CreateClearTypeFont(points, weight, face);
}

int PowerMain(HINSTANCE instance) {
    // g_hInst is set before InitPowerInstance because class registration, window creation and the
    // sheet's pages all load resources through it.
    g_hInst = instance;
    if (!InitPowerInstance(instance)) return 0;
    HACCEL accel = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCEL));
    MSG msg;
    // The loop runs until the WM_QUIT posted by WM_DESTROY, whose wParam becomes the exit code, or
    // until GetMessageW reports an error.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (accel && TranslateAcceleratorW(g_hMainWnd, accel, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

BOOL InitPowerInstance(HINSTANCE instance) {
    WCHAR title[128] = {}, className[128] = {};
    LoadStringW(instance, IDS_TITLE, title, 128);
    LoadStringW(instance, IDS_CLASS, className, 128);
    // A running applet comes to the front with its sheet; this one ends.
    if (HWND running = FindWindowW(className, title)) {
        // Setting the low bit of the handle is the Windows CE way to bring the window's owned
        // windows forward with it, here its sheet.
        SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(running) | 1));
        return FALSE;
    }
    if (!RegisterPowerClass(instance, className)) return FALSE;
    if (LoadStringW(instance, IDS_TITLE, title, 128) == 0) return FALSE;
    // The window has zero size and style 0. Its WM_CREATE builds the sheet. A -1 from
    // OnPowerCreate makes this call return null, and PowerMain then ends with 0.
    HWND hwnd = CreateWindowExW(0, className, title, 0, 0, 0, 0, 0, nullptr, nullptr, instance,
                                nullptr);
    if (!hwnd) return FALSE;
    g_hMainWnd = hwnd;
    return TRUE;
}

ATOM RegisterPowerClass(HINSTANCE instance, LPCWSTR className) {
    WNDCLASSW wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = PowerWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_POWER));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = className;
    return RegisterClassW(&wc);
}

LRESULT PowerWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            return OnPowerCreate(hwnd);
        case WM_DESTROY:
            // Destroying the main window ends the message loop here, whether it came from Exit, a
            // close or a failed rebuild.
            if (g_hMenuBar) DestroyWindow(g_hMenuBar);
            g_hMenuBar = nullptr;
            PostQuitMessage(0);
            return 0;
        case WM_SETTINGCHANGE:
            // Every setting change triggers an orientation check, but only a changed orientation
            // builds anything.
            RebuildForOrientation(hwnd);
            // A sheet that could not be made after a turn leaves nothing to show: the program
            // ends instead of running on hidden, where every later start would only find it.
            if (g_bSheetFailed) DestroyWindow(hwnd);
            return 0;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDM_EXIT:
                    DestroyWindow(hwnd);
                    return 0;
                case IDM_ABOUT:
                    DialogBoxParamW(g_hInst, IDD_ABOUT, hwnd, AboutDlgProc, 0);
                    return 0;
                case IDM_CLOSE:
                    // The close is posted, so it runs after this command returns. The default
                    // handling of WM_CLOSE destroys the window.
                    PostMessageW(g_hMainWnd, WM_CLOSE, 0, 0);
                    return 0;
                default:
                    break;
            }
            break;
        case WM_RAISE_SHEET:
            if (g_hSheet && IsWindow(g_hSheet)) SetForegroundWindow(g_hSheet);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT OnPowerCreate(HWND hwnd) {
    SHMENUBARINFO mbi;
    mbi.hwndParent = hwnd;
    mbi.dwFlags = SHCMBF_EMPTYBAR;
    mbi.nToolBarId = IDR_MENUBAR;
    mbi.hInstRes = g_hInst;
    if (!SHCreateMenuBar(&mbi)) return -1;
    g_hMenuBar = mbi.hwndMB;
    g_displayMode = DEVMODEW{};
    g_displayMode.dmSize = sizeof(DEVMODEW);
    g_displayMode.dmFields = DM_DISPLAYORIENTATION;
    RebuildForOrientation(hwnd);
    // A page or sheet that could not be made leaves no hidden instance behind (every later start
    // would find it and end). Upside down, nothing is built yet: the hidden window waits for the
    // screen to turn.
    return g_bSheetFailed ? -1 : 0;
}

int RebuildForOrientation(HWND hwnd) {
    // Nothing is built once the sheet has closed (a late setting change).
    if (g_bSheetClosed) return -1;
    // The last orientation is read before the test call overwrites it. For example, a first call
    // in portrait compares 5 with 0 and builds the portrait set. A later turn from 0 to 1 swaps in
    // the landscape set. A turn from 1 to 4 also counts as a change and swaps in the landscape set
    // again.
    const DWORD seenLast = g_nOrientationChecks++ == 0 ? 5 : g_displayMode.dmDisplayOrientation;
    ChangeDisplaySettingsEx(nullptr, &g_displayMode, nullptr, CDS_TEST, nullptr);
    const DWORD now = g_displayMode.dmDisplayOrientation;
    if (now != seenLast) {
        const int* dialogs = nullptr;
        // Upside down changes nothing: the pages stay as they are.
        if (now == DMDO_0) dialogs = kPortraitDialogs;
        if (now == DMDO_90 || now == DMDO_270) dialogs = kLandscapeDialogs;
        if (dialogs && !g_hSheet) {
            if (!CreatePowerSheet(hwnd, 4, dialogs, kTitles, kProcs)) g_bSheetFailed = true;
        } else if (dialogs) {
            HWND tabs = reinterpret_cast<HWND>(SendMessageW(g_hSheet, PSM_GETTABCONTROL, 0, 0));
            // The focused tab's index is read before the swap and restored after it, so the same
            // tab position keeps the focus.
            const LRESULT focus = SendMessageW(tabs, TCM_GETCURFOCUS, 0, 0);
            SwapSheetPages(4, dialogs, kTitles, kProcs);
            SendMessageW(tabs, TCM_SETCURFOCUS, static_cast<WPARAM>(focus), 0);
        }
    }
    // The callers ignore this value and check g_bSheetFailed instead.
    return g_hSheet ? 1 : -1;
}

BOOL CreatePowerSheet(HWND parent, int count, const int* dialogs, const UINT* titles,
                      const DLGPROC* procs) {
    // Any earlier sheet and any leftover page handles are destroyed first, so each call starts
    // from an empty page array.
    if (g_hSheet) {
        DestroyWindow(g_hSheet);
        g_hSheet = nullptr;
    }
    for (HPROPSHEETPAGE& page : g_ahPages) {
        if (page) DestroyPropertySheetPage(page);
        page = nullptr;
    }
    for (int i = 0; i < count; ++i) {
        g_ahPages[i] = MakePage(dialogs[i], titles[i], procs[i]);
        if (!g_ahPages[i]) {
            // A failed page undoes only the pages made before it. The function then reports
            // failure without showing a sheet.
            for (int j = 0; j < i; ++j) {
                DestroyPropertySheetPage(g_ahPages[j]);
                g_ahPages[j] = nullptr;
            }
            return FALSE;
        }
    }
    PROPSHEETHEADERW psh;
    // PSH_NOAPPLYNOW drops the Apply button. The callback sets g_hSheet and subclasses the sheet
    // when it initialises.
    psh.dwFlags = PSH_MAXIMIZE | PSH_USECALLBACK | PSH_NOAPPLYNOW;
    psh.hwndParent = parent;
    psh.hInstance = g_hInst;
    psh.nPages = static_cast<UINT>(count);
    psh.nStartPage = 0;
    psh.phpage = g_ahPages;
    psh.pfnCallback = PowerSheetCallback;
    const INT_PTR ran = PropertySheetW(&psh);
    // The sheet owned its pages: their handles are void now, whatever became of it.
    for (HPROPSHEETPAGE& page : g_ahPages) {
        // The pages are still this code's to destroy only when PropertySheetW failed with -1.
        if (ran == -1 && page) DestroyPropertySheetPage(page);
        page = nullptr;
    }
    return ran == -1 ? FALSE : TRUE;
}

void SwapSheetPages(int count, const int* dialogs, const UINT* titles, const DLGPROC* procs) {
    // Each round makes page i, removes the sheet's first page and appends the new one, so the old
    // set rotates out in order. For example, B A P W becomes A P W B', then P W B' A', and so on
    // until B' A' P' W'. A page that cannot be made is not added.
    for (int i = 0; i < count; ++i) {
        g_ahPages[i] = MakePage(dialogs[i], titles[i], procs[i]);
        SendMessageW(g_hSheet, PSM_REMOVEPAGE, 0, 0);
        if (g_ahPages[i])
            SendMessageW(g_hSheet, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(g_ahPages[i]));
    }
}

UINT PowerPageCallback(HWND, UINT msg, PROPSHEETPAGEW*) {
    return msg == PSPCB_CREATE ? 1 : 0;
}

int PowerSheetCallback(HWND sheet, UINT msg, LPARAM lParam) {
    switch (msg) {
        case PSCB_INITIALIZED: {
            SetWindowLongPtrW(sheet, GWL_STYLE, GetWindowLongPtrW(sheet, GWL_STYLE) | 0x2);
            g_hSheet = sheet;
            g_wLangId = GetSystemDefaultLangID();
            HKEY key = nullptr;
            g_bClearType = 0;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Shell", 0, KEY_READ, &key) ==
                ERROR_SUCCESS) {
                DWORD value = 0, size = sizeof value, type = 0;
                // Only a REG_DWORD of exactly four bytes is taken. A missing key, another type or
                // another size leaves ClearType at 0.
                if (RegQueryValueExW(key, u"ClearType", nullptr, &type,
                                     reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                    type == REG_DWORD && size == sizeof value)
                    g_bClearType = value;
                RegCloseKey(key);
            }
            if (LanguageTakesLabelFonts(g_wLangId)) {
                g_hFontClearTypeNormal = LoadClearTypeFont(FW_NORMAL);
                g_hFontClearTypeBold = LoadClearTypeFont(FW_BOLD);
                g_hFontBold = LoadLabelFont(FW_BOLD);
            }
            // The subclass is installed only when the sheet's procedure could be read, so
            // SheetSubclassProc never runs with a null g_pfnSheetProc.
            if (auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(sheet, GWLP_WNDPROC))) {
                g_pfnSheetProc = proc;
                SetWindowLongPtrW(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SheetSubclassProc));
            }
            return 0;
        }
        case PSCB_GETVERSION:
            return COMCTL32_VERSION;
        case PSCB_GETTITLE:
        case PSCB_GETLINKTEXT: {
            if (!lParam) return 0;
            const bool title = msg == PSCB_GETTITLE;
            WCHAR text[256] = {};
            // The title is capped at 128 characters and the link text at 256. Copying n+1
            // characters includes the terminator, so a string that fails to load copies only a
            // terminator.
            const int n = LoadStringW(g_hInst, title ? IDS_SHEET_TITLE : IDS_LINK, text,
                                      title ? 128 : 256);
            std::copy_n(text, n + 1, reinterpret_cast<WCHAR*>(lParam));
            return 0;
        }
        default:
            return 0;
    }
}

LRESULT SheetSubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The sheet's own procedure handles every message first. The cases below add to that handling
    // and choose the result.
    const LRESULT result = CallWindowProcW(g_pfnSheetProc, hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_HELP:
            ShowPowerHelp();
            return 1;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                // The program ends: the fonts go, and nothing refers to the sheet any more.
                DeleteFonts();
                g_bSheetClosed = true;
                HWND parent = GetParent(hwnd);
                // g_hSheet is cleared before the sheet is destroyed, so the Battery page's
                // foreground check and WM_RAISE_SHEET skip it. The parent is read beforehand,
                // while the sheet still exists.
                g_hSheet = nullptr;
                PostMessageW(parent, WM_CLOSE, 0, 0);
                DestroyWindow(hwnd);
                return 0;
            }
            return result;
        case WM_SHEET_OK:
            // The message becomes a posted IDOK command, so it runs through the same close path as
            // the OK button.
            PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
            return result;
        default:
            return result;
    }
}

void ShowPowerHelp() {
    PROCESS_INFORMATION pi{};
    // The help viewer runs on its own. Its handles are closed at once, and a failed start is
    // ignored.
    if (CreateProcessW(u"peghelp.exe", u"file:ctpnl.htm#power", nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, nullptr, &pi)) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

INT_PTR AboutDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG: {
            RECT own, owner;
            HWND parent = GetParent(dlg);
            GetWindowRect(dlg, &own);
            if (parent && GetClientRect(parent, &owner)) {
                // The dialog is centred on the owner's client area, with each coordinate clamped
                // to 0. For example, an owner 240 wide and a dialog 200 wide give x 20, while a
                // dialog 300 wide gives -30, which becomes 0.
                const LONG x = std::max<LONG>(
                    ((owner.right - owner.left) - (own.right - own.left)) / 2, 0);
                const LONG y = std::max<LONG>(
                    ((owner.bottom - owner.top) - (own.bottom - own.top)) / 2, 0);
                MoveWindow(dlg, x, y, own.right - own.left, own.bottom - own.top, TRUE);
            }
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(dlg, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}
