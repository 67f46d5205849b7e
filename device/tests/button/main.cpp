// Button: the handheld program, "\Veta\Button.exe"; its command line takes the suite's switches.
#include <string>

#include "device/agents/handheld_display.h"
#include "device/tests/button/button_app.h"
#include "platform/ui/screen_frontend.h"

namespace {

constexpr char kUsage[] =
    "usage: Button [SWITCHES]\n"
    "The suite's key test: passes once each of the handheld's 14 keys was pressed. Veta starts it\n"
    "on the handheld (\\Veta\\Button.exe); it runs only there.\n";

}  // namespace

int main(int argc, char** argv) {
    std::u16string commandLine;
    // When the start call hands back a status, main returns it at once and builds no app;
    // otherwise commandLine holds the line passed to CButtonApp.
    if (auto status = zelk::StartHandheldProgram(argc, argv, "Button", kUsage, &commandLine))
        return *status;
    CButtonApp app(commandLine);
    app.InitInstance();
    // The screen front end is stopped only after InitInstance has returned.
    ui::screen::StopScreenFrontend();
    return 0;
}
