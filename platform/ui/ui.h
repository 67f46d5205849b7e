// The dialog layer: windows, message queues, timers, dialogs, message boxes, file dialogs,
// resources and the paint operations the programs rely on.
//
// Threads and queues. Every thread that creates a window or pumps messages gets its own queue.
// PostMessage and PostThreadMessage are safe from any thread; SendMessage to a window of the
// calling thread calls its procedure directly, to a window of another thread it waits until that
// thread has run the procedure (while waiting, the sender still runs messages sent to its own
// windows). A thread runs sent messages whenever it pumps (GetMessage, PeekMessage, a modal loop).
//
// Retrieval order of a pump: messages sent from other threads, then posted messages in order, then
// a paint pass for every window of the thread that changed (WM_CTLCOLOR* to colour the controls,
// then WM_PAINT), then due timers. Timers run on the platform clock (platform/core/clock.h): a
// test that speeds the clock up speeds every timer up alike. SetTimer with an id already in use
// for the window replaces that timer.
//
// Dialogs. A dialog is built from a template (ids, caption, controls with their rectangles in
// dialog units). Modal runs (Dialog::DoModal, DialogBoxParam, MessageBox, the file dialogs) run
// their own message loop on the calling thread, so timers and posts keep reaching every window of
// the thread, and modal runs nest to any depth. EndDialog only marks the dialog as ended (the last
// value given wins); the loop then destroys it (WM_DESTROY) and returns the value. The keyboard
// follows the desktop dialog manager: Enter sends the command of the focused push button or of the
// default button (IDOK when the dialog has none; nothing when that button is disabled); Esc and the
// close box send IDCANCEL (nothing when an IDCANCEL button exists and is disabled).
//
// Presentation is a frontend (frontend.h): the headless operator of operator.h, or the terminal.
// Both read the same model and inject input through the same calls.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/sync.h"
#include "platform/core/types.h"

// Handles. A window handle is a number checked against the live windows, so a stale handle is
// refused, never followed.
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HDC__;
using HDC = HDC__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HICON__;
using HICON = HICON__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
using HGDIOBJ = void*;
using COLORREF = DWORD;
using INT_PTR = std::intptr_t;
using ATOM = WORD;

#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xFFFF)))

constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) {
    return c & 0xFF;
}
constexpr int GetGValue(COLORREF c) {
    return (c >> 8) & 0xFF;
}
constexpr int GetBValue(COLORREF c) {
    return (c >> 16) & 0xFF;
}

constexpr WORD LOWORD(std::uintptr_t v) {
    return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(std::uintptr_t v) {
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) {
    return static_cast<WPARAM>(lo) | (static_cast<WPARAM>(hi) << 16);
}
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
    return static_cast<LPARAM>(static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16));
}

struct POINT {
    LONG x = 0;
    LONG y = 0;
};
struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    bool operator==(const RECT&) const = default;
};
struct SIZE {
    LONG cx = 0;
    LONG cy = 0;
};

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// Window messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_HELP = 0x0053;  // lParam: a HELPINFO, or 0 when the help key asked
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr WPARAM MK_LBUTTON = 0x0001;
// WM_GETDLGCODE answers: the keys a control takes before the dialog manager.
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
inline constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr WPARAM SC_CLOSE = 0xF060;

// Dialog manager messages.
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr WORD DC_HASDEFID = 0x534B;

// Buttons.
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;
inline constexpr UINT BST_INDETERMINATE = 2;
inline constexpr WORD BN_CLICKED = 0;

// Static controls.
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;

// Edit controls.
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr WORD EN_CHANGE = 0x0300;

// List boxes.
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_GETTOPINDEX = 0x018E;
inline constexpr UINT LB_FINDSTRING = 0x018F;
inline constexpr UINT LB_SETTOPINDEX = 0x0197;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr LRESULT LB_ERR = -1;
inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr WORD LBN_DBLCLK = 2;

// Combo boxes.
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr WORD CBN_SELCHANGE = 1;
inline constexpr WORD CBN_DROPDOWN = 7;
inline constexpr WORD CBN_CLOSEUP = 8;

// Progress bars.
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;

