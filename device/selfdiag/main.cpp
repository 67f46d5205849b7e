// Veta: the handheld's self-diagnostic main program, "\Veta\Veta.exe". Its command line takes
// "QOX" (started by Autorun) and "Skipintro" (the card's intro was skipped).
#include <string>

#include "device/agents/handheld_display.h"
#include "device/selfdiag/self_diag_app.h"
#include "platform/ui/screen_frontend.h"

namespace {

constexpr char kUsage[] =
    "usage: Veta [QOX] [Skipintro]\n"
    "The self-diagnostic suite's main program; run it on the handheld:\n"
    "  handheld ctl run \\Veta\\Veta.exe\n";

}  // namespace

int main(int argc, char** argv) {
    std::u16string commandLine;
    if (auto status = zelk::StartHandheldProgram(argc, argv, "Veta", kUsage, &commandLine))
        return *status;
    CSelfDiagApp app(commandLine);
    app.InitInstance();
    ui::screen::StopScreenFrontend();
    return 0;
}
