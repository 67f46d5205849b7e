// Runview: the handheld program, "\Veta\Runview.exe", which Veta starts at its own start.
#include <string>

#include "device/agents/handheld_display.h"
#include "device/tests/runview/runview.h"
#include "platform/ui/screen_frontend.h"

namespace {

constexpr char kUsage[] =
    "usage: Runview\n"
    "The suite's task list: lists the handheld's running programs, asks the windows of all but\n"
    "the shell, Veta and the replication program to close, and stays in the notification area\n"
    "(icon 5000). Veta starts it on the handheld (\\Veta\\Runview.exe); it runs only there. Ends\n"
    "with 1 when one runs already.\n";

}  // namespace

int main(int argc, char** argv) {
    std::u16string commandLine;
    if (auto status = zelk::StartHandheldProgram(argc, argv, "Runview", kUsage, &commandLine))
        return *status;
    // RunviewMain gives 1 when a Runview window already exists, after bringing it to the front,
    // and otherwise 0 once the dialog has ended.
    const int result = RunviewMain(GetModuleHandleW(nullptr));
    // The screen front end stops after the dialog has ended, on the single-instance path as well,
    // before the result is returned.
    ui::screen::StopScreenFrontend();
    return result;
}
