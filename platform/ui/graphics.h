// Drawing beyond rectangles and text: pens, ellipses, bitmaps, the device's measures and the
// screen's orientation; and the pixels of the programs' icons and bitmaps.
//
// What a window draws is recorded (PaintOp in view.h): an ellipse with the selected brush inside
// and the selected pen around it, a bitmap copied from a memory context, text in the selected
// font's size. The screen frontend draws the record; the operator reads it.
//
// Images. An icon or bitmap resource is a name ("#146" for icon 146, "bitmap#168" for bitmap 168);
// a program registers the pixels of its artwork under that name (RegisterIconImage,
// RegisterBitmapImage) and the frontends draw them wherever the name is shown: in an image list,
// on a bitmap button, in a picture control, by DrawIcon or BitBlt.
//
// The screen. GetSystemMetrics and GetDeviceCaps give the size of the screen the program runs on:
// a desktop of 1024 x 768 unless the device hands in its own screen (SetScreenDevice), as the
// handheld does. ChangeDisplaySettingsEx turns that screen between portrait and landscape.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

// --- Pens and shapes --------------------------------------------------------------------------

struct HPEN__;
using HPEN = HPEN__*;
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;
inline constexpr int NULL_PEN = 8;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int BLACK_PEN = 7;
HPEN CreatePen(int style, int width, COLORREF color);
// Fills the ellipse inside the rectangle with the selected brush and draws its outline with the
// selected pen (black, 1 pixel, and a white brush when none was selected).
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);

// --- Bitmaps ----------------------------------------------------------------------------------

struct BITMAP {
    LONG bmType = 0;
    LONG bmWidth = 0;
    LONG bmHeight = 0;
    LONG bmWidthBytes = 0;
    WORD bmPlanes = 1;
    WORD bmBitsPixel = 16;
    void* bmBits = nullptr;
};
// A bitmap resource (MAKEINTRESOURCE id) through the registered image of its name; null when the
// program registered none.
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
inline constexpr DWORD SRCCOPY = 0x00CC0020;
// Copies the bitmap selected into `source` (a memory context) onto `dest` at x, y.
BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int sx, int sy, DWORD rop);
// The whole bitmap selected into `source` stretched into the box x, y, cx, cy of `dest`. A box
// without width or height draws nothing (FALSE).
BOOL StretchBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int sx, int sy, int scx,
                int scy, DWORD rop);
// Lines from point to point with the selected pen (black, 1 pixel, when none was selected); at
// least two points.
BOOL Polyline(HDC dc, const POINT* points, int count);

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT BM_SETIMAGE = 0x00F7;
inline constexpr UINT BM_GETIMAGE = 0x00F6;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr DWORD SS_BITMAP = 0x0000000E;
inline constexpr DWORD BS_OWNERDRAW = 0x0000000B;

// --- Measures of the device -------------------------------------------------------------------

inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
int GetDeviceCaps(HDC dc, int index);

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
int GetSystemMetrics(int index);

// --- Display orientation ----------------------------------------------------------------------

inline constexpr DWORD DM_DISPLAYORIENTATION = 0x00800000;
inline constexpr DWORD DM_DISPLAYQUERYORIENTATION = 0x01000000;
inline constexpr DWORD DMDO_0 = 0;
inline constexpr DWORD DMDO_90 = 1;
inline constexpr DWORD DMDO_180 = 2;
inline constexpr DWORD DMDO_270 = 4;

// The display-mode record, 192 bytes as the handheld's programs size it; only the fields the
// orientation uses are named.
struct DEVMODEW {
    WCHAR dmDeviceName[32] = {};
    WORD dmSpecVersion = 0;
    WORD dmDriverVersion = 0;
    WORD dmSize = 0;
    WORD dmDriverExtra = 0;
    DWORD dmFields = 0;
    DWORD dmPelsWidth = 0;
    DWORD dmPelsHeight = 0;
    DWORD dmDisplayOrientation = 0;
    BYTE reserved[104] = {};
};
static_assert(sizeof(DEVMODEW) == 192);

inline constexpr DWORD CDS_TEST = 0x00000002;
// The wParam of the WM_SETTINGCHANGE a screen turn sends.
inline constexpr WPARAM SETTINGCHANGE_RESET = 0x3002;
inline constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
inline constexpr LONG DISP_CHANGE_FAILED = -1;
inline constexpr LONG DISP_CHANGE_BADMODE = -2;
inline constexpr LONG DISP_CHANGE_BADPARAM = -5;
// With DM_DISPLAYORIENTATION: turns the screen to dmDisplayOrientation (DMDO_0 and DMDO_180
// portrait, DMDO_90 and DMDO_270 landscape), then every top-level window of the device's programs
// gets WM_SETTINGCHANGE (SETTINGCHANGE_RESET, no setting named); with CDS_TEST it only reports the
// orientation in force in dmDisplayOrientation (with DM_DISPLAYQUERYORIENTATION alone: the
// orientations the screen supports). A record whose dmSize does not cover the fields is refused
// (BADPARAM).
LONG ChangeDisplaySettingsEx(LPCWSTR device, DEVMODEW* mode, HWND hwnd, DWORD flags, void* param);

namespace ui {

// The screen the program runs on, handed in by the device: its size and turn now, and turning it.
struct ScreenDevice {
    std::function<SIZE()> size;
    // Turns the screen to 0, 90, 180 or 270 degrees (0 and 180 portrait: the width the smaller
    // side; 90 and 270 landscape); false when it cannot.
    std::function<bool(int degrees)> turn;
    // The turn in force in degrees; without it, 0 while portrait and 90 while landscape.
    std::function<int()> degrees;
    // Tells every program of the device that the screen turned (WM_SETTINGCHANGE to each of their
    // top-level windows); without it only this process's top-level windows are told.
    std::function<void()> tellTurn;
};
// Until a device hands one in, the screen is the dialog layer's desktop of 1024 x 768, which does
// not turn.
void SetScreenDevice(ScreenDevice device);
SIZE ScreenSize();

// The pixels of an icon or bitmap: width x height colours, rows from the top; `transparent`
// marks pixels that are not drawn.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;
    std::optional<COLORREF> transparent;
};
void RegisterIconImage(int id, Image image);
void RegisterBitmapImage(int id, Image image);
// The pixels registered under an image's name ("#146", "bitmap#168"); nullopt when none.
std::optional<Image> FindImage(std::u16string_view name);
std::u16string IconName(int id);
std::u16string BitmapName(int id);
// The name of an icon or bitmap handle (empty for a bad handle).
std::u16string NameOfIcon(HICON icon);
std::u16string NameOfBitmap(HBITMAP bitmap);

}  // namespace ui
