// The handheld's screen: its shell calls for full-screen dialogs, and the frontend that shows the
// dialogs of a handheld process on the handheld's frame buffer, as wide and high as the screen is
// now (240 x 320 portrait, 320 x 240 landscape: ScreenSize).
//
// The screen frontend draws the process's topmost visible dialog into the frame buffer that the
// device's own code hands in with its font (a Display): a white screen, the task bar unless the
// dialog hid it, the dialog's frame and caption band, and its controls' texts in the screen font.
// Between the frontend and the dialogs stands only the model's view (view.h); the headless operator
// can still read and drive the same dialogs. Keep-it-simple geometry: the dialog layer's pixels are
// the screen's pixels (a dialog still off the screen where the layer placed it is shown centred); a
// text line is drawn whole (centred, left or right in its control as the control says) and broken
// between words only where it would run off the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/ui/graphics.h"
#include "platform/ui/ui.h"

// --- The handheld shell's calls ---------------------------------------------------------------

struct SHINITDLGINFO {
    DWORD dwMask = 0;
    HWND hDlg = nullptr;
    DWORD dwFlags = 0;
};
inline constexpr DWORD SHIDIM_FLAGS = 0x0001;
inline constexpr DWORD SHIDIF_DONEBUTTON = 0x0001;
inline constexpr DWORD SHIDIF_SIZEDLG = 0x0002;
inline constexpr DWORD SHIDIF_SIZEDLGFULLSCREEN = 0x0004;
inline constexpr DWORD SHIDIF_FULLSCREENNOMENUBAR = 0x0010;
// Sizes a dialog to the screen below the task bar when SHIDIF_FULLSCREENNOMENUBAR is asked for.
// A page of a sheet (a child dialog) keeps the place its sheet gives it whatever it asks.
BOOL SHInitDialog(SHINITDLGINFO* info);

inline constexpr DWORD SHFS_SHOWTASKBAR = 0x0001;
inline constexpr DWORD SHFS_HIDETASKBAR = 0x0002;
inline constexpr DWORD SHFS_SHOWSIPBUTTON = 0x0004;
inline constexpr DWORD SHFS_HIDESIPBUTTON = 0x0008;
inline constexpr DWORD SHFS_SHOWSTARTICON = 0x0010;
inline constexpr DWORD SHFS_HIDESTARTICON = 0x0020;
// Hides or shows the task bar (and its buttons) while this window is in front.
BOOL SHFullScreen(HWND hwnd, DWORD state);

// Window placement with a place in the z-order.
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<std::intptr_t>(0)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2)))
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_DRAWFRAME = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

namespace ui::screen {

inline constexpr int kWidth = 240;
inline constexpr int kHeight = 320;
inline constexpr int kTaskBarHeight = 26;
inline constexpr int kCaptionHeight = 22;  // the dialog layer's client area starts this far down
inline constexpr int kFrameLeft = 3;       // ... and this far right of the window's corner

// RGB565 colours of the screen.
inline constexpr std::uint16_t kWhite = 0xFFFF;
inline constexpr std::uint16_t kBlack = 0x0000;
inline constexpr std::uint16_t kCaptionBand = 0x0010;  // dark blue
inline constexpr std::uint16_t kTaskBar = 0x2104;      // dark grey
inline constexpr std::uint16_t kGrey = 0x8410;         // what cannot be used

// What the device itself brings to the screen: its font and its frame buffer.
struct Display {
    // The font: a glyph of glyphWidth x glyphHeight pixels for every 8-bit character code;
    // glyphPixel tells whether the pixel (x, y) of a code's glyph is set.
    int glyphWidth = 8;
    int glyphHeight = 15;
    std::function<bool(unsigned char code, int x, int y)> glyphPixel;
    // Shows a whole picture: the screen's width x height RGB565 pixels, rows from the top, two
    // little-endian bytes each. False when the frame buffer cannot be reached.
    std::function<bool(std::span<const std::uint8_t> picture)> writeFrame;
    // The screen is shared by the programs of this process's UI folder (a handheld's programs):
    // this process draws only while it is the program in front (crossproc.h, FrontProcess; asked
    // again under a lock the programs share, "screen.lock" in the folder, so one that just lost
    // the front never paints over the new front program), and draws again when it comes back to
    // the front.
    bool shared = false;
    // The handheld's control socket: one command line, its answer line (nothing when no handheld
    // answered within timeoutMs). A script of this program reaches its handheld through it
    // (script.h, `handheld`, `screenshot`).
    std::function<std::optional<std::string>(const std::string& command, int timeoutMs)> control;
    // Starts a program of the device (`file` as a program names it, "ctlpnl" or
    // "\\Windows\\peghelp.exe", and its command line): what a tapped link of a sheet's link line
    // does. False when it cannot (no such program); without it links start nothing.
    std::function<bool(const std::u16string& file, const std::u16string& args)> startProgram;
    // The screen the programs measure (GetSystemMetrics, GetDeviceCaps) and turn
    // (ChangeDisplaySettingsEx); when the device gives none, a portrait 240 x 320 that does not
    // turn.
    ScreenDevice screen;
};

// Hands the device's display to the frontend (and its screen to the dialog layer); until then
// RenderScreen and RenderNow draw nothing. From then on a tap that reaches this process
// (crossproc.h, TapFront) acts on what the screen shows under the stylus: a push button is pressed
// (BN_CLICKED), a check box or radio button toggles, a tab selects its page, a list row is selected
// (its tick box toggled), a combo box opens its list and a tap on an item chooses it, an edit takes
// the focus, a static with SS_NOTIFY notifies, and any other window gets WM_LBUTTONDOWN and
// WM_LBUTTONUP in its client coordinates; a disabled or hidden window takes none.
void SetDisplay(Display display);
// The taps and keys that reach this process go to what the screen shows (SetDisplay does it).
void TakeTapsOnScreen();

// Starts a program through the display handed in (Display::startProgram); false without one.
bool StartProgram(const std::u16string& file, const std::u16string& args);
// The glyph cell of the display's font (8 x 15 before one was handed in).
SIZE TextCell();

// The dialog the screen shows: the topmost visible dialog of this process (a window made topmost
// first, then the one brought to the front last); null when none is on screen.
HWND FrontDialog();

// Draws the screen as the front dialog makes it into `pixels` (the screen's width x height as
// ScreenSize gives it now, rows from the top). False, with `pixels` untouched, when no dialog is
// on screen, no display was handed in or `pixels` is too small.
bool RenderScreen(std::span<std::uint16_t> pixels);

// Draws the screen into the handheld's frame buffer now; false when no dialog is on screen or the
// frame buffer cannot be reached.
bool RenderNow();

// Hands in the display and starts the frontend's thread (once per process): it redraws the frame
// buffer whenever the dialogs change or the screen turns while a dialog is on screen (what others
// drew directly into the frame buffer stays until then). A script of this process (script.h) acts
// on this screen and the display's handheld from then on. Stop ends the thread (tests); the frame
// buffer keeps its picture.
void StartScreenFrontend(Display display);
void StopScreenFrontend();

}  // namespace ui::screen