// Virtual keys.
inline constexpr WPARAM VK_BACK = 0x08;
inline constexpr WPARAM VK_TAB = 0x09;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_SHIFT = 0x10;
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_SPACE = 0x20;
inline constexpr WPARAM VK_PRIOR = 0x21;
inline constexpr WPARAM VK_NEXT = 0x22;
inline constexpr WPARAM VK_END = 0x23;
inline constexpr WPARAM VK_HOME = 0x24;
inline constexpr WPARAM VK_LEFT = 0x25;
inline constexpr WPARAM VK_UP = 0x26;
inline constexpr WPARAM VK_RIGHT = 0x27;
inline constexpr WPARAM VK_DOWN = 0x28;
inline constexpr WPARAM VK_DELETE = 0x2E;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;

inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_TYPEMASK = 0xF;

inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD SS_ICON = 0x3;
inline constexpr DWORD SS_NOTIFY = 0x100;  // a static that reports clicks (STN_CLICKED)
inline constexpr WORD STN_CLICKED = 0;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_READONLY = 0x0800;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_RESTORE = 9;

inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;

inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;  // set and cleared by SetWindowPos
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr int GWL_ID = -12;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int GWLP_WNDPROC = -4;  // the window procedure: subclassing

// Dialog results and message box buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFMASK = 0xF00;
inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;

// Error codes of this layer (GetLastError).
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_MSGBOX_STYLE = 1404;
inline constexpr DWORD ERROR_NOT_CHILD_WINDOW = 1442;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr DWORD ERROR_BAD_FORMAT = 11;
inline constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;

// ---------------------------------------------------------------------------------------------
// Windows and window classes.

struct WNDCLASSW {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
    HICON hIcon = nullptr;
    void* hCursor = nullptr;
    HBRUSH hbrBackground = nullptr;
    LPCWSTR lpszMenuName = nullptr;
    LPCWSTR lpszClassName = nullptr;
};
struct WNDCLASSA {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
    HICON hIcon = nullptr;
    void* hCursor = nullptr;
    HBRUSH hbrBackground = nullptr;
    LPCSTR lpszMenuName = nullptr;
    LPCSTR lpszClassName = nullptr;
};

using HMENU = HINSTANCE;  // a child window's control id travels in this argument, as on the desktop

// Class styles: redraw the whole window when its width (H) or height (V) changes (this layer
// always repaints a changed window whole).
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;

// What WM_CREATE's lParam points at for a window of a registered class: the creation parameter
// given to CreateWindowEx.
struct CREATESTRUCTW {
    LPVOID lpCreateParams = nullptr;
};

ATOM RegisterClassW(const WNDCLASSW* wc);
ATOM RegisterClassA(const WNDCLASSA* wc);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU idOrMenu, HINSTANCE instance,
                     LPVOID param);
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU idOrMenu, HINSTANCE instance,
                     LPVOID param);
BOOL DestroyWindow(HWND hwnd);
// True for a live window of this process, or of another process when the handle came from
// FindWindow and that window still exists.
BOOL IsWindow(HWND hwnd);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);
HWND GetParent(HWND hwnd);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
// Calls a window procedure that GetWindowLongPtr(GWLP_WNDPROC) gave (or any WNDPROC): what a
// subclass procedure hands the messages on to.
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
// Copies at most maxCount - 1 characters and a NUL; returns the characters copied.
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount);
int GetWindowTextA(HWND hwnd, LPSTR buffer, int maxCount);
int GetWindowTextLengthW(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);  // returns whether the window was disabled before
BOOL IsWindowEnabled(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmd);  // returns whether the window was visible before
BOOL IsWindowVisible(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// The program of `hwnd` comes to the front (the handheld shows it and gives it the taps and keys);
// the form with the low bit set names the same window. GetForegroundWindow: the window in front.
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();

// Geometry. Dialog units map to pixels with a base of 6 x 13 (x * 6 / 4, y * 13 / 8). Top-level
// windows sit on a 1024 x 768 screen; their client area starts 3 pixels right of and 22 pixels
// below the window's corner (border and caption).
BOOL GetWindowRect(HWND hwnd, RECT* rect);  // screen coordinates
BOOL GetClientRect(HWND hwnd, RECT* rect);  // client coordinates (left, top = 0)
BOOL ScreenToClient(HWND hwnd, POINT* point);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL MapDialogRect(HWND dialog, RECT* rect);  // dialog units to pixels
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL InflateRect(RECT* rect, int dx, int dy);
BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);

