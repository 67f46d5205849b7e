// Flashgate: the handheld program. The handheld starts it (Setup copies it there as
// "\windows\flashgate.exe"); its command line is ignored, but for --help.
#include <cstdio>
#include <string>

#include "device/agents/flashgate/flashgate.h"
#include "device/agents/handheld_display.h"
#include "platform/core/command_line.h"

int main(int argc, char** argv) {
    if (argc > 1 && platform::IsHelpOption(argv[1])) {
        std::printf(
            "usage: Flashgate\n"
            "The handheld's image-update wait screen: shows the wait screen, then restarts the\n"
            "handheld into its boot loader. Setup starts it on the handheld; it runs only there\n"
            "(in a handheld's process, which has ZELK_DEVICE_STATE).\n");
        return 0;
    }
    // The handheld may hand it words, which it ignores; an option is a person's mistake.
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "Flashgate: %s\n", platform::UnwantedArgument(argv[i]).c_str());
            return 2;
        }
    }
    // Outside a handheld there is no screen to wait on and nothing to restart.
    if (const std::string why = zelk::WhyNotOnHandheld(); !why.empty()) {
        std::fprintf(stderr,
                     "Flashgate: not on a running handheld (%s); it is the handheld's program, "
                     "which Setup starts there\n",
                     why.c_str());
        return 2;
    }
    return flashgate::FlashgateMain();
}
