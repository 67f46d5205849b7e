// Wireless: the handheld program, "\Veta\Wireless.exe".
#include <string>

#include "device/agents/handheld_display.h"
#include "device/tests/wireless/wireless_app.h"
#include "platform/ui/screen_frontend.h"

namespace {

// Printed for the help switch that zelk::StartHandheldProgram handles.
constexpr char kUsage[] =
    "usage: Wireless\n"
    "The suite's 802.11b card test: whether the WLAN module is on, its MAC address, its IP\n"
    "address and whether the network names it, then a question about the module's LED. It runs\n"
    "on the handheld only (\\Veta\\Wireless.exe, \"handheld ctl run\").\n";

}  // namespace

int main(int argc, char** argv) {
    std::u16string commandLine;
    // A status returned here ends the program with that value before any window opens.
    if (auto status = zelk::StartHandheldProgram(argc, argv, "Wireless", kUsage, &commandLine))
        return *status;
    CWirelessApp app;
    app.InitInstance();
    // Runs only after the modal page has closed.
    ui::screen::StopScreenFrontend();
    return 0;
}
