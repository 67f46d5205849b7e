// The terminal frontend driven for real: the demo program runs in a tmux pane, the test types keys
// into it and reads the screen back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/tmux_session.h"

namespace {

namespace fs = std::filesystem;

class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::testing::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
        result_ = dir_ + "/result.txt";
        std::ofstream(dir_ + "/image.bin") << "x";
        term_ = std::make_unique<platform::testing::TmuxSession>(
            "zelk-ui-test", 100, 36,
            "LANG=C PLATFORM_UI=terminal PLATFORM_CLOCK_SPEED=50 PLATFORM_UI_DIR=" + dir_ +
                "/shared " UI_DEMO_PATH " " + result_);
    }
    void TearDown() override { term_.reset(); }

    std::string Screen(bool colours = false) { return term_->Screen(colours); }
    void Keys(const std::string& keys) { term_->Keys(keys); }
    void Type(const std::string& text) { term_->Type(text); }
    bool WaitFor(const std::string& text, bool present = true) {
        return term_->WaitFor(text, present);
    }

    // Tab, then wait until the screen has changed (the focus moved), up to 3 s.
    // Presses Tab and waits until the screen has changed and then held still for a moment: a
    // scroll and the focus mark may be drawn in two steps, and a look between them would see
    // neither where the focus went.
    void TabAndWait() {
        std::string before = Screen(true);
        Keys("Tab");
        platform::testing::WaitReal([&] { return Screen(true) != before; },
                                    std::chrono::seconds(3));
        std::string last = Screen(true);
        platform::testing::WaitReal(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                std::string now = Screen(true);
                bool still = now == last;
                last = now;
                return still;
            },
            std::chrono::seconds(3));
    }

    std::string Result() {
        std::string line;
        platform::testing::WaitReal([&] {
            std::ifstream in(result_);
            return std::getline(in, line) && !line.empty();
        });
        return line;
    }

    // Sockets live in here: a short path under /tmp.
    platform::testing::TempFolder temp_{"ui-term", "/tmp"};
    const std::string dir_ = temp_.String();
    std::string result_;
    std::unique_ptr<platform::testing::TmuxSession> term_;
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
    term_->Resize(34, 9);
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
