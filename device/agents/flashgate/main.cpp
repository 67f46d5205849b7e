// Flashgate: the handheld program. The handheld starts it (Setup copies it there as
// "\windows\flashgate.exe"); its command line is ignored, but for --help.
#include <cstdio>
#include <filesystem>

#include "device/agents/flashgate/flashgate.h"
#include "platform/ce/device_state.h"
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
    // Outside a handheld there is no screen to wait on and nothing to restart.
    const std::filesystem::path state = ce::StateDir();
    std::error_code ec;
    if (state.empty() || !std::filesystem::exists(ce::DeviceState(state).OsInfoFile(), ec)) {
        std::fprintf(stderr,
                     "Flashgate: not on a running handheld (%s); it is the handheld's program, "
                     "which Setup starts there\n",
                     state.empty() ? "ZELK_DEVICE_STATE is not set"
                                   : ("no handheld runs on " + state.string()).c_str());
        return 2;
    }
    return flashgate::FlashgateMain();
}
