// handheld: the emulated handheld.
//
//   handheld --state DIR                 runs the handheld of DIR (created on first start) until
//                                        SIGTERM, SIGINT or a "stop" command
//   handheld ctl --state DIR COMMAND...  sends a control command to the running handheld of DIR
//                                        and prints the answer (exit status 0 for "ok")
//   handheld agent-host                  (internal) the agent host of one link: requests on
//                                        fd 3, the link on fd 4, the answer mark on fd 5

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "emulator/agent_host.h"
#include "emulator/handheld.h"
#include "platform/ce/control.h"

namespace {

int Usage() {
    std::fprintf(
        stderr,
        "usage: handheld --state DIR\n"
        "       handheld ctl --state DIR COMMAND...\n"
        "commands: status, unplug, replug, fail CALL N, short-write N, set KEY VALUE,\n"
        "          battery PERCENT, ac 0|1, ioctl-fail REQUEST, ioctl-ok REQUEST, reboot, stop,\n"
        "          screenshot FILE.png, hold-restarts on|off\n");
    return 2;
}

std::string SelfPath(const char* argv0) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = '\0';
        return buf;
    }
    return argv0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "agent-host") == 0)
        return emulator::RunAgentHost(3, 4, 5);

    if (argc >= 4 && std::strcmp(argv[1], "ctl") == 0 && std::strcmp(argv[2], "--state") == 0) {
        std::string command;
        for (int i = 4; i < argc; ++i) {
            std::string word = argv[i];
            // The handheld writes the picture: a path relative to this shell is made absolute.
            if (i == 5 && std::strcmp(argv[4], "screenshot") == 0)
                word = std::filesystem::absolute(word).string();
            command += (i > 4 ? " " : "") + word;
        }
        if (command.empty()) return Usage();
        auto answer = ce::SendControl(argv[3], command);
        if (!answer) {
            std::fprintf(stderr, "handheld: no handheld runs on %s\n", argv[3]);
            return 1;
        }
        std::printf("%s\n", answer->c_str());
        return answer->rfind("ok", 0) == 0 ? 0 : 1;
    }

    if (argc != 3 || std::strcmp(argv[1], "--state") != 0) return Usage();

    // Signals are taken by one thread; every other thread starts with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    emulator::Handheld handheld(argv[2], SelfPath(argv[0]));
    std::string error;
    if (!handheld.Start(&error)) {
        std::fprintf(stderr, "handheld: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "handheld: running on %s\n", argv[2]);
    std::atomic<bool> ending{false};
    std::thread signals([&handheld, &ending, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (!ending) handheld.Command("stop");
    });
    handheld.WaitUntilStopped();
    // The signal thread is done with the handheld before it goes: one that still waits is woken.
    ending = true;
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    handheld.Stop();
    std::fprintf(stderr, "handheld: stopped\n");
    return 0;
}
