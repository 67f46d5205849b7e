// The radio tool stand-in the handheld installs as "\Windows\Wlanswitch.exe": each start toggles
// the power of the WLAN module in the CF slot (seen in "nCF_CD"). Ends with 0 when the handheld
// took the request, else 1.
#include <cstdio>
#include <cstring>

#include "platform/ce/control.h"
#include "platform/ce/device_state.h"
#include "platform/core/command_line.h"

int main(int argc, char** argv) {
    if (argc > 1 && platform::IsHelpOption(argv[1])) {
        std::printf(
            "usage: Wlanswitch\n"
            "Toggles the power of the handheld's WLAN module (run on the handheld)\n");
        return 0;
    }
    // It takes nothing: a word given is named, and nothing is switched.
    if (argc > 1) {
        std::fprintf(stderr, "Wlanswitch: %s\n", platform::UnwantedArgument(argv[1]).c_str());
        return 2;
    }
    const auto dir = ce::StateDir();
    if (dir.empty()) {
        std::fprintf(stderr, "Wlanswitch: not started by a handheld (ZELK_DEVICE_STATE unset)\n");
        return 1;
    }
    auto answer = ce::SendControl(dir, "wlan toggle");
    if (!answer || answer->rfind("ok", 0) != 0) {
        std::fprintf(stderr, "Wlanswitch: the handheld did not switch the module: %s\n",
                     answer ? answer->c_str() : "no answer");
        return 1;
    }
    return 0;
}
