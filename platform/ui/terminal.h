// Internal: the terminal frontend (ncurses), started and stopped by frontend.cpp.
#pragma once

namespace ui {

void StartTerminalFrontend();
void StopTerminalFrontend();

}  // namespace ui
