// The handheld's hardware as control commands act on it: its buttons and GPIO lines, the storage
// card slot with the WLAN module's card-detect value, and its programs.
//
//   press KEY            a hardware button: its GPIO line goes high (where it has one), key down
//                        and key up go to the window that takes the keys, the line goes low
//   key VK               key down and key up of a key code (0x0D, 13) to that window
//   gpio N 0|1           a GPIO line's level (GPIO 0-63, 96-120), seen in GPLR0/1/3
//   card insert cf|sd DIR | card remove [cf|sd]
//                        a host folder in the CF slot as "\CF Card" (named by "Folder0" of
//                        HKLM "Drivers\PCMCIA\ATADisk") or in the SD slot as "\Storage Card",
//                        both at once; the shell runs that card's autorun program
//   wlan toggle          the WLAN module's power (what "\Windows\Wlanswitch.exe" asks for)
//   run PATH [ARGS]      starts a handheld program
//   ps                   the running handheld programs: "ok" and a tab before each
//                        "<pid> <path>|<command line>", the program in front marked "*<pid> ..."
//   front                the program in front: "ok <pid> <path>|<command line>", "ok <pid>
//                        (<name>)" for a process of the handheld's own, "ok none"
//   script PROGRAM FILE  a headless-operator script for the program's next start
#pragma once

#include <mutex>

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/state_folder.h"

namespace emulator {

// A hardware button: its name for "press", its key code and the GPIO line that goes high while
// it is held (-1: none).
struct HardwareButton {
    const char* name;
    unsigned vk;
    int gpio;
};
const std::vector<HardwareButton>& HardwareButtons();
const HardwareButton* FindButton(std::string_view name);
// The names, comma separated (for messages and help).
std::string ButtonNames();
// The stylus taps the screen at x, y (the screen as it is turned now): the program in front acts
// on what it shows there. The answer for "tap": "ok pid=N" when the program took it, "ok nothing"
// for a tap on nothing, an error when the program did not take it in time or ended meanwhile.
std::string TapScreen(int x, int y);

// Presses a button as the hardware does; false with the reason when no window takes the keys.
bool PressButton(const StateFolder& state, const HardwareButton& button, std::string* error);
// Drives a GPIO line's level as the hardware does (GPLR0/1/3 are read-only to programs): GPIO
// 0-63 and 96-120; false for another line.
bool SetGpioLevel(const StateFolder& state, unsigned gpio, bool high);
// Held by whoever changes the profile from a command (`set`, the WLAN module's power), since the
// WLAN commands run beside the others.
std::mutex& ProfileLock();
// The cradle's cable sense line (GPLR0): low while the cradle's cable is plugged in.
inline constexpr unsigned kCableGpio = 10;

// Sets "nCF_CD" of HKLM "Drivers\BuiltIn\PCMCIA": 0 while the CF slot holds something (the WLAN
// module powered, or a CF card), 1 when it is empty.
void UpdateCardDetect(const StateFolder& state);

// Whether the process `pid` is one of this handheld's (its environment names the state folder;
// a pid that was reused is not).
bool IsHandheldProcess(const StateFolder& state, pid_t pid);

// The rest of "run"'s answer, given outside the command lock (the program may send commands of
// its own as it starts): it waits until the program started shows a window or ends, at most 3 s
// of real time, and adds " ended=CODE" when it ended. Any other answer comes back as it is.
std::string AwaitProgramStart(const std::string& answer);

// The handheld's last failed script ("last_script_failure=none" when none failed), for "status".
std::string LastScriptFailure(const StateFolder& state);

// Runs a hardware or program command; nothing when `words` is none of them.
std::optional<std::string> HardwareCommand(const StateFolder& state,
                                           const std::vector<std::string>& words,
                                           const std::string& line);

}  // namespace emulator
