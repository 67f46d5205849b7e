// The Button test's artwork, drawn here: the handheld's face (bitmap 149) with its navigation pad
// and six application keys, its left side (bitmap 130) with the side control's three buttons, and
// the marker (bitmap 157) that shows on a key once it was pressed. Each key has its place on the
// pictures; the dialogs put its marker there.
//
//   RegisterButtonPictures();                       // before a dialog shows them
//   DlgRect r = MarkerRect(key);                    // the marker's control, on the key
#pragma once

#include "platform/ui/graphics.h"
#include "platform/ui/ui.h"

inline constexpr int kFaceBitmapId = 149;
inline constexpr int kSideBitmapId = 130;
inline constexpr int kMarkerBitmapId = 157;

// The two pictures' controls in the dialog (dialog units): the face, and the side right of it.
inline constexpr ui::DlgRect kFaceRect{0, 0, 100, 150};
inline constexpr ui::DlgRect kSideRect{100, 0, 60, 150};

// The centre of a key (index of kButtonKeys) in pixels of the dialog's client area.
POINT KeyCentre(int key);
// The marker's control for a key: a small square on the key's centre (dialog units).
ui::DlgRect MarkerRect(int key);

// The pixels of the three bitmaps.
ui::Image FacePicture();
ui::Image SidePicture();
ui::Image MarkerPicture();

// Registers the three bitmaps with the dialog layer (once).
void RegisterButtonPictures();
