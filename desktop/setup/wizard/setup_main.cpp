// Setup's program entry: the application object runs everything in InitInstance.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "desktop/setup/wizard/activesync.h"
#include "desktop/setup/wizard/setup_app.h"
#include "platform/ui/frontend.h"

namespace {

CSetupApp theApp;

// An interrupt or a stop request ends Setup, but not before the sync programs have their USB
// connection type back. The signals are taken by a thread of their own, outside any handler.
void WatchStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        RestoreUsbSyncType();
        ui::StopFrontend();
        _exit(128 + sig);
    }).detach();
}

constexpr char kUsage[] =
    "usage: Setup [/FORCE] [/UPGRADE] [/LANGUAGE:xx]\n"
    "The update wizard of the Vesk Zelk K62: updates the connected handheld's ROM from the image\n"
    "of this package folder, backs its ROM up into a \".RIS\" file and restores such a file.\n"
    "  /UPGRADE, /FORCE   accept an image of the newer OS generation\n"
    "  /LANGUAGE:xx       the texts of language xx (EN, FR, GE, IT, SP, PT, KR, JP, SC, TC)\n"
    "The dialogs run on this terminal, or headless from the script PLATFORM_UI_SCRIPT names.\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    WatchStopSignals();
    theApp.SetCommandLine(std::vector<std::string>(argv, argv + argc));
    theApp.InitInstance();
    ui::StopFrontend();
    return 0;
}
