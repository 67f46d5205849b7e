/*
 * Keeps one hidden window per process that answers the stack's three registered messages through
 * the shared state file. A status query is counted and answers 5 while the radio is on or 4 while
 * it is off. The on and off messages switch the radio, are counted and answer 1. ShowTray
 * registers the window class once, then creates the window kept in g_tray or destroys it.
 */
#include "emulator/bluetooth/bt_tray.h"

#include "emulator/bluetooth/bt_state.h"
#include "platform/ce/device_state.h"
#include "platform/ui/ui.h"

namespace emulator::bt {
namespace {

constexpr const char16_t* kTrayClass = u"WCE_BTTRAY";
HWND g_tray = nullptr;

LRESULT TrayProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A registered message gets the same id in every process that registers the same name, so
    // senders in other programs reach these cases.
    static const UINT status = RegisterWindowMessageW(u"WIDCOMM_WM_GETSTACKSTATUS");
    static const UINT on = RegisterWindowMessageW(u"WIDCOMM_WM_BTRADIO_ON");
    static const UINT off = RegisterWindowMessageW(u"WIDCOMM_WM_BTRADIO_OFF");
    if (msg != status && msg != on && msg != off) return DefWindowProcW(hwnd, msg, wParam, lParam);
    bool radio = false;
    // The count and the radio change are made in one locked Modify, so the status answer shows the
    // state after this message. If Modify fails, `radio` stays false and a status query answers 4.
    Modify(ce::StateDir(), [&](State& s) {
        if (msg == status) {
            ++s.trayStatus;
        } else if (msg == on) {
            ++s.trayOn;
            s.radio = true;
        } else {
            ++s.trayOff;
            s.radio = false;
        }
        radio = s.radio;
        return true;
    });
    if (msg == status) return radio ? 5 : 4;
    return 1;
}

}  // namespace

bool ShowTray(bool show) {
    if (!show) {
        if (g_tray) DestroyWindow(g_tray);
        g_tray = nullptr;
        return true;
    }
    // A second show request keeps the window that already exists.
    if (g_tray) return true;
    // The class is registered only once per process; a failed registration is remembered, so every
    // later show also returns false.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = TrayProc;
        wc.lpszClassName = kTrayClass;
        return RegisterClassW(&wc) != 0;
    }();
    if (!registered) return false;
    // Never shown: the tray program has no window on the screen.
    g_tray = CreateWindowExW(0, kTrayClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
    return g_tray != nullptr;
}

}  // namespace emulator::bt
