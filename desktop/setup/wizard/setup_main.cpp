// Setup's program entry: the application object runs everything in InitInstance.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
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

constexpr char kHelp[] =
    "usage: Setup [/FORCE] [/UPGRADE] [/LANGUAGE:xx]\n"
    "The update wizard of the Vesk Zelk K62: updates the handheld's ROM, backs it up into a\n"
    "\".RIS\" file and restores one. Run it from its package folder (setup.ini, the agent, the\n"
    "image) on a terminal, with the handheld connected (see README.md).\n"
    "  /FORCE, /UPGRADE   allow an update to the same or an older ROM version\n"
    "  /LANGUAGE:xx       the language of the texts (EN, GE, FR, ...)\n";

// Setup's switches may stand anywhere inside an argument; an argument that holds none is refused.
bool HoldsASwitch(const std::string& arg) {
    std::vector<std::string> probe{"Setup", arg};
    return ParseCommandLineSwitches(probe).recognised;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h" || a == "/?") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (!HoldsASwitch(a)) {
            std::fprintf(stderr, "Setup: unknown option \"%s\" (see --help)\n", a.c_str());
            return 2;
        }
    }
    // The stop signals are blocked before the first thread starts (the terminal's is the next
    // step), so every thread inherits the block and only the watcher takes them: a signal that
    // reached the terminal's thread would go to the terminal library's own handler, which ends
    // the program without giving the sync programs their USB connection back.
    WatchStopSignals();
    // Every run of Setup needs a person (or a script): without one, end now.
    ui::EnsureSomeoneAnswers();
    // A file that reaches the process's size limit fails its write (a backup then reports the
    // failure and leaves no file) instead of ending Setup.
    signal(SIGXFSZ, SIG_IGN);
    theApp.SetCommandLine(std::vector<std::string>(argv, argv + argc));
    theApp.InitInstance();
    ui::StopFrontend();
    return 0;
}
