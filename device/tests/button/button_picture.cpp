#include "device/tests/button/button_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "device/tests/button/button_keys.h"

namespace {

constexpr COLORREF kPaper = RGB(255, 255, 255);
constexpr COLORREF kBody = RGB(64, 64, 72);
constexpr COLORREF kEdge = RGB(0, 0, 0);
constexpr COLORREF kGlass = RGB(196, 212, 196);
constexpr COLORREF kKey = RGB(176, 176, 184);
constexpr COLORREF kPad = RGB(140, 140, 150);
constexpr COLORREF kMark = RGB(230, 0, 0);
constexpr COLORREF kClear = RGB(255, 0, 255);  // the marker's corners, not drawn
constexpr int kMarkerSize = 10;                // pixels

// Where each key sits, in pixels of the dialog's client area, in kButtonKeys' order: the pad and
// the application keys on the face, the side control on the side picture.
constexpr std::array<POINT, kButtonKeyCount> kCentres{{
    {75, 180},   // pad centre
    {195, 92},   // side press
    {75, 161},   // pad up
    {195, 70},   // side up
    {75, 199},   // pad down
    {195, 114},  // side down
    {56, 180},   // pad left
    {94, 180},   // pad right
    {28, 168},   // application key 1
    {28, 194},   // application key 2
    {122, 168},  // application key 3
    {122, 194},  // application key 4
    {50, 224},   // application key 5
    {100, 224},  // application key 6
}};

class Painter {
  public:
    Painter(int width, int height, COLORREF background) {
        image_.width = width;
        image_.height = height;
        image_.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                             background);
    }
    void Set(int x, int y, COLORREF c) {
        if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
        image_.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.width) +
                      static_cast<std::size_t>(x)] = c;
    }
    // A rectangle with corners rounded by `radius`, filled, with a one-pixel edge.
    void Rounded(RECT r, int radius, COLORREF fill, COLORREF edge) {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const int cx = std::clamp<int>(x, r.left + radius, r.right - 1 - radius);
                const int cy = std::clamp<int>(y, r.top + radius, r.bottom - 1 - radius);
                const double d = std::hypot(x - cx, y - cy);
                if (d > radius + 0.5) continue;
                Set(x, y,
                    d > radius - 0.5 || x == r.left || y == r.top || x == r.right - 1 ||
                            y == r.bottom - 1
                        ? edge
                        : fill);
            }
    }
    void Disc(POINT c, int radius, COLORREF fill, COLORREF edge) {
        Rounded(RECT{c.x - radius, c.y - radius, c.x + radius + 1, c.y + radius + 1}, radius, fill,
                edge);
    }
    // A key: a rounded cap around its centre, `c` in the picture's own pixels.
    void Key(POINT c, int halfWidth, int halfHeight) {
        Rounded(RECT{c.x - halfWidth, c.y - halfHeight, c.x + halfWidth + 1, c.y + halfHeight + 1},
                std::min(halfWidth, halfHeight), kKey, kEdge);
    }
    ui::Image Take() { return std::move(image_); }

  private:
    ui::Image image_;
};

// A key's centre within a picture whose control starts at `origin` (pixels).
POINT Within(int key, RECT origin) {
    const POINT c = KeyCentre(key);
    return POINT{c.x - origin.left, c.y - origin.top};
}

RECT PixelsOf(ui::DlgRect r) {
    RECT out{r.x, r.y, r.x + r.cx, r.y + r.cy};
    MapDialogRect(nullptr, &out);
    return out;
}

}  // namespace

POINT KeyCentre(int key) {
    return kCentres[static_cast<std::size_t>(key)];
}

ui::DlgRect MarkerRect(int key) {
    // The inverse of the dialog units' scale (3/2 across, 13/8 down), so the marker's corner
    // lands half its size up and left of the key's centre.
    const POINT c = KeyCentre(key);
    const int x = (c.x - kMarkerSize / 2) * 2 / 3;
    const int y = ((c.y - kMarkerSize / 2) * 8 + 12) / 13;
    return ui::DlgRect{x, y, 8, 8};
}

ui::Image FacePicture() {
    const RECT at = PixelsOf(kFaceRect);
    Painter face(at.right - at.left, at.bottom - at.top, kPaper);
    face.Rounded(RECT{8, 2, at.right - at.left - 8, at.bottom - at.top - 2}, 14, kBody, kEdge);
    face.Rounded(RECT{22, 24, at.right - at.left - 22, 146}, 2, kGlass, kEdge);  // the screen
    // The navigation pad: a disc with its centre button.
    const POINT pad = Within(0, at);
    face.Disc(pad, 27, kPad, kEdge);
    for (int key : {2, 4}) face.Key(Within(key, at), 7, 6);
    for (int key : {6, 7}) face.Key(Within(key, at), 6, 7);
    face.Disc(pad, 8, kKey, kEdge);
    for (int key = 8; key < 12; ++key) face.Disc(Within(key, at), 9, kKey, kEdge);
    for (int key : {12, 13}) face.Key(Within(key, at), 14, 5);
    return face.Take();
}

ui::Image SidePicture() {
    const RECT at = PixelsOf(kSideRect);
    Painter side(at.right - at.left, at.bottom - at.top, kPaper);
    const int mid = KeyCentre(1).x - at.left;
    side.Rounded(RECT{mid - 14, 2, mid + 14, at.bottom - at.top - 2}, 10, kBody, kEdge);
    // The side control: a rocker with its press in the middle.
    side.Rounded(RECT{mid - 9, Within(3, at).y - 14, mid + 10, Within(5, at).y + 15}, 8, kPad,
                 kEdge);
    side.Key(Within(3, at), 6, 8);
    side.Key(Within(5, at), 6, 8);
    side.Disc(Within(1, at), 6, kKey, kEdge);
    return side.Take();
}

ui::Image MarkerPicture() {
    Painter mark(kMarkerSize, kMarkerSize, kClear);
    mark.Disc(POINT{kMarkerSize / 2, kMarkerSize / 2}, kMarkerSize / 2 - 1, kMark, kPaper);
    ui::Image image = mark.Take();
    image.transparent = kClear;
    return image;
}

void RegisterButtonPictures() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::RegisterBitmapImage(kFaceBitmapId, FacePicture());
        ui::RegisterBitmapImage(kSideBitmapId, SidePicture());
        ui::RegisterBitmapImage(kMarkerBitmapId, MarkerPicture());
    });
}
