/*
 * Carries out the control line's hardware and program commands: button presses, raw keys, GPIO
 * levels, storage cards, the WLAN module, starting programs and reading their exit codes, program
 * lists, UI scripts and notification icons. HardwareCommand picks a handler by the first word and
 * returns nullopt for any other word, so the caller can try other command sets. Cards, the profile
 * and the WLAN settings live in the state folder, and every change to cards or module power ends
 * in UpdateCardDetect, which mirrors them into the registry. RunProgram records each process under
 * StartedLock, AwaitProgramStart takes that record to wait for a window, and ExitCodeOf reads from
 * the longer-lived Ran list. Profile read-modify-write runs under ProfileLock.
 */
#include "emulator/hardware.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <type_traits>

#include "emulator/control_syntax.h"
#include "emulator/device_model.h"
#include "emulator/os_shell.h"
#include "emulator/wlan_module.h"
#include "platform/ce/ce.h"
#include "platform/ce/device_model.h"
#include "platform/ce/device_state.h"
#include "platform/ce/shell.h"
#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/script.h"
#include "platform/ui/ui.h"
#include "shared/device_records.h"

namespace emulator {
namespace {

// Real time, a person's (stretched under tests, whose machine may be slow: StretchedMs).
constexpr int kInputLimitMs = 5000;
// Bounds TellShell's wait for the shell's answer to a card going in or out, stretched like the
// input limit.
constexpr int kShellLimitMs = 30000;
// How long AwaitProgramStart waits for a freshly started program to show a window or end, before
// answering anyway.
constexpr int kShowLimitMs = 3000;

// Every input wait and every message about one uses this value, so the seconds named in an answer
// match the wait that ran: a limit stretched to 10000 ms reads "within 10 s".
int InputLimitMs() { return platform::StretchedMs(kInputLimitMs); }
// UpdateCardDetect writes the nCF_CD value under this key, creating the key when it is missing.
constexpr WCHAR kCardDetectKey[] = u"Drivers\\BuiltIn\\PCMCIA";
// CfCardName reads the CF card's folder name from the Folder0 value under this key.
constexpr WCHAR kAtaDiskKey[] = u"Drivers\\PCMCIA\\ATADisk";

// Base 0 lets strtoull take decimal, "0x" hexadecimal and leading-zero octal, so "0x0D" and "13"
// both give 13. Empty text, trailing characters ("13abc"), a leading '-' (which strtoull would
// otherwise wrap to a huge value) and anything above `max` give nullopt. An overflow returns
// ULLONG_MAX, which is above every DWORD max and so is refused too.
std::optional<DWORD> ParseNumber(const std::string& s, DWORD max) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (*end || s[0] == '-' || v > max) return std::nullopt;
    return static_cast<DWORD>(v);
}

// The rest of `line` after its first `count` words (a path may hold spaces).
std::string RestAfter(const std::string& line, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos) return "";
        at = line.find(' ', at);
        if (at == std::string::npos) return "";
    }
    // Skips the blanks between the last counted word and the rest.
    at = line.find_first_not_of(' ', at);
    return at == std::string::npos ? "" : line.substr(at);
}

// Why input did not reach the program in front, for an answer ("" when it did, or found nothing).
std::string InputFailure(ui::InputOutcome outcome, DWORD pid, const char* what) {
    const std::string program = "the program in front (pid " + std::to_string(pid) + ")";
    switch (outcome) {
        case ui::InputOutcome::NotTaken:
            return program + " did not take the " + what + " within " +
                   std::to_string(InputLimitMs() / 1000) + " s";
        case ui::InputOutcome::Stuck:
            return program + " took the " + what + " and did not finish handling it within " +
                   std::to_string(InputLimitMs() / 1000) + " s";
        case ui::InputOutcome::Gone:
            return program + " ended before it took the " + what + "; the " + what + " is dropped";
        default:
            return "";
    }
}

bool SendKey(unsigned vk, std::string* error) {
    // Key down and key up go through the program's message loop (its message filter and dialog
    // manager), and the press waits until the loop took them: the program has handled the key
    // before the button's line goes low. A program that does not take it within kInputLimitMs
    // keeps the handheld waiting no longer.
    DWORD pid = 0;
    // KeyFront sets pid to the program it aimed at, which InputFailure names in the answer.
    const ui::InputOutcome outcome = ui::KeyFront(vk, InputLimitMs(), &pid);
    if (outcome == ui::InputOutcome::Taken) return true;
    *error = outcome == ui::InputOutcome::NoProgram || outcome == ui::InputOutcome::Nothing
                 ? std::string("no window takes the keys (no program shows one)")
                 : InputFailure(outcome, pid, "key");
    return false;
}

