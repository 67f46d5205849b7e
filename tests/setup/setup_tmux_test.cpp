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
#include <filesystem>
#include <fstream>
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
        // The handheld in its cradle.
        std::string program = std::string(SETUP_BIN_DIR) + "/handheld";
        std::string state = dir_ + "/handheld";
        std::string flag = "--state";
        char* argv[] = {program.data(), flag.data(), state.data(), nullptr};
        ASSERT_EQ(posix_spawn(&handheld_, program.c_str(), nullptr, nullptr, argv, environ), 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(state + "/rapi.sock") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(state + "/rapi.sock"));

        socket_ = "zelk-setup-test-" + std::to_string(getpid());
        std::string cmd =
            "env -u TMUX LANG=C.UTF-8 PLATFORM_UI=terminal PLATFORM_CLOCK_SPEED=50 "
            "PLATFORM_UI_DIR=" +
            dir_ + "/ui PLATFORM_REGISTRY_HIVE=" + dir_ + "/desktop.db ZELK_RAPI_SOCKET=" + state +
            "/rapi.sock " + SETUP_PACKAGE_DIR + "/Setup; echo SETUP-ENDED $?; sleep 60";
        Tmux("new-session -d -x 120 -y 40 '" + cmd + "'");
    }
    void TearDown() override {
        if (!socket_.empty()) Tmux("kill-server");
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

    std::string dir_, socket_;
    pid_t handheld_ = -1;
};

TEST_F(SetupTerminal, APersonOpensTheMainWindowTheAboutBoxAndClosesTheProgram) {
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
