// Autorun: the handheld program (the shell gives "uninstall" as its argument when the card goes).
#include <string>

#include "device/agents/handheld_display.h"
#include "device/tests/autorun/autorun_app.h"
#include "platform/ui/screen_frontend.h"

namespace {

constexpr char kUsage[] =
    "usage: Autorun [uninstall]\n"
    "The storage card's launcher of the suite: copies the card's suite folder into \\Veta and\n"
    "starts Veta. The handheld's shell starts it from a card put in (\\CF "
    "Card\\2577\\Autorun.exe);\n"
    "it runs only there.\n";

}  // namespace

int main(int argc, char** argv) {
    std::u16string commandLine;
    if (auto status = zelk::StartHandheldProgram(argc, argv, "Autorun", kUsage, &commandLine))
        return *status;
    CAutorunApp app(commandLine);
    app.InitInstance();
    ui::screen::StopScreenFrontend();
    return 0;
}
