// The terminal frontend driven for real: the demo program runs in a tmux pane, the test types keys
// into it and reads the screen back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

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

class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        char tmpl[] = "/tmp/ui-term-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        socket_ = "zelk-ui-test-" + std::to_string(getpid());
        result_ = dir_ + "/result.txt";
        std::ofstream(dir_ + "/image.bin") << "x";
        std::string cmd =
            "env -u TMUX LANG=C PLATFORM_UI=terminal PLATFORM_CLOCK_SPEED=50 "
            "PLATFORM_UI_DIR=" +
            dir_ + "/shared " UI_DEMO_PATH " " + result_;
        Tmux("new-session -d -x 100 -y 36 '" + cmd + "'");
    }
    void TearDown() override {
        if (!socket_.empty()) Tmux("kill-server");
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string Tmux(const std::string& args) {
        return Shell("tmux -L " + socket_ + " " + args + " 2>/dev/null");
    }
    std::string Screen(bool colours = false) {
        return Tmux(std::string("capture-pane -p") + (colours ? " -e" : ""));
    }
    void Keys(const std::string& keys) { Tmux("send-keys " + keys); }
    void Type(const std::string& text) { Tmux("send-keys -l '" + text + "'"); }

    // Waits until the screen shows `text` (or stops showing it).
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

    // Tab, then wait until the screen has changed (the focus moved), up to 3 s.
    void TabAndWait() {
        std::string before = Screen(true);
        Keys("Tab");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (Screen(true) == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::string Result() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(result_);
            std::string line;
            if (std::getline(in, line) && !line.empty()) return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    std::string dir_, socket_, result_;
};

TEST_F(Terminal, APersonDrivesTheDialogsWithTheKeyboard) {
    ASSERT_TRUE(WaitFor("+- Demo "));
    ASSERT_TRUE(WaitFor("] 100%")) << "the progress bar fills on its timer";
    // The reason text is drawn in red.
    std::string coloured = Screen(true);
    std::size_t at = coloured.find("Reason in red");
    ASSERT_NE(at, std::string::npos);
    std::string before =
        coloured.substr(coloured.rfind('\n', at) + 1, at - coloured.rfind('\n', at) - 1);
    EXPECT_NE(before.find("\x1b[31m"), std::string::npos) << before;

    // Space checks the focused check box; Tab and the arrows move through the list.
    ASSERT_TRUE(WaitFor("[ ] Backup first"));
    Keys("Space");
    ASSERT_TRUE(WaitFor("[x] Backup first"));
    Keys("Tab Down Down");
    ASSERT_TRUE(WaitFor("> Driver"));

    // A letter presses its button: the About box opens on top and Enter closes it.
    Keys("a");
    ASSERT_TRUE(WaitFor("+- About Demo "));
    EXPECT_TRUE(WaitFor("Dialog layer demo"));
    Keys("Enter");
    ASSERT_TRUE(WaitFor("About Demo", false));

    // A question box: Tab to No, Enter.
    Keys("k");
    ASSERT_TRUE(WaitFor("Continue?"));
    EXPECT_TRUE(WaitFor("<Yes>")) << "the default button is marked";
    Keys("Tab Enter");
    ASSERT_TRUE(WaitFor("Answer: No"));

    // The file dialog is a path prompt: type the path, Enter; the name gets its extension.
    Keys("o");
    ASSERT_TRUE(WaitFor("+- Open "));
    Type(dir_ + "/image");
    Keys("Enter");
    ASSERT_TRUE(WaitFor("Chosen: " + dir_ + "/image.bin"));
    Keys("Enter");
    ASSERT_TRUE(WaitFor("Chosen:", false));

    // Esc ends the main window with Cancel.
    Keys("Escape");
    EXPECT_EQ(Result(), "result=2 checked=1 selected=2 file=" + dir_ + "/image.bin");
}

// A terminal far smaller than the dialog: it is scaled down, and what still does not fit
// scrolls so the focused control is always on screen, inside the frame.
TEST_F(Terminal, ADialogLargerThanTheTerminalKeepsEveryControlReachable) {
    ASSERT_TRUE(WaitFor("+- Demo "));
    Tmux("resize-window -x 34 -y 9");
    ASSERT_TRUE(WaitFor("more v"));
    // Tab to the last button: it comes into view, focused and so the one Enter presses.
    for (int i = 0; i < 8 && Screen().find("<Exit>") == std::string::npos; ++i) TabAndWait();
    ASSERT_TRUE(WaitFor("<Exit>"));
    EXPECT_TRUE(WaitFor("more ^"));
    // The frame stays whole: every line of the dialog ends on its right border.
    std::istringstream lines(Screen());
    std::string line;
    int framed = 0;
    while (std::getline(lines, line))
        if (!line.empty() && (line[0] == '|' || line[0] == '+')) {
            ++framed;
            EXPECT_TRUE(line.back() == '|' || line.back() == '+') << line;
        }
    EXPECT_GE(framed, 5);
    // Back to the check box at the top: it scrolls back into view and takes a Space.
    for (int i = 0; i < 8 && Screen().find("Backup first") == std::string::npos; ++i) TabAndWait();
    ASSERT_TRUE(WaitFor("Backup first"));
    Keys("Escape");
    EXPECT_EQ(Result().rfind("result=2 ", 0), 0u);
}

TEST_F(Terminal, TheCloseKeyEndsTheDialogAsTheCloseBox) {
    ASSERT_TRUE(WaitFor("+- Demo "));
    Keys("F4");
    EXPECT_EQ(Result(), "result=2 checked=0 selected=0 file=");
}

}  // namespace
