#include "emulator/control_syntax.h"

#include <string_view>

namespace emulator {
namespace {

struct Syntax {
    std::string_view name;
    std::vector<std::string_view> args;  // the required arguments
    bool restOfLine = false;             // the last argument takes the rest of the line
    std::string_view optional = {};      // an optional last argument
};

const std::vector<Syntax>& Commands() {
    static const std::vector<Syntax> kCommands = {
        {"status", {}},
        {"unplug", {}},
        {"replug", {}},
        {"reboot", {}},
        {"stop", {}},
        {"fail", {"CALL", "COUNT"}},
        {"short-write", {"COUNT"}},
        {"unplug-after", {"CALL", "COUNT"}},
        {"set", {"KEY", "VALUE"}, true},
        {"battery", {"PERCENT"}},
        {"ac", {"0|1"}},
        {"ioctl-fail", {"REQUEST"}},
        {"ioctl-ok", {"REQUEST"}},
        {"screenshot", {"FILE.png"}, true},
        {"bootloader-fault", {"FAULT|clear"}, false, "VALUE"},
        {"hold-restarts", {"on|off"}},
        {"tap", {"X", "Y"}},
        {"button", {"NAME"}},
    };
    return kCommands;
}

std::string Usage(const Syntax& s) {
    std::string u(s.name);
    for (auto a : s.args) u += " " + std::string(a);
    if (!s.optional.empty()) u += " [" + std::string(s.optional) + "]";
    return u;
}

}  // namespace

const char kControlCommandsHelp[] =
    "  status                       profile, link and OS state\n"
    "  unplug, replug               take the cradle away, put it back\n"
    "  reboot, stop                 restart the handheld, end it\n"
    "  screenshot FILE.png          the screen as a 240 x 320 picture\n"
    "  set KEY VALUE                a profile value (see emulator/README.md)\n"
    "  battery PERCENT              0-100, or 255 for unknown\n"
    "  ac 0|1                       the AC adapter off or on\n"
    "  fail CALL COUNT              the next COUNT remote-API calls CALL fail\n"
    "  short-write COUNT            the next COUNT file writes write half\n"
    "  unplug-after CALL COUNT      COUNT more calls CALL are answered, the next pulls the cradle\n"
    "  ioctl-fail REQUEST, ioctl-ok REQUEST   a kernel I/O control fails, or works again\n"
    "  bootloader-fault FAULT|clear [VALUE]   a fault of the boot loader\n"
    "  hold-restarts on|off         a restart waits until off (tests of what a restart cuts)\n"
    "  tap X Y                      the stylus taps the screen at X (0-239), Y (0-319)\n"
    "  button NAME                  a hardware button is pressed: up, down, left, right,\n"
    "                               action, app1-app4, power\n";

std::optional<std::string> CheckControlArguments(const std::vector<std::string>& words) {
    if (words.empty()) return "no command given";
    for (const Syntax& s : Commands()) {
        if (words[0] != s.name) continue;
        const std::size_t given = words.size() - 1;
        if (given < s.args.size())
            return std::string(s.name) + ": missing " + std::string(s.args[given]) +
                   " (usage: " + Usage(s) + ")";
        const std::size_t most = s.args.size() + (s.optional.empty() ? 0 : 1);
        if (!s.restOfLine && given > most)
            return std::string(s.name) + ": unexpected argument \"" + words[most + 1] +
                   "\" (usage: " + Usage(s) + ")";
        return std::nullopt;
    }
    return "unknown command: " + words[0];
}

}  // namespace emulator
