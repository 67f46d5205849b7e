// The handheld's own screen as the dialog frontend draws on it: the screen font, the frame buffer
// at its fixed address, and the screen's size and orientation as the device has them (what
// GetSystemMetrics, GetDeviceCaps and ChangeDisplaySettingsEx see).
//
//   ui::screen::StartScreenFrontend(zelk::HandheldDisplay());
//
// A handheld program with dialogs starts with StartHandheldProgram instead (and ends with
// ui::screen::StopScreenFrontend):
//
//   std::u16string commandLine;
//   if (auto status = zelk::StartHandheldProgram(argc, argv, "Button", kUsage, &commandLine))
//       return *status;
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "platform/ui/screen_frontend.h"

namespace zelk {

ui::screen::Display HandheldDisplay();

// The start of a handheld program with dialogs. "--help" prints `usage` (status 0); an unknown
// "--" option, or a start outside a running handheld, is named on stderr (status 2): the status
// to end with is returned. Otherwise the arguments, joined by blanks, go to `commandLine` (the
// program's own switches, which are never refused), and its dialogs are shown on the handheld's
// screen, answered by the script left for this start ("handheld ctl script") when there is one;
// nothing is drawn on a terminal.
std::optional<int> StartHandheldProgram(int argc, char** argv, const char* name, const char* usage,
                                        std::u16string* commandLine);

// Moves the controls `ids` of a full-screen dialog across, together, so that the block they make
// stands centred on the screen (a template laid out for a narrower or wider dialog than the
// screen would stand off to one side).
void CentreAcrossScreen(HWND dialog, std::initializer_list<int> ids);

// Empty when this process is a program of a running handheld (started by it, so its state folder
// is in ZELK_DEVICE_STATE); else why it is not: "ZELK_DEVICE_STATE is not set" or "no handheld
// runs on DIR". A handheld program started elsewhere says so and ends instead of waiting for a
// screen nobody sees.
std::string WhyNotOnHandheld();

}  // namespace zelk