// Falls back to "CF Card" when the key cannot be opened or Folder0 is missing, is not a string, or
// is empty.
std::u16string CfCardName() {
    HKEY k;
    std::u16string name = u"CF Card";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAtaDiskKey, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return name;
    WCHAR text[64] = {};
    // The buffer is zeroed and the size allowed leaves its last WCHAR unused, so a stored string
    // of 63 or more characters is cut but still ends in a terminator.
    DWORD size = sizeof text - sizeof(WCHAR), type = 0;
    // Only a non-empty REG_SZ replaces the default; any other type leaves "CF Card".
    if (RegQueryValueExW(k, u"Folder0", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ && text[0])
        name = text;
    RegCloseKey(k);
    return name;
}

// A card name is one folder name of the handheld.
bool UsableFolderName(const std::u16string& name) {
    // Refuses the empty name, names holding a separator or a wildcard or other forbidden
    // character, and the "." and ".." entries, so a name from the registry cannot reach outside
    // one folder.
    return !name.empty() && name.find_first_of(u"\\/:*?\"<>|") == std::u16string::npos &&
           name != u"." && name != u"..";
}

// True when any recorded card is of kind "cf". UpdateCardDetect uses it to tell whether the CF
// slot is occupied.
bool CfCardIn(const StateFolder& state) {
    const auto cards = state.LoadCards();
    return std::any_of(cards.begin(), cards.end(),
                       [](const ce::StorageCard& c) { return c.kind == "cf"; });
}

// Tells the shell of the card in `slot`; 1 when it started the card's autorun program.
LRESULT TellShell(UINT message, const std::string& slot) {
    // With no such window, or when SendWithin fails or runs past the limit, the answer is 0, the
    // same as "no autorun started".
    HWND bar = FindWindowW(u"menu_worker", nullptr);
    // The shell answers once the autorun program started (or ended, for a removal); a shell that
    // hangs keeps the handheld waiting at most kShellLimitMs.
    LRESULT started = 0;
    // Any slot other than "sd" is told to the shell as the CF slot.
    const WPARAM which = slot == "sd" ? kCardSlotSd : kCardSlotCf;
    return bar && ui::SendWithin(bar, message, which, 0, platform::StretchedMs(kShellLimitMs), &started) ? started : 0;
}

// The slot's name for answers: "sd" gives "SD", anything else gives "CF".
std::string SlotName(const std::string& kind) {
    return kind == "sd" ? "SD" : "CF";
}

// Handles "card insert cf|sd DIR [ro|free=BYTES]" and "card remove [cf|sd]". The card list is read
// from the state folder, changed and saved back, and UpdateCardDetect refreshes the slot's
// registry value. On removal the shell is told before the record goes; on insertion it is told
// after the record is saved, so the shell always acts while the card is still, or already, on
// record.
std::string CardCommand(const StateFolder& state, const std::vector<std::string>& w,
                        const std::string& line) {
    auto cards = state.LoadCards();
    // Finds the card of a slot kind, or cards.end(). It reads `cards` by reference, so it always
    // searches the list as it stands.
    const auto inSlot = [&](const std::string& kind) {
        return std::find_if(cards.begin(), cards.end(),
                            [&](const ce::StorageCard& c) { return c.kind == kind; });
    };
    if (w[1] == "remove") {
        // Allows "card remove" or "card remove cf|sd" and nothing longer.
        if (w.size() > 3 || (w.size() == 3 && w[2] != "cf" && w[2] != "sd"))
            return "error usage: card remove [cf|sd]";
        if (cards.empty()) return "error no card in the slot";
        // Without a slot named, the one card in goes.
        if (w.size() == 2 && cards.size() > 1)
            return "error card remove: both slots hold a card (card remove cf|sd)";
        // When no slot is named, the check above leaves exactly one card, and begin() is that
        // card.
        const auto card = w.size() == 3 ? inSlot(w[2]) : cards.begin();
        // Only a named slot can miss, because begin() of a non-empty list is never end(), so w[2]
        // exists here.
        if (card == cards.end()) return "error no card in the " + SlotName(w[2]) + " slot";
        const std::string kind = card->kind;
        const LRESULT started = TellShell(kCardRemoving, kind);
        // Reads the records again after the shell's answer, which can take up to kShellLimitMs, so
        // the save starts from the folder as it is after the wait.
        cards = state.LoadCards();
        std::erase_if(cards, [&](const ce::StorageCard& c) { return c.kind == kind; });
        if (!state.SaveCards(cards)) return "error cannot record the cards";
        UpdateCardDetect(state);
        // autorun is whatever the shell answered: 1 when it handled the card's autorun program,
        // otherwise 0.
        return "ok autorun=" + std::to_string(started);
    }
    // An insertion needs at least four words: "card insert", a slot and a folder.
    if (w.size() < 4 || w[1] != "insert" || (w[2] != "cf" && w[2] != "sd"))
        return "error usage: card insert cf|sd DIR, card remove [cf|sd]";
    const std::string kind = w[2];
    // A slot holds at most one card.
    if (inSlot(kind) != cards.end())
        return "error a card is in the slot: " + SlotName(kind) + " (card remove " + kind +
               " first)";
    // The folder is the whole rest of the line, so blanks inside its path survive.
    std::filesystem::path dir = RestAfter(line, 3);
    std::error_code ec;
    // A last word "ro" write-protects the card, "free=BYTES" makes it a card with that much room
    // left (unless the whole rest is the folder's name).
    bool readOnly = false;
    std::optional<std::uint64_t> free;
    // A suffix is taken only when the whole rest is not itself a folder. Example: "/cards/a ro"
    // with no folder of that name becomes folder "/cards/a", write-protected. " ro" is checked
    // first, so at most one suffix is taken.
    if (const std::string rest = dir.string();
        rest.ends_with(" ro") && !std::filesystem::is_directory(dir, ec)) {
        readOnly = true;
        dir = rest.substr(0, rest.size() - 3);
    } else if (const std::size_t at = rest.rfind(" free=");
               at != std::string::npos && !std::filesystem::is_directory(dir, ec)) {
        const std::string number = rest.substr(at + 6);
        // Capping the digits at 18 keeps the value below 10^18, so stoull cannot overflow or
        // throw.
        if (number.empty() || number.size() > 18 ||
            number.find_first_not_of("0123456789") != std::string::npos)
            return "error card insert: free=BYTES takes a number of bytes: " + number;
        free = std::stoull(number);
        dir = rest.substr(0, at);
    }
    // The folder must be an absolute path to an existing directory once any suffix is taken off.
    if (!dir.is_absolute() || !std::filesystem::is_directory(dir, ec))
        return "error card insert: not a folder: " + dir.string();
    // The SD card's folder name is fixed; the CF card's comes from the registry.
    std::u16string name = kind == "cf" ? CfCardName() : u"Storage Card";
    if (!UsableFolderName(name))
        return "error card insert: \"Folder0\" names no folder: " + platform::WideToUtf8(name);
    // Two cards never share a folder: the second of a name is "<name>2", as the OS names it.
    for (const ce::StorageCard& other : cards)
        if (platform::EqualsNoCase(other.name, name)) name += u"2";
    // The canonical path is recorded, with symbolic links and "." and ".." resolved.
    const std::filesystem::path host = std::filesystem::canonical(dir, ec);
    if (ec) return "error cannot record the card";
    // The card holds what is on it now and the room asked for.
    std::optional<std::uint64_t> capacity;
    // Example: a folder already holding 3000000 bytes with free=1000000 gives a capacity of
    // 4000000. Without free= the capacity stays unset.
    if (free) capacity = platform::fs::BytesUnder(host) + *free;
    cards.push_back({name, host, kind, readOnly, capacity});
    if (!state.SaveCards(cards)) return "error cannot record the card";
    // The card is saved and the slot updated before the shell hears of it.
    UpdateCardDetect(state);
    const LRESULT started = TellShell(kCardInserted, kind);
    // Example answer: "ok name=\Storage Card ro=1 autorun=0".
    return "ok name=\\" + platform::WideToUtf8(name) + (readOnly ? " ro=1" : "") +
           (free ? " free=" + std::to_string(*free) : "") + " autorun=" + std::to_string(started);
}

// A negative power toggles the module and any other value sets it. `switched` counts changes made
// through "wlan toggle". ProfileLock covers the whole load, change and save so that two power
// changes cannot interleave. The WLAN settings are updated before the profile is saved, so a
// failed settings update leaves the profile as it was.
std::string SetModulePower(const StateFolder& state, int power, bool switched) {
    std::lock_guard<std::mutex> profile(ProfileLock());
    Profile p;
    std::string why;
    if (!state.LoadProfile(&p, &why)) return "error " + why;
    const DWORD was = p.wlanPower;
    p.wlanPower = power < 0 ? (p.wlanPower ? 0 : 1) : static_cast<DWORD>(power);
    // A module that powers up brings its adapter up at full power.
    if (!WlanModule(state.Dir()).Update(
            [&](WlanSettings& w) {
                // Only an off-to-on change resets the adapter to D0; switching an already powered
                // module on again keeps its state.
                if (!was && p.wlanPower) w.adapter = D0;
                if (switched) ++w.switched;
            },
            &why))
        return "error " + why;
    if (!state.SaveProfile(p, &why)) return "error " + why;
    // The slot's card-detect value depends on the module's power, so it is rewritten here.
    UpdateCardDetect(state);
    return "ok wlan_power=" + std::to_string(p.wlanPower);
}

// Answers in one line of key=value pairs. A module that is off reports adapter D4 whatever state
// it has stored. Each failure count set with "wlan fail" follows as fail_NAME=COUNT.
std::string WlanState(const StateFolder& state) {
    Profile p;
    WlanSettings w;
    std::string why;
    if (!state.LoadProfile(&p, &why) || !WlanModule(state.Dir()).Load(&w, &why))
        return "error " + why;
    // Six pairs of hex digits, five colons and the terminator make 18 characters.
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", w.mac[0], w.mac[1], w.mac[2],
                  w.mac[3], w.mac[4], w.mac[5]);
    std::string answer = "ok module=" + std::string(p.wlanPower ? "on" : "off") +
                         " adapter=D" + std::to_string(p.wlanPower ? w.adapter : D4) +
                         " mac=" + mac + " networks=" + std::to_string(w.networks) +
                         " link=" + (w.link ? "on" : "off") +
                         " hosts=" + std::to_string(w.hosts.size()) +
                         " switched=" + std::to_string(w.switched);
    for (const auto& [name, count] : w.failures)
        answer += " fail_" + name + "=" + std::to_string(count);
    return answer;
}

