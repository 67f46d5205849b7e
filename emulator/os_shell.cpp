#include "emulator/os_shell.h"

#include <unistd.h>

#include "emulator/bluetooth/bt_state.h"
#include "emulator/bluetooth/bt_tray.h"

#include "platform/ce/ce.h"
#include "platform/ce/device_state.h"
#include "platform/core/process_identity.h"
#include "platform/ui/ui.h"

namespace emulator {
namespace {

constexpr UINT_PTR kParentTimer = 1;
constexpr UINT kHandheldEnded = 0x0400 + 0x2F0;  // WM_USER + 0x2F0
pid_t g_handheld = 0;

// Starts the autorun program of the card in the slot `slot` (kCardSlotCf, kCardSlotSd); with
// `uninstall` it is waited for.
LRESULT RunAutorun(WPARAM slot, bool uninstall) {
    const char* kind = slot == kCardSlotSd ? "sd" : "cf";
    std::optional<std::u16string> path;
    for (const ce::StorageCard& card : ce::DeviceState(ce::StateDir()).LoadCards())
        if (card.kind == kind) path = ce::CardAutorunPath(card.name);
    if (!path) return 0;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(path->c_str(), uninstall ? u"uninstall" : u"", nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, nullptr, &pi))
        return 0;
    if (uninstall) WaitForSingleObject(pi.hProcess, kUninstallWaitMs);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 1;
}

LRESULT TaskBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case kCardInserted:
            return RunAutorun(wParam, false);
        case kCardRemoving:
            return RunAutorun(wParam, true);
        case bt::kBtTray:
            return bt::ShowTray(wParam != 0) ? 1 : 0;
        case WM_TIMER:
            // The shell lives no longer than the handheld that started it.
            if (::getppid() != g_handheld) PostQuitMessage(0);
            return 0;
        case kHandheldEnded:
            PostQuitMessage(0);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

int RunOsShell() {
    g_handheld = ::getppid();
    WNDCLASSW wc{};
    wc.lpfnWndProc = TaskBarProc;
    wc.lpszClassName = u"menu_worker";
    RegisterClassW(&wc);
    HWND bar = CreateWindowExW(0, u"menu_worker", u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 26,
                               nullptr, nullptr, nullptr, nullptr);
    if (!bar) return 1;
    // The shell lives no longer than the handheld that started it: told when it ends, or, where
    // the system cannot tell, looking every half second.
    if (!platform::WhenParentEnds([bar] { PostMessageW(bar, kHandheldEnded, 0, 0); }))
        SetTimer(bar, kParentTimer, 500, nullptr);
    // The Bluetooth stack's tray program starts with the shell, unless it was taken away.
    if (bt::Load(ce::StateDir()).tray) bt::ShowTray(true);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

}  // namespace emulator
