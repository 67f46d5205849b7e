/*
 * Checks that windows, the running-program list and named events of the ui layer reach across
 * processes. Each test points PLATFORM_UI_DIR at a shared folder inside a fresh temporary folder,
 * then starts a peer program as a child process. The peer appends lines such as "ready", "post a
 * b", "close" and "go" to a log file, and the tests poll that file to learn what it did. The tests
 * find the peer's window by class or title, post or send messages to it, close it, and check that
 * the window and its process are gone.
 */
#include "platform/ui/crossproc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/core/clock.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/operator.h"
#include "platform/ui/ui.h"

namespace {

namespace fs = std::filesystem;

// Each test meets its peer in a directory of its own.
class CrossProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // The third argument 1 overwrites a value left by an earlier test, so this process and the
        // peers it starts meet in this test's own folder.
        setenv("PLATFORM_UI_DIR", (dir_ + "/shared").c_str(), 1);
        log_ = dir_ + "/peer.log";
    }
    void TearDown() override {
        // The child is dropped before the setting it was started under is removed.
        peer_.reset();
        unsetenv("PLATFORM_UI_DIR");
    }

    // Starts the peer under the program name `name` (its argv[0]).
    void StartPeer(const std::string& name, bool ignoreFirstClose = false) {
        // argv[0] is the given name, not the file that runs. The peer takes its log path and the
        // title "Peer Window" as its next two arguments, and RunningProgramsAreListedByName relies
        // on that argv[0] name.
        std::vector<std::string> args{name, log_, "Peer Window"};
        if (ignoreFirstClose) args.push_back("--ignore-first-close");
        // Set in this process just before the child is started, so the peer comes up headless.
        setenv("PLATFORM_UI", "headless", 1);
        platform::testing::ChildProcess::Options options;
        options.program = UI_PEER_PATH;
        options.collectOutput = false;
        peer_ = std::make_unique<platform::testing::ChildProcess>(args, options);
        ASSERT_TRUE(peer_->Started());
        pid_ = peer_->Pid();
        // Window lookups only begin once the peer logs "ready", so its window exists before any
        // FindWindow call.
        ASSERT_TRUE(WaitForLog("ready"));
    }

    // Reads the whole log again on each call. A log that does not exist yet gives an empty string.
    std::string Log() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool WaitForLog(const std::string& line) const {
        // The trailing newline is required, so a line still being written does not count, and
        // "post 11" does not satisfy a wait for "post 1".
        return platform::testing::WaitReal(
            [&] { return Log().find(line + "\n") != std::string::npos; }, std::chrono::seconds(5));
    }

    bool WaitForExit() {
        return platform::testing::WaitReal([&] { return peer_->Ended(); }, std::chrono::seconds(5));
    }

    // Polls up to `limit` of real time whether the peer's window is gone.
    static bool WaitGone(HWND h, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // Returns false if the window still exists when `limit` runs out. The ignored-close test
        // relies on this with a short limit.
        return platform::testing::WaitReal([h] { return !IsWindow(h); }, limit);
    }

    // Sockets live in here: a short path under /tmp.
    platform::testing::TempFolder temp_{"ui-xproc", "/tmp"};
    // Must stay declared after temp_, because members are initialised in declaration order and
    // dir_ reads the folder temp_ has made.
    const std::string dir_ = temp_.String();
    std::string log_;
    std::unique_ptr<platform::testing::ChildProcess> peer_;
    // -1 until StartPeer has a running child.
    pid_t pid_ = -1;
};