// "wlan" alone reports the state. Each setting form saves its change through WlanModule and then
// answers with the full state, as "wlan" alone would. A form whose word count or values do not
// match ends in the usage text.
std::string WlanCommand(const StateFolder& state, const std::vector<std::string>& w) {
    const std::string usage =
        "error usage: wlan [toggle | module on|off | mac HEX | networks N | link on|off | "
        "fail FUNCTION N | host IP NAME]";
    if (w.size() == 1) return WlanState(state);
    const std::string& what = w[1];
    if (what == "toggle" && w.size() == 2) return SetModulePower(state, -1, true);
    if (what == "module" && w.size() == 3 && (w[2] == "on" || w[2] == "off"))
        return SetModulePower(state, w[2] == "on" ? 1 : 0, false);
    std::string why;
    // Runs one change through WlanModule::Update and answers with the resulting state, or with
    // Update's reason on failure.
    const auto change = [&](const std::function<void(WlanSettings&)>& f) {
        return WlanModule(state.Dir()).Update(f, &why) ? WlanState(state) : "error " + why;
    };
    if (what == "mac" && w.size() == 3) {
        auto mac = ParseMac(w[2]);
        if (!mac) return "error wlan mac: not 12 hexadecimal digits: " + w[2];
        return change([&](WlanSettings& s) { s.mac = *mac; });
    }
    if (what == "networks" && w.size() == 3) {
        auto n = ParseNumber(w[2], 1000);
        if (!n) return "error wlan networks: a count 0-1000, not " + w[2];
        return change([&](WlanSettings& s) { s.networks = *n; });
    }
    if (what == "link" && w.size() == 3 && (w[2] == "on" || w[2] == "off"))
        return change([&](WlanSettings& s) { s.link = w[2] == "on"; });
    if (what == "fail" && w.size() == 4) {
        if (!WlanFailure(w[2]))
            return "error wlan fail: no function " + w[2] + " (" + WlanFailureNames() + ")";
        auto n = ParseNumber(w[3], 1000000);
        if (!n) return "error wlan fail: a count 0-1000000, not " + w[3];
        return change([&](WlanSettings& s) {
            // A count of 0 removes the function's entry, so it no longer appears as fail_NAME.
            if (*n)
                s.failures[w[2]] = *n;
            else
                s.failures.erase(w[2]);
        });
    }
    if (what == "host" && w.size() == 4) {
        auto address = ParseIpv4(w[2]);
        if (!address) return "error wlan host: not an IPv4 address: " + w[2];
        // Each address holds one name, and a later "host" for the same address replaces it.
        if (w[3].size() > 200) return "error wlan host: a name of at most 200 characters";
        return change([&](WlanSettings& s) { s.hosts[*address] = w[3]; });
    }
    return usage;
}

