// The desktop sync programs' control: the USB connection type, closing their windows, starting
// them from App Paths, the USB arrival notice, "My Documents" and the browser.
#include "desktop/setup/wizard/activesync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/crossproc.h"
#include "platform/ui/operator.h"

namespace fs = std::filesystem;
using platform::testing::ChildProcess;
using platform::testing::WaitReal;
using namespace std::chrono_literals;

namespace {

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ActiveSyncTest : public ::testing::Test {
  protected:
    // Each test gets its own owner-only UI folder and its own registry hive inside its temp
    // folder, so the values and windows one test makes do not reach the next.
    void SetUp() override {
        platform::SetClockSpeed(50);
        fs::create_directories(dir_ / "ui");
        fs::permissions(dir_ / "ui", fs::perms::owner_all, fs::perm_options::replace);
        setenv("PLATFORM_UI_DIR", (dir_ / "ui").c_str(), 1);
        ASSERT_TRUE(platform::registry::UseHive((dir_ / "desktop.db").string()));
    }
    // A test that fails between Disable and Enable would otherwise leave this process marked as
    // having taken the USB type away for the next test.
    void TearDown() override { RestoreUsbSyncType(); }

    // Writes ConnectTypesAllowed as a 4-byte value of the given type; the REG_BINARY case checks
    // that the type found is kept.
    void SetTypes(DWORD value, DWORD type = REG_DWORD) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSyncSettingsKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, kConnectTypesValue, 0, type,
                                 reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // The value and its registry type; 0xDEAD in the first slot means the settings key could not
    // be opened, which MissingSettingIsLeftAlone relies on.
    std::pair<DWORD, DWORD> Types() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kSyncSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return {0xDEAD, 0};
        DWORD v = 0, size = sizeof v, type = 0;
        RegQueryValueExA(key, kConnectTypesValue, nullptr, &type, reinterpret_cast<BYTE*>(&v),
                         &size);
        RegCloseKey(key);
        return {v, type};
    }
    // The program's path goes into the key's default (unnamed) value, where StartActiveSync reads
    // it.
    void SetAppPath(const char* program, const std::string& path) {
        HKEY key = nullptr;
        std::string name = std::string(kAppPathsKey) + program;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>(path.size() + 1));
        RegCloseKey(key);
    }
    // A script that writes its arguments, one a line, into `out`.
    fs::path Recorder(const char* name, const fs::path& out) {
        fs::path p = dir_ / name;
        // The arguments go to a .tmp file that is then renamed, so a test polling for `out` sees
        // it only once every argument is written; a run with no arguments leaves an empty file.
        std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                         << out.string() << ".tmp'\nmv '" << out.string() << ".tmp' '"
                         << out.string() << "'\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }

    platform::testing::TempFolder dir_{"activesync"};
};

TEST_F(ActiveSyncTest, UsbBitIsClearedAndSetKeepingTheValueType) {
    // 0x0F has the USB bit 8: stop clears it to 0x07 and start sets it back. 0x07 lacks it, so
    // stop changes nothing and takes nothing away, yet start still sets it (0x0F). 0x08 stored as
    // REG_BINARY goes to 0x00 and back.
    struct Case {
        DWORD before, afterStop, afterStart, type;
    } cases[] = {{0x0F, 0x07, 0x0F, REG_DWORD},
                 {0x07, 0x07, 0x0F, REG_DWORD},
                 {0x08, 0x00, 0x08, REG_BINARY}};
    for (const Case& c : cases) {
        SetTypes(c.before, c.type);
        EXPECT_EQ(DisableUsbSyncType(), ERROR_SUCCESS);
        EXPECT_EQ(Types(), std::make_pair(c.afterStop, c.type)) << c.before;
        // The taken-away flag is set only when stop actually changed the value.
        EXPECT_EQ(UsbSyncTypeTakenAway(), c.before != c.afterStop);
        EXPECT_EQ(EnableUsbSyncType(), ERROR_SUCCESS);
        EXPECT_EQ(Types(), std::make_pair(c.afterStart, c.type)) << c.before;
        EXPECT_FALSE(UsbSyncTypeTakenAway());
    }
}