TEST_F(CrossProcess, FindPostSendAndCloseAnotherProcessWindow) {
    StartPeer("wcescomm.exe");
    // The class is found whatever its letter case: the lower-case spelling here finds the window
    // that "ZelkPeerClass" names elsewhere.
    HWND h = FindWindowA("zelkpeerclass", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(FindWindowW(nullptr, u"Peer Window"), h);
    // When a title is given, it must match as well as the class.
    EXPECT_EQ(FindWindowA("ZelkPeerClass", "Other"), nullptr);
    EXPECT_EQ(FindWindowA("NoSuchClass", nullptr), nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    EXPECT_EQ(pid, static_cast<DWORD>(pid_));
    EXPECT_TRUE(IsWindow(h));

    ASSERT_TRUE(PostMessageA(h, WM_APP + 1, 7, 8));
    EXPECT_TRUE(WaitForLog("post 7 8"));
    // The send waits for the peer's reply and returns the value the peer computes. The send adds
    // no line to the log, as the full comparison below shows.
    EXPECT_EQ(SendMessageA(h, WM_APP + 2, 3, 4), 3004);
    // Posts from one process keep their order.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(PostMessageA(h, WM_APP + 1, 100 + i, i));
    ASSERT_TRUE(WaitForLog("post 119 19"));
    std::string expected = "ready\npost 7 8\n";
    for (int i = 0; i < 20; ++i)
        expected += "post " + std::to_string(100 + i) + " " + std::to_string(i) + "\n";
    // Comparing the whole log proves that no post was lost, duplicated or reordered.
    EXPECT_EQ(Log(), expected);

    // Nothing that carries a pointer crosses.
    const char16_t* text = u"x";
    // WM_SETTEXT carries a pointer in lParam, so the post is refused with ERROR_ACCESS_DENIED.
    EXPECT_FALSE(PostMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A send with a pointer argument is not delivered either and returns 0.
    EXPECT_EQ(SendMessageW(h, WM_GETTEXT, 10, reinterpret_cast<LPARAM>(text)), 0);

    ASSERT_TRUE(PostMessageA(h, WM_CLOSE, 0, 0));
    EXPECT_TRUE(WaitGone(h));
    EXPECT_TRUE(WaitForExit()) << Log();
    // Once the window is destroyed its handle is dead, and posting to it fails.
    EXPECT_FALSE(PostMessageA(h, WM_APP + 1, 0, 0));
    EXPECT_EQ(FindWindowA("ZelkPeerClass", nullptr), nullptr);
}

TEST_F(CrossProcess, AWindowThatIgnoresTheFirstCloseGetsASecond) {
    // With this flag the peer logs "close" and keeps its window the first time.
    StartPeer("syncmgr.exe", true);
    HWND h = FindWindowA("ZelkPeerClass", nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(PostMessageA(h, WM_CLOSE, 0, 0));
    ASSERT_TRUE(WaitForLog("close"));
    // A short limit, so the expected failure does not hold the test for the full five seconds.
    EXPECT_FALSE(WaitGone(h, std::chrono::milliseconds(200))) << "the first close is ignored";
    ASSERT_TRUE(IsWindow(h));
    ASSERT_TRUE(PostMessageA(h, WM_CLOSE, 0, 0));
    EXPECT_TRUE(WaitGone(h));
    EXPECT_TRUE(WaitForExit());
}

TEST_F(CrossProcess, RunningProgramsAreListedByName) {
    // Names of this test's own, so programs of other tests running at the same time never match.
    const std::string name = "zkpeer" + std::to_string(getpid()) + ".exe";
    const std::string other = "zkother" + std::to_string(getpid()) + ".exe";
    std::string upper = name;
    // An upper-case copy of the name, for the case-insensitive check below.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(ui::IsProgramRunning(name));
    StartPeer(name);
    EXPECT_TRUE(ui::IsProgramRunning(upper)) << "compared without regard to case";
    bool listed = false;
    for (auto& p : ui::ListRunningPrograms())
        if (p.pid == static_cast<DWORD>(pid_)) listed = p.name == name;
    EXPECT_TRUE(listed);
    EXPECT_FALSE(ui::IsProgramRunning(other));
    // An empty name matches no program.
    EXPECT_FALSE(ui::IsProgramRunning(""));
    HWND h = FindWindowA("ZelkPeerClass", nullptr);
    PostMessageA(h, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitForExit());
    // After the peer exits, it is no longer listed.
    EXPECT_FALSE(ui::IsProgramRunning(name));
}

// The program at `path` runs for 30 s with only the environment given, from `cwd`; it is ended
// when the test ends.
std::unique_ptr<platform::testing::ChildProcess> Stranger(const std::string& path,
                                                          std::map<std::string, std::string> env,
                                                          const std::string& cwd = "/") {
    platform::testing::ChildProcess::Options options;
    options.env = std::move(env);
    // The child sees only `env`, so one started without PLATFORM_UI_DIR falls back to the user's
    // default.
    options.onlyTheseVariables = true;
    options.workingFolder = cwd;
    options.collectOutput = false;
    // The program gets "30" as its only argument.
    return std::make_unique<platform::testing::ChildProcess>(std::vector<std::string>{path, "30"},
                                                             options);
}

// Whether the process has started running the program (its command line is the new one).
bool RunsProgram(pid_t pid) {
    return platform::testing::WaitReal(
        [pid] {
            std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
            std::string argv0;
            // Only argv[0], the text up to the first NUL, is read. Every program copied in these
            // tests ends in .exe, so a match means the new program is running.
            std::getline(cmd, argv0, '\0');
            return argv0.ends_with(".exe");
        },
        std::chrono::seconds(5));
}

TEST_F(CrossProcess, RunningProgramsOutsideThisDirectoryAreNotSeen) {
    const std::string name = "zkstranger" + std::to_string(getpid()) + ".exe";
    const std::string shared = dir_ + "/shared";
    // This process itself must resolve a shared folder, or the checks below would prove nothing.
    ASSERT_FALSE(ui::SharedDirectory().empty());
    fs::create_directories(dir_ + "/elsewhere");
    fs::create_directories(dir_ + "/work");
    // Replaces the folder's permissions with owner read, write and execute only.
    fs::permissions(dir_ + "/elsewhere", fs::perms::owner_all, fs::perm_options::replace);
    const std::string program = dir_ + "/" + name;
    // A copy of sleep under the test's own name, so its argv[0] carries that name.
    fs::copy_file("/bin/sleep", program);
    // Programs of the same name in other worlds: another directory, the default one of the user
    // (no setting at all), and one whose setting names a directory that is not there.
    auto other = Stranger(program, {{"PLATFORM_UI_DIR", dir_ + "/elsewhere"}});
    // No PLATFORM_UI_DIR at all, only a PATH.
    auto byDefault = Stranger(program, {{"PATH", "/usr/bin:/bin"}});
    // This folder is never created.
    auto missing = Stranger(program, {{"PLATFORM_UI_DIR", dir_ + "/gone"}});
    for (const auto* s : {&other, &byDefault, &missing}) {
        ASSERT_TRUE((*s)->Started());
        ASSERT_TRUE(RunsProgram((*s)->Pid()));
    }
    // None of the three strangers counts as running in this test's folder.
    EXPECT_FALSE(ui::IsProgramRunning(name));
    for (auto& p : ui::ListRunningPrograms())
        EXPECT_NE(p.name, name) << "pid " << p.pid << " is not in this directory";

    // The same program in this directory is seen, whether its setting names the directory by its
    // full path, with a trailing slash, or relative to its own working folder.
    for (const std::string& setting : {shared, shared + "/", std::string("../shared")}) {
        // Working folder dir_/work, so "../shared" resolves to the same folder as the full path.
        auto here = Stranger(program, {{"PLATFORM_UI_DIR", setting}}, dir_ + "/work");
        ASSERT_TRUE(here->Started());
        ASSERT_TRUE(RunsProgram(here->Pid()));
        EXPECT_TRUE(ui::IsProgramRunning(name)) << setting;
        bool listed = false;
        for (auto& p : ui::ListRunningPrograms())
            listed |= p.pid == static_cast<DWORD>(here->Pid());
        EXPECT_TRUE(listed) << setting;
    }
}

TEST_F(CrossProcess, NamedEventsAreSharedAndLiveWithTheirHolders) {
    // Before the peer starts, the event neither exists nor opens.
    EXPECT_FALSE(ui::SharedEventExists(u"Zelk Peer Event"));
    EXPECT_EQ(ui::SharedEvent::Open(u"Zelk Peer Event"), nullptr);
    StartPeer("wcesmgr.exe");
    EXPECT_TRUE(ui::SharedEventExists(u"Zelk Peer Event"));
    // Only the peer holds this event, which is why it disappears when the peer exits.
    EXPECT_TRUE(ui::SharedEventExists(u"Zelk Orphan Event"));
    auto peerEvent = ui::SharedEvent::Open(u"Zelk Peer Event");
    ASSERT_NE(peerEvent, nullptr);
    // Not signalled when first opened.
    EXPECT_EQ(peerEvent->Wait(0), static_cast<DWORD>(WAIT_TIMEOUT));

    bool existed = false;
    // `existed` is set because the event already exists. The flags passed here are then ignored,
    // and the peer's auto-reset event stands.
    auto go = ui::SharedEvent::Create(u"Zelk Go", true, false, &existed);
    ASSERT_NE(go, nullptr);
    EXPECT_TRUE(existed) << "the peer made it; its own flags stand (auto reset)";
    ASSERT_TRUE(go->Set());
    // The peer reacts to "go" by signalling its own event, which this wait observes.
    EXPECT_EQ(peerEvent->Wait(5000), WAIT_OBJECT_0);
    EXPECT_TRUE(WaitForLog("go"));
    EXPECT_EQ(go->Wait(0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the peer's wait took the auto-reset signal";
    // A manual-reset event stays signalled for every waiter until reset.
    EXPECT_EQ(peerEvent->Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(peerEvent->Wait(0), WAIT_OBJECT_0);
    // The event stays signalled until it is reset explicitly.
    ASSERT_TRUE(peerEvent->Reset());
    EXPECT_EQ(peerEvent->Wait(0), static_cast<DWORD>(WAIT_TIMEOUT));

    PostMessageA(FindWindowA("ZelkPeerClass", nullptr), WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitForExit());
    // What only the peer held went with it; what we still hold stays until we let go.
    EXPECT_FALSE(ui::SharedEventExists(u"Zelk Orphan Event"));
    EXPECT_TRUE(ui::SharedEventExists(u"Zelk Peer Event"));
    peerEvent.reset();
    go.reset();
    // The last holder's release removes each event.
    EXPECT_FALSE(ui::SharedEventExists(u"Zelk Peer Event"));
    EXPECT_FALSE(ui::SharedEventExists(u"Zelk Go"));
}

TEST_F(CrossProcess, EventNamesNeverBecomePaths) {
    // A name full of path separators must still produce an event.
    auto a = ui::SharedEvent::Create(u"../../etc/evil", true, false);
    ASSERT_NE(a, nullptr);
    for (auto& e : fs::directory_iterator(dir_ + "/shared/events"))
        EXPECT_EQ(e.path().filename().string().find('/'), std::string::npos);
    // The "../.." prefix did not climb out of the shared folder.
    EXPECT_FALSE(fs::exists(dir_ + "/etc"));
    // Empty names and a 200-character name are refused with null.
    EXPECT_EQ(ui::SharedEvent::Create(u"", true, false), nullptr);
    EXPECT_EQ(ui::SharedEvent::Create(std::u16string(200, u'x'), true, false), nullptr);
}

TEST_F(CrossProcess, TheSharedDirectoryMustBeOurs) {
    std::string link = dir_ + "/link";
    fs::create_directory(dir_ + "/real");
    fs::create_directory_symlink(dir_ + "/real", link);
    setenv("PLATFORM_UI_DIR", link.c_str(), 1);
    // A shared folder reached through a symbolic link is rejected as a whole: SharedDirectory
    // returns an empty string, and events cannot be created.
    EXPECT_EQ(ui::SharedDirectory(), "") << "a symbolic link is refused";
    EXPECT_EQ(ui::SharedEvent::Create(u"x", true, false), nullptr);
    // Restored, so the rest of this test and TearDown work on the real folder.
    setenv("PLATFORM_UI_DIR", (dir_ + "/shared").c_str(), 1);
    EXPECT_EQ(ui::SharedDirectory(), dir_ + "/shared");
}

}  // namespace
