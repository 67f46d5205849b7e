/*
 * Holds the grammar of the control commands as a table of names, and checks a split command line
 * against it. Each entry has required arguments, an optional trailing argument and a rest-of-line
 * flag. CheckControlArguments finds the first entry whose name equals the first word and compares
 * the count of the remaining words with that entry. Too few names the first missing argument; too
 * many names the first surplus word, unless the entry takes the rest of the line. Usage rebuilds
 * the usage line from the same entry for the error text, while kControlCommandsHelp is separate
 * hand-written text.
 */
#include "emulator/control_syntax.h"

#include <string_view>

namespace emulator {
namespace {

// One command's shape. The argument names are placeholders for messages only and are never matched
// against the words given, so "ac 7" passes the check.
struct Syntax {
    std::string_view name;
    std::vector<std::string_view> args;  // the required arguments
    // When set, any number of words beyond the required ones is accepted, so only the minimum is
    // enforced; "set KEY some long value" passes.
    bool restOfLine = false;             // the last argument takes the rest of the line
    // Empty means none. When set, it allows exactly one word beyond args and appears in brackets
    // in the usage text.
    std::string_view optional = {};      // an optional last argument
};

// A function-local static, built on the first call, so it is ready even when a check runs during
// another file's static initialisation.
const std::vector<Syntax>& Commands() {
    // Entries are searched in order and the first name match decides. Commands with subcommands
    // (wlan, bt, card, reg) list only their leading words and set restOfLine, which leaves the
    // subcommands' own arguments unchecked here. An empty args list with restOfLine, as for wlan,
    // also accepts the bare command.
    static const std::vector<Syntax> kCommands = {
        {"status", {}},
        {"unplug", {}},
        {"replug", {}},
        {"reboot", {}},
        {"os-reboot", {}},
        {"stop", {}},
        {"fail", {"CALL", "COUNT"}},
        {"unplug-after", {"CALL", "COUNT"}},
        {"short-write", {"COUNT"}},
        {"set", {"KEY", "VALUE"}, true},
        {"battery", {"PERCENT"}},
        {"ac", {"0|1"}},
        {"ioctl-fail", {"REQUEST"}},
        {"ioctl-ok", {"REQUEST"}},
        {"screenshot", {"FILE.png"}, true},
        {"bootloader-fault", {"FAULT|clear"}, false, "VALUE"},
        {"hold-restarts", {"on|off"}},
        {"tap", {"X", "Y"}},
        {"rotate", {"0|90|180|270"}},
        {"setting-change", {}},
        {"button", {"NAME"}},
        {"press", {"KEY"}},
        {"key", {"VK"}},
        {"gpio", {"N", "0|1"}},
        {"card", {"insert|remove"}, true},
        {"wlan", {}, true},
        {"run", {"PATH"}, true},
        {"exit-code", {"PID"}},
        {"ps", {}},
        {"front", {}},
        {"script", {"PROGRAM", "FILE"}, true},
        {"event", {"NAME"}, false, "set|pulse|reset"},
        {"port", {"COMn"}},
        {"bt", {"status|radio|tray|address|peer|fail|com|hold"}, true},
        {"help", {}},
        {"cpu-signal", {"400|200"}},
        {"fail-next-page", {}},
        {"tray", {}},
        {"tap-tray", {"ID"}},
        {"reg", {"get|set|delete", "KEY"}, true},
    };
    return kCommands;
}

// For example, the fail entry gives "fail CALL COUNT" and the event entry gives "event NAME
// [set|pulse|reset]"; the rest-of-line flag adds nothing to the text.
std::string Usage(const Syntax& s) {
    std::string u(s.name);
    for (auto a : s.args) u += " " + std::string(a);
    if (!s.optional.empty()) u += " [" + std::string(s.optional) + "]";
    return u;
}

}  // namespace

// Independent of the table above: a command added there shows up in this help only when it is
// written in here as well.
const char kControlCommandsHelp[] =
    "  status                       profile, link and OS state\n"
    "  unplug, replug               take the cradle away, put it back\n"
    "  reboot, stop                 restart the handheld, end it\n"
    "  os-reboot                    the OS asks for its restart (IOCTL_HAL_REBOOT): none\n"
    "                               while one is under way\n"
    "  screenshot FILE.png          the screen as a 240 x 320 picture (320 x 240 while\n"
    "                               it is landscape: screen_width 320, or turned 90 or 270)\n"
    "  set KEY VALUE                a profile value (see emulator/README.md)\n"
    "  battery PERCENT              0-100, or 255 for unknown\n"
    "  ac 0|1                       the AC adapter off or on\n"
    "  fail CALL COUNT              the next COUNT remote-API calls CALL fail\n"
    "  short-write COUNT            the next COUNT file writes write half\n"
    "  unplug-after CALL COUNT      COUNT more calls CALL are answered, the next pulls the cradle\n"
    "  ioctl-fail REQUEST, ioctl-ok REQUEST   a kernel I/O control fails, or works again\n"
    "  bootloader-fault FAULT|clear [VALUE]   a fault of the boot loader\n"
    "  hold-restarts on|off         a restart waits until off (tests of what a restart cuts)\n"
    "  tap X Y                      the stylus taps the screen at X (0-239), Y (0-319; the\n"
    "                               screen as it is turned): the program in front acts on it\n"
    "  rotate 0|90|180|270          turns the screen as the OS does (0 and 180 portrait, 90\n"
    "                               and 270 landscape), then WM_SETTINGCHANGE goes to every\n"
    "                               top-level window of the handheld's programs\n"
    "  setting-change               WM_SETTINGCHANGE alone, to every one of those windows\n"
    "  button NAME                  a hardware button is pressed: up, down, left, right,\n"
    "                               action, app1-app4 (as press does), power (wakes a\n"
    "                               suspended handheld always, suspends one that is awake)\n"
    "  press KEY                    a hardware button: its GPIO line high, key down and up\n"
    "                               to the window that takes the keys, the line low; KEY is\n"
    "                               pad-centre, pad-up, pad-down, pad-left, pad-right,\n"
    "                               side-press, side-up, side-down, app1 ... app6\n"
    "  key VK                       key down and up of a key code (0x0D or 13)\n"
    "  gpio N 0|1                   the level of GPIO N (0-63, 96-120)\n"
    "  card insert cf|sd DIR [ro|free=BYTES]\n"
    "                               the folder DIR as \\CF Card or \\Storage Card (the two\n"
    "                               slots may both hold one; ro: write-protected; free: that\n"
    "                               many bytes fit on it, writes beyond fail with the disk\n"
    "                               full); the shell runs its 2577\\Autorun.exe\n"
    "  card remove [cf|sd]          the card of that slot goes (its Autorun.exe runs with\n"
    "                               uninstall); without a slot, the one card in\n"
    "  wlan toggle                  the WLAN module's power (seen in nCF_CD), as Wlanswitch\n"
    "  wlan                         the WLAN module: power, adapter, MAC, networks, link\n"
    "  wlan module on|off           powers the module in the CF slot, or takes its power\n"
    "  wlan mac HEX                 its MAC address (12 hexadecimal digits)\n"
    "  wlan networks N              how many networks its scan finds\n"
    "  wlan link on|off             whether it holds a link (host look-ups answer)\n"
    "  wlan fail FUNCTION N         the next N calls of a WAAGS46.DLL function (or the\n"
    "                               MAC query of SCP1) fail\n"
    "  wlan host IP NAME            the name the network answers for IP\n"
    "  run PATH [ARGS]              starts a handheld program\n"
    "  exit-code PID                whether the program run started as PID still runs, or\n"
    "                               the code it ended with\n"
    "  ps                           the handheld's programs with their command lines, the\n"
    "                               one in front marked *\n"
    "  front                        the program in front (its windows shown, taps and keys)\n"
    "  script PROGRAM FILE          a headless-operator script for PROGRAM's next start\n"
    "  event NAME [set|pulse|reset] a named event of the handheld's programs: its state and\n"
    "                               how often it was set; or set, pulse or reset it\n"
    "  port COMn                    where the peer of the handheld's port COMn sits\n"
    "  bt status                    the Bluetooth radio: on or off, the tray window, the\n"
    "                               address, the devices in range, the tray messages and\n"
    "                               inquiries counted\n"
    "  bt radio on|off, bt tray on|off   the radio; the stack's tray window WCE_BTTRAY\n"
    "  bt address HEX               the handheld's Bluetooth address (12 hex digits)\n"
    "  bt peer add ADDR [spp echo|silent|garbled|refuse|drop], bt peer remove ADDR\n"
    "                               a device in range and its serial-port service\n"
    "  bt fail local|inquiry [N], bt fail clear   the next N address reads or inquiries\n"
    "                               fail (every one without N)\n"
    "  bt com N                     the COM port a serial-port connection gets (1-65535)\n"
    "  bt hold on|off               a started inquiry does not finish while on\n"
    "  help                         the help key: WM_HELP to the window in front\n"
    "  cpu-signal 400|200           the OEM layer reports the processor at its class speed\n"
    "                               (\"400Mhz\") or at 208 MHz (\"200Mhz\")\n"
    "  fail-next-page               the next property page a program makes cannot be made\n"
    "  tray                         the icons of the notification area\n"
    "  tap-tray ID                  a tap on icon ID: its callback message (WM_LBUTTONDOWN)\n"
    "  reg get KEY NAME             a value of the handheld's registry (KEY under\n"
    "                               HKEY_LOCAL_MACHINE, e.g. Comm/Zoraz1/Parms/TcpIp)\n"
    "  reg set KEY NAME dword|sz VALUE   writes it (the key made when absent)\n"
    "  reg delete KEY [NAME]        removes the value, or the key with all below it\n";

std::optional<std::string> CheckControlArguments(const std::vector<std::string>& words) {
    // An empty line is reported rather than matched, which also guards the reads of words[0]
    // below.
    if (words.empty()) return "no command given";
    for (const Syntax& s : Commands()) {
        if (words[0] != s.name) continue;
        // The number of arguments after the command name; words is non-empty here, so the
        // subtraction cannot wrap.
        const std::size_t given = words.size() - 1;
        // Too few: given is also the index of the first missing argument. For example, {"fail",
        // "x"} has given 1, so the message names COUNT.
        if (given < s.args.size())
            return std::string(s.name) + ": missing " + std::string(s.args[given]) +
                   " (usage: " + Usage(s) + ")";
        // The largest count accepted without restOfLine: for bootloader-fault, one required
        // argument plus the optional one gives 2.
        const std::size_t most = s.args.size() + (s.optional.empty() ? 0 : 1);
        // Too many: words[most + 1] is the first surplus word, shifted by one for the command
        // name. For example, "battery 50 60" has most 1 and reports "60".
        if (!s.restOfLine && given > most)
            return std::string(s.name) + ": unexpected argument \"" + words[most + 1] +
                   "\" (usage: " + Usage(s) + ")";
        return std::nullopt;
    }
    // Reached only when no entry's name equals the first word; the comparison is exact and
    // case-sensitive.
    return "unknown command: " + words[0];
}

}  // namespace emulator