TEST_F(ActiveSyncTest, MissingSettingIsLeftAlone) {
    // The fresh hive has no settings key: both calls report the registry's error, and neither
    // creates the key.
    EXPECT_NE(DisableUsbSyncType(), ERROR_SUCCESS);
    EXPECT_NE(EnableUsbSyncType(), ERROR_SUCCESS);
    EXPECT_EQ(Types().first, 0xDEADu);
    EXPECT_FALSE(UsbSyncTypeTakenAway());
}

TEST_F(ActiveSyncTest, RestorePutsBackOnlyWhatThisProcessTookAway) {
    SetTypes(0x07);
    // Before any Disable this process has taken nothing away, so Restore leaves 0x07 as it is.
    RestoreUsbSyncType();
    EXPECT_EQ(Types().first, 0x07u);  // not ours to change
    SetTypes(0x0F);
    DisableUsbSyncType();
    EXPECT_EQ(Types().first, 0x07u);
    RestoreUsbSyncType();
    EXPECT_EQ(Types().first, 0x0Fu);
}

TEST_F(ActiveSyncTest, StopWithoutTheConnectionManagerDoesNothing) {
    SetTypes(0x0F);
    // With no wcescomm.exe process running, StopActiveSync returns FALSE and leaves the connection
    // types untouched.
    EXPECT_EQ(StopActiveSync(), FALSE);
    EXPECT_EQ(Types().first, 0x0Fu);
}

std::atomic<int> g_syncMgrCloses{0};
std::atomic<int> g_appMgrCloses{0};

// Counts each WM_CLOSE by the user data set at creation (1 for SyncMgrUI, 2 for CEAppMgr) and
// never closes, so every close StopActiveSync sends stays visible as a count.
LRESULT StubbornProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_CLOSE) {
        wchar_t cls = 0;
        (void)cls;
        if (GetWindowLongPtrW(hwnd, GWLP_USERDATA) == 1)
            ++g_syncMgrCloses;
        else
            ++g_appMgrCloses;
        return 0;  // ignores every close
    }
    return DefWindowProcW(hwnd, msg, w, l);
}

TEST_F(ActiveSyncTest, SyncManagerWindowGetsASecondCloseTheAppManagerOnlyOne) {
    // A stand-in process under the connection manager's name.
    fs::copy_file("/bin/sleep", dir_ / "wcescomm.exe");
    // A sleep copied under the connection manager's name is enough for IsProgramRunning to find
    // it, which StopActiveSync checks first.
    ChildProcess standIn({(dir_ / "wcescomm.exe").string(), "30"});
    ASSERT_TRUE(standIn.Started());
    ASSERT_TRUE(WaitReal([] { return ui::IsProgramRunning("wcescomm.exe"); }));

    std::atomic<DWORD> tid{0};
    ui::UiThread windows([&]() -> INT_PTR {
        for (const char16_t* cls : {u"SyncMgrUI", u"CEAppMgr"}) {
            WNDCLASSW wc;
            wc.lpfnWndProc = StubbornProc;
            wc.lpszClassName = cls;
            RegisterClassW(&wc);
            HWND w = CreateWindowExW(0, cls, cls, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                     nullptr, nullptr);
            SetWindowLongPtrW(w, GWLP_USERDATA, cls[0] == u'S' ? 1 : 2);
        }
        tid = GetCurrentThreadId();
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        return 0;
    });
    // Stop is called only once both windows exist and their thread runs its loop; before that the
    // closes would find no window.
    ASSERT_TRUE(WaitReal([&] { return tid.load() != 0; }));
    SetTypes(0x0F);
    EXPECT_EQ(StopActiveSync(), TRUE);
    EXPECT_TRUE(WaitReal([] { return g_syncMgrCloses.load() == 2; }));
    // After the count reaches two, a short wait shows that no third close follows.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(g_syncMgrCloses.load(), 2);
    EXPECT_EQ(g_appMgrCloses.load(), 1);
    // Stop also took the USB type away: 0x0F became 0x07.
    EXPECT_EQ(Types().first, 0x07u);
    // WM_QUIT ends the window thread's loop so that Wait can return.
    PostThreadMessageW(tid, WM_QUIT, 0, 0);
    windows.Wait();
    standIn.Stop();
}

