// A program whose main window is no dialog: a player's window of a class of its own, with child
// controls made by CreateWindowEx, run under a script (the scripted runs' tests drive it as they
// drive a dialog):
//
//   plain_demo [RESULT_FILE]
//
// The window "Player" holds a state text ("Stopped", "Playing"), the buttons "Play" and "Stop", a
// "Loop" check box, a list of clips and a button "Exit" (disabled while it plays). A key that
// reaches the window is counted. When it ends, the outcome goes to the result file:
// "plays=<n> loop=<0|1> clip=<i> keys=<n>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/command_line.h"
#include "platform/ui/frontend.h"
#include "platform/ui/ui.h"

namespace {

// Each value is both the child's menu-handle identifier in Child and the LOWORD of its WM_COMMAND.
enum : int {
    IDC_STATE = 2001,
    IDC_PLAY = 2002,
    IDC_STOP = 2003,
    IDC_LOOP = 2004,
    IDC_CLIPS = 2005,
    IDC_EXIT = 2006,
};

// PlayerProc fills this, and main writes it to the result file after the loop. clip stays -1
// unless the list's selection changed.
struct Outcome {
    int plays = 0;
    int keys = 0;
    bool loop = false;
    int clip = -1;
} g_outcome;

// Every child is visible. The rectangle is corners, turned into position and size: {8,32,60,54}
// becomes 52 by 22 pixels at (8,32).
HWND Child(HWND parent, const char16_t* cls, const char16_t* text, DWORD style, int id, RECT r) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, parent,
                           reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)), nullptr,
                           nullptr);
}

// The state text and the Exit button change together, so Exit is disabled exactly while the text
// reads "Playing".
void Playing(HWND hwnd, bool on) {
    SetWindowTextW(GetDlgItem(hwnd, IDC_STATE), on ? u"Playing" : u"Stopped");
    EnableWindow(GetDlgItem(hwnd, IDC_EXIT), on ? FALSE : TRUE);
}

LRESULT PlayerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // The children are made while the player's WM_CREATE runs. The clips go in as Intro,
        // Beach, Night, so the recorded clip index is 0, 1 or 2.
        case WM_CREATE: {
            Child(hwnd, u"STATIC", u"Stopped", 0, IDC_STATE, {8, 8, 120, 24});
            Child(hwnd, u"BUTTON", u"Play", BS_PUSHBUTTON, IDC_PLAY, {8, 32, 60, 54});
            Child(hwnd, u"BUTTON", u"Stop", BS_PUSHBUTTON, IDC_STOP, {72, 32, 124, 54});
            Child(hwnd, u"BUTTON", u"Loop", BS_AUTOCHECKBOX, IDC_LOOP, {8, 60, 100, 76});
            HWND clips = Child(hwnd, u"LISTBOX", u"", WS_BORDER, IDC_CLIPS, {8, 80, 120, 130});
            for (const char16_t* clip : {u"Intro", u"Beach", u"Night"})
                SendMessageW(clips, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(clip));
            Child(hwnd, u"BUTTON", u"Exit", BS_PUSHBUTTON, IDC_EXIT, {140, 32, 200, 54});
            return 0;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_PLAY:
                    ++g_outcome.plays;
                    Playing(hwnd, true);
                    break;
                case IDC_STOP:
                    Playing(hwnd, false);
                    break;
                case IDC_LOOP:
                    // BS_AUTOCHECKBOX has already toggled the box by the time WM_COMMAND arrives,
                    // so this reads the new state.
                    g_outcome.loop = IsDlgButtonChecked(hwnd, IDC_LOOP) == BST_CHECKED;
                    break;
                case IDC_CLIPS:
                    // Only selection changes are kept; other list notifications leave clip alone.
                    if (HIWORD(wParam) == LBN_SELCHANGE)
                        g_outcome.clip = static_cast<int>(
                            SendDlgItemMessageW(hwnd, IDC_CLIPS, LB_GETCURSEL, 0, 0));
                    break;
                case IDC_EXIT:
                    // Destroying the window leads to WM_DESTROY, whose PostQuitMessage ends the
                    // loop in main.
                    DestroyWindow(hwnd);
                    break;
            }
            return 0;
        case WM_KEYDOWN:
            // Counts only key presses delivered to the player window itself, not those taken by a
            // focused child.
            ++g_outcome.keys;
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && platform::IsHelpOption(argv[1])) {
        std::printf(
            "usage: plain_demo [RESULT_FILE]\n"
            "A player's window of a class of its own with child buttons, to try a program whose\n"
            "main window is no dialog; with RESULT_FILE it writes what was done there. It runs\n"
            "under a script (PLATFORM_UI_SCRIPT): the terminal shows dialogs only.\n");
        return 0;
    }
    // More than one argument, or a single argument that starts with '-' and is not a help option,
    // is refused with exit code 2, naming the offending argument.
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "plain_demo: %s (see --help)\n",
                     platform::UnwantedArgument(argv[argc > 2 ? 2 : 1]).c_str());
        return 2;
    }
    // A missing or empty script variable ends the run with exit code 2 before any window is made.
    if (const char* script = std::getenv("PLATFORM_UI_SCRIPT"); !script || !*script) {
        std::fprintf(stderr,
                     "plain_demo: PLATFORM_UI_SCRIPT is not set; it runs under a script only\n");
        return 2;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlayerProc;
    wc.lpszClassName = u"PlainDemoPlayer";
    RegisterClassW(&wc);
    HWND player = CreateWindowExW(0, u"PlainDemoPlayer", u"Player", WS_POPUP | WS_CAPTION, 0, 0,
                                  220, 160, nullptr, nullptr, nullptr, nullptr);
    if (!player) {
        std::fprintf(stderr, "plain_demo: the window could not be made\n");
        return 1;
    }
    ShowWindow(player, SW_SHOW);
    MSG msg;
    // Runs until WM_QUIT makes GetMessageW return 0, or until it fails with -1.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    ui::StopFrontend();
    // The file is written only when a path was given. A file that cannot be opened is skipped
    // silently, and the exit code stays 0.
    if (argc > 1) {
        if (FILE* f = std::fopen(argv[1], "w")) {
            std::fprintf(f, "plays=%d loop=%d clip=%d keys=%d\n", g_outcome.plays,
                         g_outcome.loop ? 1 : 0, g_outcome.clip, g_outcome.keys);
            std::fclose(f);
        }
    }
    return 0;
}
