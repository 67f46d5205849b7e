// The handheld's own screen as the dialog frontend draws on it: the screen font, and the frame
// buffer at its fixed address.
//
//   ui::screen::StartScreenFrontend(zelk::HandheldDisplay());
#pragma once

#include "platform/ui/screen_frontend.h"

namespace zelk {

ui::screen::Display HandheldDisplay();

}  // namespace zelk
