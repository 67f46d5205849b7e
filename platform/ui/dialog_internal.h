// Internal: building and running dialogs, shared by the dialog class, the message box and the file
// dialogs.
#pragma once

#include "platform/ui/model.h"

namespace ui::detail {

LRESULT DefDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Creates the dialog window and its controls (not yet initialised nor shown).
HWND CreateDialogWindow(const DialogTemplate& tpl, HWND parentOrOwner, Proc proc, bool modal,
                        DialogKind kind, const std::function<void(Window&)>& extra);
// Sends WM_INITDIALOG and sets the first focus; false when the window went away meanwhile.
bool InitDialogWindow(HWND hwnd, LPARAM param);
void ShowDialogLocked(Window* w);
// The modal loop: shows the dialog, pumps until it ends, destroys it, returns its result.
INT_PTR RunModal(HWND hwnd, HWND owner);

}  // namespace ui::detail

namespace ui {

// Lets the built-in dialogs (message box, file dialogs) set what kind of dialog they are.
struct DialogAccess {
    static void SetKind(Dialog& d, DialogKind kind, std::function<void(HWND)> onCreated) {
        d.kind_ = kind;
        d.onCreated_ = std::move(onCreated);
    }
};

}  // namespace ui
