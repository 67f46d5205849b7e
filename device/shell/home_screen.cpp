#include "device/shell/home_screen.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "device/agents/handheld_display.h"
#include "platform/core/clock.h"
#include "platform/core/process_identity.h"
#include "platform/core/text.h"
#include "platform/core/wake_word.h"
#include "platform/ui/frontend.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen_frontend.h"
#include "platform/ui/ui.h"

namespace zelk {
namespace {

constexpr int kHomeDialogId = 9001;
constexpr int kTitleControl = 100;
constexpr int kRomControl = 101;
constexpr int kBatteryControl = 102;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 1000;  // of real time (the handheld wakes it on a change)
constexpr UINT kHandheldEnded = WM_APP + 1;
constexpr UINT kDeviceChanged = WM_APP + 2;

pid_t g_handheld = 0;

void RegisterHomeTemplate() {
    static std::once_flag once;
    std::call_once(once, [] {
        ui::DialogTemplate t;
        t.id = kHomeDialogId;
        t.caption = u"Home";
        t.rect = {0, 0, 160, 180};
        t.style = WS_POPUP | WS_VISIBLE | WS_CAPTION;
        t.controls = {ui::Static(kTitleControl, {0, 20, 160, 10}, u"Vesk Zelk K62", SS_CENTER),
                      ui::Static(kRomControl, {0, 50, 160, 10}, u"", SS_CENTER),
                      ui::Static(kBatteryControl, {0, 70, 160, 10}, u"", SS_CENTER)};
        ui::RegisterDialogTemplate(std::move(t));
    });
}

// Sets the texts from what the OS booted and the battery now; only what changed is set, so the
// screen is drawn again only then.
void Refresh(HWND hwnd) {
    emulator::OsInfo os;
    emulator::StateFolder(ce::StateDir()).LoadOsInfo(&os);
    SYSTEM_POWER_STATUS_EX2 power{};
    GetSystemPowerStatusEx2(&power, sizeof power, TRUE);
    HomeScreenText text = HomeText(os, power);
    auto set = [hwnd](int id, const std::u16string& value) {
        char16_t now[128] = {};
        GetDlgItemTextW(hwnd, id, now, 128);
        if (value != now) SetDlgItemTextW(hwnd, id, value.c_str());
    };
    set(kRomControl, text.rom);
    set(kBatteryControl, text.battery);
}

// The whole screen under the task bar, as the screen is turned now.
void FullScreen(HWND hwnd) {
    SHINITDLGINFO info;
    info.dwMask = SHIDIM_FLAGS;
    info.hDlg = hwnd;
    info.dwFlags = SHIDIF_FULLSCREENNOMENUBAR;
    SHInitDialog(&info);
}

// The home screen lives no longer than the handheld that started it, and shows what changed
// (the battery, the power source) once the handheld says so on its device word; a look once a
// real second catches what changed behind its back. Where the handheld's end cannot be watched,
// the timer looks for it too.
void WatchHandheld(HWND hwnd) {
    const bool watched =
        platform::WhenParentEnds([hwnd] { PostMessageW(hwnd, kHandheldEnded, 0, 0); });
    if (auto word = platform::WakeWord::Open(ce::DeviceState(ce::StateDir()).RunDir() /
                                             emulator::kDeviceWakeFile)) {
        std::thread([word, hwnd] {
            for (std::uint32_t seen = word->Load();; seen = word->Load()) {
                word->WaitWhile(seen, std::chrono::nanoseconds(-1));
                if (!PostMessageW(hwnd, kDeviceChanged, 0, 0)) return;
            }
        }).detach();
    }
    const double speed = platform::ClockSpeed();
    SetTimer(hwnd, kRefreshTimer,
             watched ? static_cast<UINT>(kRefreshMs * (speed > 1 ? speed : 1)) : kRefreshMs,
             nullptr);
}

INT_PTR HomeProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            FullScreen(hwnd);
            Refresh(hwnd);
            WatchHandheld(hwnd);
            return TRUE;
        case kHandheldEnded:
            EndDialog(hwnd, 0);
            return TRUE;
        case kDeviceChanged:
            Refresh(hwnd);
            return TRUE;
        case WM_SETTINGCHANGE:  // the screen turned
            FullScreen(hwnd);
            return TRUE;
        case WM_TIMER:
            // The shell lives no longer than the handheld that started it.
            if (::getppid() != g_handheld) {
                EndDialog(hwnd, 0);
                return TRUE;
            }
            Refresh(hwnd);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

HomeScreenText HomeText(const emulator::OsInfo& os, const SYSTEM_POWER_STATUS_EX2& power) {
    HomeScreenText t;
    t.rom = os.romValid ? u"ROM " + os.romName + u" " + os.romVersion : u"ROM unknown";
    std::string battery = power.BatteryLifePercent <= 100
                              ? "Battery " + std::to_string(power.BatteryLifePercent) + "%"
                              : std::string("Battery unknown");
    battery += power.ACLineStatus == 1 ? ", on AC power" : "";
    t.battery = platform::Utf8ToWide(battery);
    return t;
}

int RunShell() {
    g_handheld = ::getppid();
    RegisterHomeTemplate();
    ui::screen::StartScreenFrontend(HandheldDisplay());
    DialogBoxParamW(nullptr, kHomeDialogId, nullptr, HomeProc, 0);
    ui::screen::StopScreenFrontend();
    return 0;
}

}  // namespace zelk
