// Driver: the handheld program, "\Veta\DRIVER.exe".
#include <string>

#include "device/agents/handheld_display.h"
#include "device/tests/driver/driver_app.h"
#include "platform/ui/screen_frontend.h"

namespace {

constexpr char kUsage[] =
    "usage: Driver\n"
    "The suite's driver version list: the versions of the handheld's drivers and system programs\n"
    "in \\Windows, on two pages. Veta starts it on the handheld (\\Veta\\DRIVER.exe); it runs\n"
    "only there.\n";

}  // namespace

int main(int argc, char** argv) {
    std::u16string commandLine;
    // A returned status ends the program with that code before any page is shown; otherwise
    // commandLine receives the command line.
    if (auto status = zelk::StartHandheldProgram(argc, argv, "Driver", kUsage, &commandLine))
        return *status;
    // The command line is not passed on, and main returns 0 whatever InitInstance gives.
    CDriverApp app;
    app.InitInstance();
    ui::screen::StopScreenFrontend();
    return 0;
}
