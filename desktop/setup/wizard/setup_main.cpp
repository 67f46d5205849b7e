// Setup's program entry: the application object runs everything in InitInstance.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
    WatchStopSignals();
    // A file that reaches the process's size limit fails its write (a backup then reports the
    // failure and leaves no file) instead of ending Setup.
    signal(SIGXFSZ, SIG_IGN);
    theApp.SetCommandLine(std::vector<std::string>(argv, argv + argc));
    theApp.InitInstance();
    ui::StopFrontend();
    return 0;
}
