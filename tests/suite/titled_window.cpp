// A handheld program with one visible top-level window titled by its file name ("veta.exe" when
// it stands in for Veta). WM_CLOSE appends "close" to "\Temp\<its file name>.log" and ends it;
// otherwise it runs until the handheld ends it.
#include <fstream>
#include <string>

#include "platform/ce/ce.h"
#include "platform/core/text.h"
#include "platform/ui/ui.h"

namespace {

std::u16string g_name;

LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) {
        DWORD error = 0;
        if (auto log = ce::HostPath(u"\\Temp\\" + g_name + u".log", &error))
            std::ofstream(*log, std::ios::app) << "close\n";
        DestroyWindow(hwnd);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int main() {
    WCHAR self[260] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, 260);
    if (length == 0) return 2;
    g_name = std::u16string(self, length);
    g_name = g_name.substr(g_name.find_last_of(u'\\') + 1);
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = u"titled_window";
    RegisterClassW(&wc);
    if (!CreateWindowExW(0, u"titled_window", g_name.c_str(), WS_POPUP | WS_VISIBLE, 0, 26, 240, 268,
                         nullptr, nullptr, nullptr, nullptr))
        return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
