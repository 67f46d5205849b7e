// Button: the handheld program; its command line takes the suite's switches.
#include <string>

#include "device/agents/handheld_display.h"
#include "device/tests/button/button_app.h"
#include "platform/core/text.h"
#include "platform/ui/screen_frontend.h"

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    // The handheld's own screen shows the dialog; a script left for this start answers it.
    zelk::StartHandheldScreen();
    CButtonApp app(platform::Utf8ToWide(commandLine));
    app.InitInstance();
    ui::screen::StopScreenFrontend();
    return 0;
}
