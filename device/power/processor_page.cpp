// The Processor page: the processor speed mode the OEM layer applies (handed over through one of
// four named events) and the speed the processor runs at, which the page's speed watch follows
// through the OEM layer's "400Mhz" and "200Mhz" events.
//
// Each page window has its own speed watch, which ends when the page goes: it hands the page the
// speed by a posted message (the page never waits for it), and the page's end sets the watch's
// stop event. So one watch runs per live page, and every signal of the OEM layer reaches it.
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "device/power/power.h"
#include "platform/ce/ce.h"
#include "shared/device_records.h"

int g_nChosenMode = -1, g_nAppliedMode = -1;

namespace {

constexpr int IDC_SPEED = 1066, IDC_MAX = 507, IDC_NORMAL = 501, IDC_POWERSAVE = 503,
              IDC_AUTO = 505, IDC_APPLY = 506;
constexpr UINT IDS_SPEED = 1005;

struct Mode {
    DWORD code;
    int radio;
    const char16_t* event;
};
constexpr Mode kModes[4] = {{17, IDC_MAX, u"CPUHighPerformanceMode"},
                            {34, IDC_NORMAL, u"CPUNormalMode"},
                            {68, IDC_POWERSAVE, u"CPUPowerSaveMode"},
                            {51, IDC_AUTO, u"CPUAutoMode"}};

HANDLE g_hModeEvent = nullptr;  // the last mode event set
std::atomic<int> g_runningWatches{0}, g_startedWatches{0};

// The event that ends a page's watch, closed when both the page and the watch are done with it.
struct StopSignal {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~StopSignal() {
        if (event) CloseHandle(event);
    }
};
// A page's watch: its thread and what ends it.
struct Watch {
    HANDLE thread = nullptr;
    std::shared_ptr<StopSignal> stop;
};
std::mutex g_watchLock;
std::map<HWND, Watch> g_watches;

struct WatchStart {
    HWND page;
    std::shared_ptr<StopSignal> stop;
    HANDLE fast, slow;  // the speed events, the watch's to close
};

void ShowSpeed(HWND page, int mhz) {
    WCHAR format[128] = {};
    LoadStringW(g_hInst, IDS_SPEED, format, 128);
    // The format holds one "%d": the speed.
    std::u16string text;
    for (const WCHAR* c = format; *c; ++c) {
        if (c[0] == u'%' && c[1] == u'd') {
            for (char d : std::to_string(mhz)) text.push_back(static_cast<char16_t>(d));
            ++c;
        } else {
            text.push_back(*c);
        }
    }
    SetDlgItemTextW(page, IDC_SPEED, text.c_str());
}

bool OnExternalPower() {
    SYSTEM_POWER_STATUS_EX2 s{};
    return GetSystemPowerStatusEx2(&s, sizeof s, TRUE) != 0 && s.ACLineStatus == AC_LINE_ONLINE;
}

void StopWatch(HWND page) {
    Watch w;
    {
        std::lock_guard<std::mutex> g(g_watchLock);
        auto it = g_watches.find(page);
        if (it == g_watches.end()) return;
        w = it->second;
        g_watches.erase(it);
    }
    SetEvent(w.stop->event);
    // It ends on its own; nothing here waits for it.
    CloseHandle(w.thread);
}

BOOL OnProcessorInitDialog(HWND page) {
    DWORD code = 0, returned = 0;
    const int mode = KernelIoControl(IOCTL_OEM_GET_CPU_MODE, nullptr, 0, &code, sizeof code,
                                     &returned)
                         ? ModeIndexOfCode(code)
                         : -1;
    // An unknown or unreadable mode leaves no mode applied: any choice can be applied.
    g_nChosenMode = g_nAppliedMode = mode;
    if (mode >= 0) CheckDlgButton(page, kModes[mode].radio, BST_CHECKED);
    auto stop = std::make_shared<StopSignal>();
    // The signals from before the page are dropped here, before it shows: one that comes once
    // the page is there is the watch's to see, however late its thread starts.
    HANDLE fast = CreateEventW(nullptr, FALSE, FALSE, u"400Mhz");
    HANDLE slow = CreateEventW(nullptr, FALSE, FALSE, u"200Mhz");
    if (fast) ResetEvent(fast);
    if (slow) ResetEvent(slow);
    auto* start = new WatchStart{page, stop, fast, slow};
    HANDLE thread =
        stop->event ? CreateThread(nullptr, 0, SpeedWatchThread, start, 0, nullptr) : nullptr;
    if (!thread) {
        if (fast) CloseHandle(fast);
        if (slow) CloseHandle(slow);
        delete start;
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(g_watchLock);
        g_watches[page] = Watch{thread, stop};
    }
    EnableWindow(GetDlgItem(page, IDC_APPLY), FALSE);
    if (g_hFontBold)
        SendDlgItemMessageW(page, IDC_SPEED, WM_SETFONT, reinterpret_cast<WPARAM>(g_hFontBold), TRUE);
    return TRUE;
}

void OnProcessorCommand(HWND page, WPARAM command) {
    const int id = LOWORD(command);
    if (id == IDC_APPLY) {
        ApplyCpuMode(page);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        if (kModes[i].radio != id) continue;
        if (IsDlgButtonChecked(page, id) == BST_CHECKED) g_nChosenMode = i;
        if (g_nChosenMode >= 0 && g_nChosenMode != g_nAppliedMode)
            EnableWindow(GetDlgItem(page, IDC_APPLY), TRUE);
        return;
    }
}

}  // namespace

