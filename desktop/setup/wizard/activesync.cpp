#include "desktop/setup/wizard/activesync.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "desktop/setup/package/setup_ini.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/ui/crossproc.h"

extern char** environ;

namespace {

constexpr DWORD kWindowGoneWaitMs = 2000;
constexpr DWORD kWindowPollMs = 50;
constexpr DWORD kAppPathBytes = 1024;

std::atomic<bool> g_usbTypeTaken{false};

// Polls up to 2 s whether the window is still there; true when it went.
bool WaitWindowGone(HWND window) {
    DWORD start = GetTickCount();
    while (IsWindow(window)) {
        if (GetTickCount() - start >= kWindowGoneWaitMs) return false;
        Sleep(kWindowPollMs);
    }
    return true;
}

// Posts WM_CLOSE to the window of that class, waits for it to go, and posts once more when it is
// still there and `twice` is set.
void CloseWindowOfClass(const char* className, bool twice) {
    HWND w = FindWindowA(className, nullptr);
    if (!w) return;
    PostMessageA(w, WM_CLOSE, 0, 0);
    if (WaitWindowGone(w) || !twice) return;
    if (HWND still = FindWindowA(className, nullptr)) PostMessageA(still, WM_CLOSE, 0, 0);
}

// The default value of an App Paths key; false with *error set when it cannot be had.
bool ReadAppPath(const char* program, std::string* path, LONG* openError, LONG* readError) {
    std::string keyName = std::string(kAppPathsKey) + program;
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &key);
    if (r != ERROR_SUCCESS) {
        if (openError) *openError = r;
        return false;
    }
    char buffer[kAppPathBytes] = {};
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    r = RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        if (readError) *readError = r != ERROR_SUCCESS ? r : static_cast<LONG>(ERROR_BAD_FORMAT);
        return false;
    }
    buffer[std::min<DWORD>(size, sizeof buffer - 1)] = '\0';
    *path = buffer;
    return !path->empty();
}

// Reads "ConnectTypesAllowed" and gives it to `change`; writes it back with its own type when
// `change` says so.
LONG ChangeConnectTypes(const std::function<bool(DWORD*)>& change) {
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_CURRENT_USER, kSyncSettingsKey, 0, KEY_ALL_ACCESS, &key);
    if (r != ERROR_SUCCESS) return r;
    DWORD value = 0, type = 0, size = sizeof value;
    r = RegQueryValueExA(key, kConnectTypesValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size);
    if (r == ERROR_SUCCESS && size == sizeof value && change(&value))
        r = RegSetValueExA(key, kConnectTypesValue, 0, type, reinterpret_cast<const BYTE*>(&value),
                           sizeof value);
    else if (r == ERROR_SUCCESS && size != sizeof value)
        r = static_cast<LONG>(ERROR_BAD_FORMAT);
    RegCloseKey(key);
    return r;
}

struct SystemText {
    DWORD code;
    const char* text;
};
// The system's texts of the codes the desktop's registry and process calls give.
constexpr SystemText kSystemTexts[] = {
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough storage is available to process this command.\r\n"},
    {13, "The data is invalid.\r\n"},
    {29, "The system cannot write to the specified device.\r\n"},
    {30, "The system cannot read from the specified device.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {234, "More data is available.\r\n"},
    {259, "No more data is available.\r\n"},
    {1009, "The configuration registry database is corrupt.\r\n"},
    {1010, "The configuration registry key is invalid.\r\n"},
    {1011, "The configuration registry key could not be opened.\r\n"},
    {1012, "The configuration registry key could not be read.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
};

// The text of any code: the system's own, or the code itself for one without a text.
std::string SystemErrorText(DWORD code) {
    for (const SystemText& t : kSystemTexts)
        if (t.code == code) return t.text;
    return "Unknown error " + std::to_string(code) + ".\r\n";
}

void ReapLater(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
}

// Starts a program without a shell as a process of its own: in a process group of its own (a
// signal to Setup's group does not reach it), with every signal at its default and none blocked
// (Setup blocks its stop signals for the thread that takes them, which a child must not keep).
// posix_spawn's result: 0 when it started, with its id in *pid; it is reaped when it ends.
int SpawnChild(const std::string& program, const std::vector<std::string>& args, bool searchPath,
               pid_t* pid) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    int r = searchPath ? posix_spawnp(pid, program.c_str(), nullptr, &attr, argv.data(), environ)
                       : posix_spawn(pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (r == 0) ReapLater(*pid);
    return r;
}

// Who has the sync programs stopped: "<pid> <start time>" of a Setup process in the desktop hive,
// from its stop until it starts them again.
constexpr char kSetupStateKey[] = "Software\\Vesk Zelk\\Setup";
constexpr char kSyncStoppedByValue[] = "SyncProgramsStoppedBy";

std::string ThisProcessMark() {
    const long pid = static_cast<long>(::getpid());
    return std::to_string(pid) + " " + std::to_string(ui::ProcessStartTime(pid));
}

void WriteSyncStoppedBy(const std::string& mark) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSetupStateKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    if (mark.empty())
        RegDeleteValueA(key, kSyncStoppedByValue);
    else
        RegSetValueExA(key, kSyncStoppedByValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(mark.c_str()),
                       static_cast<DWORD>(mark.size() + 1));
    RegCloseKey(key);
}

std::string ReadSyncStoppedBy() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSetupStateKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char buffer[64] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    LONG r = RegQueryValueExA(key, kSyncStoppedByValue, nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) return {};
    buffer[std::min<DWORD>(size, sizeof buffer - 1)] = '\0';
    return buffer;
}

}  // namespace