TEST_F(ActiveSyncTest, StartRunsTheFirstRegisteredProgram) {
    fs::path out = dir_ / "started.txt";
    SetAppPath("WCESCOMM.EXE", Recorder("comm.sh", out).string());
    SetTypes(0x07);
    // Only WCESCOMM.EXE is registered: it is started with no arguments, and the USB bit is set
    // again (0x07 to 0x0F).
    EXPECT_EQ(StartActiveSync(), TRUE);
    EXPECT_EQ(Types().first, 0x0Fu);
    ASSERT_TRUE(WaitReal([&] { return fs::exists(out); }));
    EXPECT_EQ(ReadFile(out), "");  // no command line
    // The sync manager comes first when it is registered too.
    fs::path out2 = dir_ / "mgr.txt";
    // A second recorder with its own output file shows which program the next start runs.
    SetAppPath("WCESMGR.EXE", Recorder("mgr.sh", out2).string());
    EXPECT_EQ(StartActiveSync(), TRUE);
    EXPECT_TRUE(WaitReal([&] { return fs::exists(out2); }));
}

TEST_F(ActiveSyncTest, StartFailuresShowTheirBoxes) {
    struct Case {
        std::function<void()> arrange;
        const char16_t* caption;
        std::u16string text;
    } cases[] = {
        {[] {}, u"Error", u"RegOpenKey fail: The system cannot find the file specified.\r\n"},
        {[this] { SetAppPath("SYNCMGR.EXE", (dir_ / "missing-program").string()); },
         u"CreateProcess fail:", ui::Widen((dir_ / "missing-program").string())},
        // The first key there is, but without its path: the read's error is told.
        {[] {
             HKEY key = nullptr;
             std::string name = std::string(kAppPathsKey) + "WCESMGR.EXE";
             ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0,
                                       KEY_ALL_ACCESS, nullptr, &key, nullptr),
                       ERROR_SUCCESS);
             RegCloseKey(key);
         },
         u"Error", u"RegQureyKey fail: The system cannot find the file specified.\r\n"},
    };
    // The cases share one hive, so each adds to the last: in the third, the WCESMGR.EXE key
    // without a value is read ahead of the SYNCMGR.EXE entry left by the second.
    for (const Case& c : cases) {
        c.arrange();
        ui::Operator op;
        // StartActiveSync runs on a UI thread because its box is modal; the Operator finds and
        // answers the box from this thread, and the call then returns 0.
        ui::UiThread t([] { return static_cast<INT_PTR>(StartActiveSync()); });
        auto box = op.WaitForMessageBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->caption, c.caption);
        EXPECT_EQ(box->MessageText(), c.text);
        op.Answer(box->hwnd, IDOK);
        EXPECT_EQ(t.Wait(), 0);
    }
}

TEST_F(ActiveSyncTest, ErrorBoxesShowTheRealErrorOfAnyCode) {
    // Runs the call on a UI thread and answers its "Error" box; it gives the box's text, or "(no
    // box)", and expects the call to return 1 when a box came and 0 when none did.
    auto boxText = [](const std::function<INT_PTR()>& run) {
        ui::Operator op;
        ui::UiThread t(run);
        auto box = op.WaitForMessageBox(u"Error");
        std::u16string text = box ? box->MessageText() : u"(no box)";
        if (box) op.Answer(box->hwnd, IDOK);
        EXPECT_EQ(t.Wait(), box ? 1 : 0);
        return text;
    };
    struct Case {
        DWORD code;
        std::u16string text;
    } cases[] = {
        {5, u"RegOpenKey fail: Access is denied.\r\n"},
        {ERROR_TIMEOUT,
         u"RegOpenKey fail: This operation returned because the timeout period expired.\r\n"},
        {0xDEADBEEF, u"RegOpenKey fail: Unknown error 3735928559.\r\n"},
    };
    // 5 and ERROR_TIMEOUT get the system's own texts; a code the system has no text for shows
    // "Unknown error" with its decimal value.
    for (const Case& c : cases)
        EXPECT_EQ(boxText([&] { return ShowSystemErrorBox("RegOpenKey fail: %s", c.code); }),
                  c.text)
            << c.code;

    // Without a registry to read the keys fail as a bad key, not as a missing one.
    platform::registry::UseHive((dir_ / "no-such-folder" / "desktop.db").string());
    // StartActiveSync returns 0 after the box, so the lambda gives 1, as boxText expects when a
    // box is shown.
    EXPECT_EQ(boxText([] { return static_cast<INT_PTR>(StartActiveSync() == 0); }),
              u"RegOpenKey fail: The configuration registry key is invalid.\r\n");
}

