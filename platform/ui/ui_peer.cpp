// A second process for the cross-process tests: it owns a top-level window and named events that
// the test process finds, posts and sends to, and waits on.
//
//   ui_peer <log file> <window title> [--ignore-first-close]
//
// It appends what happens to the log: "ready", "post <w> <l>", "close", "go", "exit".
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/ui/crossproc.h"
#include "platform/ui/ui.h"

namespace {

FILE* g_log = nullptr;
bool g_ignoreFirstClose = false;

void Log(const char* text) {
    std::fprintf(g_log, "%s\n", text);
    std::fflush(g_log);
}

LRESULT PeerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_APP + 1: {
            char line[64];
            std::snprintf(line, sizeof line, "post %lu %ld", static_cast<unsigned long>(w),
                          static_cast<long>(l));
            Log(line);
            return 0;
        }
        case WM_APP + 2:
            return static_cast<LRESULT>(w * 1000 + static_cast<WPARAM>(l));
        case WM_CLOSE:
            Log("close");
            if (g_ignoreFirstClose) {
                g_ignoreFirstClose = false;
                return 0;
            }
            DestroyWindow(h);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(h, m, w, l);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    g_log = std::fopen(argv[1], "a");
    if (!g_log) return 2;
    g_ignoreFirstClose = argc > 3 && std::strcmp(argv[3], "--ignore-first-close") == 0;

    WNDCLASSA wc;
    wc.lpfnWndProc = PeerProc;
    wc.lpszClassName = "ZelkPeerClass";
    RegisterClassA(&wc);
    HWND h = CreateWindowExA(0, "ZelkPeerClass", argv[2], WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                             nullptr, nullptr, nullptr);
    if (!h) return 3;

    auto peerEvent = ui::SharedEvent::Create(u"Zelk Peer Event", true, false);
    auto orphan = ui::SharedEvent::Create(u"Zelk Orphan Event", true, true);
    auto go = ui::SharedEvent::Create(u"Zelk Go", false, false);
    if (!peerEvent || !orphan || !go) return 4;
    std::thread waiter([&] {
        if (go->Wait(60000) == WAIT_OBJECT_0) {
            Log("go");
            peerEvent->Set();
        }
    });
    Log("ready");

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    waiter.detach();
    Log("exit");
    std::_Exit(0);  // the waiter may still be waiting; the events go with the process
}
