// Setup on a terminal, as a person uses it: the program runs in a tmux pane against the emulated
// handheld; the test types keys and reads the captured screen.
#include <gtest/gtest.h>
#include <stdlib.h>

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

        // Setup gives the link one second at its start: on the real clock, so a loaded machine
        // has the time to connect.
        term_ = std::make_unique<platform::testing::TmuxSession>(
            "zelk-setup-test", 120, 40,
            "LANG=C.UTF-8 PLATFORM_UI=terminal PLATFORM_CLOCK_SPEED=1 PLATFORM_UI_DIR=" + dir_ +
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

}  // namespace
