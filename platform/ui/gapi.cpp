/*
 * Keeps one process-wide record, guarded by one mutex, of the window holding the display and
 * whether it holds the hardware keys. Opening the display claims the record for a top-level
 * window, and opening input takes the keys for that window through ui::TakeKeys. The two closes
 * undo these, and a display whose window was destroyed is reclaimed on the next open.
 */
#include "platform/ui/gapi.h"

#include <mutex>

#include "platform/ui/crossproc.h"
#include "platform/ui/screen_frontend.h"

namespace {

struct Gapi {
    std::mutex lock;
    HWND display = nullptr;
    bool input = false;
};

Gapi& G() {
    // Allocated once and never freed, so the record stays usable during static destruction at
    // exit.
    static auto* g = new Gapi;
    return *g;
}

}  // namespace

int GXOpenDisplay(HWND hwnd, DWORD flags) {
    if (!hwnd || !IsWindow(hwnd) || GetParent(hwnd)) return 0;
    {
        std::lock_guard<std::mutex> g(G().lock);
        // A display whose window is gone is free again (the keys went with the window).
        if (G().display && !IsWindow(G().display)) G().display = nullptr, G().input = false;
        if (G().display) return 0;
        G().display = hwnd;
    }
    // A full-screen display covers the task bar.
    if (flags & GX_FULLSCREEN) SHFullScreen(hwnd, SHFS_HIDETASKBAR);
    return 1;
}

int GXOpenInput() {
    HWND hwnd;
    {
        std::lock_guard<std::mutex> g(G().lock);
        hwnd = G().display;
    }
    // TakeKeys runs outside the lock; input turns true only after it succeeded.
    if (!hwnd || !ui::TakeKeys(hwnd)) return 0;
    std::lock_guard<std::mutex> g(G().lock);
    G().input = true;
    return 1;
}

int GXCloseInput() {
    {
        std::lock_guard<std::mutex> g(G().lock);
        if (!G().input) return 0;
        G().input = false;
    }
    ui::ReleaseKeys();
    return 1;
}

int GXCloseDisplay() {
    HWND hwnd;
    {
        std::lock_guard<std::mutex> g(G().lock);
        hwnd = G().display;
        if (!hwnd) return 0;
        G().display = nullptr;
    }
    // The task bar is shown again only while the window still exists.
    if (IsWindow(hwnd)) SHFullScreen(hwnd, SHFS_SHOWTASKBAR);
    return 1;
}