// A started program's process handle, closed when nothing asks about the program any more.
using ProcessHandle = std::shared_ptr<std::remove_pointer_t<HANDLE>>;

// The programs "run" started whose answer is still to come, by process id.
std::mutex& StartedLock() {
    static std::mutex m;
    return m;
}
// RunProgram adds an entry for each start, and AwaitProgramStart takes it out. Both happen under
// StartedLock.
std::map<DWORD, ProcessHandle>& Started() {
    static std::map<DWORD, ProcessHandle> started;
    return started;
}
// Every program "run" started, oldest first, kept for "exit-code" long after "run" answered (under
// StartedLock). The oldest go once there are many.
struct RanProgram {
    DWORD pid;
    // Shared with Started(), so the handle stays open while either record, or a reader's copy,
    // holds it.
    ProcessHandle process;
};
// When the 257th program is recorded, the oldest record is dropped and "exit-code" no longer knows
// that program.
constexpr std::size_t kRanKept = 256;
std::deque<RanProgram>& Ran() {
    static std::deque<RanProgram> ran;
    return ran;
}

// "exit-code PID": "ok running" while the program "run" started as PID runs, "ok ended=CODE" once
// it ended.
std::string ExitCodeOf(const std::string& pidText) {
    const std::optional<DWORD> pid = ParseNumber(pidText, 0x7FFFFFFFu);
    if (!pid) return "error exit-code: a process id, not " + pidText;
    ProcessHandle process;
    {
        std::lock_guard<std::mutex> g(StartedLock());
        for (const RanProgram& r : Ran())
            if (r.pid == *pid) process = r.process;
    }
    if (!process) return "error exit-code: run started no program " + pidText;
    DWORD code = STILL_ACTIVE;
    if (!GetExitCodeProcess(process.get(), &code))
        return "error exit-code: its end cannot be read (error " + std::to_string(GetLastError()) +
               ")";
    // GetExitCodeProcess reports STILL_ACTIVE while the process runs, so that value means
    // "running".
    return code == STILL_ACTIVE ? "ok running" : "ok ended=" + std::to_string(code);
}

