/*
 * Tests the script runner at two levels: a table of script texts checked by ui::ParseScript alone,
 * and fixtures that run a demo program as a child process under a script and then read the
 * transcript and result files it leaves in its folder. A parse case either must pass or must fail
 * with an error that contains a given fragment. The run cases show two outcomes. A script that
 * drives a program to its end exits with 0 and a transcript ending in "done". A failed line, a
 * window that never comes or a program that ends early exits with kScriptFailedExitCode, and the
 * reason is in the transcript.
 */
#include "platform/ui/script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/scripted_demo.h"

namespace {

namespace fs = std::filesystem;

// One table row: a script and the fragment its parse error must contain.
struct ScriptCase {
    const char* text;
    const char* error;  // empty: valid
};

class Scripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(Scripts, AreCheckedBeforeTheyRun) {
    std::string error;
    bool ok = ui::ParseScript(GetParam().text, &error);
    // An empty fragment means the script must parse. Otherwise only that fragment is searched for
    // in the error, so a case names just the distinctive part of the message.
    if (!*GetParam().error) {
        EXPECT_TRUE(ok) << error;
    } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, Scripts,
    ::testing::Values(
        ScriptCase{"# a whole run\nwait-dialog \"Demo\"\nexpect 1001 text \"Reason in red\"\n"
                   "press 1012\nwait-box \"Question\"\nexpect 65535 contains \"Continue\"\n"
                   "answer no\nwait-dialog 100\nexpect 1005 text \"Answer: No\"\n"
                   "expect 1004 progress 100\nset-text 1 \"x\"\nselect 1003 2\nfile \"/tmp/a\"\n"
                   "timeout 500\nescape\n",
                   ""},
        ScriptCase{"wait-dialog\n", "line 1: wait-dialog: wrong number"},
        ScriptCase{"\n\npress\n", "line 3"}, ScriptCase{"expect 5 colour \"red\"\n", "expect <id>"},
        ScriptCase{"expect 5 text red\n", "expect <id>"},
        ScriptCase{"answer maybe\n", "answer ok|cancel"}, ScriptCase{"select x 1\n", "argument 1"},
        ScriptCase{"type \"open\n", "unterminated"},
        ScriptCase{"launch \"rm -rf\"\n", "unknown command 'launch'"},
        ScriptCase{"wait-box Caption\n", "quoted caption"},
        // The handheld's commands: their words are checked here, the handheld's command names
        // when the handheld is given the script.
        ScriptCase{"tap 39 65\nkey return\nkey 0x1B\nkey 27\nhandheld press app1\n"
                   "handheld run \"/Veta/Veta.exe\" QOX\nscreenshot \"/tmp/s.png\"\nsleep 0\n",
                   ""},
        ScriptCase{"tap -1 5\n", "tap <x> <y>"}, ScriptCase{"tap 5\n", "tap: wrong number"},
        ScriptCase{"key 0\n", "key: a key code"}, ScriptCase{"key 0x1G\n", "key: a key code"},
        ScriptCase{"key enterx\n", "key: a key code"}, ScriptCase{"handheld\n", "wrong number"},
        ScriptCase{"handheld \"press\" app1\n", "the command is a plain word"},
        ScriptCase{"handheld run \"a\\nb\"\n", "no line break"},
        ScriptCase{"screenshot \"s.png\"\n", "must be absolute"},
        ScriptCase{"screenshot /tmp/s.png\n", "argument 1"},
        ScriptCase{"sleep 60001\n", "sleep: 0-60000"}, ScriptCase{"sleep -1\n", "sleep: 0-60000"},
        ScriptCase{"wait-window \"Player\"\npress \"Play\"\nwait-gone\n", ""},
        ScriptCase{"wait-window Player\n", "argument 1"},
        ScriptCase{"wait-window\n", "wait-window: wrong number"},
        // A list's selection and a control's font.
        ScriptCase{"expect 402 selected 2\nexpect 1009 font \"Times New Roman\" -12 700\n"
                   "expect 1015 font \"\" 0 0\n",
                   ""},
        ScriptCase{"expect 402 selected\n", "selected <n>"},
        ScriptCase{"expect 402 selected two\n", "selected <n>"},
        ScriptCase{"expect 1009 font Times -12 700\n", "font \"face\" <height> <weight>"},
        ScriptCase{"expect 1009 font \"Times\" -12\n", "font \"face\" <height> <weight>"},
        ScriptCase{"expect 1009 font \"Times\" -12 bold\n", "font \"face\" <height> <weight>"}));

// Whoever knows the handheld's commands checks a `handheld` line's words with the script.
TEST(Scripts, AHandheldLineIsCheckedByWhoKnowsTheHandheld) {
    std::vector<std::string> seen;
    // The check gets the words after "handheld", and a quoted word keeps its quotes (see the
    // expectation below). An error it returns reaches ParseScript's error after "line <n>:
    // handheld ".
    auto check = [&](const std::vector<std::string>& words) -> std::optional<std::string> {
        seen = words;
        if (words[0] == "nosuch") return std::string("unknown command: nosuch");
        return std::nullopt;
    };
    std::string error;
    EXPECT_TRUE(ui::ParseScript("handheld run \"/A B/c.exe\" x\n", &error, check)) << error;
    EXPECT_EQ(seen, (std::vector<std::string>{"run", "\"/A B/c.exe\"", "x"}));
    EXPECT_FALSE(ui::ParseScript("wait-gone\nhandheld nosuch\n", &error, check));
    EXPECT_EQ(error, "line 2: handheld unknown command: nosuch");
}

// Runs the demo program headless under a script and collects what it left.
class ScriptedRun : public ::testing::Test {
  protected:
    // A file for the open dialog to find. The whole-run test answers the dialog with ".../image"
    // and expects the program to be told ".../image.bin".
    void SetUp() override { std::ofstream(dir_ + "/image.bin") << "x"; }

