// zelkshell: the handheld's home screen (home_screen.h). The handheld starts it; it takes no
// arguments but --help.
#include <cstdio>
#include <filesystem>

#include "device/shell/home_screen.h"
#include "platform/ce/device_state.h"
#include "platform/core/command_line.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        if (platform::IsHelpOption(argv[1])) {
            std::printf(
                "usage: zelkshell\n"
                "The handheld's home screen (ROM and battery); the handheld starts it.\n");
            return 0;
        }
        std::fprintf(stderr, "zelkshell: %s (see --help)\n",
                     platform::UnwantedArgument(argv[1]).c_str());
        return 2;
    }
    if (ce::StateDir().empty()) {
        std::fprintf(stderr, "zelkshell: not on a handheld (ZELK_DEVICE_STATE is not set)\n");
        return 2;
    }
    return zelk::RunShell();
}