// Whether the process `pid` has a top-level window (a file "<pid>-<handle>" in `windows`).
bool HasWindowFile(const std::filesystem::path& windows, const std::string& pid) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(windows, ec))
        if (entry.path().filename().string().starts_with(pid + "-")) return true;
    return false;
}

// A quoted path may hold blanks: "\"/A B/x.exe\" -v" gives path "/A B/x.exe" and arguments "-v".
// An unquoted path ends at the first blank. The answer's pid is what AwaitProgramStart and
// "exit-code" look up.
std::string RunProgram(const std::string& line) {
    std::string rest = RestAfter(line, 1), path, args;
    if (!rest.empty() && rest[0] == '"') {
        auto close = rest.find('"', 1);
        if (close == std::string::npos) return "error run: the path's closing quote is missing";
        path = rest.substr(1, close - 1);
        // Skips the one character after the closing quote, taken as the blank before the
        // arguments.
        args = rest.size() > close + 1 ? rest.substr(close + 2) : "";
    } else {
        auto space = rest.find(' ');
        path = rest.substr(0, space);
        args = space == std::string::npos ? "" : rest.substr(space + 1);
    }
    if (path.empty()) return "error usage: run PATH [ARGS]";
    // A shell keeps forward slashes where it eats backslashes: "/Veta/Veta.exe" is
    // "\Veta\Veta.exe".
    std::replace(path.begin(), path.end(), '/', '\\');
    const std::u16string program = platform::Utf8ToWide(path),
                         commandLine = platform::Utf8ToWide(args);
    PROCESS_INFORMATION pi{};
    // The command line passed holds only the arguments, not the program's path.
    if (!CreateProcessW(program.c_str(), commandLine.c_str(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, nullptr, &pi))
        return "error run: cannot start " + path + " (error " + std::to_string(GetLastError()) +
               ")";
    // Only the process handle is kept; the thread handle is closed at once. The shared pointer
    // closes the process handle when its last holder lets go.
    CloseHandle(pi.hThread);
    const ProcessHandle process(pi.hProcess, CloseHandle);
    {
        std::lock_guard<std::mutex> g(StartedLock());
        Started()[pi.dwProcessId] = process;  // for AwaitProgramStart
        // A program of the same id before is another's: its record goes.
        std::erase_if(Ran(), [&](const RanProgram& r) { return r.pid == pi.dwProcessId; });
        Ran().push_back(RanProgram{pi.dwProcessId, process});
        if (Ran().size() > kRanKept) Ran().pop_front();
    }
    return "ok pid=" + std::to_string(pi.dwProcessId);
}

// The line of a program in `ps` and `front`: "PID PATH|COMMAND LINE" (the command line's tabs as
// blanks); empty for a process that is no program of the handheld.
std::string ProgramLine(const StateFolder& state, long pid) {
    std::ifstream in(state.ProgramsDir() / (std::to_string(pid) + ".pid"));
    std::string pidText, path, commandLine;
    if (pid <= 1 || !std::getline(in, pidText) || !std::getline(in, path) ||
        std::strtol(pidText.c_str(), nullptr, 10) != pid ||
        !IsHandheldProcess(state, static_cast<pid_t>(pid)))
        return "";
    std::getline(in, commandLine);
    std::replace(commandLine.begin(), commandLine.end(), '\t', ' ');
    return std::to_string(pid) + " " + path + "|" + commandLine;
}

// Answers "ok none" with no process in front. For a handheld program it answers with its
// ProgramLine, and for any other process with "PID (NAME)" from /proc.
std::string FrontProgram(const StateFolder& state) {
    const DWORD pid = ui::FrontProcess();
    if (!pid) return "ok none";
    const std::string line = ProgramLine(state, static_cast<long>(pid));
    if (!line.empty()) return "ok " + line;
    // A process of the handheld's own (its home screen, an agent's window).
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return "ok " + std::to_string(pid) + " (" + name + ")";
}

// Sorting the pairs orders the programs by pid as a number. The answer is "ok" followed by a tab
// before each program, and an empty list gives "ok".
std::string ListPrograms(const StateFolder& state) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    const long front = static_cast<long>(ui::FrontProcess());
    for (const auto& entry : std::filesystem::directory_iterator(state.ProgramsDir(), ec)) {
        if (entry.path().extension() != ".pid") continue;
        // A stem that is not a number parses as 0, which ProgramLine refuses.
        const long pid = std::strtol(entry.path().stem().c_str(), nullptr, 10);
        const std::string line = ProgramLine(state, pid);
        // The program in front is marked: "*PID PATH|COMMAND LINE".
        if (!line.empty()) found.emplace_back(pid, (pid == front ? "*" : "") + line);
    }
    std::sort(found.begin(), found.end());
    std::string answer = "ok";
    for (const auto& [pid, text] : found) answer += "\t" + text;
    return answer;
}

