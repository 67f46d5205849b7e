// A handheld program for the hardware tests. It opens a window and, unless started with
// "plain", takes the display and the keys through GAPI and hides and disables the shell's task
// bar, as a full-screen test program does. Each key message it gets appends a line to
// "\Temp\<its file name>.log":
//   down|up <key code> <GPLR0> <GPLR1> <GPLR3>     (the pin levels read while handling it)
// After its set-up it appends "ready <GXOpenDisplay> <GXOpenInput> <bar hidden> <bar disabled>"
// (1 or 0 each); F12 (0x7B) makes it hang for good, F11 (0x7A) closes its window. It appends "script" when a headless-operator script was handed to this start. It runs
// until the handheld ends it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ce/ce.h"
#include "platform/core/text.h"
#include "platform/ui/gapi.h"
#include "platform/ui/ui.h"
#include "shared/device_records.h"

namespace {

std::u16string g_log;

void Append(const std::string& line) {
    CreateDirectoryW(u"\\Temp", nullptr);
    HANDLE h = CreateFileW(g_log.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    SetFilePointer(h, 0, nullptr, FILE_END);
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
}

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_KEYDOWN || msg == WM_KEYUP) {
        DWORD l0 = 0, l1 = 0, l3 = 0;
        ce::Read32(kRegGPLR0, &l0);
        ce::Read32(kRegGPLR1, &l1);
        ce::Read32(kRegGPLR3, &l3);
        char line[96];
        std::snprintf(line, sizeof line, "%s 0x%02X 0x%08X 0x%08X 0x%08X",
                      msg == WM_KEYDOWN ? "down" : "up", static_cast<unsigned>(wParam), l0, l1, l3);
        Append(line);
        // F12 hangs the program, as a program that stops answering does.
        if (msg == WM_KEYDOWN && wParam == 0x7B)
            for (;;) ::pause();
        // F11 closes the window at once, as a program that ends on its last key does.
        if (msg == WM_KEYDOWN && wParam == 0x7A) DestroyWindow(hwnd);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    WCHAR self[260] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, 260);
    std::u16string name(self, length);
    name = name.substr(name.find_last_of(u'\\') + 1);
    g_log = u"\\Temp\\" + name + u".log";
    const bool plain = argc > 1 && std::string(argv[1]) == "plain";

    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"key_recorder";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, u"key_recorder", name.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, 240,
                                320, nullptr, nullptr, nullptr, nullptr);
    int display = 0, input = 0, hidden = 0, disabled = 0;
    if (!plain) {
        display = GXOpenDisplay(hwnd, GX_FULLSCREEN);
        if (HWND bar = FindWindowW(u"menu_worker", nullptr)) {
            // Each call answers the state before it: the second sees what the first did.
            const BOOL wasDisabled = EnableWindow(bar, FALSE);
            disabled = !wasDisabled && EnableWindow(bar, FALSE) ? 1 : 0;
            const BOOL wasVisible = ShowWindow(bar, SW_HIDE);
            hidden = wasVisible && !ShowWindow(bar, SW_HIDE) ? 1 : 0;
        }
        input = GXOpenInput();
    }
    if (const char* script = std::getenv("PLATFORM_UI_SCRIPT"); script && *script) Append("script");
    Append("ready " + std::to_string(display) + " " + std::to_string(input) + " " +
           std::to_string(hidden) + " " + std::to_string(disabled));
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
