/*
 * Runs the Power Manager and processor-speed services on one background thread, which Start
 * creates and Stop joins. The thread waits on named events plus the private changed_ event, with a
 * timeout from NextLook. After each wake-up it re-reads the timeouts or stores a new mode code,
 * recomputes the speed, signals the speed events on a change, and decides suspension from the idle
 * time. Other threads call Input, Wake, WakeBy, Suspend and Status. The suspended and stop flags
 * and the last-input tick are atomics; timeouts, mode, speed and the speed event handles are
 * guarded by lock_.
 */
#include "emulator/power_services.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "platform/ce/ce.h"
#include "platform/core/clock.h"
#include "platform/core/le.h"
#include "platform/core/sync.h"
#include "platform/registry/registry.h"
#include "shared/device_records.h"

namespace emulator {
namespace {

constexpr char16_t kTimeoutsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";
// Seconds; 0 means never suspend on that power source.
constexpr DWORD kFactoryBattTimeout = 180, kFactoryACTimeout = 0;

struct ModeEvent {
    const char16_t* name;
    DWORD code;
};
// The order matters: Run waits on these as handles 1 to 4, so the signalled index minus one picks
// the code.
constexpr ModeEvent kModeEvents[4] = {{u"CPUHighPerformanceMode", 17},
                                      {u"CPUNormalMode", 34},
                                      {u"CPUPowerSaveMode", 68},
                                      {u"CPUAutoMode", 51}};

bool ReadDword(HKEY key, const char16_t* name, DWORD* value) {
    DWORD v = 0, size = sizeof v, type = 0;
    // Only the length is checked, not the type, so any 4-byte value is taken and any other length
    // fails.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) !=
            ERROR_SUCCESS ||
        size != sizeof v)
        return false;
    *value = v;
    return true;
}

// The factory timeouts, where the key is missing.
void EnsureTimeouts() {
    HKEY key = nullptr;
    // An existing key is left as it is, even if it lacks a value; ReadTimeouts then treats the
    // missing value as 0.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTimeoutsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return;
    }
    // If the key cannot be created, the timeouts stay unset and read as never.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTimeoutsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, u"BattSuspendTimeout", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&kFactoryBattTimeout), 4);
    RegSetValueExW(key, u"ACSuspendTimeout", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&kFactoryACTimeout), 4);
    RegCloseKey(key);
}

}  // namespace

DWORD WakeSourceOfKey(const std::string& key) {
    if (key == "record") return 0x801;
    // Exactly "app" plus one digit from 1 to 6: "app7" and "app10" both give 0.
    if (key.size() == 4 && key.rfind("app", 0) == 0 && key[3] >= '1' && key[3] <= '6') return 0x800;
    return 0;
}

void PowerServices::Start() {
    // Stop runs first, so a restart joins the old thread and closes its handles before new ones
    // are made.
    Stop();
    EnsureTimeouts();
    ReadTimeouts();
    suspended_ = false;
    lastInput_ = GetTickCount();
    {
        std::lock_guard<std::mutex> g(lock_);
        std::uint8_t word[4] = {};
        // The mode comes from the boot-shared page when that page can be read, so a mode written
        // before a restart survives; otherwise the mode starts as 17.
        mode_ = ce::PhysRead(kBootSharedPageAddress + kCpuModeCodeOffset, word) ? le::Get32(word)
                                                                                : 17;
        // Auto-reset events created by name, so programs opening the same names reach them; the
        // handles are held until Stop.
        fast_ = CreateEventW(nullptr, FALSE, FALSE, u"400Mhz");
        slow_ = CreateEventW(nullptr, FALSE, FALSE, u"200Mhz");
        backlight_ = CreateEventW(nullptr, FALSE, FALSE, u"BackLightChangeEvent");
    }
    // SpeedNow takes lock_ itself, and std::mutex is not recursive, so the call sits between the
    // locked blocks rather than inside one.
    const int mhz = SpeedNow();
    {
        std::lock_guard<std::mutex> g(lock_);
        mhz_ = mhz;
    }
    stop_ = false;
    // Made before the thread starts, because Run copies this handle into its wait array only once.
    changed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = std::thread([this] { Run(); });
}