// The script file is everything after "script PROGRAM", so its path may hold blanks. The file is
// parsed with the control-argument check and then copied over any earlier script for that program.
std::string ScriptCommand(const StateFolder& state, const std::vector<std::string>& w,
                          const std::string& line) {
    if (w.size() < 3) return "error usage: script PROGRAM FILE";
    const std::filesystem::path file = RestAfter(line, 2);
    std::error_code ec;
    if (!file.is_absolute() || !std::filesystem::is_regular_file(file, ec))
        return "error script: no such file: " + file.string();
    // A script that cannot run is refused now, not found wrong by the program's next start.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    if (!ui::ParseScript(text, &why, CheckControlArguments))
        return "error script: " + file.string() + ": " + why;
    const auto target = ce::ScriptFileFor(state, platform::Utf8ToWide(w[1]));
    std::filesystem::create_directories(target.parent_path(), ec);
    std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return "error script: " + ec.message();
    return "ok";
}

// The notification area: "ok" then, after a tab each, "ID pid=N message=M icon=0|1 tip=TEXT".
std::string TrayList() {
    // An empty notification area answers just "ok".
    std::string answer = "ok";
    for (const ce::TrayIcon& icon : ce::TrayIcons())
        answer += "\t" + std::to_string(icon.id) + " pid=" + std::to_string(icon.pid) +
                  " message=" + std::to_string(icon.callbackMessage) +
                  " icon=" + (icon.icon ? "1" : "0") + " tip=" + platform::WideToUtf8(icon.tip);
    return answer;
}

}  // namespace

// Only the first line of the failure file is reported. A missing file or an empty first line reads
// as "none".
std::string LastScriptFailure(const StateFolder& state) {
    std::ifstream in(ce::ScriptFailureFile(state));
    std::string line;
    if (!std::getline(in, line) || line.empty()) return "last_script_failure=none";
    return "last_script_failure=" + line;
}

