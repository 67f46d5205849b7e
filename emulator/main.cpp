// handheld: the emulated handheld.
//
//   handheld --state DIR                 runs the handheld of DIR (created on first start) until
//                                        SIGTERM, SIGINT or a "stop" command
//   handheld ctl --state DIR COMMAND...  sends a control command to the running handheld of DIR
//                                        and prints the answer (exit status 0 for "ok")
//   handheld shell                       (internal) the shell stand-in, started with the OS
//   handheld agent-host                  (internal) the agent host of one link: requests on
//                                        fd 3, the link on fd 4, the answer mark on fd 5

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "emulator/agent_host.h"
#include "emulator/handheld.h"
#include "emulator/os_shell.h"
#include "platform/ce/control.h"

namespace {

int Usage(FILE* out = stderr) {
    std::fprintf(
        out,
        "usage: handheld --state DIR\n"
        "       handheld ctl --state DIR COMMAND...\n"
        "commands: status, unplug, replug, fail CALL N, short-write N, set KEY VALUE,\n"
        "          battery PERCENT, ac 0|1, ioctl-fail REQUEST, ioctl-ok REQUEST, reboot, stop,\n"
        "          screenshot FILE.png,\n"
        "          press KEY (pad-centre, pad-up, pad-down, pad-left, pad-right, side-press,\n"
        "                     side-up, side-down, app1 ... app6), key VK, gpio N 0|1,\n"
        "          card insert cf|sd DIR, card remove, wlan toggle,\n"
        "          run PATH [ARGS], ps, script PROGRAM FILE\n");
    return out == stdout ? 0 : 2;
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
    if (argc == 2 && std::strcmp(argv[1], "shell") == 0) return emulator::RunOsShell();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) return Usage(stdout);

    if (argc >= 4 && std::strcmp(argv[1], "ctl") == 0 && std::strcmp(argv[2], "--state") == 0) {
        std::string command;
        for (int i = 4; i < argc; ++i) {
            std::string word = argv[i];
            // The handheld writes the picture: a path relative to this shell is made absolute.
            if ((i == 5 && std::strcmp(argv[4], "screenshot") == 0) ||
                (i == 6 && std::strcmp(argv[4], "script") == 0) ||
                (i == 7 && std::strcmp(argv[4], "card") == 0))
                word = std::filesystem::absolute(word).string();
            command += (i > 4 ? " " : "") + word;
        }
        if (command.empty()) return Usage();
        auto answer = ce::SendControl(argv[3], command);
        if (!answer) {
            std::fprintf(stderr, "handheld: no handheld runs on %s\n", argv[3]);
            return 1;
        }
        // A listing ("ps") carries one entry after each tab: a line each for the reader.
        std::string shown = *answer;
        std::replace(shown.begin(), shown.end(), '\t', '\n');
        std::printf("%s\n", shown.c_str());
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
