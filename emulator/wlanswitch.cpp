// The radio tool stand-in the handheld installs as "\Windows\Wlanswitch.exe": each start toggles
// the power of the WLAN module in the CF slot (seen in "nCF_CD"). Ends with 0 when the handheld
// took the request, else 1.
#include <cstdio>
#include <cstring>

#include "platform/ce/control.h"
#include "platform/ce/device_state.h"

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Wlanswitch: toggles the power of the handheld's WLAN module (run on the "
                    "handheld)\n");
        return 0;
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