// Takes RunProgram's answer and passes any other answer through unchanged. The Started entry is
// taken out, so each start is awaited once. Every 5 ms it checks whether the program ended, then
// whether it has a window file, until kShowLimitMs (stretched) passes. Example: "ok pid=412"
// becomes "ok pid=412 ended=0" for a program that quit at once.
std::string AwaitProgramStart(const std::string& answer) {
    if (!answer.starts_with("ok pid=")) return answer;
    // Everything after "ok pid=", which RunProgram writes as the digits alone. It serves both as
    // the map key and as the window files' prefix.
    const std::string pid = answer.substr(7);
    ProcessHandle process;
    {
        std::lock_guard<std::mutex> g(StartedLock());
        auto it = Started().find(static_cast<DWORD>(std::strtoul(pid.c_str(), nullptr, 10)));
        if (it == Started().end()) return answer;
        process = it->second;
        Started().erase(it);
    }
    const auto windows = std::filesystem::path(ui::SharedDirectory()) / "windows";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::StretchedMs(kShowLimitMs));
    DWORD code = STILL_ACTIVE;
    for (;;) {
        if (GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) break;
        if (HasWindowFile(windows, pid) || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The exit code is checked before the window, so a program that has ended is reported as ended
    // even if a window file appeared.
    if (code != STILL_ACTIVE) return answer + " ended=" + std::to_string(code);
    return answer;
}

// Each pad button shares its key with the matching side button but drives its own GPIO line, so a
// program can tell them apart by the line. Entries with -1 set no line, because PressButton skips
// negative lines.
const std::vector<HardwareButton>& HardwareButtons() {
    static const std::vector<HardwareButton> kButtons = {
        {"pad-centre", 0x0D, 106}, {"side-press", 0x0D, 21}, {"pad-up", 0x26, 103},
        {"side-up", 0x26, 18},     {"pad-down", 0x28, 107},  {"side-down", 0x28, 48},
        {"pad-left", 0x25, -1},    {"pad-right", 0x27, -1},  {"app1", 0xC1, -1},
        {"app2", 0xC2, -1},        {"app3", 0xC3, -1},       {"app4", 0xC4, -1},
        {"app5", 0xC5, -1},        {"app6", 0xC6, -1},
    };
    return kButtons;
}

// Matches the exact, case-sensitive name. The returned pointer points into the static table and
// stays valid for the program's whole run.
const HardwareButton* FindButton(std::string_view name) {
    for (const auto& b : HardwareButtons())
        if (name == b.name) return &b;
    return nullptr;
}

// Lists the names in table order, separated by ", ", for usage and error answers.
std::string ButtonNames() {
    std::string names;
    for (const auto& b : HardwareButtons())
        names += (names.empty() ? "" : ", ") + std::string(b.name);
    return names;
}

// Serializes every read-modify-write of the profile within this process.
std::mutex& ProfileLock() {
    static std::mutex m;
    return m;
}

bool SetGpioLevel(const StateFolder& state, unsigned gpio, bool high) {
    const DWORD address = gpio < 32                   ? kRegGPLR0
                          : gpio < 64                 ? kRegGPLR1
                          : gpio >= 96 && gpio <= 120 ? kRegGPLR3
                                                      : 0;
    if (!address) return false;
    // The level register's place in the state folder, as the device model maps it.
    for (const ce::MemoryArea& area : ZelkK62Model().MemoryMap()) {
        if (area.kind != ce::AreaKind::Registers || area.base != address) continue;
        const int fd = ::open((state.Dir() / area.file).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        const long page = ::sysconf(_SC_PAGESIZE);
        // mmap needs a page-aligned offset. With a file offset of 0x1234 and 4096-byte pages, the
        // map starts at 0x1000 and the word sits 0x234 into it.
        const off_t start = static_cast<off_t>(area.fileOffset / page * page);
        void* map = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                           MAP_SHARED, fd, start);
        ::close(fd);
        if (map == MAP_FAILED) return false;
        auto* word = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(map) +
                                                      (area.fileOffset - start));
        std::uint32_t bit;
        // Put32 stores the mask little-endian, so it matches the byte order of the word in the
        // file on any host.
        le::Put32(reinterpret_cast<std::uint8_t*>(&bit), 1u << (gpio % 32));
        // Every handheld process maps the same bytes: the change is one atomic step.
        if (high)
            __atomic_fetch_or(word, bit, __ATOMIC_SEQ_CST);
        else
            __atomic_fetch_and(word, ~bit, __ATOMIC_SEQ_CST);
        ::munmap(map, static_cast<std::size_t>(page));
        return true;
    }
    // No register area has that base address.
    return false;
}

// The line goes high before the key and low after it, whether or not the key was taken, so the
// program sees the line high while it handles the key. A failure to set the line is not reported.
bool PressButton(const StateFolder& state, const HardwareButton& button, std::string* error) {
    if (button.gpio >= 0) SetGpioLevel(state, static_cast<unsigned>(button.gpio), true);
    const bool sent = SendKey(button.vk, error);
    if (button.gpio >= 0) SetGpioLevel(state, static_cast<unsigned>(button.gpio), false);
    return sent;
}

