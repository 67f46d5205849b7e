// What the frontends see of the open dialogs: a copy of the model, taken under the layer's lock.
//
// The headless operator (operator.h) and the terminal frontend both read these views and drive the
// dialogs through the input calls below, which post to the dialog's own thread like keyboard and
// mouse input; nothing here runs a window procedure on the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace ui {

// The path field of the open and save file dialogs.
inline constexpr int kFileNameControl = 1152;

struct PaintOp {
    enum class Kind { FrameRect, FillRect, Text, Icon, Ellipse, Bitmap, Polyline };
    Kind kind = Kind::FrameRect;
    RECT rect;            // client pixels of the window painted
    COLORREF color = 0;   // of the frame, the fill, the text, an ellipse's outline
    std::u16string text;  // the text; the name of an icon or bitmap
    // Ellipses: the brush inside (none: hollow) and the outline's width (0: none).
    std::optional<COLORREF> fill;
    int penWidth = 0;
    // Text: the DT_* format, the font's cell height in pixels and its weight, the background
    // behind the text when the background mode is opaque.
    UINT format = 0;
    int fontHeight = 13;
    bool bold = false;
    std::optional<COLORREF> background;
    // Bitmaps: stretched over the whole rectangle (StretchBlt) rather than copied at its size.
    bool stretched = false;
    // Polylines: the points in order, joined by lines of the pen's colour (`color`) and width.
    std::vector<POINT> points;
};

// A list-view's column and row as the frontends see them.
struct ListColumnView {
    std::u16string text;
    int width = 0;  // pixels
};
struct ListRowView {
    std::vector<std::u16string> texts;   // a cell per column
    std::vector<std::u16string> images;  // the image name of each cell (empty: none)
    bool ticked = false;
    bool selected = false;
    LPARAM data = 0;
};

struct ControlView {
    HWND hwnd = nullptr;
    int id = 0;
    ControlKind kind = ControlKind::Static;
    std::u16string text;
    DWORD style = 0;
    DlgRect dlgRect;  // as the template placed it (dialog units)
    RECT rect;        // client pixels of the dialog
    bool enabled = true;
    bool visible = true;
    bool focused = false;
    bool isDefault = false;  // the dialog's default button
    int checked = 0;
    int progressMin = 0;
    int progressMax = 100;
    int progressPos = 0;
    std::vector<std::u16string> items;  // list and combo boxes; the labels of a tab control
    int selected = -1;                  // ... and the selected tab
    int topIndex = 0;                   // the first line shown; a tab row's first tab
    bool showSelectedTab = true;        // a tab row scrolls to show its selected tab
    bool dropped = false;               // a combo box's list is open
    std::optional<COLORREF> textColor;  // set by the dialog's WM_CTLCOLOR* answer at the last paint
    bool underline = false;             // the control's font (WM_SETFONT)
    bool bold = false;
    // The font a program gave the control (WM_SETFONT): its face, height (negative: the
    // character's height), weight and pitch and family; an empty face for the dialog font.
    std::u16string fontFace;
    LONG fontHeight = 0;
    LONG fontWeight = 0;
    BYTE fontPitch = 0;
    std::u16string image;  // a bitmap button's or picture control's image name
    // List-views.
    std::vector<ListColumnView> columns;
    std::vector<ListRowView> rows;
    bool checkBoxes = false;
};

// A plain child window of a dialog (of a window class of the program's own) and its painting.
struct WindowView {
    HWND hwnd = nullptr;
    RECT rect;  // client pixels of the dialog
    std::vector<PaintOp> paintOps;
};

struct FileDialogView {
    bool save = false;
    std::u16string title;
    std::vector<std::pair<std::u16string, std::u16string>> filters;  // (description, patterns)
    std::u16string defaultExtension;
    std::u16string initialDir;
    std::u16string initialName;
};

struct DialogView {
    HWND hwnd = nullptr;
    HWND parent = nullptr;  // a page inside another window
    HWND owner = nullptr;
    int templateId = 0;
    DialogKind kind = DialogKind::Plain;
    std::u16string caption;
    RECT rect;            // screen pixels
    bool framed = false;  // a top-level window with a caption: its client area starts inside
    bool enabled = true;
    bool modal = false;
    DWORD threadId = 0;
    std::uint64_t openOrder = 0;
    std::vector<ControlView> controls;
    std::vector<PaintOp> paintOps;    // what the dialog painted at its last WM_PAINT
    std::vector<WindowView> windows;  // its visible plain child windows
    UINT messageBoxType = 0;          // MB_* flags of a message box
    std::optional<FileDialogView> file;

    const ControlView* Control(int id) const;
    // The first control whose text, without '&' markers, equals `text`.
    const ControlView* ControlByText(std::u16string_view text) const;
    // A message box's text (empty for other dialogs).
    std::u16string MessageText() const;
};

// The dialogs that are on screen (created, initialised and painted once, not yet destroyed), in the
// order they opened: the last one is the newest.
std::vector<DialogView> OpenDialogs();
// The plain top-level windows on screen (a program's main window of its own class, shown and
// painted once), with their child controls and windows, in the order they were shown.
std::vector<DialogView> OpenPlainWindows();
std::optional<DialogView> ViewOf(HWND dialog);
// What any window of this process (a dialog, a control, a window of a program's own class)
// painted at its last WM_PAINT; empty for no such window.
std::vector<PaintOp> PaintOpsOf(HWND window);
// The controls of a shown dialog, then those of its shown pages (a sheet's active page included).
std::vector<ControlView> ControlsOf(HWND dialog);
// Control `id` of a shown dialog or of one of its shown pages (a sheet's active page included).
std::optional<ControlView> ControlOf(HWND dialog, int id);
// The first control of the dialog or its shown pages whose text, without '&' markers, is `text`.
std::optional<ControlView> ControlOfText(HWND dialog, std::u16string_view text);

// How many times this process has beeped (MessageBeep) so far: no frontend sounds it, so a test
// counts it here.
std::uint64_t BeepCount();

// A counter that moves whenever the model changes, and a wait for the next change.
std::uint64_t ModelGeneration();
void WaitForModelChange(std::uint64_t seen, std::chrono::milliseconds realTimeout);
// A counter of wake-ups without a change of the model (something outside it changed, e.g.
// another program came to the front), and a wait that ends on a model change or a wake-up.
std::uint64_t ModelWakes();
void WakeModelWaiters();
void WaitForModelChangeOrWake(std::uint64_t seen, std::uint64_t seenWakes,
                              std::chrono::milliseconds realTimeout);

// Input, delivered to the dialog's thread as keyboard and mouse input would be. Each returns false
// when the window or control is not there (or, for a button, is disabled or hidden).
bool InputClick(HWND dialog, int controlId);
bool InputKey(HWND dialog, WPARAM virtualKey, bool shift = false);
bool InputChar(HWND dialog, char16_t ch);
bool InputClose(HWND dialog);
bool InputSetText(HWND dialog, int controlId, std::u16string text);
bool InputSelect(HWND dialog, int controlId, int index);
bool InputFocus(HWND dialog, int controlId);
// A tab picked as the user picks it (the parent is told: TCN_SELCHANGING, TCN_SELCHANGE).
bool InputSelectTab(HWND dialog, int controlId, int index);
// A list-view row ticked or cleared by the user (the parent gets LVN_ITEMCHANGED).
bool InputTickRow(HWND dialog, int controlId, int row, bool ticked);
// A list-view row selected by the user.
bool InputSelectRow(HWND dialog, int controlId, int row);

}  // namespace ui