// Messages and queues.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Waits for a message; returns 0 for WM_QUIT, -1 for a bad filter window, else 1. The filter
// window and the range narrow the posted messages retrieved (0, 0 = all).
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
// The dialog manager's keyboard handling for a modeless dialog (Enter, Esc, Tab, arrows, Space).
BOOL IsDialogMessageW(HWND dialog, MSG* msg);
BOOL IsDialogMessageA(HWND dialog, MSG* msg);
// Waits for one of the objects or for input to this thread's queue (returns count then).
inline constexpr DWORD QS_ALLINPUT = 0x04FF;
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask);
// A message number shared by every process that registers the same name (0xC000 to 0xFFFF).
UINT RegisterWindowMessageW(LPCWSTR name);
UINT RegisterWindowMessageA(LPCSTR name);

// Timers, on the platform clock. Same window and id: the timer is replaced. A null window makes a
// thread timer with a fresh id (the return value). A TIMERPROC is called instead of the window's
// procedure when given.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Dialog items.
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int maxCount);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int maxCount);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);

// Modal dialogs from a template id, with a plain dialog procedure.
INT_PTR DialogBoxParamW(HINSTANCE instance, int templateId, HWND owner, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxParamA(HINSTANCE instance, int templateId, HWND owner, DLGPROC proc, LPARAM param);
inline INT_PTR DialogBoxW(HINSTANCE instance, int templateId, HWND owner, DLGPROC proc) {
    return DialogBoxParamW(instance, templateId, owner, proc, 0);
}
HWND CreateDialogParamW(HINSTANCE instance, int templateId, HWND parent, DLGPROC proc,
                        LPARAM param);
// Marks a modal dialog as ended with this result (the last call before its loop notices wins).
BOOL EndDialog(HWND dialog, INT_PTR result);

// Message boxes: a modal box on the calling thread, blocking it until answered (any thread may
// call). The owner, when given, is disabled while the box is open. Returns the button pressed, or
// 0 when the box could not be shown.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
BOOL MessageBeep(UINT type);

// ---------------------------------------------------------------------------------------------
// Painting. What a window paints is recorded (see PaintOp) so a test can see it; the terminal
// frontend draws frames and coloured text from the same record.

HBRUSH CreateSolidBrush(COLORREF color);
BOOL DeleteObject(HGDIOBJ object);
inline constexpr int NULL_BRUSH = 5;
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
HGDIOBJ GetStockObject(int which);
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_BTNFACE = 15;
HBRUSH GetSysColorBrush(int index);
COLORREF GetSysColor(int index);

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    BOOL fErase = FALSE;
    RECT rcPaint;
};
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
int SetBkMode(HDC dc, int mode);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const int* dx);
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
inline constexpr UINT DT_LEFT = 0x0;
inline constexpr UINT DT_CENTER = 0x1;
inline constexpr UINT DT_RIGHT = 0x2;
inline constexpr UINT DT_VCENTER = 0x4;
inline constexpr UINT DT_SINGLELINE = 0x20;
inline constexpr UINT DT_CALCRECT = 0x400;  // measures: sets the rectangle's right and bottom
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
int DrawTextA(HDC dc, LPCSTR text, int count, RECT* rect, UINT format);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
inline LPCWSTR MAKEINTRESOURCEW(int id) {
    return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(id)));
}

// Fonts: what matters to the programs is the underline of a link text and a bold or large
// heading; the frontends show the underline and the weight.
struct HFONT__;
using HFONT = HFONT__*;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
struct LOGFONTW {
    LONG lfHeight = -11;
    LONG lfWidth = 0;
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = FW_NORMAL;
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    WCHAR lfFaceName[32] = u"MS Sans Serif";
};
HFONT CreateFontIndirectW(const LOGFONTW* lf);
inline constexpr BYTE FF_SWISS = 0x20;
// The font of these values (the fields of LOGFONTW in order); the face is cut to 31 characters.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR face);
// GetObject for a font: copies its LOGFONTW (size must be sizeof(LOGFONTW)); returns the bytes.
int GetObjectW(HGDIOBJ object, int size, void* out);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);

// ---------------------------------------------------------------------------------------------
// Resources: string tables and dialog templates. A program registers its built-in templates and
// strings in code; a resource module (a text file of our own format, see resources.h) loaded at
// run time overrides them entry by entry once it is made the resource handle.

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int maxCount);
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int maxCount);
HINSTANCE GetModuleHandleW(LPCWSTR name);  // null name: the program's built-in resources

