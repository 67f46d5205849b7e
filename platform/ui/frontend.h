// The frontend that presents the dialogs of this process.
//
// Headless: nothing is drawn; the operator of operator.h (or a script) reads and drives the
// dialogs. Terminal: a person drives them from the terminal the program runs in (terminal.cpp).
// Unless a program or test chooses, the first top-level window picks: PLATFORM_UI=headless or
// PLATFORM_UI=terminal when set, else the terminal when standard input and output both are one,
// else headless. With PLATFORM_UI_SCRIPT=<file> the run is headless and the script of script.h
// answers the dialogs. PLATFORM_UI=headless with PLATFORM_UI_DIR: another program of that meeting
// folder answers them. With none of these (no terminal attached, nothing chosen, no script; or
// headless named without the folder), the
// first dialog or message box ends the program with kNoTerminalExitCode and a message on stderr:
// nobody could answer it.
#pragma once

namespace ui {

enum class FrontendKind { Headless, Terminal };

inline constexpr int kNoTerminalExitCode = 96;

void SelectFrontend(FrontendKind kind);
FrontendKind CurrentFrontend();
// Picks the frontend now (as the first window would) and ends the program with
// kNoTerminalExitCode and a message when nobody can answer a dialog. Dialogs and message boxes
// call it; a program that will surely need a person calls it first thing.
void EnsureSomeoneAnswers();
// Gives the terminal back (the program is about to print or exit); headless needs nothing.
void StopFrontend();

}  // namespace ui
