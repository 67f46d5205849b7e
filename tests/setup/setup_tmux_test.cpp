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
        Tmux("new-session -d -x " + std::to_string(cols_) + " -y " + std::to_string(rows_) + " '" +
             cmd + "'");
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

    // The screen with its attributes: the text shown in reverse video (the focused control), and
    // the underlined characters (the controls' mnemonics).
    struct Marks {
        std::string reversed;
        std::string underlined;
    };
    Marks ScreenMarks() {
        std::string raw = Tmux("capture-pane -p -e");
        Marks m;
        bool reverse = false, underline = false;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
                std::size_t end = raw.find('m', i);
                if (end == std::string::npos) break;
                std::string codes = raw.substr(i + 2, end - i - 2) + ";";
                std::size_t at = 0;
                while (at < codes.size()) {
                    std::size_t semi = codes.find(';', at);
                    std::string code = codes.substr(at, semi - at);
                    if (code.empty() || code == "0") reverse = underline = false;
                    if (code == "7") reverse = true;
                    if (code == "27") reverse = false;
                    if (code == "4") underline = true;
                    if (code == "24") underline = false;
                    at = semi + 1;
                }
                i = end;
                continue;
            }
            if (raw[i] == '\n') continue;
            if (reverse) m.reversed += raw[i];
            if (underline) m.underlined += raw[i];
        }
        return m;
    }
    // Presses Tab until the focused control shows `label`; false when it never does. Each Tab
    // waits for the focus to move on screen before the next.
    bool TabTo(const std::string& label, int most = 12) {
        for (int i = 0; i < most; ++i) {
            std::string focused = ScreenMarks().reversed;
            if (focused.find(label) != std::string::npos) return true;
            Keys("Tab");
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (ScreenMarks().reversed == focused && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ScreenMarks().reversed.find(label) != std::string::npos;
    }

    int cols_ = 120, rows_ = 40;
    std::string dir_, socket_;
    pid_t handheld_ = -1;
};

// A standard 80 x 24 terminal.
class SetupSmallTerminal : public SetupTerminal {
  protected:
    SetupSmallTerminal() {
        cols_ = 80;
        rows_ = 24;
    }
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

TEST_F(SetupSmallTerminal, EveryButtonIsReachableAndUpdateRomAnswersToItsLetter) {
    ASSERT_TRUE(WaitFor("Vesk Zelk System Update"));
    // The whole window fits: its frame closes on the right and at the bottom, above the keys.
    std::string screen = Screen();
    EXPECT_NE(screen.find("┐"), std::string::npos) << screen;
    EXPECT_NE(screen.find("┘"), std::string::npos) << screen;
    EXPECT_NE(screen.find("F2: window menu"), std::string::npos) << screen;
    // A group without a caption keeps its frame line whole.
    EXPECT_EQ(screen.find("┌─  ─"), std::string::npos) << screen;

    // Tab reaches each button once the handheld check has enabled them.
    for (const char* label : {"Update ROM", "Backup/Restore ROM", "Exit", "Update ROM"})
        EXPECT_TRUE(TabTo(label)) << label << "\n" << Screen();
    // Each shows the letter that presses it.
    std::string marked = ScreenMarks().underlined;
    for (char letter : {'U', 'B', 'E'}) EXPECT_NE(marked.find(letter), std::string::npos) << marked;

    // The About box from the window menu; its one button is reached and ends it.
    Keys("F2");
    ASSERT_TRUE(WaitFor("1 About UPDZELK6..."));
    Keys("1");
    ASSERT_TRUE(WaitFor("UPDZELK6 Version 0.0"));
    EXPECT_TRUE(TabTo("OK")) << Screen();
    Keys("Enter");
    ASSERT_TRUE(WaitFor("UPDZELK6 Version 0.0", false));

    // Focus elsewhere, then Alt and the marked letter press "Update ROM": its flow opens.
    ASSERT_TRUE(TabTo("Exit"));
    Keys("M-u");
    ASSERT_TRUE(WaitFor("Update notice"));
}

}  // namespace
