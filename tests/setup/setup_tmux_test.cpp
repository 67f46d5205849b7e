// Setup on a terminal, as a person uses it: the program runs in a tmux pane against the emulated
// handheld; the test types keys and reads the captured screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

class SetupTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        char tmpl[] = "/tmp/setup-term-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ + "/ui");
        fs::permissions(dir_ + "/ui", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(dir_ + "/ports");
        socket_ = "zelk-setup-test-" + std::to_string(getpid());
    }

    // The handheld in its cradle and Setup on a terminal, both on a platform clock of the given
    // speed, with the boot loader's port in this test's own folder. With `syncPrograms` the sync
    // programs' stand-in is registered in the desktop hive, so Setup can start it again.
    void StartSession(int clockSpeed, bool syncPrograms) {
        const std::string speed = std::to_string(clockSpeed);
        setenv("ZELK_SERIAL_DIR", (dir_ + "/ports").c_str(), 1);
        setenv("PLATFORM_CLOCK_SPEED", speed.c_str(), 1);
        std::string program = std::string(SETUP_BIN_DIR) + "/handheld";
        state_ = dir_ + "/handheld";
        std::string flag = "--state";
        char* argv[] = {program.data(), flag.data(), state_.data(), nullptr};
        ASSERT_EQ(posix_spawn(&handheld_, program.c_str(), nullptr, nullptr, argv, environ), 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(state_ + "/rapi.sock") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(state_ + "/rapi.sock"));
        desktop_ = "PLATFORM_UI_DIR=" + dir_ + "/ui PLATFORM_REGISTRY_HIVE=" + dir_ +
                   "/desktop.db ZELK_SERIAL_DIR=" + dir_ + "/ports PLATFORM_CLOCK_SPEED=" + speed +
                   " ZELK_RAPI_SOCKET=" + state_ + "/rapi.sock ZELK_HANDHELD_STATE=" + state_;
        if (syncPrograms) {
            syncPrograms_ = true;
            ASSERT_EQ(std::system(("env " + desktop_ + " " + SETUP_BIN_DIR + "/syncsetup " +
                                   SETUP_BIN_DIR + " >/dev/null")
                                      .c_str()),
                      0);
        }
        std::string cmd = "env -u TMUX LANG=C.UTF-8 PLATFORM_UI=terminal " + desktop_ + " " +
                          SETUP_PACKAGE_DIR + "/Setup; echo SETUP-ENDED $?; sleep 60";
        Tmux("new-session -d -x 120 -y 40 '" + cmd + "'");
    }
    void TearDown() override {
        if (!socket_.empty()) Tmux("kill-server");
        if (syncPrograms_)
            for (const char* p : {"/wcesmgr.exe", "/wcescomm.exe"})
                Shell("env " + desktop_ + " " + SETUP_BIN_DIR + p + " /QUIT >/dev/null 2>&1");
        if (handheld_ > 0) {
            kill(handheld_, SIGTERM);
            waitpid(handheld_, nullptr, 0);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string Tmux(const std::string& args) {
        return Shell("tmux -L " + socket_ + " " + args + " 2>/dev/null");
    }
    std::string Screen() { return Tmux("capture-pane -p"); }
    // The screen with its attributes: a focused button is drawn in reverse ("\x1b[7m").
    std::string ScreenWithAttributes() { return Tmux("capture-pane -e -p"); }
    void Keys(const std::string& keys) { Tmux("send-keys " + keys); }

    bool WaitFor(const std::string& text, bool present = true) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if ((Screen().find(text) != std::string::npos) == present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "screen " << (present ? "never showed" : "still shows") << " \"" << text
                      << "\":\n"
                      << Screen();
        return false;
    }

    // Does `action` until the screen shows `text`; false after 10 s.
    bool KeepDoingUntil(const std::string& keys, const std::string& text, bool attributes = false) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string screen = attributes ? ScreenWithAttributes() : Screen();
            if (screen.find(text) != std::string::npos) return true;
            Keys(keys);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "screen never showed \"" << text << "\":\n" << Screen();
        return false;
    }

    std::string dir_, socket_, state_, desktop_;
    bool syncPrograms_ = false;
    pid_t handheld_ = -1;
};

