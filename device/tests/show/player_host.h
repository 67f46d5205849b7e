// The player's host window ("AtlAxWin", control 1000 of show's window): where the media player
// shows its picture. Our clips carry no pixels, so the picture is a test card: seven colour bars
// that move on by the frames the player has shown, black while no frame has been shown. The
// window that owns the player repaints the host when it wants the picture to follow.
//
//   RegisterPlayerHostClass();
//   HWND host = CreateWindowExW(0, kPlayerHostClass, classId, WS_CHILD | WS_VISIBLE, ...);
//   SetPlayerHostPlayer(host, player.get());   // none: the host stays black
#pragma once
#include "platform/ce/media_player.h"
#include "platform/ui/ui.h"

inline constexpr char16_t kPlayerHostClass[] = u"AtlAxWin";

void RegisterPlayerHostClass();
// The player whose picture the host shows; the caller keeps it alive while the host lives.
void SetPlayerHostPlayer(HWND host, ce::media::MediaPlayer* player);
// Where the first bar starts, in pixels from the host's left edge, after `frames` frames, for a
// host `width` pixels wide.
int TestCardOffset(LONG frames, int width);
