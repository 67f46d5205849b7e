// Setup on a terminal, as a person uses it: the program runs in a tmux pane against the emulated
// handheld; the test types keys and reads the captured screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/testing/tmux_session.h"

namespace fs = std::filesystem;

namespace {

class SetupTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::testing::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
        char tmpl[] = "/tmp/setup-term-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ + "/ui");
        fs::permissions(dir_ + "/ui", fs::perms::owner_all, fs::perm_options::replace);
        // The handheld in its cradle.
        std::string state = dir_ + "/handheld";
        handheld_ = std::make_unique<platform::testing::ChildProcess>(
            std::vector<std::string>{std::string(SETUP_BIN_DIR) + "/handheld", "--state", state},
            platform::testing::OutputShown());
        ASSERT_TRUE(handheld_->Started());
        ASSERT_TRUE(platform::testing::WaitForFile(state + "/rapi.sock", 10));

        term_ = std::make_unique<platform::testing::TmuxSession>(
            "zelk-setup-test", cols_, rows_,
            "LANG=C.UTF-8 PLATFORM_UI=terminal PLATFORM_CLOCK_SPEED=50 PLATFORM_UI_DIR=" + dir_ +
                "/ui PLATFORM_REGISTRY_HIVE=" + dir_ + "/desktop.db ZELK_RAPI_SOCKET=" + state +
                "/rapi.sock " + SETUP_PACKAGE_DIR + "/Setup; echo SETUP-ENDED $?; sleep 60");
    }
    void TearDown() override {
        term_.reset();
        if (handheld_) handheld_->Stop();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string Screen() { return term_->Screen(); }
    void Keys(const std::string& keys) { term_->Keys(keys); }
    bool WaitFor(const std::string& text, bool present = true) {
        return term_->WaitFor(text, present);
    }

    // The screen with its attributes: the text shown in reverse video (the focused control), and
    // the underlined characters (the controls' mnemonics).
    struct Marks {
        std::string reversed;
        std::string underlined;
    };
    Marks ScreenMarks() {
        std::string raw = term_->Screen(true);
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
            platform::testing::WaitReal([&] { return ScreenMarks().reversed != focused; },
                                        std::chrono::seconds(3));
        }
        return ScreenMarks().reversed.find(label) != std::string::npos;
    }

    int cols_ = 120, rows_ = 40;
    std::string dir_;
    std::unique_ptr<platform::testing::ChildProcess> handheld_;
    std::unique_ptr<platform::testing::TmuxSession> term_;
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

// A standard 80 x 24 terminal.
class SetupSmallTerminal : public SetupTerminal {
  protected:
    SetupSmallTerminal() {
        cols_ = 80;
        rows_ = 24;
    }
};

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

    // Focus elsewhere, then Alt and the marked letter press "Update ROM": its flow opens on the
    // update notice.
    ASSERT_TRUE(TabTo("Exit"));
    Keys("M-u");
    ASSERT_TRUE(WaitFor("Before you begin :"));
}

}  // namespace