bool RestartSyncProgramsLeftStopped() {
    const std::string mark = ReadSyncStoppedBy();
    if (mark.empty()) return false;
    long pid = 0;
    unsigned long long start = 0;
    std::istringstream in(mark);
    in >> pid >> start;
    // The Setup that stopped them still runs: they are its to start again.
    if (pid > 0 && start != 0 && ui::ProcessStartTime(pid) == start) return false;
    OutputDebugStringA(("The sync programs were left stopped by Setup " + std::to_string(pid) +
                        ", which ended without starting them again: starting them\r\n")
                           .c_str());
    StartActiveSync();
    WriteSyncStoppedBy({});
    return true;
}

LONG DisableUsbSyncType() {
    bool cleared = false;
    LONG r = ChangeConnectTypes([&](DWORD* v) {
        if (!(*v & kUsbConnectType)) return false;
        *v &= ~kUsbConnectType;
        cleared = true;
        return true;
    });
    if (r == ERROR_SUCCESS && cleared && !g_usbTypeTaken.exchange(true)) {
        static std::once_flag once;
        std::call_once(once, [] { std::atexit(RestoreUsbSyncType); });
    }
    return r;
}

LONG EnableUsbSyncType() {
    LONG r = ChangeConnectTypes([](DWORD* v) {
        *v |= kUsbConnectType;
        return true;
    });
    if (r == ERROR_SUCCESS) g_usbTypeTaken = false;
    return r;
}

void RestoreUsbSyncType() {
    if (g_usbTypeTaken.load()) EnableUsbSyncType();
}

bool UsbSyncTypeTakenAway() {
    return g_usbTypeTaken.load();
}

BOOL StopActiveSync() {
    if (!ui::IsProgramRunning("wcescomm.exe")) return 0;
    // Noted first: a Setup killed from here on leaves the next one the programs to start again.
    WriteSyncStoppedBy(ThisProcessMark());
    DisableUsbSyncType();
    CloseWindowOfClass("CEAppMgr", false);
    CloseWindowOfClass("SyncMgrUI", true);
    if (ui::SharedEventExists(platform::AnsiToWide(kSyncManagerEvent)) &&
        ui::IsProgramRunning("wcesmgr.exe")) {
        std::string path;
        if (ReadAppPath("WCESMGR.EXE", &path, nullptr, nullptr))
            StartDesktopProgram(path, {"/QUIT"});
    }
    CloseWindowOfClass("DccMan Class", true);
    return 1;
}

BOOL StartActiveSync() {
    WriteSyncStoppedBy({});
    EnableUsbSyncType();
    const char* programs[] = {"WCESMGR.EXE", "SYNCMGR.EXE", "WCESCOMM.EXE"};
    const char* found = nullptr;
    LONG openError = ERROR_FILE_NOT_FOUND;
    for (const char* p : programs) {
        HKEY key = nullptr;
        std::string name = std::string(kAppPathsKey) + p;
        openError = RegOpenKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ, &key);
        if (openError == ERROR_SUCCESS) {
            RegCloseKey(key);
            found = p;
            break;
        }
    }
    if (!found) {
        // The error of the last key tried, as it came.
        ShowSystemErrorBox("RegOpenKey fail: %s", static_cast<DWORD>(openError));
        return 0;
    }
    std::string path;
    LONG readError = ERROR_FILE_NOT_FOUND;
    if (!ReadAppPath(found, &path, &readError, &readError)) {
        ShowSystemErrorBox("RegQureyKey fail: %s", static_cast<DWORD>(readError));
        return 0;
    }
    if (StartDesktopProgram(path, {}) == 0) {
        MessageBoxA(nullptr, path.c_str(), "CreateProcess fail:", MB_OK);
        return 0;
    }
    return 1;
}