TEST_F(ActiveSyncTest, ProgramsStartedTakeTheStopSignalsAgain) {
    // Setup blocks its stop signals for the thread that takes them; the programs it starts (the
    // sync programs, the browser) start with none blocked and none ignored.
    sigset_t stop, before;
    // The three stop signals are blocked in this thread and SIGHUP is ignored, so each child
    // starts with both unless StartDesktopProgram puts them back to their defaults.
    sigemptyset(&stop);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, sig);
    pthread_sigmask(SIG_BLOCK, &stop, &before);
    struct sigaction ignore {
    }, hupBefore{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &hupBefore);
    // The test waits for "<argument>.pid" next to each child's argument and reads the child's pid
    // from it.
    setenv("ZELK_BROWSER", PID_SLEEPER, 1);
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        // A name the browser may open: an existing local file.
        const fs::path name = dir_ / ("child" + std::to_string(i) + ".htm");
        std::ofstream(name) << "<html></html>";
        // Two children are started directly and two through OpenInBrowser, which starts
        // ZELK_BROWSER in the same way.
        if (i < 2)
            StartDesktopProgram(PID_SLEEPER, {name.string()});
        else
            ASSERT_EQ(OpenInBrowser(name.c_str()), S_OK);
        const fs::path pidFile = name.string() + ".pid";
        ASSERT_TRUE(WaitReal([&] { return fs::exists(pidFile); }));
        children.push_back(std::stoi(ReadFile(pidFile)));
    }
    // The test's own mask and SIGHUP handling are put back before any signal is sent, so only the
    // children's settings are tested.
    unsetenv("ZELK_BROWSER");
    sigaction(SIGHUP, &hupBefore, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    // Each is ended by a stop signal (Setup itself reaps them).
    const int signals[] = {SIGTERM, SIGHUP, SIGINT, SIGHUP};
    // Each child gets a different stop signal; the two SIGHUPs show that the inherited ignore was
    // undone.
    for (std::size_t i = 0; i < children.size(); ++i) ::kill(children[i], signals[i]);
    for (pid_t pid : children) {
        // kill with signal 0 fails once the pid is gone; SIGKILL only ends a child that outlived
        // the wait.
        EXPECT_TRUE(WaitReal([&] { return ::kill(pid, 0) != 0; })) << "pid " << pid << " lives on";
        ::kill(pid, SIGKILL);
    }
}

TEST_F(ActiveSyncTest, BrowserGetsAValidAddressAsItsOneArgument) {
    fs::path out = dir_ / "browser.txt";
    setenv("ZELK_BROWSER", Recorder("browser.sh", out).c_str(), 1);
    // The address carries &, $ and parentheses and still arrives unchanged as one argument, which
    // shows that no shell read it.
    EXPECT_EQ(OpenInBrowser("https://www.kambrel.example/support/zelk-k62/?a=1&b=$(id)"), S_OK);
    ASSERT_TRUE(WaitReal([&] { return fs::exists(out); }));
    EXPECT_EQ(ReadFile(out), "https://www.kambrel.example/support/zelk-k62/?a=1&b=$(id)\n");
    fs::remove(out);

    fs::path help = dir_ / "help.htm";
    std::ofstream(help) << "<html></html>";
    // An existing absolute local file is passed as its plain path.
    EXPECT_EQ(OpenInBrowser(help.c_str()), S_OK);
    ASSERT_TRUE(WaitReal([&] { return fs::exists(out); }));
    EXPECT_EQ(ReadFile(out), help.string() + "\n");
    fs::remove(out);

    // An empty string, a non-web scheme, an option-like word, a file URL, a relative path, an
    // address without a host, an embedded newline and a missing file are all refused.
    for (const char* bad :
         {"", "javascript:alert(1)", "--help", "file:///etc/passwd", "relative/help.htm",
          "https://", "https://host/\nsecond", "/no/such/help.htm"}) {
        EXPECT_EQ(OpenInBrowser(bad), E_INVALIDARG) << bad;
    }
    EXPECT_EQ(OpenInBrowser(nullptr), E_INVALIDARG);
    // After the refusals, a short wait shows that no browser was started to write its record.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(out));
    unsetenv("ZELK_BROWSER");
}

