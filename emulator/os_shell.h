// The handheld's shell stand-in: a process the handheld starts with each OS start (`handheld
// shell`) in the handheld's UI folder. It keeps the task bar, a top-level window of class
// "menu_worker" that full-screen programs hide and disable, and runs the storage card's autorun
// program: "<card>\2577\Autorun.exe" when a card comes in, the same program with the argument
// "uninstall" before it goes.
//
// The handheld tells it of the card by messages to the task bar window (SendMessage, so the
// handheld knows the shell has acted):
//   kCardInserted   the card is mounted: start its autorun program, not waited for
//   kCardRemoving   the card is about to go: run its autorun program with "uninstall" and wait for
//                   it (at most kUninstallWaitMs on the platform clock); then the card goes
// Both answer 1 when an autorun program was started, else 0.
#pragma once

#include "platform/core/types.h"

namespace emulator {

inline constexpr UINT kCardInserted = 0x0400 + 0x201;  // WM_USER + 0x201
inline constexpr UINT kCardRemoving = 0x0400 + 0x202;
inline constexpr DWORD kUninstallWaitMs = 10000;
// The slot of the card a message is about (its wParam).
inline constexpr WPARAM kCardSlotCf = 0;
inline constexpr WPARAM kCardSlotSd = 1;

// The shell program: runs until the handheld ends it, or the handheld that started it is gone.
int RunOsShell();

}  // namespace emulator