int ShowSystemErrorBox(LPCSTR format, DWORD errorCode) {
    if (!format) return 0;
    const std::string text = SystemErrorText(errorCode);
    // The message is built in 200 bytes; a longer one is cut there.
    std::string message;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            message += text;
            ++p;
        } else {
            message.push_back(*p);
        }
    }
    if (message.size() > 199) message.resize(199);
    MessageBoxA(nullptr, message.c_str(), "Error", MB_OK | MB_ICONINFORMATION);
    return 1;
}

DWORD StartDesktopProgram(const std::string& path, const std::vector<std::string>& args) {
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    pid_t pid = 0;
    int r = SpawnChild(path, args, false, &pid);
    if (r != 0) {
        SetLastError(r == ENOENT ? ERROR_FILE_NOT_FOUND : 5);
        return 0;
    }
    return static_cast<DWORD>(pid);
}

// --- device-interface notification ------------------------------------------------------------

namespace {

// The notices handed to windows stay for the life of the process: a message still queued when its
// registration is undone must not point at freed memory. There are a handful per download.
std::mutex g_noticeMutex;
std::deque<DEV_BROADCAST_DEVICEINTERFACE_A>& NoticePool() {
    static std::deque<DEV_BROADCAST_DEVICEINTERFACE_A> pool;
    return pool;
}

struct UsbRegistration {
    HWND window = nullptr;
    std::atomic<bool> stop{false};
    std::thread poller;
};

}  // namespace

BOOL RegisterUsbArrival(HWND window, HDEVNOTIFY* notification) {
    if (!IsWindow(window) || !notification) {
        DWORD err = IsWindow(window) ? 87 : ERROR_INVALID_WINDOW_HANDLE;
        char text[64];
        std::snprintf(text, sizeof text, "RegisterDeviceNotification failed: %d\n",
                      static_cast<int>(err));
        MessageBoxA(nullptr, text, "caution", MB_OK);
        SetLastError(err);
        return FALSE;
    }
    auto* reg = new UsbRegistration;
    reg->window = window;
    // The notices are read from the moment of registration on.
    auto notices = std::make_shared<platform::serial::DeviceNotices>(false);
    reg->poller = std::thread([reg, notices] {
        while (!reg->stop.load() && IsWindow(reg->window)) {
            for (const auto& n : notices->Poll()) {
                DEV_BROADCAST_DEVICEINTERFACE_A* record = nullptr;
                {
                    std::lock_guard<std::mutex> g(g_noticeMutex);
                    DEV_BROADCAST_DEVICEINTERFACE_A d{};
                    d.dbcc_size = sizeof d;
                    d.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
                    d.dbcc_classguid = kUsbBootLoaderInterface;
                    std::snprintf(d.dbcc_name, sizeof d.dbcc_name, "\\\\.\\%s", n.key.c_str());
                    NoticePool().push_back(d);
                    record = &NoticePool().back();
                }
                PostMessageA(reg->window, WM_DEVICECHANGE,
                             n.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                             reinterpret_cast<LPARAM>(record));
            }
            Sleep(50);
        }
    });
    *notification = reg;
    return TRUE;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) {
    auto* reg = static_cast<UsbRegistration*>(notification);
    if (!reg) return FALSE;
    reg->stop = true;
    if (reg->poller.joinable()) reg->poller.join();
    delete reg;
    return TRUE;
}

// --- My Documents and the browser --------------------------------------------------------------

BOOL GetMyDocumentsPath(LPSTR buffer, DWORD* size) {
    if (!size) return FALSE;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER,
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return FALSE;
    DWORD type = 0;
    LONG r =
        RegQueryValueExA(key, "Personal", nullptr, &type, reinterpret_cast<BYTE*>(buffer), size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? TRUE : FALSE;
}

HRESULT OpenInBrowser(LPCSTR location) {
    if (!location || !*location) return E_INVALIDARG;
    std::string where = location;
    bool web = IsWebAddress(where);
    struct stat st {};
    bool localFile =
        !web && where[0] == '/' && stat(where.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!web && !localFile) return E_INVALIDARG;
    for (char c : where)
        if (static_cast<unsigned char>(c) < 0x20) return E_INVALIDARG;
    const char* opener = std::getenv("ZELK_BROWSER");
    std::string program = opener && *opener ? opener : "xdg-open";
    pid_t pid = 0;
    return SpawnChild(program, {where}, true, &pid) == 0 ? S_OK : E_FAIL;
}
