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
    enum class Kind { FrameRect, FillRect, Text, Icon };
    Kind kind = Kind::FrameRect;
    RECT rect;  // client pixels of the window painted
    COLORREF color = 0;
    std::u16string text;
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
    std::vector<std::u16string> items;  // list and combo boxes
    int selected = -1;
    int topIndex = 0;
    std::optional<COLORREF> textColor;  // set by the dialog's WM_CTLCOLOR* answer at the last paint
    bool underline = false;             // the control's font (WM_SETFONT)
    bool bold = false;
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
    RECT rect;  // screen pixels
    bool enabled = true;
    bool modal = false;
    DWORD threadId = 0;
    std::uint64_t openOrder = 0;
    std::vector<ControlView> controls;
    std::vector<PaintOp> paintOps;  // what the dialog painted at its last WM_PAINT
    UINT messageBoxType = 0;        // MB_* flags of a message box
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
std::optional<DialogView> ViewOf(HWND dialog);

// A counter that moves whenever the model changes, and a wait for the next change.
std::uint64_t ModelGeneration();
void WaitForModelChange(std::uint64_t seen, std::chrono::milliseconds realTimeout);

// Input, delivered to the dialog's thread as keyboard and mouse input would be. Each returns false
// when the window or control is not there (or, for a button, is disabled or hidden).
bool InputClick(HWND dialog, int controlId);
bool InputKey(HWND dialog, WPARAM virtualKey, bool shift = false);
bool InputChar(HWND dialog, char16_t ch);
bool InputClose(HWND dialog);
bool InputSetText(HWND dialog, int controlId, std::u16string text);
bool InputSelect(HWND dialog, int controlId, int index);
bool InputFocus(HWND dialog, int controlId);

}  // namespace ui
