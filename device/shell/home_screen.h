// The handheld's shell: its home screen. The handheld starts it (the program "zelkshell" beside
// `handheld`, a process of the handheld) each time its OS has started; it shows the ROM name and
// version the OS booted and the battery on the handheld's screen, and keeps the battery line
// current. Programs that draw on the screen draw over it; the home screen draws again only when
// what it shows changes.
#pragma once

#include <string>

#include "emulator/state_folder.h"
#include "platform/ce/ce.h"

namespace zelk {

// The home screen's lines for a booted ROM and a power status.
struct HomeScreenText {
    std::u16string rom;      // "ROM ZK62EN 1.00"
    std::u16string battery;  // "Battery 80%, on AC power"
};
HomeScreenText HomeText(const emulator::OsInfo& os, const SYSTEM_POWER_STATUS_EX2& power);

// The shell program: runs until the handheld ends it (or its parent, the handheld, goes away).
int RunShell();

}  // namespace zelk
