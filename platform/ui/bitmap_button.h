// A bitmap button: an owner-drawn push button of a dialog that shows a bitmap resource instead of
// a text, and can take the bitmap's size.
//
//     ui::BitmapButton menu;
//     menu.Attach(page, 1048);       // the template's button (BS_OWNERDRAW)
//     menu.LoadBitmaps(168);         // FALSE when bitmap 168 has no registered pixels
//     menu.SizeToContent();          // 16 x 16, its corner where the template put it
//
// The button is pressed like any push button (WM_COMMAND with BN_CLICKED to the dialog); the
// frontends draw the bitmap's pixels (graphics.h).
#pragma once

#include "platform/ui/ui.h"

namespace ui {

class BitmapButton {
  public:
    // Binds to button `id` of the dialog; FALSE when there is none.
    BOOL Attach(HWND dialog, int id);
    // The bitmap shown (the other states are accepted and shown as the first); FALSE when the
    // first cannot be loaded, and the button keeps what it showed.
    BOOL LoadBitmaps(int up, int down = 0, int focus = 0, int disabled = 0);
    // Resizes the button to its bitmap, keeping its corner.
    void SizeToContent();
    HWND GetSafeHwnd() const { return hwnd_; }

  private:
    HWND hwnd_ = nullptr;
    HBITMAP bitmap_ = nullptr;
};

}  // namespace ui

using CBitmapButton = ui::BitmapButton;
