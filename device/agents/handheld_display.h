// The handheld's own screen as the dialog frontend draws on it: the screen font, and the frame
// buffer at its fixed address.
//
//   ui::screen::StartScreenFrontend(zelk::HandheldDisplay());
//
// A handheld program with dialogs starts its frontend with StartHandheldScreen instead (and ends
// with ui::screen::StopScreenFrontend), so a script left for its start answers its dialogs.
#pragma once

#include "platform/ui/screen_frontend.h"

namespace zelk {

ui::screen::Display HandheldDisplay();

// The dialogs of this program on the handheld's screen, answered by the script left for this
// start (PLATFORM_UI_SCRIPT, "handheld ctl script") when there is one; nothing is drawn on a
// terminal.
void StartHandheldScreen();

}  // namespace zelk
