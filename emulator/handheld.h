// The emulated handheld: its state folder brought to life.
//
// While it runs it serves the remote-API link (the cradle) on DIR/rapi.sock and its control socket
// on DIR/control.sock. Each link is a session with its own thread, its own open files and registry
// keys, and its own agent host process (agent_host.h). Unplugging the cradle closes every link and
// refuses new ones until it is plugged in again; a reboot drops the links, ends the handheld's
// programs and agent hosts, and starts the OS again, which reads the ROM identity from the flash
// anew.
//
// Control commands (one line each; the answer is "ok ..." or "error <why>"):
//   status                       plugged, booted, links (idle_links: silent past the idle
//                                limit), boots, the ROM the OS runs
//   unplug | replug              the cradle
//   fail <call> <n>              the next n calls of a remote-API call fail on the handheld
//                                ("CeGetVersionEx", "CeRapiInvoke", "CeWriteFile" ...)
//   short-write <n>              the next n CeWriteFile calls write only half of their bytes
//                                (and say so in the count written)
//   unplug-after <call> <n>      n more calls of a remote-API call are answered; the next one
//                                pulls the cradle (unanswered, as if the cable came out then)
//   set <key> <value>            changes a profile value (see emulator/state_folder.h)
//   battery <percent> | ac <0|1> shorthands of set
//   ioctl-fail <request> | ioctl-ok <request>
//                                a KernelIoControl request starts or stops failing
//                                ("0x01010054", "0x01010004/0x1234", "0x01014010/none")
//   screenshot <path>            writes the frame buffer to a PNG file (absolute path)
//   rotate 0|90|180|270          turns the screen, then WM_SETTINGCHANGE to every top-level
//                                window of the handheld's programs; setting-change: that alone
//   bootloader-fault <key> <value> | bootloader-fault clear
//                                a fault of the boot loader's download mode (refuse, hardware_id,
//                                silent, drop_after, fail_flash; emulator/bootloader/boot.h)
//   reboot                       restarts the OS; in the boot loader's download mode, a reset:
//                                the OS starts with the flash as it is
//   os-reboot                    what IOCTL_HAL_REBOOT asks for: a reboot, unless one is under
//                                way already (the OS is going down or not up yet), so a request
//                                repeated by a program never resets the boot loader it led to
//   hold-restarts on|off         while on, a restart asked for is answered "ok held" and waits;
//                                off carries it out (a test looks at the screen a program left
//                                before it asked for the restart)
//   stop                         ends the handheld
//   press, key, gpio, card, wlan, run, ps, script
//                                buttons, GPIO lines, the card slots, programs (hardware.h)
//   event, port                  named events and serial ports (os_objects.h)
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulator/link_limits.h"
#include "emulator/power_services.h"
#include "emulator/shared_word.h"
#include "emulator/state_folder.h"
#include "platform/rapi/wire.h"

namespace emulator {

class Session;

// Failures that tests ask the handheld to inject into remote-API calls. They are taken by the
// links' sessions; an agent host serves invokes off the link by itself only while its gate is
// open (a word shared with every agent host: 0 while no fault waits for a CeRapiInvoke).
class LinkFaults {
  public:
    LinkFaults();
    void FailNext(platform::rapi::wire::Call call, int count);
    bool TakeFailure(platform::rapi::wire::Call call);
    void ShortWrites(int count);
    bool TakeShortWrite();
    void UnplugAfter(platform::rapi::wire::Call call, int count);
    // True for the call that is to pull the cradle (once).
    bool TakeUnplug(platform::rapi::wire::Call call);
    // The descriptor of the invoke gate, for the agent hosts (-1 when it could not be made: the
    // hosts then leave every invoke to their sessions).
    int InvokeGateFd() const { return invokeGate_.Fd(); }

  private:
    void UpdateGateLocked();

    SharedWord invokeGate_;
    std::mutex lock_;
    std::map<platform::rapi::wire::Call, int> failNext_;
    std::map<platform::rapi::wire::Call, int> unplugAfter_;
    int shortWrites_ = 0;
};

class Handheld {
  public:
    // `program` is this executable (agent hosts are started from it).
    Handheld(std::filesystem::path stateDir, std::filesystem::path program);
    ~Handheld();

