// Battery: the handheld program, "\Veta\Battery.exe".
#include <string>

#include "device/agents/handheld_display.h"
#include "device/tests/battery/battery_app.h"
#include "platform/ui/screen_frontend.h"

namespace {

constexpr char kUsage[] =
    "usage: Battery\n"
    "The suite's power status page: external power, the main and the backup battery, refreshed\n"
    "every second. It runs on the handheld only (\\Veta\\Battery.exe, \"handheld ctl run\").\n";

}  // namespace

int main(int argc, char** argv) {
    std::u16string commandLine;
    // When the start-up call returns a status, the program ends with it before any page is built.
    // Otherwise the page runs to its end, the screen front end is stopped, and main returns 0
    // whatever the page's end code was.
    if (auto status = zelk::StartHandheldProgram(argc, argv, "Battery", kUsage, &commandLine))
        return *status;
    CBatteryApp app;
    app.InitInstance();
    ui::screen::StopScreenFrontend();
    return 0;
}