int ModeIndexOfCode(DWORD code) {
    for (int i = 0; i < 4; ++i)
        if (kModes[i].code == code) return i;
    return -1;
}

int ClassSpeed(LONG speedClass) {
    return speedClass >= 3 && speedClass <= 6 ? static_cast<int>(speedClass) * 104 : 0;
}

int RunningSpeedWatches() {
    return g_runningWatches.load();
}

int StartedSpeedWatches() {
    return g_startedWatches.load();
}

BOOL ApplyCpuMode(HWND page) {
    if (g_nChosenMode < 0 || g_nChosenMode > 3) return TRUE;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kModes[g_nChosenMode].event);
    if (event) {
        if (g_hModeEvent) CloseHandle(g_hModeEvent);
        g_hModeEvent = event;
    }
    int mhz = kLowSpeed;
    if (g_nChosenMode <= 1 || (g_nChosenMode == 3 && OnExternalPower()))
        mhz = ClassSpeed(g_nSpeedClass);
    EnableWindow(GetDlgItem(page, IDC_APPLY), FALSE);
    g_nAppliedMode = g_nChosenMode;
    if (event) SetEvent(event);
    ShowSpeed(page, mhz);
    return TRUE;
}

DWORD SpeedWatchThread(LPVOID param) {
    auto* start = static_cast<WatchStart*>(param);
    const HWND page = start->page;
    const std::shared_ptr<StopSignal> stopSignal = std::move(start->stop);
    const HANDLE stop = stopSignal->event;
    const HANDLE fast = start->fast, slow = start->slow;
    delete start;
    ++g_runningWatches;
    ++g_startedWatches;
    struct Count {
        ~Count() { --g_runningWatches; }
    } count;
    auto finish = [&] {
        if (fast) CloseHandle(fast);
        if (slow) CloseHandle(slow);
        return DWORD{0};
    };
    std::uint8_t word[4] = {};
    DWORD mode = 0;
    if (ce::PhysRead(kBootSharedPageAddress + kCpuModeCodeOffset, word))
        mode = word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<DWORD>(word[3]) << 24);
    int mhz = 0;
    if (mode == 17 || mode == 34) {
        mhz = ClassSpeed(g_nSpeedClass);
    } else if (mode == 68) {
        mhz = kLowSpeed;
    } else {
        SYSTEM_POWER_STATUS_EX2 s{};
        if (GetSystemPowerStatusEx2(&s, sizeof s, TRUE) == 0) {
            mhz = 0;
        } else if (s.ACLineStatus == AC_LINE_ONLINE) {
            mhz = ClassSpeed(g_nSpeedClass);
        } else {
            std::uint8_t info[28] = {};
            DWORD returned = 0;
            if (!KernelIoControl(IOCTL_OEM_GET_POWER_INFO, nullptr, 0, info, sizeof info,
                                 &returned))
                return finish();
            const DWORD fullSpeed = info[20] | (info[21] << 8) | (info[22] << 16) |
                                    (static_cast<DWORD>(info[23]) << 24);
            mhz = fullSpeed ? ClassSpeed(g_nSpeedClass) : kLowSpeed;
        }
    }
    // A watch without its events shows the speed it starts with, and has nothing to follow.
    if (!fast || !slow) {
        PostMessageW(page, WM_SPEED_TEXT, static_cast<WPARAM>(mhz), 0);
        return finish();
    }
    const HANDLE waits[3] = {stop, fast, slow};
    for (;;) {
        // The page sets its text itself: a posted message never waits for the page.
        if (!PostMessageW(page, WM_SPEED_TEXT, static_cast<WPARAM>(mhz), 0)) break;
        const DWORD r = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0 + 1) {
            mhz = ClassSpeed(g_nSpeedClass);
        } else if (r == WAIT_OBJECT_0 + 2) {
            mhz = kLowSpeed;
        } else {
            break;  // the page went, or the wait failed: the watch ends
        }
    }
    return finish();
}

INT_PTR ProcessorPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            // The set-up's result is not handed on: the page answers FALSE to every message.
            OnProcessorInitDialog(page);
            return FALSE;
        case WM_COMMAND:
            OnProcessorCommand(page, wParam);
            return FALSE;
        case WM_SPEED_TEXT:
            ShowSpeed(page, static_cast<int>(wParam));
            return FALSE;
        case WM_DESTROY:
            StopWatch(page);
            return FALSE;
        default:
            return FALSE;
    }
}
