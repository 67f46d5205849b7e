// Scripts drive a tab sheet, a ticked list and a popup menu: the sheet demo runs headless under a
// script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/script.h"
#include "platform/ui/scripted_demo.h"

namespace {

namespace fs = std::filesystem;

// Each case pairs a script with a fragment its parse error must contain; the first case, with no
// fragment, uses every tab, tick, menu and expect form correctly and must parse.
TEST(SheetScriptSyntax, TheListAndMenuCommandsAreChecked) {
    const std::pair<const char*, const char*> cases[] = {
        {"select-tab 3020 1\ntick 1000 0\nuntick 1000 2\nchoose \"Check All\"\nchoose 32774\n"
         "expect 1000 rows 3\nexpect 1000 cell 0 1 \"80010000\"\nexpect 1000 image 0 0 \"\"\n"
         "expect 1000 ticked 1\nexpect 1000 unticked 2\nexpect 3020 tab 1\n",
         ""},
        {"select-tab 3020\n", "wrong number"},
        {"tick 1000 \"row\"\n", "argument 2"},
        {"expect 1000 cell 0 \"x\"\n", "expect <id>"},
        {"expect 1000 rows \"3\"\n", "expect <id>"},
        {"expect 1000 ticked\n", "expect <id>"},
        {"choose\n", "wrong number"},
    };
    // A case without a fragment must parse; any other must fail with a message containing its
    // fragment, and the script text is printed so a failure names its case.
    for (auto [text, error] : cases) {
        std::string why;
        bool ok = ui::ParseScript(text, &why);
        if (!*error) {
            EXPECT_TRUE(ok) << text << why;
        } else {
            EXPECT_FALSE(ok) << text;
            EXPECT_NE(why.find(error), std::string::npos) << text << why;
        }
    }
}

// Runs the sheet demo binary under a script; Read returns a file the run leaves behind, such as
// the transcript or the result line.
class SheetScript : public ::testing::Test {
  protected:
    int Run(const std::string& script) { return demo_.Run(script); }
    std::string Read(const std::string& name) { return demo_.Read(name); }

    ScriptedDemo demo_{UI_SHEET_DEMO_PATH, "ui-sheet-script"};
};

// The sheet's tab control has the framework's id 0x3020 (12320).
TEST_F(SheetScript, AScriptSwitchesTabsTicksRowsAndChoosesMenuItems) {
    // Trace: three rows, row 0 ticked and row 2 unticked; tab 1 shows label 1045, then tab 0
    // again; row 0 is unticked, Inverse Check flips all three (0 ticked, 1 unticked, 2 ticked),
    // and ticking row 1 leaves every row ticked.
    int code =
        Run("wait-dialog \"Suite\"\n"
            "expect 1000 rows 3\n"
            "expect 1000 cell 2 0 \"Driver\"\n"
            "expect 1000 ticked 0\n"
            "expect 1000 unticked 2\n"
            "select-tab 12320 1\n"
            "expect 1045 text \"VETA 1.00.07\"\n"
            "expect 12320 tab 1\n"
            "select-tab 12320 0\n"
            "expect 1000 rows 3\n"
            "untick 1000 0\n"
            "expect 1000 unticked 0\n"
            "press \"&Menu\"\n"
            "choose \"Inverse Check\"\n"
            "expect 1000 ticked 0\n"
            "expect 1000 unticked 1\n"
            "expect 1000 ticked 2\n"
            "tick 1000 1\n"
            "expect 1000 ticked 1\n"
            "escape\n");
    EXPECT_EQ(code, 0) << Read("transcript.txt");
    // The ticks field matches the final trace above (all three ticked) and the tab field matches
    // the last select-tab.
    EXPECT_EQ(Read("result.txt"), "result=2 ticks=1,1,1 tab=0 commands=32776\n");
}

TEST_F(SheetScript, AFailedRowExpectationShowsTheRows) {
    // Row 0 holds "Button", not "LED", so the expectation fails; the short timeout bounds the run,
    // and the transcript must then list each row with its tick state and cells.
    int code = Run("timeout 300\nwait-dialog \"Suite\"\nexpect 1000 cell 0 0 \"LED\"\n");
    EXPECT_EQ(code, ui::kScriptFailedExitCode);
    std::string t = Read("transcript.txt");
    EXPECT_NE(t.find("row 0 ticked \"Button\" \"\""), std::string::npos) << t;
    EXPECT_NE(t.find("row 2 \"Driver\""), std::string::npos) << t;
}

}  // namespace