// ---------------------------------------------------------------------------------------------
// Common dialogs: open and save file dialogs.

struct OPENFILENAMEA {
    DWORD lStructSize = sizeof(OPENFILENAMEA);
    HWND hwndOwner = nullptr;
    HINSTANCE hInstance = nullptr;
    LPCSTR lpstrFilter = nullptr;  // pairs of NUL-terminated texts, ending with an empty text
    LPSTR lpstrCustomFilter = nullptr;
    DWORD nMaxCustFilter = 0;
    DWORD nFilterIndex = 0;
    LPSTR lpstrFile = nullptr;  // in: initial name; out: the chosen path
    DWORD nMaxFile = 0;
    LPSTR lpstrFileTitle = nullptr;
    DWORD nMaxFileTitle = 0;
    LPCSTR lpstrInitialDir = nullptr;
    LPCSTR lpstrTitle = nullptr;
    DWORD Flags = 0;
    WORD nFileOffset = 0;
    WORD nFileExtension = 0;
    LPCSTR lpstrDefExt = nullptr;
    LPARAM lCustData = 0;
    void* lpfnHook = nullptr;
    LPCSTR lpTemplateName = nullptr;
};
struct OPENFILENAMEW {
    DWORD lStructSize = sizeof(OPENFILENAMEW);
    HWND hwndOwner = nullptr;
    HINSTANCE hInstance = nullptr;
    LPCWSTR lpstrFilter = nullptr;
    LPWSTR lpstrCustomFilter = nullptr;
    DWORD nMaxCustFilter = 0;
    DWORD nFilterIndex = 0;
    LPWSTR lpstrFile = nullptr;
    DWORD nMaxFile = 0;
    LPWSTR lpstrFileTitle = nullptr;
    DWORD nMaxFileTitle = 0;
    LPCWSTR lpstrInitialDir = nullptr;
    LPCWSTR lpstrTitle = nullptr;
    DWORD Flags = 0;
    WORD nFileOffset = 0;
    WORD nFileExtension = 0;
    LPCWSTR lpstrDefExt = nullptr;
    LPARAM lCustData = 0;
    void* lpfnHook = nullptr;
    LPCWSTR lpTemplateName = nullptr;
};
inline constexpr DWORD OFN_READONLY = 0x1;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
inline constexpr DWORD OFN_HIDEREADONLY = 0x4;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x8;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;
inline constexpr DWORD OFN_CREATEPROMPT = 0x2000;
inline constexpr DWORD OFN_EXPLORER = 0x80000;
inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;
inline constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
// TRUE with the chosen path in lpstrFile; FALSE when cancelled (CommDlgExtendedError 0) or on an
// error (CommDlgExtendedError says which; a path too long for the buffer is never cut).
BOOL GetOpenFileNameA(OPENFILENAMEA* ofn);
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn);
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
DWORD CommDlgExtendedError();

// ---------------------------------------------------------------------------------------------
// Other processes' windows. Top-level windows with a title or a class are listed in a directory
// shared by the processes of this machine (see crossproc.h); FindWindow looks in this process
// first, then there. A handle of another process's window takes PostMessage (plain-number
// messages only: WM_NULL, WM_CLOSE, WM_COMMAND without a control, WM_USER and above),
// SendMessage of the same messages, IsWindow and GetWindowThreadProcessId.
HWND FindWindowW(LPCWSTR className, LPCWSTR title);
HWND FindWindowA(LPCSTR className, LPCSTR title);

namespace ui {
// The program's look at every message the modal loops of this thread retrieve, before the dialog
// manager's keyboard handling: true means the filter handled it and it goes no further (an
// application's PreTranslateMessage). An empty filter removes it.
using MessageFilter = std::function<bool(MSG&)>;
void SetThreadMessageFilter(MessageFilter filter);

// Makes the next `count` window creations of this process fail with ERROR_NOT_ENOUGH_MEMORY, as
// when the system has no room for another window (tests of the paths that cope with that).
void FailNextWindowCreations(int count);
}  // namespace ui

