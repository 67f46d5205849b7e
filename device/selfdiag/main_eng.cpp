// VetaEng: the test build of Veta, the same program with its engineering paths in: the sheet also
// shows the configuration page (behind the access-code gate), the About page's trace list and the
// 802.11b page, and a "COMn:" on the command line brings the serial host link in on that port, so
// a test station (tools/hoststation) can drive the suite. It is not part of the suite's package;
// install it on the handheld as "\Veta\Veta.exe" in the suite's place.
#include <string>

#include "device/agents/handheld_display.h"
#include "device/selfdiag/self_diag_app.h"
#include "platform/ui/screen_frontend.h"

namespace {

constexpr char kUsage[] =
    "usage: VetaEng [QOX] [Skipintro] [COMn:]\n"
    "The test build of the suite's main program, with the configuration, About and 802.11b\n"
    "pages and the host link;\n"
    "install it as \\Veta\\Veta.exe and run it on the handheld:\n"
    "  handheld ctl run /Veta/Veta.exe COM1:\n"
    "then drive it from the desktop with hoststation (the station on the port's peer).\n";

}  // namespace

int main(int argc, char** argv) {
    std::u16string commandLine;
    if (auto status = zelk::StartHandheldProgram(argc, argv, "VetaEng", kUsage, &commandLine))
        return *status;
    CSelfDiagApp app(commandLine);
    app.SetEngineeringBuild(true);
    app.InitInstance();
    ui::screen::StopScreenFrontend();
    return 0;
}
