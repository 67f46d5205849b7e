// LED: the handheld program, "\Veta\Led.exe"; its command line takes the suite's switches.
#include <string>

#include "device/agents/handheld_display.h"
#include "device/tests/led/led_app.h"
#include "platform/ui/screen_frontend.h"

namespace {

constexpr char kUsage[] =
    "usage: LED [SWITCHES]\n"
    "The suite's notification LED test: Start blinks both LEDs, Stop stops them, PASS or FAILED\n"
    "judges. Veta starts it on the handheld (\\Veta\\Led.exe); it runs only there.\n";

}  // namespace

int main(int argc, char** argv) {
    std::u16string commandLine;
    // A returned status ends the program with that code at once; otherwise commandLine receives
    // the switches for CLedApp.
    if (auto status = zelk::StartHandheldProgram(argc, argv, "LED", kUsage, &commandLine))
        return *status;
    // CLedApp parses the switches itself; main ends with 0 whatever the verdict, which goes only
    // to the result store.
    CLedApp app(commandLine);
    app.InitInstance();
    ui::screen::StopScreenFrontend();
    return 0;
}