    // Creates what is missing in the state folder, opens the sockets and powers the handheld on:
    // as at every restart, the boot loader's stage comes first (boot mode 5 in the boot-shared
    // block keeps it in its download mode, then the OS starts), so a handheld that ended in its
    // boot loader comes back to it. Without the download mode the OS is up when Start returns.
    bool Start(std::string* error);
    // Closes the sockets and every link; ends the agent hosts.
    void Stop();
    // Blocks until a "stop" command or Stop.
    void WaitUntilStopped();
    bool StopRequested() const { return stopRequested_; }

    // Runs one control command (one at a time); returns the answer line.
    std::string Command(const std::string& line);

    LinkFaults& Faults() { return faults_; }
    // What the links' large frames claim of the handheld's memory (link_limits.h).
    FrameBudget& LinkFrames() { return linkFrames_; }
    // Pulls the cradle from inside a link: new links are refused and every link is shut down
    // (each ends on its own thread).
    void PullCradle();
    const ce::DeviceState& State() const { return state_; }
    const std::filesystem::path& Program() const { return program_; }
    // Whether a new link may start now (plugged and the OS is up).
    bool Accepting() const { return plugged_ && booted_; }

  private:
    std::string RunCommand(const std::string& line);
    void AcceptLoop();
    void ControlLoop();
    void ServeControl(int fd);
    void CloseLinks();
    // The greeted link silent the longest, when it has been silent past the profile's idle
    // limit; sessions_.end() when none has (sessionsLock_ held).
    std::vector<std::shared_ptr<Session>>::iterator LongestIdleLink();
    // How many greeted links have been silent past the idle limit now.
    std::size_t IdleLinks();
    void Reboot();
    // The boot loader's stage, then the OS (after the boot time); what every restart and a
    // power-on into the download mode run on the reboot thread.
    void Boot();
    void EndPrograms();
    bool StartOs(std::string* error);
    // The shell stand-in (os_shell.h) and the home screen (device/shell: "zelkshell"), started
    // with each OS start and ended with it.
    void StartShell();
    void StopShell();
    void StopShellLocked();
    pid_t SpawnShellProcess(std::vector<std::string> args);
    void InstallWlanSwitch();
    void SetPlugged(bool plugged);
    std::string Status();
    // Why a profile value cannot change now (it lives in the flash), or nothing.
    std::optional<std::string> FixedWhileFlashExists(const std::string& key) const;

    StateFolder state_;
    PowerServices power_{state_};
    std::filesystem::path program_;
    LinkFaults faults_;
    FrameBudget linkFrames_;

    std::mutex shellLock_;  // the two processes below start and stop as one
    pid_t shellPid_ = -1;
    pid_t homePid_ = -1;
    // The stylus taps and button presses received (the view and "handheld ctl" send them).
    std::mutex inputLock_;
    int taps_ = 0;
    std::string lastTap_;
    int buttons_ = 0;
    std::string lastButton_;
    int lockFd_ = -1;
    int rapiFd_ = -1;
    int controlFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread acceptThread_, controlThread_, rebootThread_;

    std::atomic<bool> plugged_{true};
    std::atomic<bool> booted_{false};
    std::atomic<bool> rebooting_{false};
    std::mutex holdLock_;
    bool restartsHeld_ = false;  // "hold-restarts on"
    bool restartHeld_ = false;   // a restart asked for while they were held
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> stopped_{false};

    // The boot loader's stage of a restart: a reset or a stop while it runs ends its download mode.
    std::mutex bootLock_;
    bool inBootStage_ = false;
    bool powerOnStage_ = false;  // the stage to come is a power-on's (under bootLock_)
    std::atomic<bool> leaveBootLoader_{false};

    std::mutex sessionsLock_;
    std::vector<std::shared_ptr<Session>> sessions_;

    std::mutex stopLock_;
    std::condition_variable stopSignal_;

    std::mutex commandLock_;  // commands run one at a time, whoever sends them
};

}  // namespace emulator