    int Run(const std::string& script) { return demo_.Run(script); }
    std::string Read(const std::string& name) { return demo_.Read(name); }

    ScriptedDemo demo_{UI_DEMO_PATH, "ui-script"};
    // This reference is bound only after demo_ exists, because members are set up in declaration
    // order. Declaring it above demo_ would bind it to an object not yet constructed.
    const std::string& dir_ = demo_.Dir();
};

TEST_F(ScriptedRun, AScriptDrivesAWholeProgram) {
    int code =
        Run("wait-dialog \"Demo\"\n"
            "expect 1004 progress 100\n"
            "press \"Backup first\"\n"
            "expect 1002 checked\n"
            "select 1003 3\n"
            "press 1012\n"
            "wait-box \"Question\"\n"
            "expect 65535 text \"Continue?\"\n"
            "answer yes\n"
            "wait-dialog \"Demo\"\n"
            "expect 1005 text \"Answer: Yes\"\n"
            "press \"&Open...\"\n"
            "wait-file\n"
            "file \"" +
            dir_ +
            "/image\"\n"
            "wait-box \"Open\"\n"
            "expect 65535 text \"Chosen: " +
            dir_ +
            "/image.bin\"\n"
            "answer ok\n"
            "wait-dialog \"Demo\"\n"
            "close\n");
    EXPECT_EQ(code, 0) << Read("transcript.txt");
    // checked=1 comes from pressing "Backup first", selected=3 from "select 1003 3", and file=
    // from the open dialog answered with ".../image".
    EXPECT_EQ(Read("result.txt"), "result=2 checked=1 selected=3 file=" + dir_ + "/image.bin\n");
    std::string t = Read("transcript.txt");
    EXPECT_NE(t.find("ok answer yes\n"), std::string::npos) << t;
    // The last five characters are exactly "done\n", so nothing follows the final line's ok.
    EXPECT_EQ(t.substr(t.size() - 5), "done\n");
}

TEST_F(ScriptedRun, AFailedExpectationEndsTheProgramWithTheScreenInTheTranscript) {
    // timeout 300 makes the failing expect give up after 300 ms instead of 10 s.
    int code =
        Run("timeout 300\nwait-dialog \"Demo\"\nexpect 1005 text \"Answer: Maybe\"\nclose\n");
    EXPECT_EQ(code, ui::kScriptFailedExitCode);
    std::string t = Read("transcript.txt");
    EXPECT_NE(
        t.find("FAILED line 3: expect 1005 text \"Answer: Maybe\": control is \"Answer: none\""),
        std::string::npos)
        << t;
    // On failure the transcript lists the dialogs open at that moment, here template 100 with
    // caption "Demo".
    EXPECT_NE(t.find("dialog 100 \"Demo\""), std::string::npos) << t;
    // The failed line ends the program at once with exit code 97, so the program never writes its
    // result.
    EXPECT_EQ(Read("result.txt"), "") << "the program did not get to finish";
}

TEST_F(ScriptedRun, ADialogThatNeverComesEndsTheRunInsteadOfHangingIt) {
    // With timeout 200, the wait gives up after 200 ms and ends the run; it does not hang.
    EXPECT_EQ(Run("timeout 200\nwait-dialog \"Nothing like this\"\n"), ui::kScriptFailedExitCode);
    EXPECT_NE(Read("transcript.txt").find("no such dialog came"), std::string::npos);
}

TEST_F(ScriptedRun, AProgramThatEndsBeforeItsScriptHasRunFailsTheRun) {
    // The close ends the demo while two lines still wait: the run fails, as a failed line does.
    EXPECT_EQ(Run("wait-dialog \"Demo\"\nclose\nwait-box \"Question\"\nanswer yes\n"),
              ui::kScriptFailedExitCode);
    const std::string t = Read("transcript.txt");
    EXPECT_NE(t.find("ok close\nFAILED line 3: wait-box \"Question\": the program ended with this "
                     "line and 1 more not yet run\n"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("done"), std::string::npos) << t;
}

TEST_F(ScriptedRun, AProgramMayEndOnTheScriptsLastLine) {
    // An input that ends the program, and the wait for its window to go.
    for (const char* script :
         {"wait-dialog \"Demo\"\nclose\n", "wait-dialog \"Demo\"\nclose\nwait-gone\n"}) {
        EXPECT_EQ(Run(script), 0) << script << Read("transcript.txt");
        const std::string t = Read("transcript.txt");
        EXPECT_TRUE(t.ends_with("done\n")) << t;
        EXPECT_EQ(t.find("FAILED"), std::string::npos) << t;
    }
    // A last line that waits for a window is not done by the program's end.
    EXPECT_EQ(Run("wait-dialog \"Demo\"\nclose\nwait-dialog \"Demo again\"\n"),
              ui::kScriptFailedExitCode);
    EXPECT_NE(Read("transcript.txt")
                  .find("FAILED line 3: wait-dialog \"Demo again\": the program ended with this "
                        "line and 0 more not yet run"),
              std::string::npos)
        << Read("transcript.txt");
}

TEST_F(ScriptedRun, AnInvalidScriptEndsTheRunAtOnce) {
    // "fly away" is an unknown command, so the script is refused before any line runs, with the
    // same exit code.
    EXPECT_EQ(Run("wait-dialog \"Demo\"\nfly away\n"), ui::kScriptFailedExitCode);
}

// A program whose main window is no dialog (a player's window of its own class with child
// buttons) is scripted as a dialog is: waited for by its caption, its controls read, pressed,
// ticked and selected, its keys and its close box.
class ScriptedPlainWindow : public ::testing::Test {
  protected:
    // The same helper runs the plain-window program in a folder of its own.
    ScriptedDemo demo_{PLAIN_DEMO_PATH, "ui-plain"};
};

TEST_F(ScriptedPlainWindow, AScriptDrivesItsChildControls) {
    const int code = demo_.Run(
        "wait-window \"Player\"\n"
        "expect 2001 text \"Stopped\"\n"
        "expect 2006 enabled\n"
        "press \"Play\"\n"
        "expect 2001 text \"Playing\"\n"
        "expect 2006 disabled\n"
        "press 2006\n"  // a disabled button takes no press
        "");
    EXPECT_EQ(code, ui::kScriptFailedExitCode) << demo_.Read("transcript.txt");
    std::string t = demo_.Read("transcript.txt");
    EXPECT_NE(t.find("ok press \"Play\"\nok expect 2001 text \"Playing\"\n"), std::string::npos)
        << t;
    // The failure shows the window with its controls.
    EXPECT_NE(t.find("FAILED line 7: press 2006: no such button, or it does not take input\n"
                     "  window \"Player\"\n"),
              std::string::npos)
        << t;
    // The failure report lists each control with its state, including the disabled Exit button.
    EXPECT_NE(t.find("button 2006 \"Exit\" disabled"), std::string::npos) << t;

    EXPECT_EQ(demo_.Run("wait-window \"Player\"\n"
                        "press 2002\n"
                        "press \"Stop\"\n"
                        "expect 2001 text \"Stopped\"\n"
                        "press \"Loop\"\n"
                        "expect 2004 checked\n"
                        "select 2005 2\n"
                        "escape\n"
                        "press \"Exit\"\n"
                        "wait-gone\n"),
              0)
        << demo_.Read("transcript.txt");
    t = demo_.Read("transcript.txt");
    EXPECT_TRUE(t.ends_with("ok wait-gone\ndone\n")) << t;
    // loop=1 comes from the Loop press confirmed by "expect 2004 checked", clip=2 from "select
    // 2005 2", and keys=1 from the single escape delivered through the window's message loop.
    EXPECT_EQ(demo_.Read("result.txt"), "plays=1 loop=1 clip=2 keys=1\n");
}

TEST_F(ScriptedPlainWindow, ItsCloseBoxEndsItAndAWindowThatNeverComesFails) {
    EXPECT_EQ(demo_.Run("wait-window \"Player\"\nclose\n"), 0) << demo_.Read("transcript.txt");
    // With nothing touched, the close box leaves every count at zero and clip at -1.
    EXPECT_EQ(demo_.Read("result.txt"), "plays=0 loop=0 clip=-1 keys=0\n");
    // A dialog's wait finds no plain window, and a caption nobody shows fails in time.
    EXPECT_EQ(demo_.Run("timeout 300\nwait-window \"Recorder\"\n"), ui::kScriptFailedExitCode);
    EXPECT_NE(demo_.Read("transcript.txt").find("no such window came"), std::string::npos)
        << demo_.Read("transcript.txt");
    // wait-dialog does not find a plain window, so even the shown "Player" caption times out.
    EXPECT_EQ(demo_.Run("timeout 300\nwait-dialog \"Player\"\n"), ui::kScriptFailedExitCode);
}

}  // namespace
