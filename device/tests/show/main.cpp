// show: the handheld program, "\Veta\show.exe": plays "\VETA\SHOW.WMV" and records "Video Play".
#include <string>

#include "device/agents/handheld_display.h"
#include "device/tests/show/player_window.h"
#include "platform/ui/screen_frontend.h"

namespace {

// Handed to StartHandheldProgram as the usage text; it names the two result codes show writes.
constexpr char kUsage[] =
    "usage: show\n"
    "The suite's video test: plays \\VETA\\SHOW.WMV in the window \"Video Player\" and records\n"
    "item \"Video Play\" (0x80060000, 0x80060001 when the player or the clip failed). It runs\n"
    "only on the handheld (\\Veta\\show.exe).\n";

}  // namespace

int main(int argc, char** argv) {
    std::u16string commandLine;
    // A status from the start-up ends the program with that status before any window exists;
    // otherwise the screen frontend is stopped once ShowMain returns.
    if (auto status = zelk::StartHandheldProgram(argc, argv, "show", kUsage, &commandLine))
        return *status;
    const int result = ShowMain();
    ui::screen::StopScreenFrontend();
    return result;
}
