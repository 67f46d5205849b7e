// The handheld's own screen as the dialog frontend draws on it: the screen font, the frame buffer
// at its fixed address, and the screen's size and orientation as the device has them (what
// GetSystemMetrics, GetDeviceCaps and ChangeDisplaySettingsEx see).
//
//   ui::screen::StartScreenFrontend(zelk::HandheldDisplay());
#pragma once

#include "platform/ui/screen_frontend.h"

namespace zelk {

ui::screen::Display HandheldDisplay();

}  // namespace zelk
