#include "device/selfdiag/stack_messages.h"

// Registered before main runs: the platform answers a name from the name alone.
const UINT WIDCOMM_WM_BTRADIO_OFF = RegisterWindowMessageW(u"WIDCOMM_WM_BTRADIO_OFF");
const UINT WIDCOMM_WM_BTRADIO_ON = RegisterWindowMessageW(u"WIDCOMM_WM_BTRADIO_ON");
const UINT WIDCOMM_WM_GETSTACKSTATUS = RegisterWindowMessageW(u"WIDCOMM_WM_GETSTACKSTATUS");

#include "platform/ui/crossproc.h"

namespace {

constexpr int kTrayLimitMs = 5000;  // real time

}  // namespace

LRESULT SendToTray(UINT msg) {
    HWND tray = FindWindowW(u"WCE_BTTRAY", nullptr);
    LRESULT answer = 0;
    if (!tray || !ui::SendWithin(tray, msg, 0, 0, kTrayLimitMs, &answer)) return 0;
    return answer;
}

int StackRadioState() {
    switch (SendToTray(WIDCOMM_WM_GETSTACKSTATUS)) {
        case 5:
            return 1;
        case 4:
            return 0;
        default:
            return -1;
    }
}
