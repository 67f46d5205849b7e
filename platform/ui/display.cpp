// The screen a program runs on: its measures and its orientation.
#include <cstddef>
#include <mutex>

#include "platform/ui/model.h"

namespace ui {
namespace {

struct Screen {
    std::mutex m;
    ScreenDevice device;
};

Screen& Scr() {
    static auto* s = new Screen;
    return *s;
}

// The dialog layer's own desktop, which does not turn.
constexpr SIZE kDesktop{1024, 768};

// Returns a copy taken under the lock, so callers can invoke the device's callbacks without
// holding the mutex.
ScreenDevice Device() {
    std::lock_guard<std::mutex> g(Scr().m);
    return Scr().device;
}

}  // namespace

void SetScreenDevice(ScreenDevice device) {
    std::lock_guard<std::mutex> g(Scr().m);
    Scr().device = std::move(device);
}

SIZE ScreenSize() {
    ScreenDevice d = Device();
    // A device without a size callback reports the fixed 1024x768 desktop.
    return d.size ? d.size() : kDesktop;
}

}  // namespace ui

// Icon sizes are fixed, and any unhandled index yields 0.
int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return ui::ScreenSize().cx;
        case SM_CYSCREEN:
            return ui::ScreenSize().cy;
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        default:
            return 0;
    }
}

namespace {

// Any angle other than 90, 180 or 270 maps to DMDO_0; for example, 45 gives DMDO_0.
DWORD OrientationOf(int degrees) {
    switch (degrees) {
        case 90:
            return DMDO_90;
        case 180:
            return DMDO_180;
        case 270:
            return DMDO_270;
        default:
            return DMDO_0;
    }
}

}  // namespace

LONG ChangeDisplaySettingsEx(LPCWSTR device, DEVMODEW* mode, HWND, DWORD flags, void*) {
    if (device && *device) return DISP_CHANGE_BADPARAM;  // the one display has no name
    if (!mode) return DISP_CHANGE_SUCCESSFUL;            // back to the registry's mode: as it is
    // The structure must reach past the end of dmDisplayOrientation, because the code below reads
    // and writes that field.
    constexpr std::size_t kNeeded = offsetof(DEVMODEW, dmDisplayOrientation) + sizeof(DWORD);
    if (mode->dmSize < kNeeded) return DISP_CHANGE_BADPARAM;
    const ui::ScreenDevice d = ui::Device();
    const SIZE size = ui::ScreenSize();
    // Without a degrees callback, the angle is inferred from the shape: 1024x768 is wider than
    // tall and gives 90, while a square or tall screen gives 0.
    const int degreesNow = d.degrees ? d.degrees() : (size.cx <= size.cy ? 0 : 90);
    // A test only reports values and never turns the screen: either the current orientation, or
    // the three turned orientations when a query is made.
    if (flags & CDS_TEST) {
        if (mode->dmFields & DM_DISPLAYORIENTATION)
            mode->dmDisplayOrientation = OrientationOf(degreesNow);
        else if (mode->dmFields & DM_DISPLAYQUERYORIENTATION)
            mode->dmDisplayOrientation = DMDO_90 | DMDO_180 | DMDO_270;
        return DISP_CHANGE_SUCCESSFUL;
    }
    // A mode that does not set an orientation changes nothing and succeeds.
    if (!(mode->dmFields & DM_DISPLAYORIENTATION)) return DISP_CHANGE_SUCCESSFUL;
    int degrees;
    switch (mode->dmDisplayOrientation) {
        case DMDO_0:
            degrees = 0;
            break;
        case DMDO_90:
            degrees = 90;
            break;
        case DMDO_180:
            degrees = 180;
            break;
        case DMDO_270:
            degrees = 270;
            break;
        default:
            return DISP_CHANGE_BADMODE;
    }
    // The current angle succeeds without calling turn.
    if (degrees == degreesNow) return DISP_CHANGE_SUCCESSFUL;
    if (!d.turn) return DISP_CHANGE_BADMODE;  // the desktop does not turn
    if (!d.turn(degrees)) return DISP_CHANGE_FAILED;
    // After a turn, the device's own notifier takes precedence; otherwise every window is told
    // that the settings changed.
    if (d.tellTurn)
        d.tellTurn();
    else
        PostMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
    return DISP_CHANGE_SUCCESSFUL;
}
