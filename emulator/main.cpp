// handheld: the emulated handheld.
//
//   handheld --state DIR                 runs the handheld of DIR (created on first start) until
//                                        SIGTERM, SIGINT or a "stop" command
//   handheld ctl --state DIR COMMAND...  sends a control command to the running handheld of DIR
//                                        and prints the answer (exit status 0 for "ok")
//   handheld view --state DIR            a live window of the running handheld's screen
//   handheld shell                       (internal) the shell stand-in, started with the OS
//   handheld agent-host                  (internal) the agent host of one link: requests on
//                                        fd 3, the link on fd 4, its phase word on fd 5, the
//                                        invoke gate on fd 6

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/agent_host.h"
#include "emulator/control_syntax.h"
#include "emulator/handheld.h"
#include "emulator/os_shell.h"
#include "emulator/view/screen_view.h"
#include "platform/ce/control.h"
#include "platform/core/command_line.h"

namespace {

constexpr char kUsage[] =
    "usage: handheld --state DIR                  run the handheld of DIR (made on first start)\n"
    "       handheld ctl --state DIR COMMAND...   send a command to the running handheld of DIR\n"
    "       handheld view --state DIR             a live window of its screen: a click taps it,\n"
    "                                             arrows, Enter, F1-F4 and End press its buttons\n"
    "       handheld --help\n"
    "commands:\n";

void PrintUsage(FILE* to) {
    std::fputs(kUsage, to);
    std::fputs(emulator::kControlCommandsHelp, to);
}

// A bad command line: what is wrong and the short usage (the control commands' list is long, and
// --help prints it); exit status 2.
int Refuse(const std::string& problem) {
    std::fprintf(stderr, "handheld: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    std::fputs("  (handheld --help lists them)\n", stderr);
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

// Takes "--state DIR" from the front of `args` (from index `at`); the problem when it is not there.
std::optional<std::string> TakeState(const std::vector<std::string>& args, std::size_t& at,
                                     std::string* state) {
    if (at >= args.size()) return "missing --state DIR";
    if (args[at] != "--state") {
        if (args[at].rfind("-", 0) == 0) return platform::UnwantedArgument(args[at]);
        return platform::UnwantedArgument(args[at]) + " (missing --state DIR)";
    }
    if (at + 1 >= args.size() || args[at + 1].empty()) return "missing value after --state";
    *state = args[at + 1];
    at += 2;
    return std::nullopt;
}

int RunView(const std::vector<std::string>& args) {
    std::size_t at = 1;
    std::string state;
    if (auto problem = TakeState(args, at, &state)) return Refuse("view: " + *problem);
    if (at < args.size()) return Refuse("view: " + platform::UnwantedArgument(args[at]));
    if (!ce::SendControl(state, "status")) {
        std::fprintf(stderr, "handheld view: no handheld runs on %s\n", state.c_str());
        return 1;
    }
    // No display at all: said at once, before a display library prints its own complaint.
    const auto unset = [](const char* name) {
        const char* v = std::getenv(name);
        return !v || !*v;
    };
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("SDL_VIDEODRIVER")) {
        std::fprintf(stderr,
                     "handheld view: no display to open a window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set); take a picture of the screen instead: handheld ctl "
                     "--state %s screenshot FILE.png\n",
                     state.c_str());
        return 1;
    }
    emulator::ScreenView view(state);
    std::string why;
    if (!view.Open(&why)) {
        std::fprintf(stderr,
                     "handheld view: no display to open a window on (%s); take a picture of the "
                     "screen instead: handheld ctl --state %s screenshot FILE.png\n",
                     why.c_str(), state.c_str());
        return 1;
    }
    std::printf("handheld view: the window shows the screen of %s (closing it ends the view)\n",
                state.c_str());
    std::fflush(stdout);
    // The window goes with its handheld: it asks after it about once a second.
    auto asked = std::chrono::steady_clock::now();
    while (view.Step()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (std::chrono::steady_clock::now() - asked < std::chrono::seconds(1)) continue;
        asked = std::chrono::steady_clock::now();
        if (!ce::SendControl(state, "status", 5000)) {
            std::fprintf(stderr, "handheld view: the handheld on %s has stopped\n", state.c_str());
            return 1;
        }
    }
    return 0;
}

int RunControl(const std::vector<std::string>& args) {
    std::size_t at = 1;
    std::string state;
    if (auto problem = TakeState(args, at, &state)) return Refuse("ctl: " + *problem);
    std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    if (words.empty()) return Refuse("ctl: missing COMMAND");
    if (auto problem = emulator::CheckControlArguments(words)) return Refuse("ctl: " + *problem);
    std::string typedPath, absolutePath;
    // The handheld reads or writes the file or folder at the end of these commands: a path
    // relative to this shell is made absolute.
    const std::size_t pathAt = words[0] == "screenshot"                        ? 1
                               : words[0] == "script"                          ? 2
                               : words[0] == "card" && words[1] == "insert" ? 3
                                                                               : 0;
    if (pathAt && words.size() > pathAt) {
        for (std::size_t i = pathAt; i < words.size(); ++i)
            typedPath += (i > pathAt ? " " : "") + words[i];
        absolutePath = std::filesystem::absolute(typedPath).string();
        words.resize(pathAt);
        words.push_back(absolutePath);
    }
    std::string command;
    for (std::size_t i = 0; i < words.size(); ++i) command += (i ? " " : "") + words[i];
    auto answer = ce::SendControl(state, command);
    if (!answer) {
        std::fprintf(stderr, "handheld: no handheld runs on %s\n", state.c_str());
        return 1;
    }
    std::string text = *answer;
    // An answer about the picture names the path as the person typed it.
    if (!typedPath.empty() && typedPath != absolutePath)
        for (std::size_t p = text.find(absolutePath); p != std::string::npos;
             p = text.find(absolutePath, p + typedPath.size()))
            text.replace(p, absolutePath.size(), typedPath);
    const bool ok = text.rfind("ok", 0) == 0;
    // A listing ("ps") carries one entry after each tab: a line each for the reader.
    std::replace(text.begin(), text.end(), '\t', '\n');
    std::fprintf(ok ? stdout : stderr, "%s\n", text.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "agent-host") return emulator::RunAgentHost(3, 4, 5, 6);
    if (args.size() == 1 && args[0] == "shell") return emulator::RunOsShell();
    for (const std::string& a : args)
        if (platform::IsHelpOption(a)) {
            PrintUsage(stdout);
            return 0;
        }
    if (!args.empty() && args[0] == "ctl") return RunControl(args);
    if (!args.empty() && args[0] == "view") return RunView(args);

    std::size_t at = 0;
    std::string stateDir;
    if (auto problem = TakeState(args, at, &stateDir)) return Refuse(*problem);
    if (at < args.size()) return Refuse(platform::UnwantedArgument(args[at]));

    // Signals are taken by one thread; every other thread starts with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    emulator::Handheld handheld(stateDir, SelfPath(argv[0]));
    std::string error;
    if (!handheld.Start(&error)) {
        std::fprintf(stderr, "handheld: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "handheld: running on %s\n", stateDir.c_str());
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
