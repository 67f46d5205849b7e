// The terminal frontend with a tab sheet, a ticked list and a popup menu: the sheet demo runs in
// a tmux pane, the test types keys into it and reads the screen back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/tmux_session.h"

namespace {

namespace fs = std::filesystem;

TEST(TerminalSheet, APersonSwitchesTabsTicksRowsAndChoosesFromTheMenu) {
    if (!platform::testing::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    // Sockets live in here: a short path under /tmp.
    platform::testing::TempFolder temp("ui-sheet", "/tmp");
    const std::string dir = temp.String(), result = dir + "/result.txt";
    {
        platform::testing::TmuxSession term(
            "zelk-ui-sheet-test", 100, 36,
            "LANG=C PLATFORM_UI=terminal PLATFORM_CLOCK_SPEED=50 PLATFORM_UI_DIR=" + dir +
                "/shared " UI_SHEET_DEMO_PATH " " + result);
        // The tabs with the first one selected, the list's header and its rows with their ticks.
        ASSERT_TRUE(term.WaitFor("[Component] About"));
        EXPECT_TRUE(term.WaitFor("Test Item"));
        EXPECT_TRUE(term.WaitFor("[x] Button"));
        EXPECT_TRUE(term.WaitFor("[x] LED"));
        EXPECT_TRUE(term.WaitFor("[ ] Driver"));

        // The focus starts on the tabs: the arrows switch the page.
        term.Keys("Right");
        ASSERT_TRUE(term.WaitFor("VETA 1.00.07"));
        EXPECT_TRUE(term.WaitFor("[x] Button", false)) << "the page left is hidden";
        term.Keys("Left");
        ASSERT_TRUE(term.WaitFor("[x] Button"));

        // Into the list: the arrows select a row, Space flips its tick.
        term.Keys("Tab Down Down Space");
        ASSERT_TRUE(term.WaitFor("[ ] LED"));

        // The menu button's letter opens the popup; its second item ticks every row.
        term.Keys("m");
        ASSERT_TRUE(term.WaitFor("[Inverse Check]"));
        EXPECT_TRUE(term.WaitFor("[Uncheck All]"));
        term.Keys("Down Enter");
        ASSERT_TRUE(term.WaitFor("[Inverse Check]", false));
        ASSERT_TRUE(term.WaitFor("[x] LED"));
        EXPECT_TRUE(term.WaitFor("[x] Driver"));

        term.Keys("Escape");
        std::string line;
        EXPECT_TRUE(platform::testing::WaitReal([&] {
            std::ifstream in(result);
            return std::getline(in, line) && !line.empty();
        }));
        EXPECT_EQ(line, "result=2 ticks=1,1,1 tab=0 commands=32774");
    }
}

}  // namespace
