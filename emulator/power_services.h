// Two services of the handheld's OS that Power talks to, run inside the handheld:
//
// The Power Manager. It keeps the suspend timeouts of HKLM
// "SYSTEM\CurrentControlSet\Control\Power\Timeouts" ("BattSuspendTimeout", "ACSuspendTimeout", in
// seconds, 0 never; the OS start writes the factory values 180 and 0 when the key is missing),
// reads them at the OS start and again each time "PowerManager/ReloadActivityTimeouts" is set, and
// suspends the handheld once it has had no input (tap, press, key) for that many seconds of the
// platform clock on the power source it runs on (`ac`). A suspended handheld takes no tap or key;
// a press of an application key (app1-app6) wakes it only while wake source 0x800 is enabled, of
// the record button only while 0x801 is (IOCTL_HAL_ENABLE_WAKE), and the press is spent on waking.
// The power button (`button power`) always wakes it, and suspends it when awake. While suspended
// the display is off: a screenshot is dark. A change of the power source (`ac`) counts as input:
// the idle time starts again under the timeout of the new source.
//
// The OEM layer's processor speed. It waits on "CPUHighPerformanceMode", "CPUNormalMode",
// "CPUPowerSaveMode" and "CPUAutoMode"; each writes its mode code (17, 34, 68, 51) into the
// boot-shared page. The processor runs at the class speed (the speed class of the boot-shared page
// times 104 MHz, 0 for a class outside 3-6) in the first two modes, at 208 MHz in PowerSave, and in
// Auto at the class speed on external power and 208 MHz on battery (following `ac`). Each change
// of the speed sets "400Mhz" (now the class speed) or "200Mhz" (now 208 MHz); `cpu-signal 400|200`
// sets one by hand.
//
// The display driver's backlight: the OS holds "BackLightChangeEvent" (auto-reset) from its start,
// so a program's SetEvent on it is kept and counted (`event BackLightChangeEvent`: sets=N); what
// the backlight does on it is left alone.
//
// `status` shows both: pm_reloads, batt_timeout, ac_timeout, suspended, cpu_mode, cpu_mhz.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "emulator/state_folder.h"
#include "platform/core/sync.h"
#include "platform/core/types.h"

namespace emulator {

class PowerServices {
  public:
    explicit PowerServices(const StateFolder& state) : state_(state) {}
    ~PowerServices() { Stop(); }
    PowerServices(const PowerServices&) = delete;
    PowerServices& operator=(const PowerServices&) = delete;

    // With each OS start (again after a restart): the timeouts are read, the idle time starts.
    void Start();
    void Stop();

    // The words `status` shows, each with a blank before it.
    std::string Status();
    // Input came (a tap, a press, a key): the idle time starts again.
    void Input();
    bool Suspended() const { return suspended_; }
    // A key pressed while suspended: true when its wake source is enabled and it woke the
    // handheld. Sources: 0x800 the application keys, 0x801 the record button; 0 none.
    bool WakeBy(DWORD source);
    // The power button: wakes a suspended handheld whatever the wake sources, or suspends one
    // that is awake.
    void Wake();
    void Suspend() { suspended_ = true; }
    // Sets "400Mhz" (400) or "200Mhz" (200); false for another number.
    bool Signal(int mhz);
    // A setting changed (the profile's power source, processor settings): the services look
    // again at once.
    void Changed();

  private:
    void Run();
    // Platform milliseconds until the services must look again without being woken.
    DWORD NextLook();
    void ReadTimeouts();
    int SpeedNow();

    const StateFolder& state_;
    std::mutex lock_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> suspended_{false};
    std::atomic<DWORD> lastInput_{0};
    DWORD reloads_ = 0;
    DWORD battTimeout_ = 0, acTimeout_ = 0;
    DWORD mode_ = 0;
    int mhz_ = 0;  // under lock_
    HANDLE fast_ = nullptr, slow_ = nullptr;
    HANDLE backlight_ = nullptr;
    std::atomic<HANDLE> changed_{nullptr};  // set by Changed: the services look again
};

// The wake source of a key name: 0x800 for app1-app6, 0x801 for record, else 0.
DWORD WakeSourceOfKey(const std::string& key);

}  // namespace emulator
