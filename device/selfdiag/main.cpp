// Veta: the handheld's self-diagnostic main program, "\Veta\Veta.exe". Its command line takes
// "QOX" (started by Autorun) and "Skipintro" (the card's intro was skipped).
#include <cstdio>
#include <string>

#include "device/agents/handheld_display.h"
#include "device/selfdiag/self_diag_app.h"
#include "platform/core/text.h"
#include "platform/ui/screen_frontend.h"

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::puts(
                "usage: Veta [QOX] [Skipintro]\n"
                "The self-diagnostic suite's main program; run it on the handheld:\n"
                "  handheld ctl run \\Veta\\Veta.exe");
            return 0;
        }
        if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "Veta: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
        commandLine += (i > 1 ? " " : "") + arg;
    }
    // The handheld's screen shows the dialogs; a script left for this start answers them instead
    // of a person.
    zelk::StartHandheldScreen();
    CSelfDiagApp app(platform::Utf8ToWide(commandLine));
    app.InitInstance();
    ui::screen::StopScreenFrontend();
    return 0;
}