// ---------------------------------------------------------------------------------------------
// Dialog templates and the C++ dialog class.
namespace ui {

enum class ControlKind {
    Static,      // text; SS_CENTER / SS_RIGHT align it
    PushButton,  // BS_DEFPUSHBUTTON makes it the default button
    CheckBox,    // BS_AUTOCHECKBOX toggles itself when pressed
    RadioButton,
    GroupBox,
    Icon,
    Progress,
    Edit,
    ListBox,
    ComboBox,
    Tab,       // a row of tabs (common_controls.h)
    ListView,  // a report list-view (common_controls.h)
};
const char* ControlKindName(ControlKind kind);
std::optional<ControlKind> ControlKindFromName(std::string_view name);

// A rectangle in dialog units: origin and size.
struct DlgRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    bool operator==(const DlgRect&) const = default;
};

struct ControlTemplate {
    ControlKind kind = ControlKind::Static;
    int id = -1;  // -1: a static without an id (IDC_STATIC)
    DlgRect rect;
    std::u16string text;
    DWORD style = 0;  // BS_*, SS_*, ES_*, WS_DISABLED, WS_TABSTOP; WS_VISIBLE is implied unless
                      // `hidden` is set
    bool hidden = false;
    bool operator==(const ControlTemplate&) const = default;
};

struct DialogTemplate {
    int id = 0;
    std::u16string caption;
    DlgRect rect;
    std::vector<ControlTemplate> controls;
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;  // WS_CHILD for a page inside another window
    bool operator==(const DialogTemplate&) const = default;
};

// Short builders for templates written in code.
ControlTemplate Static(int id, DlgRect r, std::u16string text, DWORD style = SS_LEFT);
ControlTemplate Button(int id, DlgRect r, std::u16string text, DWORD style = BS_PUSHBUTTON);
ControlTemplate DefButton(int id, DlgRect r, std::u16string text);
ControlTemplate CheckBox(int id, DlgRect r, std::u16string text, DWORD style = BS_AUTOCHECKBOX);
ControlTemplate RadioButton(int id, DlgRect r, std::u16string text);
ControlTemplate GroupBox(int id, DlgRect r, std::u16string text);
ControlTemplate Icon(int id, DlgRect r, std::u16string name = u"");
ControlTemplate Progress(int id, DlgRect r);
ControlTemplate Edit(int id, DlgRect r, DWORD style = 0);
ControlTemplate ListBox(int id, DlgRect r);
ControlTemplate ComboBox(int id, DlgRect r);
// A report list-view (style LVS_* of common_controls.h) and a tab control.
ControlTemplate ListView(int id, DlgRect r, DWORD style = 0x0001 /* LVS_REPORT */);
ControlTemplate TabControl(int id, DlgRect r);

// What kind of modal window a dialog is; the operator and the terminal treat message boxes and
// file dialogs specially.
enum class DialogKind { Plain, MessageBox, OpenFile, SaveFile, Menu };

// The framework's dialog. A subclass names its template id, overrides the handlers it needs and
// maps commands and messages to members in its constructor:
//
//     MapCommand(IDC_UPDATE, [this] { OnUpdate(); });
//     MapMessage(WM_START_CHECK, [this](WPARAM, LPARAM) { OnStartCheck(); return 0; });
//
// Dispatch order for a message: OnMessage (a raw hook, like overriding the window procedure), the
// message map, then the built-in handling (WM_INITDIALOG -> OnInitDialog, WM_COMMAND ->
// OnCommand / IDOK -> OnOK / IDCANCEL -> OnCancel, WM_TIMER -> OnTimer, WM_CLOSE -> OnClose,
// WM_CTLCOLOR* -> OnCtlColor, WM_PAINT -> OnPaint, WM_DESTROY -> OnDestroy).
class Dialog {
  public:
    explicit Dialog(int templateId);
    explicit Dialog(DialogTemplate tpl);  // a template built at run time
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // Runs the dialog modally on the calling thread; returns its result, or -1 when it could not
    // be created (no such template). The owner, when given, is disabled while the dialog runs.
    virtual INT_PTR DoModal(HWND owner = nullptr);
    // Creates the dialog modeless (a child when its template has WS_CHILD); FALSE on failure.
    BOOL Create(HWND parent = nullptr);
    BOOL DestroyWindow();
    void EndDialog(INT_PTR result);

    HWND GetSafeHwnd() const { return m_hWnd; }
    int TemplateId() const { return templateId_; }