// A tap taken answers with the pid of the program that took it. A tap beside every window answers
// "ok nothing", and any other outcome is an error with InputFailure's reason.
std::string TapScreen(int x, int y) {
    DWORD pid = 0;
    const ui::InputOutcome outcome = ui::TapFront(x, y, InputLimitMs(), &pid);
    switch (outcome) {
        case ui::InputOutcome::Taken:
            return "ok pid=" + std::to_string(pid);
        case ui::InputOutcome::Nothing:
        case ui::InputOutcome::NoProgram:
            return "ok nothing";  // a tap beside every window, or on a disabled one
        default:
            return "error tap: " + InputFailure(outcome, pid, "tap");
    }
}

void UpdateCardDetect(const StateFolder& state) {
    Profile p;
    state.LoadProfile(&p, nullptr);
    // The value is 0 while the WLAN module is powered or a CF card is in, and 1 only when neither
    // holds.
    const DWORD value = p.wlanPower || CfCardIn(state) ? 0 : 1;
    HKEY k;
    // A missing key is created. If it cannot be opened, the value is left as it was and nothing is
    // reported.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCardDetectKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &k, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(k, u"nCF_CD", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
}

// Reads the process's environment from /proc and looks for the entry naming this state folder. The
// entry must end at a NUL or at the end of the text, so a folder "/s/ab" does not match a mark for
// "/s/a". An environment that cannot be read is empty and gives false.
bool IsHandheldProcess(const StateFolder& state, pid_t pid) {
    const std::string mark = "ZELK_DEVICE_STATE=" + state.Dir().string();
    std::ifstream env("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
    return text.find(mark + '\0') != std::string::npos || text.ends_with(mark);
}

// `w` holds the line's words and must not be empty, while `line` is the raw line for commands
// whose last argument may hold blanks.
std::optional<std::string> HardwareCommand(const StateFolder& state,
                                           const std::vector<std::string>& w,
                                           const std::string& line) {
    const std::string& cmd = w[0];
    if (cmd == "press") {
        if (w.size() != 2) return "error usage: press KEY (" + ButtonNames() + ")";
        const HardwareButton* button = FindButton(w[1]);
        if (!button) return "error press: no key " + w[1] + " (keys: " + ButtonNames() + ")";
        std::string why;
        if (!PressButton(state, *button, &why)) return "error press: " + why;
        return "ok";
    }
    if (cmd == "key") {
        // Key codes run from 1 to 254 in any base ParseNumber takes, and 0 is refused.
        std::optional<DWORD> vk = w.size() == 2 ? ParseNumber(w[1], 0xFE) : std::nullopt;
        if (!vk || *vk == 0) return "error usage: key VK (a key code 1-254, 0x0D or 13)";
        std::string why;
        if (!SendKey(*vk, &why)) return "error key: " + why;
        return "ok";
    }
    if (cmd == "gpio") {
        // Numbers up to 120 pass here; SetGpioLevel then refuses 64-95.
        std::optional<DWORD> n = w.size() == 3 ? ParseNumber(w[1], 120) : std::nullopt;
        if (!n || (w[2] != "0" && w[2] != "1"))
            return "error usage: gpio N 0|1 (GPIO 0-63 or 96-120)";
        if (!SetGpioLevel(state, *n, w[2] == "1"))
            return "error gpio: GPIO " + w[1] + " has no level register (0-63, 96-120)";
        return "ok";
    }
    if (cmd == "card") return CardCommand(state, w, line);
    if (cmd == "wlan") return WlanCommand(state, w);
    if (cmd == "run") return RunProgram(line);
    if (cmd == "exit-code") return ExitCodeOf(w[1]);
    if (cmd == "ps") return w.size() == 1 ? ListPrograms(state) : "error usage: ps";
    if (cmd == "front") return FrontProgram(state);
    if (cmd == "script") return ScriptCommand(state, w, line);
    if (cmd == "tray") return w.size() == 1 ? TrayList() : "error usage: tray";
    if (cmd == "tap-tray") {
        // An icon id may be any 32-bit value, as tray lists it.
        const std::optional<DWORD> id = w.size() == 2 ? ParseNumber(w[1], 0xFFFFFFFFu) : std::nullopt;
        if (!id) return "error usage: tap-tray ID (an icon's id, as tray lists it)";
        std::string why;
        if (!ce::TapTrayIcon(*id, &why)) return "error tap-tray: " + why;
        return "ok";
    }
    return std::nullopt;
}

}  // namespace emulator
