/*
 * Shows a bitmap on a dialog's button. Attach and LoadBitmaps may be called in either order,
 * because whichever runs second sends BM_SETIMAGE with what the other stored. SizeToContent
 * converts the button's screen rect into the parent's client coordinates, then gives the button
 * the bitmap's width and height.
 */
#include "platform/ui/bitmap_button.h"

namespace ui {

BOOL BitmapButton::Attach(HWND dialog, int id) {
    HWND button = ::GetDlgItem(dialog, id);
    if (!button) return FALSE;
    hwnd_ = button;
    if (bitmap_) SendMessageW(hwnd_, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap_));
    return TRUE;
}

BOOL BitmapButton::LoadBitmaps(int up, int, int, int) {
    HBITMAP bitmap = LoadBitmapW(nullptr, MAKEINTRESOURCEW(up));
    if (!bitmap) return FALSE;
    bitmap_ = bitmap;
    if (hwnd_) SendMessageW(hwnd_, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap_));
    return TRUE;
}

void BitmapButton::SizeToContent() {
    BITMAP info;
    if (!hwnd_ || !bitmap_ || !GetObjectW(bitmap_, sizeof info, &info)) return;
    RECT r;
    GetWindowRect(hwnd_, &r);
    POINT corner{r.left, r.top};
    ScreenToClient(GetParent(hwnd_), &corner);
    MoveWindow(hwnd_, corner.x, corner.y, info.bmWidth, info.bmHeight, TRUE);
}

}  // namespace ui
