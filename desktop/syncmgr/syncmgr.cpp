// The desktop sync programs' stand-in, built twice: as "wcescomm.exe" (the connection manager) and
// "wcesmgr.exe" (the sync manager). The program's own file name says which one it is.
//
// wcescomm.exe keeps the desktop's remote-API link to the emulated handheld: while it runs and
//   "ConnectTypesAllowed" (HKEY_CURRENT_USER "Software\Microsoft\Windows CE Services") allows USB
//   (bit 3, value 8; a missing value allows it), the handheld's cradle is plugged; when USB is not
//   allowed, or when its window (class "DccMan Class") is closed, the cradle is unplugged. The
//   handheld is the one of ZELK_HANDHELD_STATE (its state folder), else the one whose link
//   ZELK_RAPI_SOCKET names.
// wcesmgr.exe is the sync manager's window (class "SyncMgrUI") and holds the event "Microsoft
//   Windows CE Services Manager Event"; it starts wcescomm.exe beside it when that does not run.
//   "wcesmgr.exe /QUIT" asks a running one to close; so does "wcescomm.exe /QUIT" for the
//   connection manager.
//
// Both run until their window is closed; a second start of either finds the first and ends.
//
// Options (for tests of the programs that stop them):
//   --linger N   the window stays through the first N requests to close it (WM_CLOSE, "/QUIT"
//                included), as a busy sync program does; it closes at the next one.
//   --help       prints this use and ends.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "emulator/control_client.h"
#include "platform/core/clock.h"
#include "platform/core/command_line.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/frontend.h"
#include "platform/ui/ui.h"
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr UINT_PTR kPollTimer = 1;
// How often the connection manager looks at its setting and its handheld, in real time whatever
// the clock's speed: a quarter second while the handheld answers, two seconds while none does
// (a handheld that has gone keeps it waiting without spending the machine's time).
constexpr UINT kPollMs = 250;
constexpr UINT kGonePollMs = 2000;
bool g_handheldGone = false;

// A timer's period on the platform clock that lasts `realMs` of real time.
UINT RealTimeTimerMs(UINT realMs) {
    const double speed = platform::ClockSpeed();
    return static_cast<UINT>(realMs * (speed > 1 ? speed : 1));
}
constexpr DWORD kUsbConnectType = 8;

std::unique_ptr<emulator::ControlClient> g_cradle;
// Requests to close the window that are still to be let pass (--linger).
int g_closesToLinger = 0;

// True when this request to close is one the window lets pass.
bool Lingers() {
    if (g_closesToLinger <= 0) return false;
    --g_closesToLinger;
    return true;
}

fs::path HandheldState() {
    if (const char* s = std::getenv("ZELK_HANDHELD_STATE"); s && *s) return s;
    if (const char* s = std::getenv("ZELK_RAPI_SOCKET"); s && *s) return fs::path(s).parent_path();
    return {};
}

bool UsbAllowed() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows CE Services", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return true;
    DWORD value = 0, type = 0, size = sizeof value;
    LONG r = RegQueryValueExA(key, "ConnectTypesAllowed", nullptr, &type,
                              reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return true;
    return (value & kUsbConnectType) != 0;
}

// False when no handheld answered.
bool FollowSetting() {
    if (!g_cradle) return true;
    emulator::HandheldStatus st = g_cradle->Status();
    if (!st.answered) return false;
    bool allowed = UsbAllowed();
    if (allowed && !st.plugged) g_cradle->Replug();
    if (!allowed && st.plugged) g_cradle->Unplug();
    return true;
}

LRESULT ConnectionManagerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_TIMER: {
            const bool gone = !FollowSetting();
            if (gone != g_handheldGone) {
                g_handheldGone = gone;
                SetTimer(hwnd, kPollTimer, RealTimeTimerMs(gone ? kGonePollMs : kPollMs), nullptr);
            }
            return 0;
        }
        case WM_CLOSE:
            if (Lingers()) return 0;
            KillTimer(hwnd, kPollTimer);
            if (g_cradle) g_cradle->Unplug();
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

LRESULT SyncManagerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            if (Lingers()) return 0;
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

HWND MakeWindow(LPCWSTR className, LPCWSTR title, WNDPROC proc) {
    WNDCLASSW wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    return CreateWindowExW(0, className, title, WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
}

int Loop() {
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}

int RunConnectionManager(bool quit) {
    if (quit) {
        if (HWND w = FindWindowW(u"DccMan Class", nullptr)) PostMessageW(w, WM_CLOSE, 0, 0);
        return 0;
    }
    if (FindWindowW(u"DccMan Class", nullptr)) return 0;
    fs::path state = HandheldState();
    if (!state.empty()) g_cradle = std::make_unique<emulator::ControlClient>(state);
    HWND w = MakeWindow(u"DccMan Class", u"ActiveSync connection manager", ConnectionManagerProc);
    if (!w) return 1;
    FollowSetting();
    SetTimer(w, kPollTimer, RealTimeTimerMs(kPollMs), nullptr);
    return Loop();
}

void StartConnectionManager() {
    // The connection manager of this desktop is the one whose window is here.
    if (FindWindowW(u"DccMan Class", nullptr)) return;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    std::string path = (self.parent_path() / "wcescomm.exe").string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
}

int RunSyncManager(bool quit) {
    if (quit) {
        if (HWND w = FindWindowW(u"SyncMgrUI", nullptr)) PostMessageW(w, WM_CLOSE, 0, 0);
        return 0;
    }
    if (FindWindowW(u"SyncMgrUI", nullptr)) return 0;
    StartConnectionManager();
    auto event =
        ui::SharedEvent::Create(u"Microsoft Windows CE Services Manager Event", true, false);
    HWND w = MakeWindow(u"SyncMgrUI", u"Microsoft ActiveSync", SyncManagerProc);
    if (!w) return 1;
    return Loop();
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = fs::path(argv[0]).filename().string();
    bool quit = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (platform::EqualsNoCase(platform::AnsiToWide(arg), u"/QUIT")) {
            quit = true;
        } else if (platform::IsHelpOption(arg)) {
            std::printf(
                "usage: %s [/QUIT] [--linger N]\n"
                "  /QUIT       asks the running one to close\n"
                "  --linger N  the window stays through the first N requests to close it\n",
                name.c_str());
            return 0;
        } else if (arg == "--linger") {
            char* end = nullptr;
            const long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
            if (i + 1 >= argc || *argv[i + 1] == '\0' || *end != '\0' || n < 0 || n > 1000) {
                std::fprintf(stderr, "%s: --linger needs a number of closes (0 to 1000)\n",
                             name.c_str());
                return 2;
            }
            g_closesToLinger = static_cast<int>(n);
            ++i;
        } else {
            std::fprintf(stderr, "%s: %s (see --help)\n", name.c_str(),
                         platform::UnwantedArgument(arg).c_str());
            return 2;
        }
    }
    // The stand-in shows nothing: its windows are there to be found and closed.
    ui::SelectFrontend(ui::FrontendKind::Headless);
    // The connection manager the sync manager starts is not waited for: let it go when it ends.
    signal(SIGCHLD, SIG_IGN);
    if (platform::EqualsNoCase(platform::AnsiToWide(name), u"wcesmgr.exe"))
        return RunSyncManager(quit);
    return RunConnectionManager(quit);
}