    // Handlers.
    // The framework's initialisation: the dialog data go into the controls (UpdateData(false)).
    virtual BOOL OnInitDialog();
    // Takes the dialog data from the controls (UpdateData(true)); when that succeeds,
    // EndDialog(IDOK).
    virtual void OnOK();
    virtual void OnCancel();  // EndDialog(IDCANCEL)
    // A command not in the message map; return true when handled.
    virtual bool OnCommand(int id, int code, HWND control) { return false; }
    virtual void OnTimer(UINT_PTR id) {}
    virtual void OnClose();  // the close box: IDCANCEL as a command, as the dialog manager does
    virtual void OnDestroy() {}
    // Colours of a control: set the text colour on `dc` and return a brush, or return null for the
    // framework's colours (the colour set on `dc` is kept either way).
    virtual HBRUSH OnCtlColor(HDC dc, HWND control, UINT ctlColorMessage) { return nullptr; }
    // Painting between BeginPaint and EndPaint.
    virtual void OnPaint(HDC dc) {}
    // Any message, before the map and the built-ins; a value means handled.
    virtual std::optional<LRESULT> OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
        return std::nullopt;
    }

    // Helpers on the dialog's controls.
    HWND GetDlgItem(int id) const;
    void SetDlgItemText(int id, std::u16string_view text);
    void SetDlgItemText(int id, std::string_view ansiText);
    std::u16string GetDlgItemText(int id) const;
    std::string GetDlgItemTextA(int id) const;
    void EnableItem(int id, bool enable);
    void ShowItem(int id, bool show);
    void CheckItem(int id, bool checked);
    bool IsItemChecked(int id) const;
    void SetWindowText(std::u16string_view text);
    void SetWindowText(std::string_view ansiText);
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs) {
        return ::SetTimer(m_hWnd, id, elapseMs, nullptr);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::PostMessageW(m_hWnd, msg, wParam, lParam);
    }
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::SendMessageW(m_hWnd, msg, wParam, lParam);
    }
    void Invalidate() { ::InvalidateRect(m_hWnd, nullptr, TRUE); }

    // Dialog data exchange: DoDataExchange moves the members bound to controls into them
    // (save false) or back out of them (save true); UpdateData runs it and returns its verdict.
    virtual bool DoDataExchange(bool save) { return true; }
    bool UpdateData(bool save) { return DoDataExchange(save); }

  protected:
    // Helpers for DoDataExchange: a check box to or from an int (0, 1, 2), an edit or static text
    // to or from an 8-bit string.
    void DdxCheck(bool save, int id, int& value);
    void DdxText(bool save, int id, std::string& value);
    // An edit to or from an unsigned 32-bit number. Saving text that is not a decimal number of
    // 0 to 4294967295 (blanks around it allowed) tells the user "Please enter an unsigned
    // integer.", puts the focus on the edit, leaves `value` as it was and returns false: the
    // exchange stops there and the dialog stays open.
    bool DdxUInt(bool save, int id, DWORD& value);

    void MapCommand(int id, std::function<void()> handler);
    void MapMessage(UINT msg, std::function<LRESULT(WPARAM, LPARAM)> handler);
    // The built-in handling of a message (what happens when no override or map entry took it).
    LRESULT Default(UINT msg, WPARAM wParam, LPARAM lParam);
    // The template the window is made from (a framework class may adjust it).
    virtual std::optional<DialogTemplate> LoadTemplate() const;
    // Handling of a framework class (a property sheet), before OnMessage and the map.
    virtual std::optional<LRESULT> FrameworkMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
        return std::nullopt;
    }
    void SetTemplate(DialogTemplate tpl) {
        templateId_ = tpl.id;
        inlineTemplate_ = std::move(tpl);
    }

    HWND m_hWnd = nullptr;

  private:
    friend struct DialogAccess;
    LRESULT Dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);

    DialogKind kind_ = DialogKind::Plain;
    std::function<void(HWND)> onCreated_;  // between creation and WM_INITDIALOG

    int templateId_ = 0;
    std::optional<DialogTemplate> inlineTemplate_;
    std::map<int, std::function<void()>> commands_;
    std::map<UINT, std::function<LRESULT(WPARAM, LPARAM)>> messages_;
};

}  // namespace ui

using CDialog = ui::Dialog;

#include "platform/ui/common_controls.h"
#include "platform/ui/graphics.h"
#include "platform/ui/menu.h"
