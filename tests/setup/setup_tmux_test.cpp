// Setup on a terminal, as a person uses it: the program runs in a tmux pane against the emulated
// handheld; the test types keys and reads the captured screen.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "platform/testing/child_process.h"
#include "platform/testing/pipe_gate.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/tmux_session.h"

namespace fs = std::filesystem;

namespace {

class SetupTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::testing::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
        fs::create_directories(dir_ + "/ui");
        fs::permissions(dir_ + "/ui", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(dir_ + "/ports");
    }

    // The handheld in its cradle and Setup on a terminal, both on a platform clock of the given
    // speed, with the boot loader's port in this test's own folder. With `syncPrograms` the sync
    // programs' stand-in is registered in the desktop hive, so Setup can start it again. With
    // `setupClockSpeed`, Setup's own clock runs at that speed.
    void StartSession(int clockSpeed, bool syncPrograms, int setupClockSpeed = 0) {
        const std::string speed = std::to_string(clockSpeed);
        state_ = dir_ + "/handheld";
        const std::map<std::string, std::string> desktop{
            {"PLATFORM_UI_DIR", dir_ + "/ui"},
            {"PLATFORM_REGISTRY_HIVE", dir_ + "/desktop.db"},
            {"ZELK_SERIAL_DIR", dir_ + "/ports"},
            {"PLATFORM_CLOCK_SPEED", speed},
            {"ZELK_RAPI_SOCKET", state_ + "/rapi.sock"},
            {"ZELK_HANDHELD_STATE", state_}};
        desktop_ = desktop;
        platform::testing::ChildProcess::Options options = platform::testing::OutputShown();
        options.env = desktop;
        handheld_ = std::make_unique<platform::testing::ChildProcess>(
            std::vector<std::string>{std::string(SETUP_BIN_DIR) + "/handheld", "--state", state_},
            options);
        ASSERT_TRUE(handheld_->Started());
        ASSERT_TRUE(platform::testing::WaitForFile(state_ + "/rapi.sock", 10));
        // Setup gives the link one second of its clock at its start: the handheld is up first,
        // so only the connection itself has to fit in it.
        ASSERT_TRUE(WaitBooted());
        if (syncPrograms) {
            syncPrograms_ = true;
            auto r = platform::testing::RunProcess(
                {std::string(SETUP_BIN_DIR) + "/syncsetup", SETUP_BIN_DIR}, desktop);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        std::string env = "LANG=C.UTF-8 PLATFORM_UI=terminal";
        std::map<std::string, std::string> setup = desktop;
        if (setupClockSpeed) setup["PLATFORM_CLOCK_SPEED"] = std::to_string(setupClockSpeed);
        for (const auto& [k, v] : setup) env += " " + k + "=" + platform::testing::ShellQuoted(v);
        term_ = std::make_unique<platform::testing::TmuxSession>(
            "zelk-setup-test", cols_, rows_,
            env + " " + SETUP_PACKAGE_DIR + "/Setup; echo SETUP-ENDED $?; sleep 60");
    }
    void TearDown() override {
        term_.reset();
        if (syncPrograms_)
            for (const char* p : {"/wcesmgr.exe", "/wcescomm.exe"})
                platform::testing::RunProcess({std::string(SETUP_BIN_DIR) + p, "/QUIT"}, desktop_);
        if (handheld_) handheld_->Stop();
    }

    // Waits up to 10 s of real time for the handheld's OS to be up.
    bool WaitBooted() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            auto r = platform::testing::RunProcess(
                {std::string(SETUP_BIN_DIR) + "/handheld", "ctl", "--state", state_, "status"});
            if (r.out.find("booted=1") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string Screen() { return term_->Screen(); }
    void Keys(const std::string& keys) { term_->Keys(keys); }
    bool WaitFor(const std::string& text, bool present = true) {
        return term_->WaitFor(text, present);
    }
    // Presses `keys` once the button `label` is drawn enabled (not dimmed), then waits for
    // `text`. A key pressed while the button is still disabled is lost, and a second press made
    // in case it was would be taken by the next page too once the first is read late.
    bool PressWhenEnabled(const std::string& label, const std::string& keys,
                          const std::string& text) {
        bool enabled = platform::testing::WaitReal([&] {
            return Screen().find(label) != std::string::npos &&
                   ScreenMarks().dimmed.find(label) == std::string::npos;
        });
        if (!enabled) ADD_FAILURE() << "\"" << label << "\" never came enabled:\n" << Screen();
        if (!enabled) return false;
        Keys(keys);
        return WaitFor(text);
    }

    // The screen with its attributes: the text shown in reverse video (the focused control), and
    // the underlined characters (the controls' mnemonics).
    struct Marks {
        std::string reversed;
        std::string underlined;
        std::string dimmed;  // a disabled control's text
    };
    Marks ScreenMarks() {
        std::string raw = term_->Screen(true);
        Marks m;
        bool reverse = false, underline = false, dim = false;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
                std::size_t end = raw.find('m', i);
                if (end == std::string::npos) break;
                std::string codes = raw.substr(i + 2, end - i - 2) + ";";
                std::size_t at = 0;
                while (at < codes.size()) {
                    std::size_t semi = codes.find(';', at);
                    std::string code = codes.substr(at, semi - at);
                    if (code.empty() || code == "0") reverse = underline = dim = false;
                    if (code == "2") dim = true;
                    if (code == "22") dim = false;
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
            if (dim) m.dimmed += raw[i];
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
    // Sockets (ports, windows, the handheld's links) live in here: a short path under /tmp.
    platform::testing::TempFolder temp_{"setup-term", "/tmp"};
    const std::string dir_ = temp_.String();
    std::string state_;
    std::map<std::string, std::string> desktop_;
    bool syncPrograms_ = false;
    std::unique_ptr<platform::testing::ChildProcess> handheld_;
    std::unique_ptr<platform::testing::TmuxSession> term_;
};

TEST_F(SetupTerminal, APersonOpensTheMainWindowTheAboutBoxAndClosesTheProgram) {
    // At this speed Setup's one-second wait for the link is 200 ms of real time, enough for a
    // loaded machine to connect in.
    StartSession(5, false);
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

TEST_F(SetupTerminal, APersonUpdatesTheHandheldAndWatchesTheProgress) {
    // The boot loader is held between pieces of the image (below) for as long as the test looks:
    // Setup's writes wait meanwhile, within their time-out on Setup's clock, which runs at its
    // own speed here so that a slow look on a busy machine stays well within it.
    StartSession(5, true, 1);
    ASSERT_TRUE(WaitFor("Backup/Restore ROM"));
    // Tab to "Update ROM", Enter.
    Keys("Tab");
    Keys("Enter");
    ASSERT_TRUE(WaitFor("Before you begin :"));
    // Next (its letter) is taken once the notice page's check has enabled it.
    ASSERT_TRUE(PressWhenEnabled("Next >", "n", "Current System Information"));
    ASSERT_TRUE(WaitFor("ZK62EN (1.10)"));
    std::string info = Screen();
    EXPECT_NE(info.find("ZK62EN (1.00)"), std::string::npos) << info;
    EXPECT_NE(info.find("[x] Save the current ROM"), std::string::npos) << info;
    // No backup first: Space clears the box, which has the focus. A press that came before the
    // page took keys (the screen still unchanged seconds later) is made again.
    bool cleared = false;
    for (int i = 0; i < 3 && !cleared; ++i) {
        Keys("Space");
        cleared = platform::testing::WaitReal(
            [&] { return Screen().find("[ ] Save the current ROM") != std::string::npos; },
            std::chrono::seconds(3));
    }
    ASSERT_TRUE(cleared) << Screen();
    Keys("n");
    ASSERT_TRUE(WaitFor("Do you want to continue?"));
    // The boot loader takes the image a piece at a time while the test lets it, so each step
    // shows on the screen however fast the data would go.
    platform::testing::PipeGate gate(dir_ + "/loader.gate");
    ASSERT_TRUE(gate.Let(1));
    auto fault =
        platform::testing::RunProcess({std::string(SETUP_BIN_DIR) + "/handheld", "ctl", "--state",
                                       state_, "bootloader-fault", "gate", dir_ + "/loader.gate"});
    ASSERT_EQ(fault.exitCode, 0) << fault.err;
    // Continue takes the focus once the caution page's watch has enabled it.
    ASSERT_TRUE(platform::testing::WaitReal([&] { return TabTo("Continue", 4); })) << Screen();
    Keys("Enter");
    ASSERT_TRUE(WaitFor("System Update in Progress..."));

    // The progress text counts up while the image goes to the boot loader: held after its first
    // piece, the boot loader stops the copy at one percentage; sixteen pieces more bring another.
    std::set<int> seen;
    std::regex copying("Copying files\\.\\.\\.([0-9]+) %");
    std::string screen;
    auto look = [&] {
        screen = Screen();
        std::smatch m;
        if (std::regex_search(screen, m, copying) && m[1] != "0") seen.insert(std::stoi(m[1]));
    };
    ASSERT_TRUE(platform::testing::WaitReal(
        [&] {
            look();
            return !seen.empty();
        },
        std::chrono::seconds(20), std::chrono::milliseconds(10)))
        << screen;
    auto lastLet = std::chrono::steady_clock::now();
    ASSERT_TRUE(gate.Let(16));
    EXPECT_TRUE(platform::testing::WaitReal(
        [&] {
            look();
            if (std::chrono::steady_clock::now() - lastLet > std::chrono::seconds(1)) {
                lastLet = std::chrono::steady_clock::now();
                gate.Let(16);
            }
            return seen.size() >= 2;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(10)))
        << screen;
    gate.EndHolding();
    ASSERT_TRUE(WaitFor("Copy Complete."));
    ASSERT_TRUE(WaitFor("Update Complete!"));
    Keys("Enter");
    ASSERT_TRUE(WaitFor("SETUP-ENDED 0"));
    // The handheld starts again with the new ROM.
    std::string status;
    platform::testing::WaitReal([&] {
        status = platform::testing::RunProcess(
                     {std::string(SETUP_BIN_DIR) + "/handheld", "ctl", "--state", state_, "status"})
                     .out;
        return status.find("booted=1") != std::string::npos;
    });
    EXPECT_NE(status.find("booted=1"), std::string::npos) << status;
    EXPECT_NE(status.find("rom_version=1.10"), std::string::npos) << status;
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
    StartSession(5, false);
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
