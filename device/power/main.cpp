// Power: the handheld's power settings applet, "\Windows\Power.exe", started with no arguments.
#include <string>

#include "device/agents/handheld_display.h"
#include "device/power/power.h"
#include "platform/ui/screen_frontend.h"

namespace {

constexpr char kUsage[] =
    "usage: Power\n"
    "The handheld's power settings (battery, suspend, processor speed, WLAN); run it on the\n"
    "handheld:\n"
    "  handheld ctl run '\\Windows\\Power.exe'\n";

}  // namespace

int main(int argc, char** argv) {
    std::u16string commandLine;
    // When the start helper returns a status, main ends with it and the applet never runs.
    // Otherwise resources are registered before PowerMain loads anything by ID, and the screen
    // frontend stops only after the message loop has ended.
    if (auto status = zelk::StartHandheldProgram(argc, argv, "Power", kUsage, &commandLine))
        return *status;
    RegisterPowerResources();
    const int code = PowerMain(GetModuleHandleW(nullptr));
    ui::screen::StopScreenFrontend();
    return code;
}