void PowerServices::Stop() {
    // stop_ is set before Changed, so the woken thread sees it and leaves its loop.
    stop_ = true;
    Changed();
    if (thread_.joinable()) thread_.join();
    // exchange clears the handle before it is closed, so a later Changed from another thread finds
    // null and sets nothing.
    if (HANDLE h = changed_.exchange(nullptr)) CloseHandle(h);
    std::lock_guard<std::mutex> g(lock_);
    for (HANDLE* h : {&fast_, &slow_, &backlight_}) {
        if (*h) CloseHandle(*h);
        *h = nullptr;
    }
}

void PowerServices::ReadTimeouts() {
    DWORD batt = 0, ac = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTimeoutsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // A value that cannot be read is "never".
        if (!ReadDword(key, u"BattSuspendTimeout", &batt)) batt = 0;
        if (!ReadDword(key, u"ACSuspendTimeout", &ac)) ac = 0;
        RegCloseKey(key);
    }
    std::lock_guard<std::mutex> g(lock_);
    battTimeout_ = batt;
    acTimeout_ = ac;
}

int PowerServices::SpeedNow() {
    Profile p;
    state_.LoadProfile(&p, nullptr);
    std::uint8_t cls = 0;
    if (!ce::PhysRead(kBootSharedPageAddress + kCpuSpeedClassOffset,
                      std::span<std::uint8_t>(&cls, 1)))
        cls = static_cast<std::uint8_t>(p.cpuSpeedClass);
    // Only the low four bits are the class: 0x35 gives class 5, 5 * 104 = 520 MHz, while class 2
    // or 7 gives 0.
    const int c = cls & 0x0F;
    const int classSpeed = c >= 3 && c <= 6 ? c * 104 : 0;
    std::lock_guard<std::mutex> g(lock_);
    switch (mode_) {
        case 17:
        case 34:
            return classSpeed;
        case 68:
            return 208;
        default:  // Auto: the class speed on external power
            return p.acLine ? classSpeed : 208;
    }
}

void PowerServices::Changed() {
    if (HANDLE h = changed_.load()) SetEvent(h);
}

DWORD PowerServices::NextLook() {
    // What the profile or the boot-shared page says may change behind the handheld's back (a
    // program writes the page): looked at again every ten real seconds at most.
    const double speed = platform::ClockSpeed();
    // The interval is scaled by the clock speed and capped at one hour: at speed 2.0 the wait is
    // 20000 platform milliseconds.
    DWORD wait = static_cast<DWORD>(std::min(10000.0 * speed, 3600000.0));
    Profile p;
    state_.LoadProfile(&p, nullptr);
    std::lock_guard<std::mutex> g(lock_);
    const DWORD timeout = p.acLine ? acTimeout_ : battTimeout_;
    if (timeout && !suspended_) {
        const std::uint64_t idle = GetTickCount() - lastInput_.load();
        const std::uint64_t limit = static_cast<std::uint64_t>(timeout) * 1000;
        // The wait ends when the timeout runs out: with a 180-second timeout and 170 seconds idle
        // it is at most 10000 ms. Once the timeout has passed, the wait is 0 and the loop looks at
        // once.
        wait = static_cast<DWORD>(std::min<std::uint64_t>(wait, limit > idle ? limit - idle : 0));
    }
    return wait;
}

