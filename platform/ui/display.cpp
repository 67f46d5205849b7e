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
    return d.size ? d.size() : kDesktop;
}

}  // namespace ui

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

LONG ChangeDisplaySettingsEx(LPCWSTR device, DEVMODEW* mode, HWND, DWORD flags, void*) {
    if (device && *device) return DISP_CHANGE_BADPARAM;  // the one display has no name
    if (!mode) return DISP_CHANGE_SUCCESSFUL;            // back to the registry's mode: as it is
    constexpr std::size_t kNeeded = offsetof(DEVMODEW, dmDisplayOrientation) + sizeof(DWORD);
    if (mode->dmSize < kNeeded) return DISP_CHANGE_BADPARAM;
    const bool portraitNow = ui::ScreenSize().cx <= ui::ScreenSize().cy;
    if (flags & CDS_TEST) {
        if (mode->dmFields & DM_DISPLAYORIENTATION)
            mode->dmDisplayOrientation = portraitNow ? DMDO_0 : DMDO_90;
        else if (mode->dmFields & DM_DISPLAYQUERYORIENTATION)
            mode->dmDisplayOrientation = DMDO_90 | DMDO_180 | DMDO_270;
        return DISP_CHANGE_SUCCESSFUL;
    }
    if (!(mode->dmFields & DM_DISPLAYORIENTATION)) return DISP_CHANGE_SUCCESSFUL;
    bool portrait;
    switch (mode->dmDisplayOrientation) {
        case DMDO_0:
        case DMDO_180:
            portrait = true;
            break;
        case DMDO_90:
        case DMDO_270:
            portrait = false;
            break;
        default:
            return DISP_CHANGE_BADMODE;
    }
    if (portrait == portraitNow) return DISP_CHANGE_SUCCESSFUL;
    ui::ScreenDevice d = ui::Device();
    if (!d.turn) return DISP_CHANGE_BADMODE;  // the desktop does not turn
    return d.turn(portrait) ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_FAILED;
}
