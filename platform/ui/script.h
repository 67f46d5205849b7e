// Scripted runs: the headless operator driven by a text file, so a whole program can run without a
// person (PLATFORM_UI_SCRIPT=<file>, with the headless frontend).
//
// One command a line; '#' starts a comment; texts are in double quotes (escapes \n \r \t \\ \").
// Every wait and expectation waits up to the time-out (10 s of real time unless `timeout` says
// otherwise). The "current" dialog is the one the last wait found.
//
//   wait-dialog "Caption" | wait-dialog <template id>
//   wait-box ["Caption"]            a message box
//   wait-file                       an open or save file dialog
//   expect <id> text "..."          the control's text equals (a message box's text is id 65535)
//   expect <id> contains "..."
//   expect <id> enabled|disabled|visible|hidden|checked|unchecked
//   expect <id> progress <n>        the progress bar's position
//   expect <id> tab <index>         the tab control's selected tab
//   expect <id> rows <n>            the list-view's row count
//   expect <id> cell <row> <col> "..."   a list-view cell's text
//   expect <id> image <row> <col> "..."  a list-view cell's image name ("#146"; "" for none)
//   expect <id> ticked <row> | expect <id> unticked <row>
//   (the controls of the current dialog's shown pages count as its own)
//   press <id> | press "Caption"    a button of the current dialog
//   enter | escape | close | tab
//   type "text" | set-text <id> "text" | select <id> <index>
//   select-tab <id> <index>         pick a tab as the user does (a sheet switches its page; as
//                                   with every input, expect what it brings before going on)
//   tick <id> <row> | untick <id> <row>   a list-view row's tick, as the user sets it
//   choose "Item" | choose <command>      pick an item of the open popup menu (waits for it)
//   answer ok|cancel|yes|no|abort|retry|ignore    press a message box button; waits until it goes
//   file "path" | file-cancel       answer the current file dialog
//   wait-gone                       until the current dialog is gone
//   timeout <ms>
//
// What the script did goes to PLATFORM_UI_TRANSCRIPT when set ("ok <line>" per command). When a
// command fails, the transcript gets "FAILED line <n>: ..." and the dialogs open at that moment,
// and the program ends at once with exit code 97: a scripted run never hangs on a dialog nobody
// answers. A program that ends before its script has run to its end fails the same way ("FAILED
// line <n>: ...: the program ended with this line and <k> more not yet run", exit code 97),
// unless it ends on the script's last line and that line may end it (an input such as a press,
// an answer or a close, or wait-gone): a run whose transcript ends with "done" ran it all.
// With PLATFORM_UI_SCRIPT_KEEP_UNREACHED=1 (a script left for a program's next start), a program
// that ends while the script still waits on its first line (a wait) ends with its own exit code and
// writes nothing to the transcript: the script was never reached, and stays for the next start.
#pragma once

#include <string>
#include <string_view>

namespace ui {

inline constexpr int kScriptFailedExitCode = 97;

// Checks a script without running it; false with `error` ("line 3: ...") when it is not valid.
bool ParseScript(std::string_view text, std::string* error);

// Starts running the script file on a thread of its own (the program's dialogs run as usual).
// False when the file cannot be read or is not a valid script (the reason goes to stderr).
bool StartScript(const std::string& path);

}  // namespace ui