void PowerServices::Run() {
    // The mode events, the Power Manager's reload event and the handheld's own word that a
    // setting changed: the services sleep on them until one comes, or until the idle time
    // runs out.
    HANDLE events[6] = {};
    events[0] = CreateEventW(nullptr, FALSE, FALSE, u"PowerManager/ReloadActivityTimeouts");
    for (int i = 0; i < 4; ++i) events[i + 1] = CreateEventW(nullptr, FALSE, FALSE, kModeEvents[i].name);
    events[5] = changed_.load();
    bool all = true;
    // If any event could not be created, the thread polls every 100 ms instead of waiting, and
    // still runs the same steps each round.
    for (HANDLE e : events) all = all && e;
    while (!stop_) {
        const DWORD r = all ? WaitForMultipleObjects(6, events, FALSE, NextLook())
                            : (Sleep(100), WAIT_TIMEOUT);
        // Checked again after the wait, so the wake-up that Stop causes does not run one more
        // round.
        if (stop_) break;
        if (r == WAIT_OBJECT_0) {
            ReadTimeouts();
            std::lock_guard<std::mutex> g(lock_);
            ++reloads_;
        } else if (r > WAIT_OBJECT_0 && r <= WAIT_OBJECT_0 + 4) {
            const DWORD code = kModeEvents[r - WAIT_OBJECT_0 - 1].code;
            std::uint8_t word[4];
            le::Put32(word, code);
            // Writing the page lets a later Start read this mode back.
            ce::PhysWrite(kBootSharedPageAddress + kCpuModeCodeOffset, word);
            std::lock_guard<std::mutex> g(lock_);
            mode_ = code;
        }
        const int mhz = SpeedNow();
        {
            // `status` reads the speed from the control thread.
            std::lock_guard<std::mutex> g(lock_);
            if (mhz != mhz_) {
                mhz_ = mhz;
                // Only a change of speed sets an event; 208 counts as slow, and any other speed, 0
                // included, counts as fast.
                SetEvent(mhz == 208 ? slow_ : fast_);
            }
        }
        // Idle long enough on the power source in use: the handheld suspends.
        Profile p;
        state_.LoadProfile(&p, nullptr);
        DWORD timeout = 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            timeout = p.acLine ? acTimeout_ : battTimeout_;
        }
        // The thread only sets suspended_ and never clears it; Wake and WakeBy clear it from other
        // threads.
        if (timeout && !suspended_ &&
            GetTickCount() - lastInput_.load() >= static_cast<std::uint64_t>(timeout) * 1000)
            suspended_ = true;
    }
    for (HANDLE e : events)
        if (e) CloseHandle(e);
}

std::string PowerServices::Status() {
    std::lock_guard<std::mutex> g(lock_);
    std::ostringstream s;
    s << " pm_reloads=" << reloads_ << " batt_timeout=" << battTimeout_
      << " ac_timeout=" << acTimeout_ << " suspended=" << (suspended_ ? 1 : 0)
      << " cpu_mode=" << mode_ << " cpu_mhz=" << mhz_;
    return s.str();
}

void PowerServices::Input() {
    lastInput_ = GetTickCount();  // the services' sleep ends no sooner: the idle time only grew
}

void PowerServices::Wake() {
    suspended_ = false;
    lastInput_ = GetTickCount();
}

bool PowerServices::WakeBy(DWORD source) {
    if (!source) return false;
    DWORD on = 0, returned = 0;
    // The kernel answers whether the source is enabled; a failed call or any answer other than 1
    // returns false without changing anything.
    if (!KernelIoControl(IOCTL_OEM_GET_WAKE_STATE, &source, sizeof source, &on, sizeof on,
                         &returned) ||
        on != 1)
        return false;
    suspended_ = false;
    lastInput_ = GetTickCount();
    Changed();  // the idle time runs again from now
    return true;
}

bool PowerServices::Signal(int mhz) {
    // Only 400 and 200 name events; after Stop the handles are null, so this returns false.
    if (mhz != 400 && mhz != 200) return false;
    std::lock_guard<std::mutex> g(lock_);
    HANDLE e = mhz == 400 ? fast_ : slow_;
    return e && SetEvent(e);
}

}  // namespace emulator
