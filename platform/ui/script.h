// Scripted runs: the headless operator driven by a text file, so a whole program can run without a
// person (PLATFORM_UI_SCRIPT=<file>, with the headless frontend).
//
// One command a line; '#' starts a comment; texts are in double quotes (escapes \n \r \t \\ \").
// Every wait and expectation waits up to the time-out (10 s of real time unless `timeout` says
// otherwise). The "current" dialog is the one the last wait found: a dialog, or a plain window
// (a program's main window of a class of its own with child controls, a player's window with its
// buttons), whose controls every command below reads and operates as a dialog's.
//
//   wait-dialog "Caption" | wait-dialog <template id>
//   wait-window "Caption"           a top-level window with this caption: a plain window or a
//                                   dialog (the newest of them)
//   wait-box ["Caption"]            a message box
//   wait-file                       an open or save file dialog
//   expect <id> text "..."          the control's text equals (a message box's text is id 65535)
//   expect <id> contains "..."
//   expect <id> enabled|disabled|visible|hidden|checked|unchecked
//   expect <id> progress <n>        the progress bar's position
//   expect <id> tab <index>         the tab control's selected tab
//   expect <id> selected <index>    a list's or combo box's selected item (-1: none)
//   expect <id> font "Face" <height> <weight>   the font the program gave the control
//                                   (WM_SETFONT); font "" 0 0: the dialog's own font
//   expect <id> rows <n>            the list-view's row count
//   expect <id> cell <row> <col> "..."   a list-view cell's text
//   expect <id> image <row> <col> "..."  a list-view cell's image name ("#146"; "" for none)
//   expect <id> ticked <row> | expect <id> unticked <row>
//   (the controls of the current dialog's shown pages count as its own)
//   press <id> | press "Caption"    a button of the current dialog
//   enter | escape | close | tab    keys and the close box (a plain window gets the keys in its
//                                   message loop, as the handheld gives them; close: WM_CLOSE)
//   type "text" | set-text <id> "text" | select <id> <index>
//   select-tab <id> <index>         pick a tab as the user does (a sheet switches its page; as
//                                   with every input, expect what it brings before going on)
//   tick <id> <row> | untick <id> <row>   a list-view row's tick, as the user sets it
//   choose "Item" | choose <command>      pick an item of the open popup menu (waits for it)
//   answer ok|cancel|yes|no|abort|retry|ignore    press a message box button; waits until it goes
//   file "path" | file-cancel       answer the current file dialog
//   wait-gone                       until the current dialog (or window) is gone
//   timeout <ms>
//
// A handheld program's script (one whose screen frontend runs, screen_frontend.h) also acts on its
// handheld as a person does; these need no current dialog:
//   tap <x> <y>                     the stylus on this program's screen, as `handheld ctl tap`
//                                   gives it (screen pixels of the screen as it is turned now);
//                                   waits up to the time-out for the program to be in front;
//                                   fails when nothing there takes a tap
//   key <key>                       key down and up through the program's message loop (its
//                                   message filter, a control asking for it, the dialog manager),
//                                   as `handheld ctl key` gives it: a key code (27, 0x1B) or
//                                   return, escape, tab, space, back, up, down, left, right
//   handheld <command> ...          a control command to the program's own handheld
//                                   (`handheld press app1`, `handheld battery 20`); a quoted word
//                                   goes in double quotes; fails when the handheld answers "error"
//   screenshot "/abs/file.png"      the handheld's screen, this program's drawing brought up to
//                                   date first; the path must be absolute
//   sleep <ms>                      real time (at most 60000), only where nothing else can be
//                                   waited for: every wait and expect above waits for its state
//
// What the script did goes to PLATFORM_UI_TRANSCRIPT when set ("ok <line>" per command). When a
// command fails, the transcript gets "FAILED line <n>: ..." and the dialogs open at that moment,
// and the program ends at once with exit code 97: a scripted run never hangs on a dialog nobody
// answers. A program that ends before its script has run to its end fails the same way ("FAILED
// line <n>: ...: the program ended with this line and <k> more not yet run", exit code 97),
// unless it ends on the script's last line and that line may end it (an input such as a press,
// an answer or a close, or wait-gone): a run whose transcript ends with "done" ran it all.
// With PLATFORM_UI_SCRIPT_KEEP_UNREACHED=1 (the handheld sets it for a script left for a program's
// next start), a program that ends while the script still waits for its first window (a second
// start that finds the program running) never reached the script: nothing of it ran, its
// transcript stays empty, its exit code is its own, and the script stays for the next start.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

inline constexpr int kScriptFailedExitCode = 97;

// Checks the words of a `handheld` line as the handheld would (nothing when they fit, else what is
// wrong); given by whoever knows the handheld's commands.
using HandheldCommandCheck =
    std::function<std::optional<std::string>(const std::vector<std::string>& words)>;

// Checks a script without running it; false with `error` ("line 3: ...") when it is not valid.
bool ParseScript(std::string_view text, std::string* error,
                 const HandheldCommandCheck& checkHandheld = {});

// What a handheld program's script reaches beyond the program's dialogs: the handheld's screen
// frontend hands it in. Without it `tap`, `key` and `screenshot` fail, and `handheld` too.
struct ScriptDevice {
    // Sends one control command to the program's own handheld: its answer line, nothing when no
    // handheld answered within timeoutMs (real time).
    std::function<std::optional<std::string>(const std::string& command, int timeoutMs)> control;
    // Whether the screen shows this program (it gets the taps and keys).
    std::function<bool()> inFront;
    // Brings the frame buffer up to date with this program's dialogs (when it is in front).
    std::function<void()> draw;
};
void SetScriptDevice(ScriptDevice device);

// Starts running the script file on a thread of its own (the program's dialogs run as usual).
// False when the file cannot be read or is not a valid script (the reason goes to stderr).
bool StartScript(const std::string& path);

}  // namespace ui
