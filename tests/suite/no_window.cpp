// A handheld program that shows no window, as a task-list tool started beside Veta does: it makes
// a hidden window and runs until the handheld ends it.
#include <unistd.h>

#include "platform/ui/ui.h"

int main() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"no_window";
    RegisterClassW(&wc);
    if (!CreateWindowExW(0, u"no_window", u"no_window", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr,
                         nullptr, nullptr))
        return 1;
    for (;;) ::pause();
}
