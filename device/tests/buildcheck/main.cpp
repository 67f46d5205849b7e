// Buildcheck: the handheld program, "\Veta\Buildcheck.exe".
#include <string>

#include "device/agents/handheld_display.h"
#include "device/tests/buildcheck/buildcheck_app.h"
#include "platform/ui/screen_frontend.h"

namespace {

// The usage text is passed to the start-up call together with the program's name.
constexpr char kUsage[] =
    "usage: Buildcheck\n"
    "The suite's OS and system information page: the model, ROM, language, flash checksum,\n"
    "processor clock, memory and flash. Veta starts it on the handheld (\\Veta\\Buildcheck.exe);\n"
    "it runs only there.\n";

}  // namespace

int main(int argc, char** argv) {
    std::u16string commandLine;
    // When the start-up call returns a status, it is returned at once and no page is built.
    if (auto status = zelk::StartHandheldProgram(argc, argv, "Buildcheck", kUsage, &commandLine))
        return *status;
    CBuildcheckApp app;
    // The page's end code is dropped because InitInstance has already written the verdict; main
    // returns 0 once the screen front end is stopped.
    app.InitInstance();
    ui::screen::StopScreenFrontend();
    return 0;
}