TEST_F(SetupTerminal, APersonOpensTheMainWindowTheAboutBoxAndClosesTheProgram) {
    StartSession(50, false);
    ASSERT_TRUE(WaitFor("Vesk Zelk System Update"));
    std::string main = Screen();
    EXPECT_NE(main.find("Update ROM"), std::string::npos) << main;
    EXPECT_NE(main.find("Backup/Restore ROM"), std::string::npos) << main;
    EXPECT_NE(main.find("Exit"), std::string::npos) << main;
    EXPECT_NE(main.find("F2: window menu"), std::string::npos) << main;

    // The window menu carries the About entry.
    Keys("F2");
    ASSERT_TRUE(WaitFor("Window menu:  1 About UPDZELK6..."));
    Keys("1");
    ASSERT_TRUE(WaitFor("About UPDZELK6 "));
    std::string about = Screen();
    EXPECT_NE(about.find("UPDZELK6 Version 0.0"), std::string::npos) << about;
    Keys("Enter");
    ASSERT_TRUE(WaitFor("UPDZELK6 Version 0.0", false));
    ASSERT_TRUE(WaitFor("Vesk Zelk System Update"));

    // Esc is Exit on the main window: the program ends.
    Keys("Escape");
    ASSERT_TRUE(WaitFor("SETUP-ENDED 0"));
}

}  // namespace

namespace {

TEST_F(SetupTerminal, APersonUpdatesTheHandheldAndWatchesTheProgress) {
    // A slower clock, so the copy to the boot loader lasts long enough to be watched.
    StartSession(5, true);
    ASSERT_TRUE(WaitFor("Backup/Restore ROM"));
    // Tab to "Update ROM", Enter.
    Keys("Tab");
    Keys("Enter");
    ASSERT_TRUE(WaitFor("Before you begin :"));
    // Next (its letter) is taken once the notice page's check has enabled it.
    ASSERT_TRUE(KeepDoingUntil("n", "Current System Information"));
    ASSERT_TRUE(WaitFor("ZK62EN (1.10EN)"));
    std::string info = Screen();
    EXPECT_NE(info.find("ZK62EN (1.00)"), std::string::npos) << info;
    EXPECT_NE(info.find("[x] Save the current ROM"), std::string::npos) << info;
    // No backup first: Space clears the box, which has the focus.
    Keys("Space");
    ASSERT_TRUE(WaitFor("[ ] Save the current ROM"));
    Keys("n");
    ASSERT_TRUE(WaitFor("Do you want to continue?"));
    // Continue takes the focus once the caution page's watch has enabled it.
    ASSERT_TRUE(KeepDoingUntil("Tab", "\x1b[7m<Continue>", true));
    Keys("Enter");
    ASSERT_TRUE(WaitFor("System Update in Progress..."));

    // The progress text counts up while the image goes to the boot loader.
    std::set<int> seen;
    std::regex copying("Copying files\\.\\.\\.([0-9]+) %");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string screen;
    while (std::chrono::steady_clock::now() < deadline) {
        screen = Screen();
        std::smatch m;
        if (std::regex_search(screen, m, copying)) seen.insert(std::stoi(m[1]));
        if (screen.find("Copy Complete.") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(seen.size(), 2u) << screen;
    ASSERT_TRUE(WaitFor("Copy Complete."));
    ASSERT_TRUE(WaitFor("Update Complete!"));
    Keys("Enter");
    ASSERT_TRUE(WaitFor("SETUP-ENDED 0"));
    // The handheld starts again with the new ROM.
    std::string status;
    auto booted = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        status = Shell(std::string(SETUP_BIN_DIR) + "/handheld ctl --state " + state_ + " status");
        if (status.find("booted=1") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < booted);
    EXPECT_NE(status.find("booted=1"), std::string::npos) << status;
    EXPECT_NE(status.find("rom_version=1.10"), std::string::npos) << status;
}

}  // namespace