TEST_F(ActiveSyncTest, MyDocumentsComesFromTheShellFolders) {
    DWORD size = 0;
    // No Personal value yet, so even the size query fails.
    EXPECT_FALSE(GetMyDocumentsPath(nullptr, &size));
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER,
                        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const char docs[] = "/home/user/Documents";
    RegSetValueExA(key, "Personal", 0, REG_SZ, reinterpret_cast<const BYTE*>(docs), sizeof docs);
    RegCloseKey(key);
    size = 0;
    ASSERT_TRUE(GetMyDocumentsPath(nullptr, &size));
    // The size counts the terminating NUL (sizeof docs), so a buffer of exactly that size receives
    // the whole path.
    EXPECT_EQ(size, sizeof docs);
    std::string buffer(size, '\0');
    ASSERT_TRUE(GetMyDocumentsPath(buffer.data(), &size));
    EXPECT_STREQ(buffer.c_str(), docs);
}

std::atomic<int> g_arrivals{0};
std::atomic<int> g_removals{0};
std::string g_lastName;

// Keeps the name only for an interface notice whose class GUID's first field matches; arrivals and
// removals are counted either way.
LRESULT NoticeProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_DEVICECHANGE) {
        auto* d = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(l);
        if (d && d->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
            d->dbcc_classguid.Data1 == kUsbBootLoaderInterface.Data1)
            g_lastName = d->dbcc_name;
        if (w == DBT_DEVICEARRIVAL) ++g_arrivals;
        if (w == DBT_DEVICEREMOVECOMPLETE) ++g_removals;
        return TRUE;
    }
    return DefWindowProcW(hwnd, msg, w, l);
}

TEST_F(ActiveSyncTest, UsbArrivalAndRemovalReachTheRegisteredWindow) {
    // Ports are made under the test folder: creating a peer makes the port arrive, and Vanish
    // removes it.
    platform::serial::SetPortDirectory((dir_ / "ports").string());
    std::atomic<DWORD> tid{0};
    std::atomic<HWND> window{nullptr};
    ui::UiThread t([&]() -> INT_PTR {
        WNDCLASSW wc;
        wc.lpfnWndProc = NoticeProc;
        wc.lpszClassName = u"ProgressPageStub";
        RegisterClassW(&wc);
        window = CreateWindowExW(0, u"ProgressPageStub", u"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
        tid = GetCurrentThreadId();
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        DestroyWindow(window);
        return 0;
    });
    ASSERT_TRUE(WaitReal([&] { return window.load() != nullptr; }));
    HDEVNOTIFY notify = nullptr;
    ASSERT_TRUE(RegisterUsbArrival(window, &notify));
    auto port = platform::serial::PortPeer::Create("\\\\.\\wceusbsh001");
    ASSERT_TRUE(port);
    EXPECT_TRUE(WaitReal([] { return g_arrivals.load() == 1; }));
    EXPECT_EQ(g_lastName, "\\\\.\\wceusbsh001");
    port->Vanish();
    EXPECT_TRUE(WaitReal([] { return g_removals.load() == 1; }));
    EXPECT_TRUE(UnregisterDeviceNotification(notify));
    // After the registration is undone nothing more arrives.
    auto again = platform::serial::PortPeer::Create("\\\\.\\wceusbsh001");
    // A short wait gives a late notice for the second port time to show.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(g_arrivals.load(), 1);
    PostThreadMessageW(tid, WM_QUIT, 0, 0);
    t.Wait();
}

TEST_F(ActiveSyncTest, ArrivalRegistrationForNoWindowFailsWithItsBox) {
    ui::Operator op;
    ui::UiThread t([] {
        HDEVNOTIFY n = nullptr;
        // A null window cannot be registered: a box captioned "caution" explains the failure, and
        // the call returns FALSE once it is answered.
        return static_cast<INT_PTR>(RegisterUsbArrival(nullptr, &n));
    });
    auto box = op.WaitForMessageBox(u"caution");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->MessageText().substr(0, 34), u"RegisterDeviceNotification failed:");
    op.Answer(box->hwnd, IDOK);
    EXPECT_EQ(t.Wait(), FALSE);
}

}  // namespace
